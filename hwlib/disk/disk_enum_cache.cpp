// The public disk enumeration: from the monitor daemon's cache while the
// daemon runs, else (and whenever the cache gives nothing) directly.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk_enum_internal.h"
#include "disk_internal.h"
#include "olibc_file.h"
#include "olibc_proc_util.h"

#define MONITOR_DAEMON "tolvand"

// The cache lies in /tmp, where anyone may create files: it counts only as
// a file root trusts. Returns its descriptor and size, or -1.
static int TrustedCacheOpen(off_t *pSize)
{
	int fd = OLIBCFileOpenTrusted(SZF_ENUM_DETAIL_LIST, O_RDONLY);
	if (fd < 0) {
		if (errno == EPERM)
			DISKLOG("refused untrusted %s", SZF_ENUM_DETAIL_LIST);
		return -1;
	}
	struct stat st;
	if (fstat(fd, &st) != 0) {
		close(fd);
		return -1;
	}
	*pSize = st.st_size;
	return fd;
}

// Reads one whole record: 0, or -1 on an error or a short read.
static int RecordRead(int fd, unsigned char record[ENUM_DETAIL_RECORD_SIZE])
{
	return OLIBCProcReadFull(fd, record, ENUM_DETAIL_RECORD_SIZE, -1, nullptr) == ENUM_DETAIL_RECORD_SIZE ? 0 : -1;
}

// A record's path must be "/dev/" and a plain device name, since callers
// build sysfs and device paths from it.
static bool RecordPathValid(const DISK_INFO *pInfo)
{
	return strncmp(pInfo->path, "/dev/", 5) == 0 && DiskNameIsSafe(pInfo->path + 5);
}

// The records of the cache whose container is in the mask (every record
// without a mask), in file order, appended to *ppList: their number, or -1
// on a read error.
static int32_t CacheRecordsRead(int fd, int32_t count, const int32_t *pMask, DISK_LIST **ppList)
{
	int32_t kept = 0;
	for (int32_t i = 0; i < count; i++) {
		unsigned char record[ENUM_DETAIL_RECORD_SIZE];
		if (RecordRead(fd, record) != 0) {
			DISKLOG("fread fail");
			return -1;
		}
		DISK_INFO info;
		memset(&info, 0, sizeof(info));
		EnumDetailRecordDecode(record, &info);
		if (pMask != nullptr && (info.container & *pMask) == 0)
			continue;
		if (!RecordPathValid(&info))
			continue;
		DISK_INFO *copy = (DISK_INFO *)malloc(sizeof(DISK_INFO));
		if (copy == nullptr) {
			DISKLOG("Failed to allocate, errno=%m");
			return -1;
		}
		*copy = info;
		copy->erasing = ORVADiskIsSecureErasing(copy->path) == 1 ? 1 : 0;
		if (ORVADiskListPush(ppList, copy) == nullptr) {
			ORVADiskInfoFree(copy);
			return -1;
		}
		kept++;
	}
	return kept;
}

// The direct enumeration in place of the cache, logging szWhy on failure.
static int32_t EnumDirectly(const DISK_ENUM_FILTER *pFilter, DISK_LIST **ppList, const char *szWhy)
{
	int32_t ret = DiskInfoEnum(pFilter, ppList);
	if (ret < 0)
		DISKLOG("%s", szWhy);
	return ret;
}

extern "C" int32_t ORVADiskInfoEnum(const DISK_ENUM_FILTER *pFilter, DISK_LIST **ppList)
{
	if (ppList == nullptr) {
		DISKLOG("Bad parameters");
		return -1;
	}
	if (!OLIBCProcIsProcAlive(MONITOR_DAEMON))
		return EnumDirectly(pFilter, ppList, "DiskInfoEnum failed");
	off_t size = 0;
	int fd = TrustedCacheOpen(&size);
	if (fd < 0)
		return EnumDirectly(pFilter, ppList, "can't find enumlist_det, try to diskInfoEnum failed");
	off_t records = size / ENUM_DETAIL_RECORD_SIZE;
	int32_t count = records > INT32_MAX ? INT32_MAX : (int32_t)records;
	DISK_LIST *list = nullptr;
	int32_t kept = 0;
	if (count > 0) {
		const int32_t *mask = pFilter != nullptr ? pFilter->portMask : nullptr;
		kept = CacheRecordsRead(fd, count, mask, &list);
	}
	close(fd);
	if (kept < 0) {
		ORVADiskListFree(list);
		return -1;
	}
	if (kept == 0)
		return EnumDirectly(pFilter, ppList,
		                    "SZF_ENUM_DETAIL_LIST disk count is 0, and try to diskInfoEnum failed");
	*ppList = list;
	return kept;
}
