// Vendor and adapter-card conditions of the disk action entries (the vendor
// test also serves the test for the maker's own drives).
#include <regex.h>

#include "disk_internal.h"
#include "orva_adapter_card.h"
#include "orva_disk.h"
#include "orva_disk_action.h"

extern "C" int ORVADiskVendorMatch(const char *szDevPath, const char *szPattern)
{
	if (szDevPath == nullptr || szPattern == nullptr) {
		DISKLOG("Invalid arguments");
		return 0;
	}
	// An empty pattern sets no condition, so every drive passes without its vendor being read.
	if (szPattern[0] == '\0')
		return 1;
	char vendor[32] = {0};
	if (ORVALnxDiskGetVendor(szDevPath, vendor, sizeof(vendor)) != 0) {
		DISKLOG("Fail to get disk vendor name of %s", szDevPath);
		return 0;
	}
	// Only a result of exactly 1 counts as a match. Any other result, errors included, gives 0.
	return ORVADiskRegexMatch(vendor, szPattern, REG_EXTENDED, REG_NOTEOL, 0) == 1 ? 1 : 0;
}

extern "C" int DiskActionAdapterCardMatch(const char *szDevPath, const char *szPattern)
{
	if (szDevPath == nullptr || szPattern == nullptr) {
		DISKLOG("Invalid arguments");
		return 0;
	}
	if (szPattern[0] == '\0')
		return 1;
	int model = ORVAM2AdapterCardModelGet(szDevPath);
	// An unknown card model is never looked up by name. Both it and a model whose name is NULL
	// fail the condition.
	const char *card = model == M2_CARD_UNKNOWN ? nullptr : ORVAM2AdapterCardModelNameGet(model);
	if (card == nullptr)
		return 0;
	return ORVADiskRegexMatch(card, szPattern, REG_EXTENDED, REG_NOTEOL, 0) == 1 ? 1 : 0;
}
