// Whether a disk is one of the maker's own drives (by its vendor text).
#include <regex.h>

#include "disk_internal.h"
#include "orva_disk.h"

extern "C" int ORVADiskIsOrvantix(const char *szPath)
{
	if (szPath == nullptr) {
		DISKLOG("Invalide input parameters");
		return -1;
	}
	char vendor[128] = {0};
	if (ORVALnxDiskGetVendor(szPath, vendor, sizeof(vendor)) != 0)
		return 0;
	return ORVADiskRegexMatch(vendor, "Orvantix", REG_EXTENDED, REG_NOTEOL, 0) == 1 ? 1 : 0;
}
