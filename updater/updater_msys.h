// The MSys flash layout: a flash managed by the kernel in 967 units of 16384
// bytes on "/dev/mtd0", cut into eight partitions "/dev/mtd0" to
// "/dev/mtd7" whose table is read and rewritten with the kernel's MSys
// requests. Record k of the flash table, directory entry k and device k
// belong together. When the images no longer fit, the whole flash is
// re-partitioned and every partition rewritten.
//
// The caller fills the flash table (at least eight records) and the
// name-to-device table, then reads the table, plans, makes the dumps with
// UPDTBackupOldPartition (not in group mode), writes, and after a failed
// write rolls back with the re-partitioned flag the write set.
#ifndef UPDATER_MSYS_H
#define UPDATER_MSYS_H

#include <stdint.h>

#include "updater_run.h"

#define UPDT_MSYS_UNITS 967
#define UPDT_MSYS_UNIT_SIZE 16384
#define UPDT_MSYS_PART_COUNT 8

// Fills eight entries from the kernel's partition table (names from the
// flash table, flash bases summed): 8, or -1.
int UPDTMSysGetPartitionInfo(FIS_ENTRY *entries);
// Plans the update of every record from its entry: 0, or -1 when the
// images do not fit the flash or the table makes no sense.
int UPDTMSysInitPatchInfo(FIS_ENTRY *entries, int count);
// Formats the flash and cuts it into the eight sizes (in units): 0, or -1.
int UPDTMSysFormat(uint32_t *sizes, int count);
// Writes the partitions, re-partitioning first when an image does not fit
// (*repartitioned is then 1 from the first change of the table on). Every
// written partition is read back and compared. 0, or -1.
int UPDTMSysDoPatch(FIS_ENTRY *entries, int count, int *repartitioned);
// Puts every partition the update touched back from its dump. After a
// re-partitioning, or writes beyond a partition's old data length, the old
// table is laid out first and every partition written back, so that sizes
// and data lengths are the old ones. Tries them all and reports a failure
// at the end. 0, or -1.
int UPDTMSysRollBack(FIS_ENTRY *entries, int count, int repartitioned);

#endif
