// The check of device names before they become part of a path or pattern.
#include <string.h>

#include "disk_internal.h"

extern "C" int DiskNameIsSafe(const char *szName)
{
	if (szName == nullptr)
		return 0;
	size_t len = strlen(szName);
	bool ok = len > 0 && len < 64;
	for (size_t i = 0; ok && i < len; i++) {
		char c = szName[i];
		ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
		     c == '-';
	}
	if (!ok)
		DISKLOG("refused device name [%.64s]", szName);
	return ok ? 1 : 0;
}
