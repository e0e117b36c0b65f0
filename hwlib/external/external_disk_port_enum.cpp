// Lists the block devices of chosen port types.
#include <glob.h>
#include <stdio.h>
#include <string.h>

#include "../disk/disk_internal.h"
#include "olibc_conf.h"
#include "orva_disk.h"

// With no type list every type except blocked is wanted; otherwise the type must match one of the
// first cTypes entries. For example, ORVADiskPortEnum passes a single-entry list holding the type
// it was asked for.
static bool TypeWanted(DISK_PORT_TYPE type, const int *pTypes, int cTypes)
{
	if (pTypes == nullptr)
		return type != DISK_PORT_BLOCKED;
	for (int i = 0; i < cTypes; i++)
		if (pTypes[i] == type)
			return true;
	return false;
}

extern "C" int ORVADiskPathGlobAndPortCheck(const SZLIST *pPatterns, const int *pTypes, int cTypes, SZLIST **ppOut)
{
	// The type list and its count must agree: a list needs a positive count, and no list needs a
	// count of 0. The output list must already exist, since names are appended and nothing already
	// in it is removed.
	if (pPatterns == nullptr || ppOut == nullptr || *ppOut == nullptr || (pTypes != nullptr && cTypes <= 0) ||
	    (pTypes == nullptr && cTypes != 0)) {
		DISKLOG("Bad parameter");
		return -1;
	}
	for (int p = 0; p < pPatterns->count; p++) {
		const char *pattern = OLIBCSzListGet(pPatterns, p);
		glob_t g;
		memset(&g, 0, sizeof(g));
		// Without flags, glob sorts its matches. A pattern that matches nothing is skipped, so an
		// absent device class is not an error.
		int ret = glob(pattern, 0, nullptr, &g);
		if (ret == GLOB_NOMATCH) {
			globfree(&g);
			continue;
		}
		// Any other glob failure ends the whole call with -1, and names pushed for earlier
		// patterns stay in *ppOut.
		if (ret != 0) {
			if (ret == GLOB_NOSPACE)
				DISKLOG("out of memory to alloc glob function when looking for:%s", pattern);
			else if (ret == GLOB_ABORTED)
				DISKLOG("read error :%s", pattern);
			globfree(&g);
			return -1;
		}
		for (size_t i = 0; i < g.gl_pathc; i++) {
			// Only the last path component is classified and stored, for example "sda" from
			// "/sys/block/sda". A match without a slash is skipped.
			const char *slash = strrchr(g.gl_pathv[i], '/');
			if (slash == nullptr)
				continue;
			const char *name = slash + 1;
			// A name that cannot stand in a path is left out.
			if (!DiskNameIsSafe(name))
				continue;
			// Each name's port type comes from ORVADiskPortTypeGet, so classification here follows
			// the same rules as a single lookup. A failed push returns -1 at once.
			if (TypeWanted(ORVADiskPortTypeGet(name), pTypes, cTypes) && OLIBCSzListPush(ppOut, name) < 0) {
				DISKLOG("Failed to append %s", name);
				globfree(&g);
				return -1;
			}
		}
		globfree(&g);
	}
	return 0;
}

// The glob patterns of a port type: 0, or -1 for a type without devices.
static int PortPatterns(DISK_PORT_TYPE type, SZLIST **ppPatterns)
{
	const char *prefixes[2] = {nullptr, nullptr};
	const char *format = "/sys/block/%s*";
	// There are at most two prefixes. For example, DISK_PORT_CACHE with M.2 SATA allowed yields
	// "/sys/block/sd*" and "/sys/block/nvc*". Boot takes the exact name, with no wildcard.
	switch (type) {
	case DISK_PORT_INTERNAL:
	case DISK_PORT_ESATA:
	case DISK_PORT_EUNIT:
	case DISK_PORT_USB:
		prefixes[0] = "sd";
		break;
	case DISK_PORT_ISD:
		prefixes[0] = "isd";
		break;
	case DISK_PORT_CACHE:
		prefixes[0] = "sd";
		if (!OLIBCConfBlockM2Sata())
			prefixes[1] = "nvc";
		break;
	case DISK_PORT_SYSD:
		prefixes[0] = "sysd";
		break;
	case DISK_PORT_BOOT:
		prefixes[0] = "orvaboot";
		format = "/sys/block/%s";
		break;
	// Every other type, including DISK_PORT_NONE, ends up here with -1.
	default:
		DISKLOG("disk port type doesn't exist");
		return -1;
	}
	for (const char *prefix : prefixes) {
		if (prefix == nullptr)
			continue;
		char pattern[128];
		snprintf(pattern, sizeof(pattern), format, prefix);
		if (OLIBCSzListPush(ppPatterns, pattern) < 0)
			return -1;
	}
	return 0;
}

