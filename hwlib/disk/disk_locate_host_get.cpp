// The name of the enclosure that holds a disk.
#include <stdio.h>
#include <string.h>

#include "disk_internal.h"
#include "olibc_file.h"
#include "orva_disk.h"
#include "orva_ebox.h"

typedef int (*UNIT_NAME_GET)(const char *szDevice, char *szName, int cbName);

// For an expansion-unit disk, szBuf gets the unit's name. Otherwise, when hostModel is nonzero, it
// gets the "upnpmodelname" value from ORVAINFO_FILE. A host disk with hostModel 0 returns 0 and
// leaves szBuf untouched.
static int LocateHost(const char *szPath, char *szBuf, int cbBuf, int hostModel, UNIT_NAME_GET nameGet)
{
	DISK_PATH_INFO info;
	if (szPath == nullptr || szBuf == nullptr || cbBuf < 1 || ORVADiskPathParse(szPath, &info) != 0) {
		DISKLOG("Failed to parse disk path");
		return -1;
	}
	if (info.container == DISK_CONTAINER_EUNIT) {
		// The unit lists whole disks by their "/dev/" path.
		char disk[128], dev[160];
		if (ORVADiskPartitionNumRemove(ORVADiskPathSkipDev(szPath), disk, sizeof(disk)) != 0 ||
		    (snprintf(dev, sizeof(dev), "/dev/%s", disk), nameGet(dev, szBuf, cbBuf) < 0)) {
			// A unit whose name cannot be got is named by its number instead (unit 2 gives
			// "Enclosure-2"), and the call still returns 0.
			snprintf(szBuf, (size_t)cbBuf, "%s-%d", "Enclosure", info.unit);
			DISKLOG("Failed to get ebox name of disk: %s", szPath);
		}
		return 0;
	}
	if (hostModel == 0)
		return 0;
	if (OLIBCFileGetKeyValue(ORVAINFO_FILE, "upnpmodelname", szBuf, cbBuf, 0) <= 0) {
		DISKLOG("Failed to get value of %s in %s", "upnpmodelname", ORVAINFO_FILE);
		return -1;
	}
	return 0;
}

extern "C" int ORVADiskLocateHostGet(const char *szPath, char *szBuf, int cbBuf, int hostModel)
{
	return LocateHost(szPath, szBuf, cbBuf, hostModel, ORVAEUnitNameGet);
}

// Identical to ORVADiskLocateHostGet except that ORVAEUnitNameGetDirect fetches the unit name.
extern "C" int ORVADiskLocateHostGetDirect(const char *szPath, char *szBuf, int cbBuf, int hostModel)
{
	return LocateHost(szPath, szBuf, cbBuf, hostModel, ORVAEUnitNameGetDirect);
}
