// Device-mapper devices and the physical disks that stand behind a device.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "disk_internal.h"
#include "olibc_conf.h"
#include "olibc_error.h"
#include "olibc_file.h"
#include "orva_disk.h"

#define PROC_DEVICES "/proc/devices"
#define DM_MAJOR_NAME "device-mapper"
// Listings of a mapping's slaves directory before it counts as broken: the
// slaves of a new mapping may take a while to appear.
#define DM_SLAVE_LISTINGS 22

// Logs the failed check's text and records a bad-parameter error; the caller still returns its own
// failure value.
#define ARG_FAIL(cond)                                                                                  \
	do {                                                                                            \
		DISKLOG("Invaild Argument (%s)=[%d]\n", cond, 0);                                       \
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);                                                       \
	} while (0)

// The device-mapper major number, -1 while unknown (looked up again then).
static int gDmMajor = -1;

// Scans /proc/devices for the device-mapper line and caches its major in gDmMajor; if none is
// found -1 is returned and the next call scans again.
static int DmMajorGet(void)
{
	if (gDmMajor >= 0)
		return gDmMajor;
	FILE *fp = fopen(PROC_DEVICES, "r");
	if (fp == nullptr) {
		DISKLOG("fopen %s failed", PROC_DEVICES);
		return -1;
	}
	char line[64];
	while (fgets(line, sizeof(line), fp) != nullptr) {
		int major = -1;
		char name[256];
		// Header lines such as "Block devices:" fail the %d conversion and are skipped; e.g. "253
		// device-mapper" sets the major to 253.
		if (sscanf(line, "%d %255s\n", &major, name) == 2 && strcmp(name, DM_MAJOR_NAME) == 0) {
			gDmMajor = major;
			break;
		}
	}
	fclose(fp);
	return gDmMajor;
}

// Reads the device's "major:minor" from sysfs and compares the major with the device-mapper one;
// every failure answers 0, the same as not a mapping.
extern "C" int ORVADiskIsDmDevice(const char *szDevice)
{
	if (szDevice == nullptr) {
		ARG_FAIL("((void *)0) != szDevice");
		return 0;
	}
	char name[32];
	if (ORVADevNameGet(szDevice, name, sizeof(name)) != 0) {
		DISKLOG("Failed to get device name of %s", szDevice);
		return 0;
	}
	if (!DiskNameIsSafe(name))
		return 0;
	char path[128];
	snprintf(path, sizeof(path), "/sys/block/%s/dev", name);
	FILE *fp = fopen(path, "r");
	if (fp == nullptr) {
		if (errno != ENOENT)
			DISKLOG("fopen %s failed", path);
		return 0;
	}
	char line[32];
	bool read = fgets(line, sizeof(line), fp) != nullptr;
	fclose(fp);
	if (!read) {
		DISKLOG("Failed to read from %s", path);
		return 0;
	}
	int major = -1, minor = -1;
	// E.g. "253:0" gives major 253, which answers 1 when device-mapper has major 253.
	if (sscanf(line, "%d:%d", &major, &minor) != 2) {
		DISKLOG("content is not major:minor : %s", line);
		return 0;
	}
	int dmMajor = DmMajorGet();
	return dmMajor >= 0 && major == dmMajor ? 1 : 0;
}

// Adds the slaves of a mapping to the list until it holds one or two names.
// Every name must be fit for a path: the callers build sysfs paths of them.
static int DmSlavesCollect(const char *szName, SZLIST **ppList)
{
	char dir[128];
	// A name long enough to truncate the path fails instead of listing another directory.
	int n = snprintf(dir, sizeof(dir), "/sys/block/%s/slaves/", szName);
	if (n < 0 || (size_t)n >= sizeof(dir))
		return -1;
	// Up to DM_SLAVE_LISTINGS listings with one-second sleeps between them, so a mapping that
	// never shows one or two slaves fails after about 21 seconds.
	for (int listing = 1; listing <= DM_SLAVE_LISTINGS; listing++) {
		if (OLIBCFileEnumDir(dir, nullptr, ppList, OLIBC_FILE_ENUM_DIR) < 0) {
			DISKLOG("slave path is not existed: %s", dir);
			return -1;
		}
		// One unsafe slave name fails the whole collection.
		for (int i = 0; i < (*ppList)->count; i++)
			if (!DiskNameIsSafe(OLIBCSzListGet(*ppList, i)))
				return -1;
		// Zero slaves or more than two count as not ready and lead to another listing.
		if ((*ppList)->count == 1 || (*ppList)->count == 2)
			return 0;
		if (listing < DM_SLAVE_LISTINGS)
			sleep(1);
	}
	DISKLOG("Failed to opendir %s", dir);
	return -1;
}

