// The device name of a device path: without "/dev/" and partition number.
#include <string.h>

#include "disk/disk_internal.h"
#include "orva_disk.h"

extern "C" int ORVADevNameGet(const char *szPath, char *szDevName, int cbDevName)
{
	if (szPath == nullptr || szDevName == nullptr || cbDevName < 1) {
		DISKLOG("Incorrect parameter");
		return -1;
	}
	if ((size_t)cbDevName < strlen(szPath) + 1) {
		DISKLOG("cbDevName should be longer than string length of szPath");
		return -1;
	}
	if (ORVADevPartitionGet(ORVADiskPathSkipDev(szPath), szDevName, cbDevName) < 0) {
		DISKLOG("Failed to remove the partion number of %s", szPath);
		return -1;
	}
	return 0;
}