extern "C" int ORVADiskPortEnum(DISK_PORT_TYPE type, SZLIST **ppOut)
{
	if (type == DISK_PORT_NONE || ppOut == nullptr || *ppOut == nullptr) {
		DISKLOG("device name list can not be NULL");
		return -1;
	}
	SZLIST *patterns = OLIBCSzListAlloc(512);
	if (patterns == nullptr)
		return -1;
	int ret = PortPatterns(type, &patterns);
	// The wanted list holds only the requested type, so a "sd*" match on another port, such as a
	// USB disk when internal disks are asked for, is dropped.
	int types[1] = {type};
	if (ret == 0 && ORVADiskPathGlobAndPortCheck(patterns, types, 1, ppOut) != 0) {
		DISKLOG("ORVADiskPathGlobAndPortCheck fail!");
		ret = -1;
	}
	OLIBCSzListFree(patterns);
	// The sort covers the caller's whole list, including names it held before the call.
	if (ret == 0)
		OLIBCSzListSort(*ppOut, SZLIST_SORT_BYTE);
	return ret;
}

// The devices of a port type in a new list for the caller to free, or NULL
// with szAllocFail (no list) or szFail (no enumeration) logged.
static SZLIST *PortEnumNew(DISK_PORT_TYPE type, const char *szAllocFail, const char *szFail)
{
	SZLIST *all = OLIBCSzListAlloc(1024);
	if (all == nullptr) {
		DISKLOG("%s", szAllocFail);
		return nullptr;
	}
	if (ORVADiskPortEnum(type, &all) != 0) {
		DISKLOG("%s", szFail);
		OLIBCSzListFree(all);
		return nullptr;
	}
	return all;
}

extern "C" int ORVADiskInternalEnum(SZLIST **ppOut)
{
	if (ppOut == nullptr || *ppOut == nullptr) {
		DISKLOG("device name list can not be NULL");
		return -1;
	}
	static const char kFail[] = "Fail to enumerate the internal disks";
	SZLIST *all = PortEnumNew(DISK_PORT_INTERNAL, kFail, kFail);
	if (all == nullptr)
		return -1;
	for (int i = 0; i < all->count; i++) {
		const char *name = OLIBCSzListGet(all, i);
		// Names containing "nvc" are left out of the result.
		if (strstr(name, "nvc") == nullptr && OLIBCSzListPush(ppOut, name) < 0) {
			DISKLOG("Failed to append %s", name);
			OLIBCSzListFree(all);
			return -1;
		}
	}
	OLIBCSzListFree(all);
	return 0;
}

extern "C" int ORVADiskM2SataEnum(SZLIST **ppOut)
{
	if (ppOut == nullptr || *ppOut == nullptr) {
		DISKLOG("device name list can not be NULL");
		return -1;
	}
	// When M.2 SATA is blocked by configuration, the call succeeds and leaves the caller's list
	// unchanged.
	if (OLIBCConfBlockM2Sata())
		return 0;
	SZLIST *patterns = OLIBCSzListAlloc(512);
	char pattern[128];
	snprintf(pattern, sizeof(pattern), "/sys/block/%s*", "nvc");
	int ret = patterns != nullptr && OLIBCSzListPush(&patterns, pattern) >= 0 ? 0 : -1;
	// With no type list, every "nvc" device whose type is not blocked is kept.
	if (ret == 0 && ORVADiskPathGlobAndPortCheck(patterns, nullptr, 0, ppOut) != 0) {
		DISKLOG("ORVADiskPathGlobAndPortCheck fail!");
		ret = -1;
	}
	OLIBCSzListFree(patterns);
	if (ret == 0)
		OLIBCSzListSort(*ppOut, SZLIST_SORT_BYTE);
	return ret;
}

