// MTD ioctls: the real ioctl on the device, or the same requests worked on a
// regular file standing in for it (layout in platform_mtd.h).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "emulated_file.h"
#include "platform_mtd.h"

static_assert(sizeof(struct mtd_info_user) == 32);
static_assert(sizeof(struct erase_info_user) == 8);
static_assert(sizeof(MTD_PARTITION_PLACEMENT) == 8);
static_assert(sizeof(FIS_ENTRY_UPDATE) == 28);
static_assert(sizeof(MSYS_PARTITION_TABLE) == 64);
static_assert(sizeof(PLATFORM_MTD_STATE) == 104);
static_assert(offsetof(PLATFORM_MTD_STATE, msysTable) == 40);
static_assert(MEMGETINFO == 0x80204D01u);
static_assert(MEMERASE == 0x40084D02u);
static_assert(MEMLOCK == 0x40084D05u);
static_assert(MEMUNLOCK == 0x40084D06u);
static_assert(PLATFORM_MTD_RESIZE_PARTITION == _IOW('M', 0x16, MTD_PARTITION_PLACEMENT));
static_assert(PLATFORM_MTD_CHANGE_FIS_ENTRY == _IOW('M', 0x17, FIS_ENTRY_UPDATE));
// The three MSys requests carry the size of a 32-bit value or pointer in
// their numbers, not that of the data they move.
static_assert(PLATFORM_MTD_MSYS_FORMAT == _IOW('M', 0x18, uint32_t));
static_assert(PLATFORM_MTD_MSYS_PARTITION == _IOW('M', 0x19, uint32_t));
static_assert(PLATFORM_MTD_MSYS_READ_TABLE == _IOR('M', 0x1A, uint32_t));

static const uint32_t kDefaultEraseSize = 65536;
static const uint32_t kMsysUnitSize = 16384; // bytes of one MSys flash unit

// A flash-directory entry: 256 bytes, name (16, zero-terminated) at 0, flash
// base at 16, size at 24, data length at 32; a first byte 0xFF ends the
// directory.
static const size_t kFisEntrySize = 256;
static const off_t kFisFlashBase = 16, kFisSize = 24, kFisDataLength = 32;

// Path of the state file of the regular file behind fd.
static int StatePath(int fd, char *path, size_t size)
{
	char link[64];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, path, size - sizeof ".state");
	if (n < 0)
		return -1;
	if ((size_t)n == size - sizeof ".state") {
		errno = ENAMETOOLONG;
		return -1;
	}
	memcpy(path + n, ".state", sizeof ".state");
	return 0;
}

static int LoadState(const char *path, PLATFORM_MTD_STATE *state)
{
	memset(state, 0, sizeof *state);
	state->eraseSize = kDefaultEraseSize;
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno == ENOENT ? 0 : -1;
	// The bytes present replace the defaults.
	PLATFORM_MTD_STATE stored;
	ssize_t n = EmulReadUpTo(fd, &stored, sizeof stored, 0);
	int saved = errno;
	close(fd);
	if (n < 0) {
		errno = saved;
		return -1;
	}
	memcpy(state, &stored, (size_t)n);
	return 0;
}

static int SaveState(const char *path, const PLATFORM_MTD_STATE *state)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		return -1;
	int rc = EmulWriteAt(fd, state, sizeof *state, 0);
	int saved = errno;
	close(fd);
	errno = saved;
	return rc;
}

// Fills [start, end) of the file with 0xFF, the content of erased flash.
static int FillErased(int fd, off_t start, off_t end)
{
	char ff[16384];
	memset(ff, 0xFF, sizeof ff);
	while (start < end) {
		size_t len = end - start < (off_t)sizeof ff ? (size_t)(end - start) : sizeof ff;
		if (EmulWriteAt(fd, ff, len, start) != 0)
			return -1;
		start += (off_t)len;
	}
	return 0;
}

