// MTD ioctls: the real ioctl on the device, or the same requests worked on a
// regular file standing in for it (layout in platform_mtd.h).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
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
static const uint32_t kMsysUnitSize = PLATFORM_MTD_MSYS_UNIT;
// The MSys chip keeps its partition table in the state of its first device.
static const char kMsysTableState[] = "mtd0.state";

// A flash-directory entry: 256 bytes, name (16, zero-terminated) at 0, flash
// base at 16, size at 24, data length at 32; a first byte 0xFF ends the
// directory.
static const size_t kFisEntrySize = 256;
static const off_t kFisFlashBase = 16, kFisSize = 24, kFisDataLength = 32;

// The path of the regular file behind a descriptor, found through
// "/proc/self/fd" once and kept for that descriptor while it names the same
// file (device and inode): every request would otherwise read the link
// again for the state, chip and fault files beside it. The files' contents
// are read afresh on every request, so that a change made between two
// requests is seen.
typedef struct {
	int fd;
	dev_t dev;
	ino_t ino;
	char path[PATH_MAX]; // empty: the slot is free
} DEVICE_PATH;

static const int kDevicePathSlots = 16;
static DEVICE_PATH gDevicePaths[kDevicePathSlots];

// The path of the regular file behind fd, whose status is st; nullptr with
// errno set when it cannot be read.
static const char *DevicePath(int fd, const struct stat *st)
{
	DEVICE_PATH *d = &gDevicePaths[fd % kDevicePathSlots];
	if (d->path[0] != '\0' && d->fd == fd && d->dev == st->st_dev && d->ino == st->st_ino)
		return d->path;
	d->path[0] = '\0';
	char link[64];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	ssize_t n = readlink(link, d->path, sizeof d->path);
	if (n < 0)
		return nullptr;
	if (n == 0 || (size_t)n == sizeof d->path) {
		d->path[0] = '\0';
		errno = ENAMETOOLONG;
		return nullptr;
	}
	d->path[n] = '\0';
	d->fd = fd;
	d->dev = st->st_dev;
	d->ino = st->st_ino;
	return d->path;
}

