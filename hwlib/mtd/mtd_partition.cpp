// MTD flash partitions: geometry, the FIS directory, erase, lock and unlock,
// and the maker's move-or-resize and directory-entry requests. Every device
// request goes through the platform layer.
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "olibc_proc_util.h"
#include "orva_mtd.h"
#include "platform_mtd.h"

// The asserts pin FIS_ENTRY to the 256-byte on-flash directory entry, with flashBase right after
// the 16-byte name, size at 24, dataLength at 32 and the descriptor checksum at 248.
static_assert(sizeof(FIS_ENTRY) == FIS_ENTRY_SIZE);
static_assert(offsetof(FIS_ENTRY, flashBase) == 16);
static_assert(offsetof(FIS_ENTRY, size) == 24);
static_assert(offsetof(FIS_ENTRY, dataLength) == 32);
static_assert(offsetof(FIS_ENTRY, descCksum) == 248);
// The update record handed to the change-entry request is held at 28 bytes.
static_assert(sizeof(FIS_ENTRY_UPDATE) == 28);

// Messages that name the operation and the line.
#define MTD_LOG(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define MTD_PARAM_ERROR() MTD_LOG("parameter error")

// Reads len bytes at off, retrying interrupted and partial reads: the
// number read (short only at the partition's end), or -1.
static ssize_t ReadFully(int fd, void *buf, size_t len, off_t off)
{
	return OLIBCProcReadFull(fd, buf, len, off, PlatformMtdRead);
}

// Closes fd without losing the errno of the request that failed before it, so the caller still
// reads that value.
static void CloseKeepErrno(int fd)
{
	int saved = errno;
	close(fd);
	errno = saved;
}

extern "C" int ORVAMTDGetDeviceInfo(const char *path, void *buf, unsigned int size)
{
	// The buffer must hold a whole mtd_info_user; a larger one is zeroed past the record as well.
	if (path == nullptr || buf == nullptr || size < sizeof(struct mtd_info_user)) {
		MTD_PARAM_ERROR();
		return -1;
	}
	memset(buf, 0, size);
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		MTD_LOG("fail to open mtd device, errno = %d", errno);
		return -1;
	}
	int ret = PlatformMtdIoctl(fd, MEMGETINFO, buf);
	if (ret != 0)
		MTD_LOG("fail to get mtd size, errno = %d", errno);
	close(fd);
	return ret != 0 ? -1 : 0;
}

extern "C" int ORVAMTDGetPartitionInfo(const char *path, void *buf, int size, int *byteCount)
{
	// Counting only happens when buf is null and size is 0 together; a null buf with a nonzero
	// size, or a buf with size <= 0, is rejected.
	bool countOnly = buf == nullptr && size == 0;
	if (path == nullptr || byteCount == nullptr || (!countOnly && (buf == nullptr || size <= 0))) {
		MTD_PARAM_ERROR();
		return -1;
	}
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		MTD_LOG("fail to open mtd device, errno = %d", errno);
		return -1;
	}
	int count = 0, ret = -1;
	for (;;) {
		FIS_ENTRY entry;
		memset(&entry, 0, sizeof entry);
		// Cleared so that a short read at the partition's end logs errno 0 rather than a stale
		// value.
		errno = 0;
		// Entry i sits at i x 256 bytes, so the third entry is read at offset 512.
		ssize_t n = ReadFully(fd, &entry, sizeof entry, (off_t)count * FIS_ENTRY_SIZE);
		// A partition that ends before the 0xFF entry fails the whole call with -1 and leaves
		// *byteCount untouched.
		if (n != (ssize_t)sizeof entry) {
			MTD_LOG("failed to read from %s(errno = %d)", path, errno);
			break;
		}
		// The 0xFF entry is not counted: two entries and then the terminator give 2, with 512 in
		// *byteCount.
		if ((unsigned char)entry.name[0] == 0xFF) {
			*byteCount = count * FIS_ENTRY_SIZE;
			ret = count;
			break;
		}
		count++;
		if (countOnly)
			continue;
		// Tested after the increment in 64 bits: with size 600, the third entry needs 768 > 600
		// and the call gives -1, leaving the two entries already copied in buf.
		if ((long long)count * FIS_ENTRY_SIZE > size) {
			MTD_LOG("not enough memory");
			break;
		}
		// The entry just counted goes to slot count - 1.
		memcpy((char *)buf + (size_t)(count - 1) * FIS_ENTRY_SIZE, &entry, sizeof entry);
	}
	close(fd);
	return ret;
}

// Opens the device read-write for one request: the descriptor, or -1.
static int OpenForRequest(const char *path, const char *op, int line)
{
	int fd = open(path, O_RDWR | O_CLOEXEC);
	if (fd < 0)
		syslog(LOG_ERR, "%s(%d): fail to open mtd device %s, errno = %d", op, line, path, errno);
	return fd;
}

