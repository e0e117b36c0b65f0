// The port type of a disk: from its name, the port masks of the system info
// file, the expansion-unit device list and the adapter-card location.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "../disk/disk_internal.h"
#include "olibc_file.h"
#include "orva_adapter_card.h"
#include "orva_disk.h"
#include "orva_ebox.h"

// The four port masks, read together while the USB mask is 0.
static uint64_t gUsbMask, gEsataMask, gInternalMask, gCacheMask;

// A mask of the system info file as a hexadecimal number; absent reads 0.
static int MaskRead(const char *szKey, uint64_t *pMask)
{
	char value[65] = {0};
	*pMask = 0;
	if (OLIBCFileGetKeyValue(ORVAINFO_FILE, szKey, value, sizeof(value), 0) <= 0 || value[0] == '\0')
		return -1;
	*pMask = strtoull(value, nullptr, 16);
	return 0;
}

static int MasksLoad(void)
{
	if (gUsbMask != 0)
		return 0;
	if (MaskRead("usbportcfg", &gUsbMask) != 0) {
		DISKLOG("Get %s key from %s Error", "usbportcfg", ORVAINFO_FILE);
		return -1;
	}
	MaskRead("esataportcfg", &gEsataMask);
	MaskRead("internalportcfg", &gInternalMask);
	MaskRead("cacheportcfg", &gCacheMask);
	return 0;
}

// Only bits 0 to 31 of a mask are tested.
static bool BitSet(uint64_t mask, int bit)
{
	return bit >= 0 && bit < 32 && ((mask >> bit) & 1) != 0;
}

extern "C" DISK_PORT_TYPE DiskPortTypeByMask(const char *szName)
{
	if (szName == nullptr || MasksLoad() != 0)
		return DISK_PORT_NONE;
	if (strncmp(szName, "isd", 3) == 0)
		return DISK_PORT_ISD;
	if (strncmp(szName, "sd", 2) != 0) {
		DISKLOG_AT(LOG_DEBUG, "expected sdx or /dev/sdx, not %s, not match any port type", szName);
		return DISK_PORT_NONE;
	}
	int index = DiskLetterIndexGet(szName);
	if (index < 0) {
		DISKLOG("error or not supported disk path %s.", szName);
		return DISK_PORT_NONE;
	}
	if (gEsataMask != 0) {
		if (index <= 25 && BitSet(gEsataMask, index)) {
			char list[1024];
			if (ORVAEUnitDeviceListGet(0, list, sizeof(list)) == 0 && strstr(list, szName) != nullptr)
				return DISK_PORT_EUNIT;
			return DISK_PORT_ESATA;
		}
		if (index >= 26 && BitSet(gEsataMask, index / 26 - 1))
			return DISK_PORT_EUNIT;
	}
	if (gInternalMask != 0 && BitSet(gInternalMask, index))
		return DISK_PORT_INTERNAL;
	if (gUsbMask != 0 && BitSet(gUsbMask, index))
		return DISK_PORT_USB;
	if (gCacheMask != 0 && BitSet(gCacheMask, index))
		return DISK_PORT_CACHE;
	return DISK_PORT_OTHER;
}

extern "C" DISK_PORT_TYPE ORVADiskPortTypeGet(const char *szPath)
{
	if (szPath == nullptr) {
		DISKLOG("device path should not be NULL");
		return DISK_PORT_NONE;
	}
	// A negative answer counts as usable.
	if (ORVADiskCheckValid(szPath) == 0) {
		DISKLOG_AT(LOG_INFO, "The device %s is blocked", szPath);
		return DISK_PORT_BLOCKED;
	}
	if (strstr(szPath, "mmcblk") != nullptr)
		return DISK_PORT_SD;
	if (strstr(szPath, "nvc") != nullptr) {
		if (ORVAM2AdapterCardModelGet(szPath) == M2_CARD_UNKNOWN) {
			DISKLOG("Unkonwn port location of M.2 SATA device: %s", szPath);
			return DISK_PORT_NONE;
		}
		return DISK_PORT_CACHE;
	}
	if (strstr(szPath, "sysd") != nullptr)
		return DISK_PORT_SYSD;
	char disk[32];
	if (ORVADiskPartitionNumRemove(szPath, disk, sizeof(disk)) != 0)
		return DISK_PORT_NONE;
	const char *name = disk;
	if (const char *dev = strstr(disk, "/dev/"))
		name = dev + 5;
	if (strncmp(name, "orvaboot", 8) == 0)
		return DISK_PORT_BOOT;
	// A name that could not stand in a path is no device of ours.
	if (!DiskNameIsSafe(name))
		return DISK_PORT_NONE;
	return DiskPortTypeByMask(name);
}