// Path of the state file of the regular file behind fd.
static int StatePath(int fd, const struct stat *st, char *path, size_t size)
{
	const char *dev = DevicePath(fd, st);
	if (dev == nullptr)
		return -1;
	if ((size_t)snprintf(path, size, "%s.state", dev) >= size) {
		errno = ENAMETOOLONG;
		return -1;
	}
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

// Where a partition's bytes are: the whole regular file (fd, from 0, its
// size), or a window of a chip image.
typedef struct {
	int fd;      // file holding the bytes
	off_t base;  // the partition's first byte in it
	off_t size;  // the partition's size
	bool chip;   // a chip model: counted requests, whole erase blocks
	bool msys;   // the MSys chip: managed writes, the table in kMsysTableState
	int part;    // the device's MSys partition number, -1 when it has none
	char faults[PATH_MAX]; // the chip's fault file
	char table[PATH_MAX];  // the state file holding the MSys table
} REGION;

static_assert(sizeof(PLATFORM_MTD_FAULTS) == 60);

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

// Programs len bytes at off as NOR flash does: a bit can only go from 1 to
// 0, so the result is the old content AND the data.
static int ProgramNor(int fd, const void *buf, size_t len, off_t off)
{
	unsigned char old[16384];
	const unsigned char *in = (const unsigned char *)buf;
	size_t done = 0;
	while (done < len) {
		size_t n = len - done < sizeof old ? len - done : sizeof old;
		if (EmulReadAt(fd, old, n, off + (off_t)done) != 0)
			return -1;
		for (size_t k = 0; k < n; k++)
			old[k] &= in[done + k];
		if (EmulWriteAt(fd, old, n, off + (off_t)done) != 0)
			return -1;
		done += n;
	}
	return 0;
}

// The directory of the device behind fd with name appended.
static int BesidePath(int fd, const struct stat *st, const char *name, char *path, size_t size)
{
	const char *dev = DevicePath(fd, st);
	if (dev == nullptr)
		return -1;
	const char *slash = strrchr(dev, '/');
	if (slash == nullptr)
		return -1;
	if ((size_t)snprintf(path, size, "%.*s%s", (int)(slash + 1 - dev), dev, name) >= size) {
		errno = ENAMETOOLONG;
		return -1;
	}
	return 0;
}

// The MSys partition number of the device behind fd: N of its name "mtdN"
// for N below eight, else -1.
static int MsysPartNumber(int fd, const struct stat *st)
{
	const char *dev = DevicePath(fd, st);
	if (dev == nullptr)
		return -1;
	const char *name = strrchr(dev, '/');
	name = name == nullptr ? dev : name + 1;
	if (strncmp(name, "mtd", 3) != 0 || name[3] < '0' || name[3] > '7' || name[4] != '\0')
		return -1;
	return name[3] - '0';
}

// The window of MSys partition r->part: the partitions lie end to end in
// the order of the table.
static int MsysWindow(REGION *r)
{
	PLATFORM_MTD_STATE t;
	if (LoadState(r->table, &t) != 0)
		return -1;
	r->base = 0;
	r->size = 0;
	if (r->part < 0)
		return 0;
	for (int k = 0; k < r->part; k++)
		r->base += t.msysTable.parts[k].size;
	r->size = t.msysTable.parts[r->part].size;
	return 0;
}

// Opens the chip image at path when it exists: its descriptor, -1 when it
// does not (errno ENOENT) or cannot be opened.
static int OpenChip(int fd, const struct stat *st, const char *name, char *path, size_t size)
{
	if (BesidePath(fd, st, name, path, size) != 0)
		return -1;
	return open(path, O_RDWR | O_CLOEXEC);
}

// Opens the region of the partition behind fd: the chip's window when a
// chip image lies beside the device, else the file itself. 0, or -1.
static int OpenRegion(int fd, const struct stat *st, const PLATFORM_MTD_STATE *state, REGION *r)
{
	memset(r, 0, sizeof *r);
	r->part = -1;
	char image[PATH_MAX];
	if (BesidePath(fd, st, PLATFORM_MTD_CHIP_FAULTS, r->faults, sizeof r->faults) != 0 ||
	    BesidePath(fd, st, kMsysTableState, r->table, sizeof r->table) != 0)
		return -1;
	int chip = OpenChip(fd, st, PLATFORM_MTD_CHIP_IMAGE, image, sizeof image);
	if (chip >= 0) {
		r->fd = chip;
		r->base = state->placement.offset;
		r->size = state->placement.size;
		r->chip = true;
		return 0;
	}
	if (errno == ENOENT)
		chip = OpenChip(fd, st, PLATFORM_MTD_MSYS_IMAGE, image, sizeof image);
	if (chip >= 0) {
		r->fd = chip;
		r->chip = r->msys = true;
		r->part = MsysPartNumber(fd, st);
		if (MsysWindow(r) != 0) {
			int saved = errno;
			close(chip);
			errno = saved;
			return -1;
		}
		return 0;
	}
	if (errno != ENOENT)
		return -1;
	r->fd = fd;
	r->size = st->st_size;
	return 0;
}

static void CloseRegion(REGION *r)
{
	if (r->chip)
		close(r->fd);
}

static uint32_t KindOf(uint32_t request)
{
	switch (request) {
	case MEMGETINFO:
		return PLATFORM_MTD_KIND_INFO;
	case MEMUNLOCK:
		return PLATFORM_MTD_KIND_UNLOCK;
	case MEMLOCK:
		return PLATFORM_MTD_KIND_LOCK;
	case MEMERASE:
		return PLATFORM_MTD_KIND_ERASE;
	case PLATFORM_MTD_RESIZE_PARTITION:
		return PLATFORM_MTD_KIND_RESIZE;
	case PLATFORM_MTD_CHANGE_FIS_ENTRY:
		return PLATFORM_MTD_KIND_FIS_ENTRY;
	case PLATFORM_MTD_MSYS_FORMAT:
		return PLATFORM_MTD_KIND_MSYS_FORMAT;
	case PLATFORM_MTD_MSYS_PARTITION:
		return PLATFORM_MTD_KIND_MSYS_PARTITION;
	case PLATFORM_MTD_MSYS_READ_TABLE:
		return PLATFORM_MTD_KIND_MSYS_TABLE;
	default:
		return PLATFORM_MTD_KIND_COUNT; // not counted
	}
}

// Counts one request of kind on the chip; true (errno set) when it is the
// one to fail.
static bool ChipFault(const REGION *r, uint32_t kind)
{
	if (!r->chip || kind >= PLATFORM_MTD_KIND_COUNT)
		return false;
	PLATFORM_MTD_FAULTS f;
	memset(&f, 0, sizeof f);
	int fd = open(r->faults, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	if (fd < 0)
		return false;
	if (EmulReadUpTo(fd, &f, sizeof f, 0) < 0)
		memset(&f, 0, sizeof f);
	f.count[PLATFORM_MTD_KIND_ANY]++;
	f.count[kind]++;
	EmulWriteAt(fd, &f, sizeof f, 0);
	close(fd);
	uint32_t failKind = f.failKind & ~PLATFORM_MTD_FAIL_ONWARD;
	bool onward = (f.failKind & PLATFORM_MTD_FAIL_ONWARD) != 0;
	bool fail = f.failNth != 0 && failKind < PLATFORM_MTD_KIND_COUNT &&
	            (failKind == kind || failKind == PLATFORM_MTD_KIND_ANY) &&
	            (onward ? f.count[failKind] >= f.failNth : f.count[failKind] == f.failNth);
	if (fail)
		errno = f.failErrno != 0 ? f.failErrno : EIO;
	return fail;
}

// Gives the directory entry of the request's name (compared ignoring case,
// as the callers name partitions) the request's base, size and data length.
static int ChangeFisEntry(const REGION *r, const FIS_ENTRY_UPDATE *req)
{
	char name[sizeof req->name + 1] = {0};
	memcpy(name, req->name, sizeof req->name);
	for (off_t at = 0; at + (off_t)kFisEntrySize <= r->size; at += (off_t)kFisEntrySize) {
		char entry[kFisEntrySize];
		ssize_t n = EmulReadUpTo(r->fd, entry, sizeof entry, r->base + at);
		if (n < 0)
			return -1;
		if (n < (ssize_t)sizeof entry || (unsigned char)entry[0] == 0xFF)
			break;
		if (strncasecmp(entry, name, 16) != 0)
			continue;
		// Flash bits only go from 1 to 0: the chip rewrites the entry's
		// block as RedBoot does, by erasing and programming it again.
		memcpy(entry + kFisFlashBase, &req->flashBase, 4);
		memcpy(entry + kFisSize, &req->size, 4);
		memcpy(entry + kFisDataLength, &req->dataLength, 4);
		return EmulWriteAt(r->fd, entry, sizeof entry, r->base + at);
	}
	errno = ENOENT;
	return -1;
}

static bool Aligned(const PLATFORM_MTD_STATE *state, uint64_t value)
{
	return state->eraseSize != 0 && value % state->eraseSize == 0;
}

static int EraseRegion(const REGION *r, const PLATFORM_MTD_STATE *state, const struct erase_info_user *range)
{
	if ((off_t)range->start + (off_t)range->length > r->size ||
	    (r->chip && (!Aligned(state, range->start) || !Aligned(state, range->length)))) {
		errno = EINVAL;
		return -1;
	}
	return FillErased(r->fd, r->base + (off_t)range->start,
	                  r->base + (off_t)range->start + (off_t)range->length);
}

static int Resize(int fd, const REGION *r, PLATFORM_MTD_STATE *state, const char *path,
                  const MTD_PARTITION_PLACEMENT *placement)
{
	if (r->chip) {
		// The window moves; the chip's bytes stay where they are.
		struct stat st;
		if (fstat(r->fd, &st) != 0)
			return -1;
		if (!Aligned(state, placement->offset) || !Aligned(state, placement->size) ||
		    placement->size == 0 || (off_t)placement->offset + (off_t)placement->size > st.st_size) {
			errno = EINVAL;
			return -1;
		}
		state->placement = *placement;
		return SaveState(path, state);
	}
	// The partition keeps its content up to the new size; space it gains
	// reads as erased.
	state->placement = *placement;
	off_t size = state->placement.size;
	if (ftruncate(fd, size) != 0 || FillErased(fd, r->size, size) != 0)
		return -1;
	return SaveState(path, state);
}

// Makes the chip image at least end bytes long, the new bytes erased.
static int ExtendErased(int fd, off_t end)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return -1;
	return st.st_size < end ? FillErased(fd, st.st_size, end) : 0;
}

// The three MSys requests on the MSys chip, whose table is the chip's own.
static int MsysRequest(const REGION *r, uint32_t request, void *arg)
{
	PLATFORM_MTD_STATE t;
	if (LoadState(r->table, &t) != 0)
		return -1;
	switch (request) {
	case PLATFORM_MTD_MSYS_FORMAT: {
		// A partition's size in bytes is a 32-bit value: no more units
		// than that holds.
		uintptr_t units = (uintptr_t)arg;
		if (units == 0 || units > UINT32_MAX / kMsysUnitSize) {
			errno = EINVAL;
			return -1;
		}
		// Formatting loses every byte: the chip reads erased (bytes past
		// the image's end read as 0xFF) and holds no partitions.
		if (ftruncate(r->fd, 0) != 0)
			return -1;
		t.msysUnits = (uint32_t)units;
		memset(&t.msysTable, 0, sizeof t.msysTable);
		return SaveState(r->table, &t);
	}
	case PLATFORM_MTD_MSYS_PARTITION: {
		const uint32_t *units = (const uint32_t *)arg;
		uint64_t total = 0;
		for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
			total += units[k];
		if (total > t.msysUnits) {
			errno = EINVAL;
			return -1;
		}
		for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
			t.msysTable.parts[k] = {units[k] * kMsysUnitSize, 0};
		return SaveState(r->table, &t);
	}
	default: // PLATFORM_MTD_MSYS_READ_TABLE
		memcpy(arg, &t.msysTable, sizeof t.msysTable);
		return 0;
	}
}

// Raises the data length of the MSys partition written up to end.
static int MsysWritten(const REGION *r, off_t end)
{
	PLATFORM_MTD_STATE t;
	if (r->part < 0 || LoadState(r->table, &t) != 0)
		return -1;
	if ((uint64_t)end <= t.msysTable.parts[r->part].dataLength)
		return 0;
	t.msysTable.parts[r->part].dataLength = (uint32_t)end;
	return SaveState(r->table, &t);
}

// Writes len bytes at off of the partition: the MSys chip replaces bytes,
// the flash-chip model programs them as NOR flash, a plain file takes them.
static int WriteRegion(const REGION *r, const void *buf, size_t len, off_t off)
{
	if (r->msys) {
		if (ExtendErased(r->fd, r->base + off) != 0 || EmulWriteAt(r->fd, buf, len, r->base + off) != 0)
			return -1;
		return len == 0 ? 0 : MsysWritten(r, off + (off_t)len);
	}
	return r->chip ? ProgramNor(r->fd, buf, len, r->base + off) : EmulWriteAt(r->fd, buf, len, off);
}

static int EmulateMtd(int fd, const struct stat *st, uint32_t request, void *arg)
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
	REGION r;
	if (StatePath(fd, st, path, sizeof path) != 0 || LoadState(path, &state) != 0 ||
	    OpenRegion(fd, st, &state, &r) != 0)
		return -1;
	int rc = -1;
	if (EmulInjectedFailure(state.failMask, state.failErrno, request) || ChipFault(&r, KindOf(request))) {
		CloseRegion(&r);
		return -1;
	}

	if (r.msys && (request == PLATFORM_MTD_RESIZE_PARTITION || request == PLATFORM_MTD_CHANGE_FIS_ENTRY)) {
		CloseRegion(&r);
		errno = ENOTTY; // placements and entries are the RedBoot flash's
		return -1;
	}
	if (r.msys && (request == PLATFORM_MTD_MSYS_FORMAT || request == PLATFORM_MTD_MSYS_PARTITION ||
	               request == PLATFORM_MTD_MSYS_READ_TABLE)) {
		rc = MsysRequest(&r, request, arg);
		int saved = errno;
		CloseRegion(&r);
		errno = saved;
		return rc;
	}

	switch (request) {
	case MEMGETINFO: {
		struct mtd_info_user info;
		memset(&info, 0, sizeof info);
		info.type = MTD_NORFLASH;
		info.flags = MTD_CAP_NORFLASH;
		info.size = (uint32_t)r.size;
		info.erasesize = state.eraseSize;
		info.writesize = 1;
		memcpy(arg, &info, sizeof info);
		rc = 0;
		break;
	}
	case MEMERASE:
		rc = EraseRegion(&r, &state, (const struct erase_info_user *)arg);
		break;
	case MEMLOCK:
	case MEMUNLOCK:
		memcpy(&state.lastLock, arg, sizeof state.lastLock);
		state.locked = request == MEMLOCK;
		rc = SaveState(path, &state);
		break;
	case PLATFORM_MTD_RESIZE_PARTITION:
		rc = Resize(fd, &r, &state, path, (const MTD_PARTITION_PLACEMENT *)arg);
		break;
	case PLATFORM_MTD_CHANGE_FIS_ENTRY:
		rc = ChangeFisEntry(&r, (const FIS_ENTRY_UPDATE *)arg);
		break;
	case PLATFORM_MTD_MSYS_FORMAT:
		// A formatted flash has no partitions yet.
		state.msysUnits = (uint32_t)(uintptr_t)arg;
		memset(&state.msysTable, 0, sizeof state.msysTable);
		rc = SaveState(path, &state);
		break;
	case PLATFORM_MTD_MSYS_PARTITION: {
		// Fresh partitions of the given sizes, holding no data yet.
		const uint32_t *units = (const uint32_t *)arg;
		for (int k = 0; k < MSYS_PARTITION_COUNT; k++) {
			state.msysTable.parts[k].size = units[k] * kMsysUnitSize;
			state.msysTable.parts[k].dataLength = 0;
		}
		rc = SaveState(path, &state);
		break;
	}
	default: // PLATFORM_MTD_MSYS_READ_TABLE
		memcpy(arg, &state.msysTable, sizeof state.msysTable);
		rc = 0;
		break;
	}
	int saved = errno;
	CloseRegion(&r);
	errno = saved;
	return rc;
}

