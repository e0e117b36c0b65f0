// The partition number of a partition name and the name of its device.
#include <stdio.h>
#include <string.h>

#include "disk/disk_internal.h"
#include "olibc_error.h"
#include "orva_disk.h"

#define ARG_CHECK(cond)                                                                                 \
	if (!(cond)) {                                                                                  \
		DISKLOG("Invaild Argument (%s)=[%d]\n", #cond, 0);                                      \
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);                                                       \
		return -1;                                                                              \
	}

extern "C" int ORVADevPartitionGet(const char *szDevPartName, char *szDevName, int cbDevName)
{
	ARG_CHECK(((void *)0) != szDevPartName);
	ARG_CHECK(((void *)0) != szDevName);
	ARG_CHECK(0 < cbDevName);
	// The name is scanned with a field width of cbDevName - 1, which must be
	// at least 1 to bound the scan.
	ARG_CHECK(1 < cbDevName);
	const char *name = ORVADiskPathSkipDev(szDevPartName);
	char format[20];
	if (strncmp(name, "sd", 2) == 0 || strncmp(name, "isd", 3) == 0)
		snprintf(format, sizeof(format), "%%%d[^1-9]%%d", cbDevName - 1);
	else
		snprintf(format, sizeof(format), "%%%d[^p]p%%d", cbDevName - 1);
	memset(szDevName, 0, (size_t)cbDevName);
	int number = 0;
	int n = sscanf(name, format, szDevName, &number);
	// No device part (a name that begins with the partition letter, such
	// as pmem0) is no device name either.
	if (n == EOF || n == 0) {
		DISKLOG("Failed to scanf partition number from %s", szDevPartName);
		return -1;
	}
	return n == 2 ? number : 0;
}
