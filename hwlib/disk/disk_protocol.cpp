// The protocol a disk speaks (SATA or SAS), as far as the machine tells.
#include "olibc_conf.h"
#include "olibc_error.h"
#include "orva_disk.h"

extern "C" int ORVADiskScsiProtocolGet(const char *szPath)
{
	if (szPath == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return DISK_PROTOCOL_UNKNOWN;
	}
	return OLIBCConfIsVirtualPlatform() ? DISK_PROTOCOL_SAS : DISK_PROTOCOL_UNKNOWN;
}

extern "C" int ORVADiskIsSataDisk(const char *szPath)
{
	if (szPath == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	int protocol = ORVADiskScsiProtocolGet(szPath);
	if (protocol != DISK_PROTOCOL_UNKNOWN)
		return protocol == DISK_PROTOCOL_SATA ? 1 : 0;
	return OLIBCConfSupportSas() ? 0 : 1;
}