// A read or write of the partition emulated on a regular file.
static ssize_t EmulateTransfer(int fd, const struct stat *st, void *buf, size_t len, off_t off, bool write)
{
	char path[PATH_MAX];
	PLATFORM_MTD_STATE state;
	REGION r;
	if (off < 0) {
		errno = EINVAL;
		return -1;
	}
	if (StatePath(fd, st, path, sizeof path) != 0 || LoadState(path, &state) != 0 ||
	    OpenRegion(fd, st, &state, &r) != 0)
		return -1;
	ssize_t rc = -1;
	size_t n = off >= r.size ? 0 : (size_t)(r.size - off) < len ? (size_t)(r.size - off) : len;
	if (ChipFault(&r, write ? PLATFORM_MTD_KIND_WRITE : PLATFORM_MTD_KIND_READ)) {
		// A failing write leaves the first half of its bytes programmed.
		int err = errno;
		if (write && r.chip)
			WriteRegion(&r, buf, n / 2, off);
		errno = err;
	} else if (write && len > 0 && n == 0) {
		errno = ENOSPC;
	} else if (!write) {
		rc = EmulReadUpTo(r.fd, buf, n, r.base + off);
		if (rc >= 0 && r.chip && (size_t)rc < n) { // the chip's bytes past its file
			memset((char *)buf + rc, 0xFF, n - (size_t)rc);
			rc = (ssize_t)n;
		}
	} else if (WriteRegion(&r, buf, n, off) == 0) {
		rc = (ssize_t)n;
	}
	int saved = errno;
	CloseRegion(&r);
	errno = saved;
	return rc;
}

// Whether fd is a regular file laid down in a device's place; st gets its
// status.
static bool IsEmulated(int fd, struct stat *st)
{
	return fstat(fd, st) == 0 && S_ISREG(st->st_mode);
}

extern "C" ssize_t PlatformMtdRead(int fd, void *buf, size_t len, off_t off)
{
	struct stat st;
	if (IsEmulated(fd, &st))
		return EmulateTransfer(fd, &st, buf, len, off, false);
	return pread(fd, buf, len, off);
}

extern "C" ssize_t PlatformMtdWrite(int fd, const void *buf, size_t len, off_t off)
{
	struct stat st;
	if (IsEmulated(fd, &st))
		return EmulateTransfer(fd, &st, (void *)buf, len, off, true);
	return pwrite(fd, buf, len, off);
}

extern "C" int PlatformMtdIoctl(int fd, unsigned long request, void *arg)
{
	struct stat st;
	if (IsEmulated(fd, &st))
		return EmulateMtd(fd, &st, (uint32_t)request, arg);
	return ioctl(fd, request, arg);
}
