// Whether a disk runs: one of its physical disks reports the SCSI state
// "running".
#include <stdio.h>
#include <string.h>

#include "disk_internal.h"
#include "orva_disk.h"

// 1 running, 0 another state (next disk), -1 unreadable (the answer is 0).
static int PhysicalDiskRunning(const char *szName)
{
	if (!DiskNameIsSafe(szName))
		return -1;
	char path[128];
	snprintf(path, sizeof(path), "/sys/block/%s/device/state", szName);
	FILE *fp = fopen(path, "r");
	if (fp == nullptr)
		return -1;
	char line[1024];
	bool read = fgets(line, sizeof(line), fp) != nullptr;
	fclose(fp);
	if (!read)
		return -1;
	return strncmp(line, "running", strlen("running")) == 0 ? 1 : 0;
}

extern "C" int ORVADiskIsRunning(const char *szDevPath)
{
	if (szDevPath == nullptr)
		return 0;
	SZLIST *disks = nullptr;
	if (ORVADiskPhysicalListGet(szDevPath, &disks) != 0) {
		DISKLOG("Failed to get physical disk list from %s\n", szDevPath);
		return 0;
	}
	int running = 0;
	for (int i = 0; i < disks->count && running == 0; i++)
		running = PhysicalDiskRunning(OLIBCSzListGet(disks, i));
	OLIBCSzListFree(disks);
	return running > 0 ? 1 : 0;
}
