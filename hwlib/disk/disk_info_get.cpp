// The information record of one disk: where it sits, its names, model, size,
// secure-erase state and logical block size, read from sysfs.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "disk_internal.h"
#include "olibc_conf.h"
#include "orva_disk.h"
#include "orva_smart.h"

extern "C" const char *ORVADiskPathSkipDev(const char *szPath)
{
	if (szPath == nullptr)
		return nullptr;
	if (strncmp(szPath, "/dev/", 5) == 0)
		return szPath + 5;
	return szPath;
}

// Copies text into a buffer of cb bytes, cut to fit.
static void CopyCut(char *szOut, size_t cb, const char *szText)
{
	size_t len = strnlen(szText, cb - 1);
	memcpy(szOut, szText, len);
	szOut[len] = '\0';
}

// The device path and name of the whole disk of szPath (sda, /dev/sda2):
// 0, or -1 when the device path would not fit.
static int DiskPathAndName(const char *szPath, char *szDevPath, int cbDevPath, char *szName, int cbName)
{
	char disk[128];
	if (ORVADiskPartitionNumRemove(szPath, disk, sizeof(disk)) != 0)
		return -1;
	const char *name = disk;
	if (strncmp(disk, "/dev", 4) == 0) {
		name = ORVADiskPathSkipDev(disk);
		CopyCut(szDevPath, (size_t)cbDevPath, disk);
	} else if (snprintf(szDevPath, (size_t)cbDevPath, "/dev/%s", disk) >= cbDevPath) {
		return -1;
	}
	CopyCut(szName, (size_t)cbName, name);
	return 0;
}

// The capacity in bytes from "/sys/block/<device>/size" (512-byte sectors):
// 0, or -1 when the file cannot be opened or ends before a number. A file
// holding no number leaves the size 0.
static int DiskSizeRead(const char *szDevPath, uint64_t *pSize)
{
	char file[256];
	snprintf(file, sizeof(file), "/sys/block/%s/size", DiskBaseName(szDevPath));
	FILE *fp = fopen(file, "re");
	if (fp == nullptr) {
		DISKLOG("Failed to open %s", file);
		return -1;
	}
	unsigned long long sectors = 0;
	int scanned = fscanf(fp, "%llu", &sectors);
	fclose(fp);
	if (scanned == EOF) {
		DISKLOG("Failed to get size\n");
		return -1;
	}
	*pSize = scanned == 1 ? (uint64_t)sectors * 512 : 0;
	return 0;
}

// The logical block size from "/sys/block/<name>/queue/logical_block_size":
// 0, or -1.
static int DiskBlockSizeRead(const char *szName, int32_t *pBlockSize)
{
	char file[256], line[128];
	snprintf(file, sizeof(file), "%s/%s/%s", "/sys/block", szName, "queue/logical_block_size");
	FILE *fp = fopen(file, "re");
	if (fp == nullptr) {
		DISKLOG("Fail to fopen [%s]. errno=%m", file);
		return -1;
	}
	char *got = fgets(line, sizeof(line), fp);
	fclose(fp);
	if (got == nullptr) {
		DISKLOG("Fail to get disk logical block size");
		return -1;
	}
	*pBlockSize = (int32_t)strtol(line, nullptr, 10);
	return 0;
}

extern "C" int32_t ORVADiskInfoGet(const char *szPath, DISK_INFO **ppInfo)
{
	if (szPath == nullptr || ppInfo == nullptr) {
		DISKLOG("bad paramters");
		return -1;
	}
	DISK_INFO *info = (DISK_INFO *)calloc(1, sizeof(DISK_INFO));
	if (info == nullptr) {
		DISKLOG("Failed to calloc for %s, errno=%m", szPath);
		return -1;
	}
	DISK_PATH_INFO where;
	if (ORVADiskPathParse(szPath, &where) != 0) {
		DISKLOG("Failed to parse disk path %s", szPath);
		ORVADiskInfoFree(info);
		return -1;
	}
	info->index = where.index;
	info->container = where.container;
	info->unit = where.unit;
	info->partition = where.partition;
	info->slot = where.slot;

	char devPath[sizeof(info->path)];
	if (DiskPathAndName(szPath, devPath, sizeof(devPath), info->name, sizeof(info->name)) != 0) {
		DISKLOG("Failed to parse disk path %s", szPath);
		ORVADiskInfoFree(info);
		return -1;
	}
	// An unreadable model leaves the text empty.
	ORVALnxDiskGetModel(devPath, info->model, sizeof(info->model));
	if (DiskSizeRead(devPath, &info->size) != 0) {
		ORVADiskInfoFree(info);
		return -1;
	}
	// A disk under secure erase answers no block size: it stays 0.
	info->erasing = ORVADiskIsSecureErasing(devPath) == 1 ? 1 : 0;
	if (!info->erasing && DiskBlockSizeRead(info->name, &info->blocksize) != 0) {
		DISKLOG("Fail to get disk logical block size");
		ORVADiskInfoFree(info);
		return -1;
	}
	CopyCut(info->path, sizeof(info->path), devPath);
	*ppInfo = info;
	return 1;
}

extern "C" int32_t ORVADiskInfoGetEx(const char *szPath, DISK_INFO **ppInfo)
{
	if (szPath == nullptr || ppInfo == nullptr) {
		DISKLOG("bad paramters");
		return -1;
	}
	int32_t ret = ORVADiskInfoGet(szPath, ppInfo);
	if (ret <= 0) {
		DISKLOG("fail to get disk information");
		return ret;
	}
	// The temperature is that of the whole disk the record describes.
	if (!OLIBCConfIsVirtualPlatform())
		(*ppInfo)->temperature = ORVADiskTemperatureGet((*ppInfo)->path);
	return ret;
}

extern "C" void ORVADiskInfoFree(DISK_INFO *pInfo)
{
	free(pInfo);
}