// A mapping yields its slave names; any other device yields a one-name list of itself. On failure
// the list is freed and *ppslDiskList is left as it was.
extern "C" int DmSlaveListGet(const char *szDevice, SZLIST **ppslDiskList)
{
	if (szDevice == nullptr || ppslDiskList == nullptr) {
		ARG_FAIL(szDevice == nullptr ? "(((void *)0) != szDevice)" : "(NULL != ppslDiskList)");
		return -1;
	}
	SZLIST *list = OLIBCSzListAlloc(1024);
	if (list == nullptr) {
		DISKLOG("Failed to alloc disk list");
		return -1;
	}
	char name[4096];
	int ret = 0;
	if (ORVADevNameGet(szDevice, name, sizeof(name)) != 0) {
		DISKLOG("Can't get the device name %s", szDevice);
		ret = -1;
	} else if (!DiskNameIsSafe(name)) {
		ret = -1;
	} else if (!ORVADiskIsDmDevice(szDevice)) {
		ret = OLIBCSzListPush(&list, name) < 0 ? -1 : 0;
	} else {
		ret = DmSlavesCollect(name, &list);
	}
	if (ret != 0) {
		OLIBCSzListFree(list);
		return -1;
	}
	*ppslDiskList = list;
	return 0;
}

// Without multipath support the device is taken as its own physical disk and no device-mapper
// check is made.
extern "C" int ORVADiskPhysicalListGet(const char *szDevice, SZLIST **ppslDiskList)
{
	if (szDevice == nullptr || ppslDiskList == nullptr) {
		ARG_FAIL(szDevice == nullptr ? "(((void *)0) != szDevice)" : "(NULL != ppslDiskList)");
		return -1;
	}
	if (OLIBCConfSupportMultipath())
		return DmSlaveListGet(szDevice, ppslDiskList);
	char name[4096];
	if (ORVADevNameGet(szDevice, name, sizeof(name)) != 0) {
		DISKLOG("Can't get the device name %s", szDevice);
		return -1;
	}
	if (!DiskNameIsSafe(name))
		return -1;
	SZLIST *list = OLIBCSzListAlloc(1024);
	if (list == nullptr) {
		DISKLOG("Failed to alloc disk list");
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	if (OLIBCSzListPush(&list, name) < 0) {
		OLIBCSzListFree(list);
		return -1;
	}
	*ppslDiskList = list;
	return 0;
}

// Without multipath support this is the device's own name; with it, the first entry of
// DmSlaveListGet, which is the device itself when it is not a mapping.
extern "C" int ORVADiskDmPhysicalNameGet(const char *szDevice, char *szDiskName, int cbDiskName)
{
	if (szDevice == nullptr || szDiskName == nullptr || cbDiskName < 1) {
		ARG_FAIL(szDevice == nullptr     ? "(((void *)0) != szDevice)"
			 : szDiskName == nullptr ? "(((void *)0) != szDiskName)"
						 : "(0 < cbDiskName)");
		return -1;
	}
	if (!OLIBCConfSupportMultipath()) {
		if (ORVADevNameGet(szDevice, szDiskName, cbDiskName) != 0) {
			DISKLOG("Can't get the device name %s", szDevice);
			return -1;
		}
		return DiskNameIsSafe(szDiskName) ? 0 : -1;
	}
	SZLIST *list = nullptr;
	if (DmSlaveListGet(szDevice, &list) != 0) {
		DISKLOG("Failed to disk list from multipath device %s", szDevice);
		return -1;
	}
	// A name cut short would name another disk, so a buffer too small fails.
	const char *first = OLIBCSzListGet(list, 0);
	int ret = 0;
	// snprintf returns the full length, so e.g. "sdb" into 3 bytes gives 3, which is not below 3,
	// and the call fails.
	if (snprintf(szDiskName, (size_t)cbDiskName, "%s", first) >= cbDiskName) {
		DISKLOG("Disk name buffer of %d bytes too small for %s", cbDiskName, first);
		szDiskName[0] = '\0';
		ret = -1;
	}
	OLIBCSzListFree(list);
	return ret;
}
