/* MTD flash character devices ("/dev/mtd0" ...): the standard MTD ioctls, the
 * five of the maker's kernel, their records, and the calls that the rest of
 * the system issues instead of a raw ioctl, read or write of a partition.
 *
 * On a character device the call is the real ioctl. On a regular file laid
 * down in its place the call works the ioctls on the file, whose bytes are
 * the partition's content and whose size is the partition's size; the rest
 * of the device's state (erase-block size, lock state, the last placement,
 * the flash-unit table, injected failures) is a PLATFORM_MTD_STATE record in
 * the file of the same path with ".state" appended (docs/architecture.md).
 *
 * Flash-chip model: when the device's directory also holds the file
 * PLATFORM_MTD_CHIP_IMAGE, that file is the whole flash chip and every
 * regular-file partition of the directory is a window into it: the window
 * is the state's placement {offset, size}, which the resize request moves.
 * Reads, writes, erases and directory changes then work on the chip image,
 * so that a moved partition sees the bytes of its new place and a write
 * through one partition lands on whatever else lies there. Writes program
 * bits as NOR flash does (new = old AND data: only an erase brings 0xFF
 * back); erase ranges and placements must be whole erase blocks. The file
 * PLATFORM_MTD_CHIP_FAULTS beside it counts the requests and can make the
 * Nth request of a kind fail (PLATFORM_MTD_FAULTS).
 *
 * MSys chip model: when the directory holds PLATFORM_MTD_MSYS_IMAGE instead,
 * that file is a flash managed by the kernel in 16384-byte units, and
 * "mtd0" to "mtd7" beside it are its eight partitions, laid end to end in
 * the order of the MSys partition table kept in the ".state" of "mtd0"
 * (whichever device a request is issued on). Writes replace bytes (the
 * kernel manages the flash) and raise the partition's data length to their
 * end; the format request erases the whole chip and clears the table, the
 * partition request lays out fresh partitions (their sizes within the
 * formatted units) without moving a byte. The same fault file counts and
 * fails its requests. */
#ifndef PLATFORM_MTD_H
#define PLATFORM_MTD_H

#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/types.h>

/* mtd_info_user, erase_info_user, MEMGETINFO, MEMERASE, MEMLOCK, MEMUNLOCK */
#include <mtd/mtd-user.h>

/* FIS_ENTRY_UPDATE, which the hardware library's callers fill */
#include "orva_device_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ioctls of the maker's kernel (type 'M') */
#define PLATFORM_MTD_RESIZE_PARTITION 0x40084D16u /* MTD_PARTITION_PLACEMENT, write */
#define PLATFORM_MTD_CHANGE_FIS_ENTRY 0x401C4D17u /* FIS_ENTRY_UPDATE, write */
#define PLATFORM_MTD_MSYS_FORMAT 0x40044D18u      /* number of flash units, by value */
#define PLATFORM_MTD_MSYS_PARTITION 0x40044D19u   /* pointer to uint32_t[8]: sizes in flash units */
#define PLATFORM_MTD_MSYS_READ_TABLE 0x80044D1Au  /* MSYS_PARTITION_TABLE, read */

#define MSYS_PARTITION_COUNT 8

/* Where a partition lies on the flash (8 bytes). */
typedef struct {
	uint32_t offset; /* flash offset of the partition */
	uint32_t size;   /* bytes */
} MTD_PARTITION_PLACEMENT;

/* The MSys partition table as the kernel reports it (64 bytes). */
typedef struct {
	struct {
		uint32_t size;       /* bytes */
		uint32_t dataLength; /* bytes */
	} parts[MSYS_PARTITION_COUNT];
} MSYS_PARTITION_TABLE;

/* The ".state" file of a regular file standing in for a device (104 bytes,
 * host byte order). The file may be absent or short: missing bytes take
 * their defaults (eraseSize 65536, everything else 0). */
