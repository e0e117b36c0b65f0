// The update run: the analysis of the update against the running system,
// the boot-firmware stages with backup, verification and rollback, the
// post-action and the finish, and the flash layout's records that the run
// fills.
#ifndef UPDATER_RUN_H
#define UPDATER_RUN_H

#include <stddef.h>
#include <stdint.h>

#include "updater.h"
#include "updater_boot.h"
#include "orva_mtd.h"
// The flash update reads and writes the partitions through the platform layer.
#include "platform_mtd.h"

// Result codes of the run besides those of the version readers and rule.
#define UPDT_ERR_OPEN_CWD 1
#define UPDT_ERR_CHDIR_BACK 2
#define UPDT_ERR_CHDIR 3
#define UPDT_ERR_MODEL 12
#define UPDT_ERR_BACKUP 15
#define UPDT_ERR_NO_SPACE 16
#define UPDT_ERR_FLASH_DIR 18
#define UPDT_ERR_INIT 19
#define UPDT_ERR_FLASH_WRITE 20
#define UPDT_ERR_BOOT 21
#define UPDT_ERR_MTD_BUFFER 23
// The update lock's semaphore cannot be made or used: like the MTD driver
// buffer, a kernel resource the run needs before it changes anything, which
// a reboot gives back (the system's semaphore sets used up by others).
#define UPDT_ERR_RUN_LOCK UPDT_ERR_MTD_BUFFER
#define UPDT_ERR_HAND_OVER 26
#define UPDT_ERR_MIGRATION 61

// The update's boot-loader script, run before the boot firmware is written.
#define UPDT_BOOT_LOADER_SCRIPT "uboot_do_upd.sh"

// What the user reads when the kernel's MTD driver buffer fails.
#define UPDT_TEXT_REBOOT_FIRST "Please reboot the system and upgrade immediately."

// A flash partition's name in the directory and its MTD device.
typedef struct {
	const char *name;
	const char *device;
} MTD_DEVICE;

#define UPDT_MTD_DEVICE_TABLE_SIZE 15
#define UPDT_FLASH_PART_COUNT 6

// Filled by the run on a flash layout: the name-to-device table (ended by a
// null name) and the device that holds the flash directory.
extern MTD_DEVICE gMtdDeviceTable[UPDT_MTD_DEVICE_TABLE_SIZE];
extern char gszDevMtdPartition[64];
// The flash layout's parts and their devices, copied into the tables above.
extern const PATCHINFO gFlashPatchTemplate[UPDT_FLASH_PART_COUNT];
extern const MTD_DEVICE gMtdDeviceTemplate[UPDT_FLASH_PART_COUNT];

// The RedBoot flash update over the directory read before the update: plan
// the new layout, dump the partitions, write them, write the dumps back.
// Each returns 0, or -1.
int UPDTInitPatchInfo(FIS_ENTRY *entries, int count);
int UPDTBackupOldPartition(FIS_ENTRY *entries, int count);
int UPDTDoPatch(FIS_ENTRY *entries, int count);
// Puts back from the dumps what the update changed (placements, erased or
// written partitions, the directory first); -1 when the flash does not
// match the dumps at the end.
int UPDTRollBack(FIS_ENTRY *entries, int count);
// Before anything else of the flash update: when "b@ckup" is a backup kept
// by a failed restore, puts the flash back from it (the old directory from
// the directory partition's dump) and unmarks it, in a group update only
// once its writing has succeeded.
typedef enum {
	UPDT_KEPT_FLASH_NONE,     // there is none
	UPDT_KEPT_FLASH_RESTORED, // the flash was restored from it
	UPDT_KEPT_FLASH_FAILED,   // it was not (it stays marked)
	UPDT_KEPT_FLASH_UNKNOWN,  // it cannot be told whether there is one (nothing touched)
	UPDT_KEPT_FLASH_REFUSED,  // its directory is none root trusts (nothing touched, history says so)
} UPDT_KEPT_FLASH;
UPDT_KEPT_FLASH UPDTRestoreKeptFlashBackup(void);
// The directory of the flash partitions' dumps in the update directory.
void UPDTFlashBackupDir(char *dir, size_t size);
// Lends erase blocks to the records whose balance is negative and moves the
// partitions between: 0, or -1 when no donor is left.
int ErrUPDTAdjustPartitionSize(PATCHINFO *table, int count);
// Copies the file into the partition device, or compares the device's first
// bytes with it; the file must hold exactly expected bytes. 0, or -1.
int UPDTCopyFile(const char *src, const char *dev, uint64_t expected, size_t chunk);
int UPDTVerifyFile(const char *src, const char *dev, uint64_t expected, size_t chunk);
// The device of a partition name (null when unknown), the index of the
// directory entry of that name (-1), and whether the partition is fixed.
const char *SzUPDTGetDeviceByName(const char *name);
int GetIdxByName(const char *name, const FIS_ENTRY *entries, int count);
int UPDTIsFixedPartition(const char *name);
// The erase-block size of the flash, from the directory's device.
extern uint32_t gEraseBlockSize;

