/* MTD flash partitions of a RedBoot boot flash ("/dev/mtd0" ...): geometry,
 * the flash image directory (FIS directory), erase, lock and unlock, the
 * maker's requests that move or resize a partition and rewrite one directory
 * entry, and the system status dump taken around syncs.
 *
 * Every function opens and closes the device itself, except the range erase,
 * which works on the caller's descriptor. They log their failures to syslog;
 * none records the thread's error state. A partition's content is read and
 * written with pread and pwrite on the descriptor that ORVAMTDOpenPartition
 * gives; its size and erase-block size are those of ORVAMTDGetDeviceInfo
 * (struct mtd_info_user of <mtd/mtd-user.h>). */
#ifndef ORVA_MTD_H
#define ORVA_MTD_H

#include "olibc_export.h"

#include <stdint.h>

#include "orva_device_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One entry of RedBoot's flash image directory (256 bytes, little-endian).
 * The directory is a run of entries from the start of its partition, ended
 * by one whose first byte is 0xFF. */
typedef struct {
	char name[16];      /* zero-terminated */
	uint32_t flashBase; /* flash offset of the partition */
	uint32_t memBase;
	uint32_t size; /* bytes of flash the partition occupies */
	uint32_t entryPoint;
	uint32_t dataLength; /* bytes of image data in the partition */
	uint8_t reserved[212];
	uint32_t descCksum;
	uint32_t fileCksum;
} FIS_ENTRY;

#define FIS_ENTRY_SIZE 256

/* Zeroes size bytes of buf and fills them with the device's MEMGETINFO
 * record (size at least 32): 0, or -1. */
QXM_EXPORT int ORVAMTDGetDeviceInfo(const char *path, void *buf, unsigned int size);
/* Reads the FIS directory of the device into buf (null with size 0: only
 * counts): the number of entries, with entries x 256 in *byteCount; -1 on
 * failure (also a directory that ends before its 0xFF entry). */
QXM_EXPORT int ORVAMTDGetPartitionInfo(const char *path, void *buf, int size, int *byteCount);
/* Moves or resizes the partition to {offset, size} of the flash: 0, or -1. */
QXM_EXPORT int ORVAMTDModifyPartitionSize(const char *path, uint32_t offset, uint32_t size);
/* Erases the whole partition: 0, or -1. */
QXM_EXPORT int ORVAMTDErasePartition(const char *path);
/* Erases [start, start + length) of the partition open on fd (name is for
 * the messages); the descriptor stays open: 0, or -1. */
QXM_EXPORT int ORVAMTDErasePartitionRange(int fd, const char *name, uint32_t start, uint32_t length);
/* lock 1: MEMLOCK over the whole partition; any other value: MEMUNLOCK. */
QXM_EXPORT int ORVAMTDILock(const char *path, int lock);
QXM_EXPORT int ORVAMTDUnlock(const char *path);
/* Gives the directory entry named in entry its flash base, size and data
 * length, on the device that holds the directory: 0, or -1. */
QXM_EXPORT int ORVAMTDModifyFISEntry(const char *path, const FIS_ENTRY_UPDATE *entry);
/* open(path, flags): the descriptor, or a negative value (logged). */
QXM_EXPORT int ORVAMTDOpenPartition(const char *path, int flags);

/* Runs the system dump tool once: 0, or the negative result of the run. */
QXM_EXPORT int ORVASysStatusDump(void);

#ifdef __cplusplus
}
#endif

#endif
