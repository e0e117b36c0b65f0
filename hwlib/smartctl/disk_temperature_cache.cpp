// The temperature that the storage tool keeps in a disk's attribute cache.
#include <stdio.h>

#include "../disk/disk_internal.h"
#include "orva_disk.h"
#include "orva_smart.h"

extern "C" int ORVADiskTemperatureGetFromCache(const char *szDev)
{
	if (szDev == nullptr) {
		DISKLOG("Device Path shouldn't be NULL");
		return -1;
	}
	// A device name or a device path: only a plain device name goes into
	// the cache path.
	const char *name = ORVADiskPathSkipDev(szDev);
	if (!DiskNameIsSafe(name))
		return -1;
	char path[512];
	snprintf(path, sizeof(path), "%s%s/temperature", DISK_CACHE_DIR, name);
	FILE *fp = fopen(path, "re");
	if (fp == nullptr)
		return -1;
	char line[64];
	int temp = -1;
	if (fgets(line, sizeof(line), fp) == nullptr || sscanf(line, "%d", &temp) != 1)
		temp = -1;
	fclose(fp);
	return temp;
}