// The state of one run.
typedef struct {
	const UPDT_RUN_OPTIONS *opts;
	int code;           // the result code; the last assignment wins
	char stage;         // A analysis, P boot firmware, C post-action, R or S finished
	int savedDir;       // descriptor of the directory the finish changes back to
	PATCHVERINFO patch; // filled by the analysis, read by the hand-over
	FIS_ENTRY *fis;     // the flash directory read before the update
	int fisCount;
	int rollbackArmed;
	int flashRollbackFailed; // the flash backup must stay for a later recovery
	int bootDeviceWritten;   // the boot device holds the update's images
	int emmcWritten;         // the eMMC boot partition holds the update's images
	// The backups this run marked before its first write to the firmware:
	// they stay marked until the firmware the run leaves is final.
	int bootMarked;  // "orvab@ckup" on the volume
	int flashMarked; // the flash dumps in "b@ckup"
	// The update's optional files, looked up before anything changes.
	int hasManutil;          // "updater_manutil"
	int skipFirmware;        // "noflashupdate"
	int hasBootLoaderScript; // "uboot_do_upd.sh"
} UPDT_RUN;

// Where a stage of the run leads.
typedef enum {
	UPDT_NEXT_GO_ON,    // the next stage
	UPDT_NEXT_ROLLBACK, // the rollback, then the finish
	UPDT_NEXT_FINISH,   // the finish
	UPDT_NEXT_REPORT,   // the failure report: nothing to release or change back
} UPDT_NEXT;

// Sets the code and the stage of a failure and returns next.
UPDT_NEXT UPDTRunFail(UPDT_RUN *run, int code, char stage, UPDT_NEXT next);
// Saves the current directory and changes into the update directory: its
// absolute path once known, else that of the program. Failures: code 1
// (UPDT_NEXT_REPORT) or 3 (UPDT_NEXT_FINISH), stage A.
UPDT_NEXT UPDTRunEnterUpdateDir(UPDT_RUN *run);
// System call 405: allocate (1) or release (0) the kernel's MTD driver
// buffer. 0, also for a kernel without the call; -1 with code 23 and the
// text for the user.
int UPDTRunMtdBuffer(UPDT_RUN *run, int allocate);
// The boot-firmware stages, from the choice of the layout to the end of the
// flash update.
UPDT_NEXT UPDTRunFlashUpdate(UPDT_RUN *run);
// Mounts the eMMC boot partition on "/tmp/bootmnt": 0, or -1.
int UPDTMountEmmcBootPartition(void);
// Put the backed-up boot images back into the mounted boot partition, the
// eMMC one (mounting it) or the boot device's (taking its lock and mount),
// and read them back after a remount. A restore read back as the backup
// unmarks the backup on the volume (not in a group update); a failed one,
// or one that reads back otherwise than the backup, keeps it marked, adds
// "Failed to restore the boot images" to the history and leaves the run's
// result code as it is. UPDTRunRestoreBootImages: 0 with the
// partition still mounted, -1 when the remount failed (the boot device's
// lock is then released).
int UPDTRunRestoreBootImages(PATCHINFO *table, int count);
void UPDTRunRestoreEmmc(void);
void UPDTRunRestoreBootDevice(void);
// The firmware the run wrote is final (verified, and no rollback follows):
// removes the marks it made on its backups before its first write, the
// flash dumps' first. 0, or -1 when a mark stays.
int UPDTRunReleaseBackups(UPDT_RUN *run);
// The post-action up to the success report.
UPDT_NEXT UPDTRunPostAction(UPDT_RUN *run);
// Puts back what the run changed, when it was armed and not a group update.
void UPDTRunRollback(UPDT_RUN *run);
// The failure report: the history line and, after a failed update from
// build 7135, the reset of the packages' upgrade reason.
void UPDTRunFailureReport(const UPDT_RUN *run);

// Whether the update fits this machine: 0, or the result code of the
// refusal (5 to 20). patch is zeroed and filled for the later steps.
int UPDTAnalyzePatch(int networkInstall, PATCHVERINFO *patch);
// 1 when the system partition can take the extracted system archive of
// extractKB, else 0.
int UPDTCheckExtractSpace(uint64_t extractKB);
// 1 when the system partition of sectors has one of the standard small
// sizes in a layout that lets it grow, else 0.
int UPDTIsSystemPartitionStandard(uint64_t sectors);
// The size in sectors of partition partNo of the disk dev, with its start
// sector and type Id, from the partition tool; -1 on failure.
int64_t RCPartitionConfigs(int partNo, const char *dev, uint64_t *start, int *id);
// 0 when an internal volume can take the packages (or there is none), else
// -1 with the text for the user set.
int CheckPackageSize(const PATCHVERINFO *patch);

// 1 when the installed model identity and the update's are the same
// (ignoring case), else 0 (logged).
int UPDTSameModel(const char *installed, const char *update);

// Sets the text shown to the user (the message file's "extramsg").
void UPDTSetExtraMessage(const char *text);

#endif