// Gives the directory entry of the request's name (compared ignoring case,
// as the callers name partitions) the request's base, size and data length.
static int ChangeFisEntry(int fd, const FIS_ENTRY_UPDATE *req)
{
	char name[sizeof req->name + 1] = {0};
	memcpy(name, req->name, sizeof req->name);
	for (off_t at = 0;; at += (off_t)kFisEntrySize) {
		char entry[kFisEntrySize];
		ssize_t n = EmulReadUpTo(fd, entry, sizeof entry, at);
		if (n < 0)
			return -1;
		if (n < (ssize_t)sizeof entry || (unsigned char)entry[0] == 0xFF)
			break;
		if (strncasecmp(entry, name, 16) != 0)
			continue;
		if (EmulWriteAt(fd, &req->flashBase, 4, at + kFisFlashBase) != 0 ||
		    EmulWriteAt(fd, &req->size, 4, at + kFisSize) != 0 ||
		    EmulWriteAt(fd, &req->dataLength, 4, at + kFisDataLength) != 0)
			return -1;
		return 0;
	}
	errno = ENOENT;
	return -1;
}

static int EmulateMtd(int fd, uint32_t request, void *arg)
{
	switch (request) {
	case MEMGETINFO:
	case MEMERASE:
	case MEMLOCK:
	case MEMUNLOCK:
	case PLATFORM_MTD_RESIZE_PARTITION:
	case PLATFORM_MTD_CHANGE_FIS_ENTRY:
	case PLATFORM_MTD_MSYS_PARTITION:
	case PLATFORM_MTD_MSYS_READ_TABLE:
		if (arg == nullptr) {
			errno = EFAULT;
			return -1;
		}
		break;
	case PLATFORM_MTD_MSYS_FORMAT: // the argument is a value
		break;
	default:
		errno = ENOTTY;
		return -1;
	}

	char path[PATH_MAX];
	PLATFORM_MTD_STATE state;
	struct stat st;
	if (StatePath(fd, path, sizeof path) != 0 || LoadState(path, &state) != 0 || fstat(fd, &st) != 0)
		return -1;
	if (EmulInjectedFailure(state.failMask, state.failErrno, request))
		return -1;

	switch (request) {
	case MEMGETINFO: {
		struct mtd_info_user info;
		memset(&info, 0, sizeof info);
		info.type = MTD_NORFLASH;
		info.flags = MTD_CAP_NORFLASH;
		info.size = (uint32_t)st.st_size;
		info.erasesize = state.eraseSize;
		info.writesize = 1;
		memcpy(arg, &info, sizeof info);
		return 0;
	}
	case MEMERASE: {
		struct erase_info_user range;
		memcpy(&range, arg, sizeof range);
		if ((off_t)range.start + (off_t)range.length > st.st_size) {
			errno = EINVAL;
			return -1;
		}
		return FillErased(fd, range.start, (off_t)range.start + (off_t)range.length);
	}
	case MEMLOCK:
	case MEMUNLOCK:
		memcpy(&state.lastLock, arg, sizeof state.lastLock);
		state.locked = request == MEMLOCK;
		return SaveState(path, &state);
	case PLATFORM_MTD_RESIZE_PARTITION: {
		// The partition keeps its content up to the new size; space it
		// gains reads as erased.
		memcpy(&state.placement, arg, sizeof state.placement);
		off_t size = state.placement.size;
		if (ftruncate(fd, size) != 0 || FillErased(fd, st.st_size, size) != 0)
			return -1;
		return SaveState(path, &state);
	}
	case PLATFORM_MTD_CHANGE_FIS_ENTRY:
		return ChangeFisEntry(fd, (const FIS_ENTRY_UPDATE *)arg);
	case PLATFORM_MTD_MSYS_FORMAT:
		// A formatted flash has no partitions yet.
		state.msysUnits = (uint32_t)(uintptr_t)arg;
		memset(&state.msysTable, 0, sizeof state.msysTable);
		return SaveState(path, &state);
	case PLATFORM_MTD_MSYS_PARTITION: {
		// Fresh partitions of the given sizes, holding no data yet.
		const uint32_t *units = (const uint32_t *)arg;
		for (int k = 0; k < MSYS_PARTITION_COUNT; k++) {
			state.msysTable.parts[k].size = units[k] * kMsysUnitSize;
			state.msysTable.parts[k].dataLength = 0;
		}
		return SaveState(path, &state);
	}
	default: // PLATFORM_MTD_MSYS_READ_TABLE
		memcpy(arg, &state.msysTable, sizeof state.msysTable);
		return 0;
	}
}

extern "C" int PlatformMtdIoctl(int fd, unsigned long request, void *arg)
{
	if (EmulIsRegularFile(fd))
		return EmulateMtd(fd, (uint32_t)request, arg);
	return ioctl(fd, request, arg);
}
