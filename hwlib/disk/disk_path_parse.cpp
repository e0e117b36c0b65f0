// Where a disk sits, from its device path or name: container bit, number
// within its port type, expansion unit, partition and PCI slot.
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "disk_internal.h"
#include "olibc_error.h"
#include "orva_disk.h"
#include "orva_ebox.h"

extern "C" int DiskLetterIndexGet(const char *szPath)
{
	if (szPath == nullptr)
		return -1;
	const char *p = ORVADiskPathSkipDev(szPath);
	if (strncmp(p, "sd", 2) == 0)
		p += 2;
	int value = -1;
	for (; *p >= 'a' && *p <= 'z'; p++) {
		// Stop before the value overflows: no real name is that long.
		if (value + 1 > (INT_MAX - 25) / 26)
			return -1;
		value = (value + 1) * 26 + (*p - 'a');
	}
	return value;
}

extern "C" int ORVADiskPortToContainer(DISK_PORT_TYPE type, int32_t *pContainer)
{
	int32_t bit;
	switch (type) {
	case DISK_PORT_INTERNAL: bit = DISK_CONTAINER_INTERNAL; break;
	case DISK_PORT_ESATA: bit = DISK_CONTAINER_ESATA; break;
	case DISK_PORT_EUNIT: bit = DISK_CONTAINER_EUNIT; break;
	case DISK_PORT_USB:
	case DISK_PORT_OTHER:
	case DISK_PORT_SD: bit = DISK_CONTAINER_USB; break;
	case DISK_PORT_CACHE: bit = DISK_CONTAINER_CACHE; break;
	case DISK_PORT_SYSD: bit = DISK_CONTAINER_SYSD; break;
	default:
		DISKLOG_AT(LOG_DEBUG, "Unknown diskType");
		return -1;
	}
	if (pContainer == nullptr)
		return -1;
	*pContainer = bit;
	return 0;
}

// The position of an expansion-unit disk in its unit, plus 1 (0 unknown). The
// partition-stripped path is asked, as the unit lists whole disks.
static int32_t EUnitIndexGet(const char *szPath)
{
	char disk[128], dev[160], unitName[32];
	if (ORVADiskPartitionNumRemove(szPath, disk, sizeof(disk)) != 0)
		return 0;
	if (strncmp(disk, "/dev", 4) == 0)
		snprintf(dev, sizeof(dev), "%s", disk);
	else
		snprintf(dev, sizeof(dev), "%s/%s", "/dev", disk);
	return ORVAEUnitNameGet(dev, unitName, sizeof(unitName)) + 1;
}

extern "C" int ORVADiskPathParse(const char *szPath, DISK_PATH_INFO *pInfo)
{
	if (szPath == nullptr || pInfo == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	DISK_PATH_INFO info = {0, DISK_CONTAINER_INTERNAL, 0, 0, -1};
	DISK_PORT_TYPE type = ORVADiskPortTypeGet(szPath);
	if (type == DISK_PORT_NONE) {
		DISKLOG("bad paramters: unknown device, disk path: %s", szPath);
		return -1;
	}
	const char *name = ORVADiskPathSkipDev(szPath);
	char disk[32];
	info.partition = ORVADiskPartitionNumGet(name, disk, sizeof(disk));
	if (type == DISK_PORT_EUNIT) {
		// The unit is the first letter after "sd"; the letters of the
		// whole disk decide whether the name has a second one.
		const char *letters = strncmp(disk, "sd", 2) == 0 ? disk + 2 : disk;
		info.container = DISK_CONTAINER_EUNIT;
		info.unit = letters[0] - 'a' + 1;
		info.index = letters[1] == '\0' ? info.unit : EUnitIndexGet(szPath);
	} else if (ORVADiskPortToContainer(type, &info.container) != 0) {
		DISKLOG("Unknown diskType");
		info.container = DISK_CONTAINER_INTERNAL;
	}
	if (strstr(szPath, "nvc") != nullptr) {
		if (ORVADiskIndexAndSlotGet(szPath, &info.index, &info.slot) != 0) {
			DISKLOG("get disk index and slot fail");
			return -1;
		}
	} else if (strstr(szPath, "sysd") != nullptr) {
		if (sscanf(name, "sysd%d", &info.index) != 1) {
			DISKLOG("failed to parse %s index from %s", "sysd", szPath);
			return -1;
		}
	} else if (type != DISK_PORT_EUNIT) {
		info.index = DiskLetterIndexGet(szPath) + 1;
	}
	*pInfo = info;
	return 0;
}