extern "C" int ORVAMTDModifyPartitionSize(const char *path, uint32_t offset, uint32_t size)
{
	if (path == nullptr) {
		MTD_PARAM_ERROR();
		return -1;
	}
	int fd = OpenForRequest(path, __func__, __LINE__);
	if (fd < 0)
		return -1;
	MTD_PARTITION_PLACEMENT placement = {offset, size};
	int ret = PlatformMtdIoctl(fd, PLATFORM_MTD_RESIZE_PARTITION, &placement);
	if (ret != 0)
		syslog(LOG_ERR, "Failed to set the mtd info of %s by ioctl, errno = %d\n", path, errno);
	close(fd);
	return ret != 0 ? -1 : 0;
}

// The geometry of the open device: 0, or -1 (logged).
static int DeviceInfo(int fd, const char *name, struct mtd_info_user *info, const char *op, int line)
{
	// Zeroed first, so a failed MEMGETINFO leaves a record of zeroes.
	memset(info, 0, sizeof *info);
	if (PlatformMtdIoctl(fd, MEMGETINFO, info) == 0)
		return 0;
	syslog(LOG_ERR, "%s(%d): Could not get MTD device info for %s, errno = %d", op, line, name, errno);
	return -1;
}

// Opens the device of path and makes the request (MEMERASE, MEMLOCK or
// MEMUNLOCK) over the whole device; a failure of the request is logged as
// "Could not <what> MTD device". 0, or -1.
static int WholeDeviceRequest(const char *path, unsigned long request, const char *what, const char *func,
                              int line)
{
	int fd = OpenForRequest(path, func, line);
	if (fd < 0)
		return -1;
	struct mtd_info_user info;
	int ret = DeviceInfo(fd, path, &info, func, line);
	if (ret == 0) {
		// The range runs from offset 0 over the device's whole size.
		struct erase_info_user range = {0, info.size};
		ret = PlatformMtdIoctl(fd, request, &range);
		if (ret != 0)
			syslog(LOG_ERR, "Could not %s MTD device: %s, errno = %d\n", what, path, errno);
	}
	close(fd);
	return ret != 0 ? -1 : 0;
}

extern "C" int ORVAMTDErasePartition(const char *path)
{
	if (path == nullptr) {
		MTD_PARAM_ERROR();
		return -1;
	}
	return WholeDeviceRequest(path, MEMERASE, "erase", __func__, __LINE__);
}

extern "C" int ORVAMTDErasePartitionRange(int fd, const char *name, uint32_t start, uint32_t length)
{
	if (name == nullptr || length == 0 || fd < 0) {
		MTD_PARAM_ERROR();
		return -1;
	}
	struct mtd_info_user info;
	if (DeviceInfo(fd, name, &info, __func__, __LINE__) != 0)
		return -1;
	// With a device size of 0x100000, start 0xF0000 and length 0x20000 pass the first two tests
	// but end at 0x110000, so they are rejected; the sum is taken in 64 bits so that it cannot
	// wrap past the size.
	if (start >= info.size || length > info.size || (uint64_t)start + length > info.size) {
		MTD_PARAM_ERROR();
		return -1;
	}
	struct erase_info_user range = {start, length};
	if (PlatformMtdIoctl(fd, MEMERASE, &range) != 0) {
		syslog(LOG_ERR, "Could not erase MTD device: %s, errno = %d\n", name, errno);
		return -1;
	}
	return 0;
}

extern "C" int ORVAMTDILock(const char *path, int lock)
{
	if (path == nullptr) {
		MTD_PARAM_ERROR();
		return -1;
	}
	// Only lock == 1 locks; 0, 2 or any other value unlocks.
	return WholeDeviceRequest(path, lock == 1 ? MEMLOCK : MEMUNLOCK, "lock/unlock", __func__, __LINE__);
}

extern "C" int ORVAMTDUnlock(const char *path)
{
	return ORVAMTDILock(path, 0);
}

extern "C" int ORVAMTDModifyFISEntry(const char *path, const FIS_ENTRY_UPDATE *entry)
{
	if (path == nullptr || entry == nullptr) {
		MTD_PARAM_ERROR();
		return -1;
	}
	int fd = OpenForRequest(path, __func__, __LINE__);
	if (fd < 0)
		return -1;
	// The request gets a local copy, so the caller's const record is never passed to the ioctl.
	FIS_ENTRY_UPDATE req = *entry;
	int ret = PlatformMtdIoctl(fd, PLATFORM_MTD_CHANGE_FIS_ENTRY, &req);
	if (ret != 0)
		syslog(LOG_ERR, "%s: Failed to set the mtd info of %s by ioctl, errno = %d\n", __func__, path,
		       errno);
	// errno is kept across the close so that a caller sees the ioctl's error.
	CloseKeepErrno(fd);
	return ret != 0 ? -1 : 0;
}

extern "C" int ORVAMTDOpenPartition(const char *path, int flags)
{
	if (path == nullptr) {
		MTD_PARAM_ERROR();
		return -1;
	}
	// The flags go to open unchanged; unlike the other opens here, no O_CLOEXEC is added.
	int fd = open(path, flags);
	if (fd < 0)
		MTD_LOG("fail to open mtd device %s, errno = %d", path, errno);
	return fd;
}