typedef struct {
	uint64_t failMask;                 /* bit n set: requests whose number (low byte) is n fail */
	int32_t failErrno;                 /* errno of such a failure; 0 means EIO */
	uint32_t eraseSize;                /* erasesize answered by MEMGETINFO */
	uint32_t locked;                   /* 1 after MEMLOCK, 0 after MEMUNLOCK */
	struct erase_info_user lastLock;   /* range of the last MEMLOCK or MEMUNLOCK */
	MTD_PARTITION_PLACEMENT placement; /* the last resize request */
	uint32_t msysUnits;                /* the last format request's unit count */
	MSYS_PARTITION_TABLE msysTable;    /* answer of PLATFORM_MTD_MSYS_READ_TABLE */
} PLATFORM_MTD_STATE;

/* The flash-chip model's files, in the directory of the partition devices. */
#define PLATFORM_MTD_CHIP_IMAGE "mtdflash"
#define PLATFORM_MTD_CHIP_FAULTS "mtdflash.faults"
#define PLATFORM_MTD_MSYS_IMAGE "msysflash"
#define PLATFORM_MTD_MSYS_UNIT 16384 /* bytes of one MSys flash unit */

/* Kinds of requests counted by the flash-chip model. */
enum {
	PLATFORM_MTD_KIND_ANY = 0,   /* every request below */
	PLATFORM_MTD_KIND_INFO = 1,  /* MEMGETINFO */
	PLATFORM_MTD_KIND_UNLOCK = 2,
	PLATFORM_MTD_KIND_LOCK = 3,
	PLATFORM_MTD_KIND_ERASE = 4,
	PLATFORM_MTD_KIND_RESIZE = 5,
	PLATFORM_MTD_KIND_FIS_ENTRY = 6,
	PLATFORM_MTD_KIND_WRITE = 7,
	PLATFORM_MTD_KIND_READ = 8,
	PLATFORM_MTD_KIND_MSYS_FORMAT = 9,
	PLATFORM_MTD_KIND_MSYS_PARTITION = 10,
	PLATFORM_MTD_KIND_MSYS_TABLE = 11, /* read of the MSys partition table */
	PLATFORM_MTD_KIND_COUNT = 12,
};

/* The chip's request counters and its one injected failure (60 bytes, host
 * byte order; an absent or short file reads as zeros: nothing fails). */
#define PLATFORM_MTD_FAIL_ONWARD 0x80000000u /* in failKind: the failNth and every later one fail */
typedef struct {
	uint32_t failKind;  /* PLATFORM_MTD_KIND_* of the request to fail, maybe | PLATFORM_MTD_FAIL_ONWARD */
	uint32_t failNth;   /* that kind's nth request (from 1) fails; 0: none */
	int32_t failErrno;  /* errno of the failure; 0 means EIO */
	uint32_t count[PLATFORM_MTD_KIND_COUNT]; /* requests made so far, per kind */
} PLATFORM_MTD_FAULTS;

/* ioctl(fd, request, arg) on the device; on a regular file the emulation
 * above. For PLATFORM_MTD_MSYS_FORMAT arg is the unit count itself, cast to
 * a pointer. 0 on success; -1 with errno set otherwise (ENOTTY: a request
 * the device does not know, EFAULT: a null record, EINVAL: an erase beyond
 * the partition, ENOENT: no directory entry of the name). */
int PlatformMtdIoctl(int fd, unsigned long request, void *arg);

/* pread/pwrite of len bytes at off of the partition behind fd: the number of
 * bytes moved (short at the partition's end; a write at the end fails with
 * ENOSPC), or -1 with errno set. On a regular file standing in for the
 * device, the file or the flash-chip model as above. */
ssize_t PlatformMtdRead(int fd, void *buf, size_t len, off_t off);
ssize_t PlatformMtdWrite(int fd, const void *buf, size_t len, off_t off);

#ifdef __cplusplus
}
#endif

#endif
