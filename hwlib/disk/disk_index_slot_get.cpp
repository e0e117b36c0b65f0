// The host port and PCI slot of an M.2 disk on an adapter card.
#include <glob.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "disk_internal.h"
#include "olibc_file.h"
#include "olibc_szhash.h"
#include "olibc_szlist.h"
#include "orva_adapter_card.h"
#include "orva_disk.h"

// The "pci" section of this file is read as a map from keys to PCI address texts, and the number
// after "pci" in the matching key becomes the slot.
#define EXTENSION_PORTS_FILE "/etc.defaults/extensionPorts"

// The ATA port number of the disk's host port: 0, or -1.
static int HostPortGet(const char *szName, int32_t *pIndex)
{
	char pattern[4096];
	// The pattern climbs five directories from the block entry to reach the ATA port entries; the
	// caller has already passed szName through DiskNameIsSafe, so it cannot add path components or
	// glob characters.
	snprintf(pattern, sizeof(pattern), "/sys/block/%s/../../../../../ata_port/ata*/port_no", szName);
	SZLIST *lines = OLIBCSzListAlloc(512);
	if (lines == nullptr) {
		DISKLOG("fail to allocate pslAtaPortNo");
		return -1;
	}
	glob_t g;
	memset(&g, 0, sizeof(g));
	int ret = glob(pattern, 0, nullptr, &g);
	// rc stays -1 on every failure branch below, and those branches fall through to the frees.
	// When the glob matches several ports, only the first path is read.
	int rc = -1;
	if (ret == GLOB_ABORTED)
		DISKLOG("read error :%s", pattern);
	else if (ret == GLOB_NOSPACE)
		DISKLOG("out of memory to alloc glob function when looking for:%s", pattern);
	else if (ret != 0 || g.gl_pathc == 0)
		DISKLOG("glob found nothing: %s", pattern);
	else if (OLIBCFileReadLines(g.gl_pathv[0], &lines) != 0 || lines->count < 1 ||
		 sscanf(OLIBCSzListGet(lines, 0), "%d", pIndex) != 1)
		DISKLOG("Fail to read ata port_no of %s", g.gl_pathv[0]);
	else
		rc = 0;
	// g was zeroed before the call, so globfree is valid on every branch, including a failed glob.
	globfree(&g);
	OLIBCSzListFree(lines);
	return rc;
}

// The slot whose PCI address of "[pci]" is a component of the disk's real
// sysfs path, the first component from the root deciding: 0, or -1.
static int PciSlotFind(const char *szRealPath, const SZHASH *pIds, const SZLIST *pKeys, int32_t *pSlot)
{
	char path[PATH_MAX];
	snprintf(path, sizeof(path), "%s", szRealPath);
	char *save = nullptr;
	// strtok_r writes into its buffer, hence the copy. Components are taken from the root outward,
	// and every key is tried against each one, so the outermost matching component decides; within
	// one component, the first key in list order wins.
	for (char *comp = strtok_r(path, "/", &save); comp != nullptr; comp = strtok_r(nullptr, "/", &save)) {
		for (int i = 0; i < pKeys->count; i++) {
			const char *key = OLIBCSzListGet(pKeys, i);
			if (key == nullptr) {
				DISKLOG("fail to get pci device sequence");
				continue;
			}
			const char *value = OLIBCSzHashGetValue(pIds, key);
			if (value == nullptr || value[0] == '\0') {
				DISKLOG("find no pci device id");
				continue;
			}
			// A component matches when the value begins with it: component "0000:00:1c.0" matches
			// value "0000:00:1c.0", and it also matches any longer value that starts with it.
			if (strncmp(value, comp, strlen(comp)) != 0)
				continue;
			// A key such as "pci2" gives slot 2. A matching key without that form ends the search
			// with -1 instead of trying further keys.
			if (sscanf(key, "pci%d", pSlot) != 1) {
				DISKLOG("Fail to paring pci slot from %s", key);
				return -1;
			}
			return 0;
		}
	}
	// No component matched any key's value.
	return -1;
}

static int PciSlotGet(const char *szName, int32_t *pSlot)
{
	SZHASH *ids = OLIBCSzHashAlloc(1024);
	SZLIST *keys = OLIBCSzListAlloc(512);
	char link[4096], real[PATH_MAX];
	// ret stays -1 unless every step of the chain below succeeds. The /sys/block entry is resolved
	// with realpath, so that its components name the PCI devices above the disk.
	int ret = -1;
	if (ids == nullptr)
		DISKLOG("fail to allocate pshPCIDeviceIds");
	else if (keys == nullptr)
		DISKLOG("fail to allocate pslPCIKeys");
	else if (OLIBCFileGetSection(EXTENSION_PORTS_FILE, "pci", &ids) <= 0)
		DISKLOG("fail to get all pci device Ids from %s", EXTENSION_PORTS_FILE);
	else if (OLIBCSzHashEnumKey(ids, &keys) <= 0)
		DISKLOG("fail to enum all pci device ports");
	else if (snprintf(link, sizeof(link), "/sys/block/%s", szName), realpath(link, real) == nullptr)
		DISKLOG("Fail to get real path of %s", link);
	else
		ret = PciSlotFind(real, ids, keys, pSlot);
	OLIBCSzHashFree(ids);
	OLIBCSzListFree(keys);
	return ret;
}

extern "C" int ORVADiskIndexAndSlotGet(const char *szPath, int32_t *pIndex, int32_t *pSlot)
{
	if (szPath == nullptr || pIndex == nullptr || pSlot == nullptr) {
		DISKLOG("Bad Parameters");
		return -1;
	}
	char disk[4096];
	// The partition number is stripped first, so "/dev/sda2" is looked up as the whole disk "sda".
	if (ORVADiskPartitionNumRemove(szPath, disk, sizeof(disk)) != 0) {
		DISKLOG("Fail to remove the partition number of %s", szPath);
		return -1;
	}
	const char *name = ORVADiskPathSkipDev(disk);
	// The name check runs first, so HostPortGet never builds a glob from an unchecked name.
	if (!DiskNameIsSafe(name) || HostPortGet(name, pIndex) != 0) {
		DISKLOG("Fail to get disk host port: %s", szPath);
		return -1;
	}
	int model = ORVAM2AdapterCardModelGet(name);
	if (model == M2_CARD_UNKNOWN) {
		DISKLOG("Unknown M2 card model: %s", szPath);
		return -1;
	}
	// An on-board M.2 disk always fails here, even though its host port was already written to
	// *pIndex.
	if (model == M2_CARD_ON_BOARD) {
		// On-board M.2 disks are renumbered by hardware model; no model has
		// a row in the (empty) remap table.
		DISKLOG("disk index and slot remap failed");
		return -1;
	}
	// Only a known adapter-card model reaches the PCI slot lookup, and *pSlot is written only
	// through PciSlotFind.
	if (PciSlotGet(name, pSlot) != 0) {
		DISKLOG("Fail to get disk PCI slot: %s", szPath);
		return -1;
	}
	return 0;
}
