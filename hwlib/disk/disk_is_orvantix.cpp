// Whether a disk is one of the maker's own drives (by its vendor text).
#include "disk_internal.h"
#include "orva_disk.h"

extern "C" int ORVADiskIsOrvantix(const char *szPath)
{
	if (szPath == nullptr) {
		DISKLOG("Invalide input parameters");
		return -1;
	}
	return ORVADiskVendorMatch(szPath, "Orvantix");
}
