// The direct enumeration of disks: the block devices of each chosen port
// type, one information record each, with temperatures.
#include <string.h>

#include "disk_enum_internal.h"
#include "disk_internal.h"
#include "olibc_conf.h"
#include "olibc_error.h"
#include "olibc_szlist.h"
#include "orva_ebox.h"
#include "orva_smart.h"

// The port types of the enumeration, in the order of their records, with
// their container bits.
static const struct {
	DISK_PORT_TYPE type;
	int32_t bit;
} kEnumOrder[] = {
    {DISK_PORT_INTERNAL, DISK_CONTAINER_INTERNAL}, {DISK_PORT_EUNIT, DISK_CONTAINER_EUNIT},
    {DISK_PORT_CACHE, DISK_CONTAINER_CACHE},       {DISK_PORT_USB, DISK_CONTAINER_USB},
    {DISK_PORT_ESATA, DISK_CONTAINER_ESATA},       {DISK_PORT_SYSD, DISK_CONTAINER_SYSD},
};

static bool PathListed(const HIBERNATION_NODE *pNode, const char *szPath)
{
	for (; pNode != nullptr; pNode = pNode->next)
		if (strncmp(pNode->path, szPath, sizeof(pNode->path)) == 0)
			return true;
	return false;
}

// The temperature a record of the port type gets: 0 where none is read
// (virtual platform, sleeping disks, USB disks), else the disk's reading.
static int32_t TemperatureOf(const DISK_INFO *pInfo, DISK_PORT_TYPE type, const HIBERNATION_INFO *pSleeping)
{
	if (OLIBCConfIsVirtualPlatform())
		return 0;
	if (pSleeping != nullptr) {
		if (pSleeping->allAsleep == 1)
			return 0;
		if (type == DISK_PORT_EUNIT && PathListed(pSleeping->eunitAsleep, pInfo->path))
			return 0;
	}
	if (type == DISK_PORT_USB)
		return 0;
	return ORVADiskTemperatureGet(pInfo->path);
}

// Whether a machine without internal disks is in order: one whose system
// lives elsewhere.
static bool NoInternalDiskAllowed(int dualHead)
{
	return OLIBCConfKeyIsYes("velmora") || dualHead || OLIBCConfRootOnIsolatedDisk();
}

extern "C" int32_t DiskInfoEnumPortType(DISK_LIST **ppList, DISK_PORT_TYPE type,
                                        const HIBERNATION_INFO *pSleeping)
{
	int dualHead = OLIBCConfSupportDualHead();
	int sas = OLIBCConfSupportSas();
	if (type == DISK_PORT_EUNIT && !ORVAEUnitIsSupported() && !sas)
		return 0;
	SZLIST *names = OLIBCSzListAlloc(1024);
	if (names == nullptr || ORVADiskPortEnum(type, &names) != 0) {
		DISKLOG("unable to enum internal sata devices, errno=0x%X", (unsigned)OLIBCErrGet());
		OLIBCSzListFree(names);
		return -1;
	}
	if (type == DISK_PORT_INTERNAL && names->count == 0) {
		OLIBCSzListFree(names);
		return NoInternalDiskAllowed(dualHead) ? 0 : -1;
	}
	int32_t count = 0;
	for (int i = 0; i < names->count; i++) {
		const char *name = OLIBCSzListGet(names, i);
		DISK_INFO *info = nullptr;
		if (ORVADiskInfoGet(name, &info) != 1) {
			DISKLOG("Failed to get disk information %s", name);
			continue;
		}
		info->temperature = TemperatureOf(info, type, pSleeping);
		if (ORVADiskListPush(ppList, info) == nullptr) {
			ORVADiskInfoFree(info);
			continue;
		}
		count++;
	}
	OLIBCSzListFree(names);
	return count;
}

extern "C" int32_t DiskInfoEnum(const DISK_ENUM_FILTER *pFilter, DISK_LIST **ppList)
{
	if (ppList == nullptr) {
		DISKLOG("bad parameters");
		return -1;
	}
	bool all = pFilter == nullptr || pFilter->portMask == nullptr;
	DISK_LIST *list = nullptr;
	int32_t total = 0;
	for (const auto &port : kEnumOrder) {
		if (!all && (*pFilter->portMask & port.bit) == 0)
			continue;
		int32_t count = DiskInfoEnumPortType(&list, port.type, nullptr);
		if (count < 0) {
			ORVADiskListFree(list);
			return -1;
		}
		total += count;
	}
	*ppList = list;
	return total;
}