// The devices of the port list: its pattern list names no device yet, so
// the caller's list only comes back sorted.
extern "C" int ORVADiskPortListEnum(SZLIST **ppOut)
{
	if (ppOut == nullptr || *ppOut == nullptr) {
		DISKLOG("device name list can not be NULL");
		return -1;
	}
	SZLIST *disks = OLIBCSzListAlloc(1024);
	if (disks == nullptr) {
		DISKLOG("unable to allocate pDisklList");
		return -1;
	}
	SZLIST *patterns = OLIBCSzListAlloc(512);
	if (patterns == nullptr) {
		DISKLOG("unable to allocate pListPatterns");
		OLIBCSzListFree(disks);
		return -1;
	}
	int ret = 0;
	if (ORVADiskPathGlobAndPortCheck(patterns, nullptr, 0, &disks) != 0) {
		DISKLOG("ORVADiskPathGlobAndPortCheck fail!");
		ret = -1;
	}
	for (int i = 0; ret == 0 && i < disks->count; i++) {
		if (OLIBCSzListPush(ppOut, OLIBCSzListGet(disks, i)) < 0) {
			DISKLOG("Failed to append %s", OLIBCSzListGet(disks, i));
			ret = -1;
		}
	}
	OLIBCSzListFree(patterns);
	OLIBCSzListFree(disks);
	if (ret == 0)
		OLIBCSzListSort(*ppOut, SZLIST_SORT_BYTE);
	return ret;
}

// Index of the remaining candidate with the greatest (unit, index), or -1.
static int SysCandidatePick(const SZLIST *pAll, const SZLIST *pOut)
{
	// The first name not yet in pOut becomes the provisional best, even if it cannot be parsed. A
	// larger unit wins, and for equal units a larger index wins.
	int pick = -1;
	DISK_PATH_INFO best;
	bool bestOk = false;
	for (int i = 0; i < pAll->count; i++) {
		const char *name = OLIBCSzListGet(pAll, i);
		if (OLIBCSzListFind(pOut, name) >= 0)
			continue;
		DISK_PATH_INFO info;
		bool ok = ORVADiskPathParse(name, &info) == 0;
		if (pick < 0) {
			pick = i, best = info, bestOk = ok;
			continue;
		}
		// A later name is skipped with a log if either parse failed or it ties the best. For
		// example, with best (0, 1), a candidate (1, 0) replaces it, while another (0, 1) is
		// skipped.
		if (!ok || !bestOk || (info.unit == best.unit && info.index == best.index)) {
			DISKLOG("Failed to compare system disks.");
			continue;
		}
		if (info.unit > best.unit || (info.unit == best.unit && info.index > best.index))
			pick = i, best = info;
	}
	return pick;
}

extern "C" int ORVADiskSysCandidateEnum(SZLIST **ppOut)
{
	if (ppOut == nullptr || *ppOut == nullptr) {
		DISKLOG("device name list can not be NULL");
		return -1;
	}
	DISK_PORT_TYPE type = DISK_PORT_INTERNAL;
	// An isolated root disk takes precedence over dual head, and internal disks are the default.
	if (OLIBCConfRootOnIsolatedDisk())
		type = DISK_PORT_SYSD;
	else if (OLIBCConfSupportDualHead())
		type = DISK_PORT_EUNIT;
	SZLIST *all = PortEnumNew(type, "Failed to allocate list.",
	                          "Fail to enumerate the disks those can be used to install system.");
	if (all == nullptr)
		return -1;
	int ret = 0;
	// Each round skips names already in *ppOut, so the list grows from the greatest (unit, index)
	// downward until no candidate is left. A name the caller passed in is never added again.
	for (int pick; (pick = SysCandidatePick(all, *ppOut)) >= 0;) {
		if (OLIBCSzListPush(ppOut, OLIBCSzListGet(all, pick)) < 0) {
			DISKLOG("Failed to push system disks.");
			DISKLOG("Fail to sort system disks");
			ret = -1;
			break;
		}
	}
	OLIBCSzListFree(all);
	return ret;
}
