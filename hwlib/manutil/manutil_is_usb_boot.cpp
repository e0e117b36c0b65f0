// Whether the machine booted from the USB boot device, as the kernel tells.
#include <stdio.h>
#include <syslog.h>

#include "orva_boot.h"

extern "C" int ORVAManutilIsUSBBoot(void)
{
	FILE *fp = fopen(BOOT_DYN_MODULE_ENTRY, "re");
	if (fp == nullptr) {
		syslog(LOG_ERR, "%s(%d): failed to open %s", __FILE_NAME__, __LINE__, BOOT_DYN_MODULE_ENTRY);
		return 0;
	}
	int value = 0;
	if (fscanf(fp, "%d", &value) < 0) {
		syslog(LOG_ERR, "%s:%d fgets failed for SZF_SYS_HAS_DYN_MODULE", __FILE_NAME__, __LINE__);
		value = 0;
	}
	fclose(fp);
	return value != 0 ? 1 : 0;
}
