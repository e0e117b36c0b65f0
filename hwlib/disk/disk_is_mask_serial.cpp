// Whether a disk's serial number is masked, asking the storage tool to
// recompute a missing answer under the disk's lock.
#include <stdio.h>

#include "disk_internal.h"
#include "olibc_lock.h"
#include "olibc_proc.h"
#include "orva_disk.h"

#define MASK_SERIAL "mask_serial"

// The cached answer: 1 masked, 0 not, -1 absent.
static int CachedMask(const char *szDevPath)
{
	int32_t value = 0;
	if (ORVADiskGetCacheFileInt(szDevPath, MASK_SERIAL, &value) != 0)
		return -1;
	return value == 1 ? 1 : 0;
}

extern "C" int ORVADiskIsMaskSerial(const char *szDevPath)
{
	if (szDevPath == nullptr)
		return 0;
	int ret = CachedMask(szDevPath);
	if (ret >= 0)
		return ret;
	// Only a rotating disk of the maker's is worth recomputing.
	if (ORVADiskIsSSD(szDevPath) != 0 || ORVADiskIsOrvantix(szDevPath) != 1)
		return 0;
	DISKLOG("Failed to get %s status of %s, retry it", MASK_SERIAL, szDevPath);
	const char *name = ORVADiskPathSkipDev(szDevPath);
	if (!DiskNameIsSafe(name))
		return 0;
	char lock[1024];
	snprintf(lock, sizeof(lock), "%s%s/.lock.%s", DISK_CACHE_DIR, name, MASK_SERIAL);
	int fd = -1;
	int locked = OLIBCFileLockTimeByFile(lock, 1, 3, &fd);
	ret = -1;
	if (locked) {
		ret = CachedMask(szDevPath);
		if (ret < 0 && OLIBCExec(DISK_STORAGE_TOOL, "--reset-disk-attr", name, "serial-mask", nullptr) < 0)
			DISKLOG("Failed to re-set %s status of %s", MASK_SERIAL, szDevPath);
	}
	if (ret < 0) {
		ret = CachedMask(szDevPath);
		if (ret < 0) {
			DISKLOG("Failed to re-get %s status of %s", MASK_SERIAL, szDevPath);
			ret = 0;
		}
	}
	// The descriptor is open also after a time-out.
	if (fd >= 0)
		OLIBCFileUnlockByFile(fd);
	return ret;
}
