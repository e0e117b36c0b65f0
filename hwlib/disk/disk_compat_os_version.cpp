// The running system's build and nano numbers.
#include <stdio.h>

#include "disk_internal.h"
#include "olibc_file.h"
#include "orva_disk_compat.h"

#define VERSION_FILE "/etc.defaults/VERSION"

extern "C" int ORVADiskCompatOsVersionGet(int *build, int *nano)
{
	if (build == nullptr || nano == nullptr) {
		DISKLOG("Invalid input");
		return -1;
	}
	char base[16] = {0}, nanoText[16] = {0};
	// Both keys must be present with nonempty values, or the call fails.
	if (OLIBCFileGetKeyValue(VERSION_FILE, "base", base, sizeof(base), 0) <= 0) {
		DISKLOG("Failed to get QXM base number");
		return -1;
	}
	if (OLIBCFileGetKeyValue(VERSION_FILE, "nano", nanoText, sizeof(nanoText), 0) <= 0) {
		DISKLOG("Failed to get QXM nano number");
		return -1;
	}
	// A number that does not parse is logged and becomes 0 while the call still returns 0. For
	// example, base "abc" gives build 0.
	if (sscanf(base, "%d", build) != 1) {
		DISKLOG("Fail to get build number from %s", base);
		*build = 0;
	}
	if (sscanf(nanoText, "%d", nano) != 1) {
		DISKLOG("Fail to get nano from %s", nanoText);
		*nano = 0;
	}
	return 0;
}
