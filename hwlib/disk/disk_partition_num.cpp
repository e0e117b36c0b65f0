// The partition number of a device name, and the name without it.
#include <stdio.h>
#include <string.h>

#include "disk_internal.h"
#include "olibc_error.h"
#include "orva_disk.h"

// Names whose partition number follows a "p" (mmcblk0p1, nvc1p2, sysd0p1).
static bool PartitionAfterP(const char *szName)
{
	return strstr(szName, "mmcblk") != nullptr || strstr(szName, "nvc") != nullptr ||
	       strstr(szName, "sysd") != nullptr;
}

extern "C" int ORVADiskPartitionNumGet(const char *szName, char *szDisk, int cbDisk)
{
	// The disk part is scanned with a field width of cbDisk - 1, which must
	// be at least 1 to bound the scan.
	if (szName == nullptr || szDisk == nullptr || cbDisk < 2) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	char format[20];
	if (PartitionAfterP(szName))
		snprintf(format, sizeof(format), "%%%d[^p]p%%d", cbDisk - 1);
	else
		snprintf(format, sizeof(format), "%%%d[^1-9]%%d", cbDisk - 1);
	memset(szDisk, 0, (size_t)cbDisk);
	int number = -1;
	if (sscanf(szName, format, szDisk, &number) == EOF)
		return -1;
	if (strcmp(szDisk, szName) == 0)
		return 0;
	return number;
}

extern "C" int ORVADiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int cbDiskPath)
{
	if (szPartPath == nullptr || szDiskPath == nullptr || cbDiskPath < 1) {
		DISKLOG_AT(LOG_DEBUG, "Bad parameters");
		return -1;
	}
	if ((size_t)cbDiskPath < strlen(szPartPath) + 1) {
		DISKLOG("buffer size of szDiskPath should be longer than string length of szPartPath");
		return -1;
	}
	snprintf(szDiskPath, (size_t)cbDiskPath, "%s", szPartPath);
	if (PartitionAfterP(szDiskPath)) {
		char *p = strrchr(szDiskPath, 'p');
		if (p != nullptr && p[1] >= '0' && p[1] <= '9')
			*p = '\0';
	} else {
		char *digit = strpbrk(szDiskPath, "0123456789");
		if (digit != nullptr)
			*digit = '\0';
	}
	return 0;
}
