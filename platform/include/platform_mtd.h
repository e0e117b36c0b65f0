/* MTD flash character devices ("/dev/mtd0" ...): the standard MTD ioctls, the
 * five of the maker's kernel, their records, and the call that the rest of
 * the system issues instead of a raw ioctl. Reads and writes of a partition
 * are plain read, write and lseek on its device.
 *
 * On a character device the call is the real ioctl. On a regular file laid
 * down in its place the call works the ioctls on the file, whose bytes are
 * the partition's content and whose size is the partition's size; the rest
 * of the device's state (erase-block size, lock state, the last placement,
 * the flash-unit table, injected failures) is a PLATFORM_MTD_STATE record in
 * the file of the same path with ".state" appended (docs/architecture.md). */
#ifndef PLATFORM_MTD_H
#define PLATFORM_MTD_H

#include <stdint.h>
#include <sys/ioctl.h>

/* mtd_info_user, erase_info_user, MEMGETINFO, MEMERASE, MEMLOCK, MEMUNLOCK */
#include <mtd/mtd-user.h>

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

/* New values for the flash-directory entry of that name (28 bytes). */
typedef struct {
	char name[16]; /* at most 15 characters, zero-filled */
	uint32_t flashBase;
	uint32_t size;
	uint32_t dataLength;
} FIS_ENTRY_UPDATE;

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

/* ioctl(fd, request, arg) on the device; on a regular file the emulation
 * above. For PLATFORM_MTD_MSYS_FORMAT arg is the unit count itself, cast to
 * a pointer. 0 on success; -1 with errno set otherwise (ENOTTY: a request
 * the device does not know, EFAULT: a null record, EINVAL: an erase beyond
 * the partition, ENOENT: no directory entry of the name). */
int PlatformMtdIoctl(int fd, unsigned long request, void *arg);

#ifdef __cplusplus
}
#endif

#endif
