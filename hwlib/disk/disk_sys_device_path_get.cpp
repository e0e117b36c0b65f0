// The block device that holds the installed system's root file system.
#include <stdio.h>
#include <syslog.h>

#include "olibc_conf.h"
#include "orva_disk.h"

extern "C" int32_t ORVADiskSysDevicePathGet(char *szDevPath, int32_t cbDevPath)
{
	int raid = OLIBCConfSupportRaid();
	if (szDevPath == nullptr || cbDevPath < 1) {
		syslog(LOG_ERR, "%s:%d out put szDevPath can not be NULL and path length can't be zero",
		       __FILE_NAME__, __LINE__);
		return -1;
	}
	if (raid)
		snprintf(szDevPath, (size_t)cbDevPath, "%s", "/dev/md0");
	else if (OLIBCConfIsPartnerEdition())
		// The partner edition keeps its system partition at the fifth.
		snprintf(szDevPath, (size_t)cbDevPath, "%s/%sa5", "/dev", "sd");
	else
		snprintf(szDevPath, (size_t)cbDevPath, "%s/%sa1", "/dev", "sd");
	return 0;
}
