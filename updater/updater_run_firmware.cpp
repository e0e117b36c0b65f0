// The boot-firmware stages of the update run: the choice of the layout, the
// boot-loader script, and the writes of the boot images on the separate
// boot device or on eMMC and of the flash partitions, each with its backup,
// verification and restore.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "olibc_file.h"
#include "olibc_fs.h"
#include "olibc_proc.h"
#include "platform_block.h"
#include "updater.h"

typedef enum {
	UPDT_LAYOUT_BOOT_DEVICE, // boot images on the separate boot device
	UPDT_LAYOUT_EMMC,        // boot images on eMMC, then the flash
	UPDT_LAYOUT_FLASH,       // RedBoot flash partitions
} UPDT_LAYOUT;

static const char kBootLoaderScript[] = UPDT_BOOT_LOADER_SCRIPT;
static const char kEmmcBootPartition[] = "/dev/sda4";
// Install-and-verify attempts on the boot device, and the pause that lets
// the device settle before each verification.
static const int kVerifyAttempts = 5;
static const unsigned kVerifyPauseSeconds = 5;

MTD_DEVICE gMtdDeviceTable[UPDT_MTD_DEVICE_TABLE_SIZE];
char gszDevMtdPartition[64];

static const char kRestoreFailed[] = "Failed to restore the boot images";

// The image backup's directory on the volume.
static void BootBackupDir(char *dir, size_t size)
{
	snprintf(dir, size, "%s/%s", gszVolumePath, UPDT_BOOT_BACKUP_DIR);
}

// The boot device and the eMMC boot partition share the backup directory:
// a kept backup of the eMMC images carries this file beside its marker, so
// that it only ever goes back onto the partition it was taken from.
static const char kEmmcOwner[] = ".kept_for_emmc";

// Of which boot partition a kept backup is: the eMMC boot partition's
// (marked), the boot device's (none), or unknown.
static UPDT_KEPT KeptBackupOwner(void)
{
	char dir[PATH_MAX];
	BootBackupDir(dir, sizeof(dir));
	return UPDTKeptBackupStateAs(dir, kEmmcOwner);
}

// Whether the note reads as the partition's: never when it cannot be read.
static bool KeptOwnerIs(bool emmc)
{
	return KeptBackupOwner() == (emmc ? UPDT_KEPT_MARKED : UPDT_KEPT_NONE);
}

// Notes which boot partition the backup is of: 0, or -1.
static int SetKeptOwner(bool emmc)
{
	char dir[PATH_MAX];
	BootBackupDir(dir, sizeof(dir));
	return emmc ? UPDTKeptBackupMarkAs(dir, kEmmcOwner) : UPDTKeptBackupUnmarkAs(dir, kEmmcOwner);
}

// Marks the backup in dir, complete and synced, before the firmware is
// first written: from then until the firmware the run leaves is final, a
// run that stops (killed, power lost) leaves it to the next run, which puts
// the old firmware back first. 0, or -1 when the mark cannot be made (what
// of it may stand goes again: the firmware is untouched).
static int MarkBeforeWriting(const char *dir)
{
	if (UPDTKeptBackupMark(dir) == 0)
		return 0;
	ULOG("fail to mark %s before the firmware is written", dir);
	UPDTKeptBackupUnmark(dir);
	return -1;
}

// The backup of the boot images to be written, marked with the partition
// it is of once complete: 0, or -1.
static int BackUpBootImages(PATCHINFO *table, int count, bool emmc)
{
	if (ORVABootBackupPatch(table, count) != 0) {
		ULOG("failed to backup images");
		return -1;
	}
	char dir[PATH_MAX];
	BootBackupDir(dir, sizeof(dir));
	if (SetKeptOwner(emmc) != 0) {
		ULOG("fail to note the partition of %s", dir);
		return -1;
	}
	return MarkBeforeWriting(dir);
}

// The image backup is no longer the only copy of the old images (they are
// back and read back, or the new ones are final): its mark goes, the note
// of its partition last. 0, or -1 when it stays marked.
static int UnmarkBootBackup(void)
{
	char dir[PATH_MAX];
	BootBackupDir(dir, sizeof(dir));
	if (UPDTKeptBackupUnmark(dir) != 0 || SetKeptOwner(false) != 0) {
		ULOG("%s stays marked as kept", dir);
		return -1;
	}
	return 0;
}

// After a restore that failed the backup is the only copy of the old
// images: it stays marked as kept (it was marked before the images were
// written), with the partition it is of, before the history says so, so
// that no later run overwrites it before it has put them back. A mark that
// is missing is made whenever the note of the partition reads right, also
// when its sync failed (the file still stands); a marker whose name cannot
// be looked at is made only where nothing stands.
static void BootRestoreFailed(bool emmc)
{
	char dir[PATH_MAX];
	BootBackupDir(dir, sizeof(dir));
	if (UPDTKeptBackupState(dir) != UPDT_KEPT_MARKED) {
		int owner = SetKeptOwner(emmc);
		if (!KeptOwnerIs(emmc) || UPDTKeptBackupMark(dir) != 0 || owner != 0)
			ULOG("fail to mark %s as kept", dir);
	}
	UPDTLog(kRestoreFailed);
}

// Results of a restore of the boot images read back.
typedef enum {
	RESTORE_DONE,            // the images are back (or nothing was kept): mounted
	RESTORE_FAILED_MOUNTED,  // the backup stays
	RESTORE_FAILED_UNMOUNTED // the backup stays; not mounted again, lock released
} RESTORE_RESULT;

static int RemountBootPartition(bool bootDevice, unsigned pauseSeconds);

// A restore (restored: its result) is read back after a remount and
// compared with the backup, so that a write the partition lost is never
// taken as restored.
static RESTORE_RESULT ReadBackRestore(int restored, bool bootDevice)
{
	if (RemountBootPartition(bootDevice, 0) != 0)
		return RESTORE_FAILED_UNMOUNTED;
	if (restored != 0 || ORVABootCheckBackup() != 0)
		return RESTORE_FAILED_MOUNTED;
	return RESTORE_DONE;
}

int UPDTRunRestoreBootImages(PATCHINFO *table, int count)
{
	const bool emmc = table == gEmmcPatchInfoTable;
	RESTORE_RESULT ret = ReadBackRestore(ORVABootRestorePatch(table, count), !emmc);
	if (ret != RESTORE_DONE)
		BootRestoreFailed(emmc);
	else if (!gGroupUpdate)
		UnmarkBootBackup(); // a mark that stays covers what the partition holds
	return ret == RESTORE_FAILED_UNMOUNTED ? -1 : 0;
}

void UPDTRunRestoreEmmc(void)
{
	if (UPDTMountEmmcBootPartition() != 0) {
		ULOG("fail to mount the eMMC boot partition for the restore");
		BootRestoreFailed(true);
		return;
	}
	UPDTRunRestoreBootImages(gEmmcPatchInfoTable, gEmmcPatchInfoCount);
	UPDTUmount(UPDT_BOOT_MOUNT);
}

void UPDTRunRestoreBootDevice(void)
{
	if (ORVABootPartitionUnlock() != 0) {
		ULOG("fail to unlock boot partition for the restore");
		BootRestoreFailed(false);
		return;
	}
	if (UPDTRunRestoreBootImages(gPatchInfoTable, gPatchInfoCount) == 0)
		ORVABootPartitionLock();
}

static void SetUpFlashLayout(void)
{
	snprintf(gszDevMtdPartition, sizeof(gszDevMtdPartition), "%s", "/dev/mtd5");
	gPatchInfoCount = UPDT_FLASH_PART_COUNT;
	memcpy(gPatchInfoTable, gFlashPatchTemplate, sizeof(gFlashPatchTemplate));
	memcpy(gMtdDeviceTable, gMtdDeviceTemplate, sizeof(gMtdDeviceTemplate));
	ULOG("This is junior, gszDevMtdPartition=[%s]", gszDevMtdPartition);
}

static UPDT_LAYOUT ChooseLayout(const UPDT_RUN *run)
{
	if (run->opts->usbBoot) {
		memcpy(gPatchInfoTable, gBootImageTemplate, sizeof(gBootImageTemplate));
		gPatchInfoCount = UPDT_BOOT_IMAGE_COUNT;
		ULOG("The OrvaBoot partitions exist.");
		return UPDT_LAYOUT_BOOT_DEVICE;
	}
	UPDT_LAYOUT layout = UPDT_LAYOUT_FLASH;
	if (gEmmcBoot) {
		memcpy(gEmmcPatchInfoTable, gBootImageTemplate, sizeof(gBootImageTemplate));
		gEmmcPatchInfoCount = UPDT_BOOT_IMAGE_COUNT;
		ULOG("The Emmc exist.");
		layout = UPDT_LAYOUT_EMMC;
	}
	SetUpFlashLayout();
	return layout;
}

// The boot-loader script of the update, when it carries one (looked up at
// the opening). Only a script that cannot be run, or is killed, fails; its
// exit status is its own.
static int RunBootLoaderScript(UPDT_RUN *run)
{
	if (!run->hasBootLoaderScript) {
		ULOG("%s(%d): Skip bootloader update, no %s exists", "ORVARedBootUpdCheckAndApply", __LINE__,
		     kBootLoaderScript);
		return 0;
	}
	const char *argv[] = {"/bin/sh", kBootLoaderScript, gGroupUpdate ? "-g" : nullptr, nullptr};
	if (OLIBCExecl(argv[0], UPDT_EXEC_FLAGS, argv[1], argv[2], (const char *)nullptr) >= 0)
		return 0;
	char text[256];
	UPDTCommandText(argv, text, sizeof(text));
	ULOG("%s(%d):Execute %s Error", "ORVARedBootUpdCheckAndApply", __LINE__, text);
	ULOG("fail to check if the uboot update is needed");
	UPDTRunFail(run, UPDT_ERR_INIT, 'P', UPDT_NEXT_FINISH);
	return -1;
}

// The verification of the installed images after the remount: the
// partition against its list, and every image against the update's file it
// came from (the list does not name each of them).
static int VerifyBootImages(const PATCHINFO *table, int count)
{
	return ORVABootVerifyPatch(UPDT_BOOT_MOUNT) == 0 && ORVABootCheckInstalled(table, count) == 0 ? 0 : -1;
}

// Installs the images and, unless it is a small update, verifies them after
// a pause with the partition released, installing again after a failed
// verification. Called and returning with the boot partition mounted,
// except after a failed re-mount.
static UPDT_NEXT InstallAndVerifyBootDevice(UPDT_RUN *run)
{
	PATCHINFO *table = gPatchInfoTable;
	const int count = gPatchInfoCount;
	for (int attempt = 0;;) {
		if (ORVABootInstallPatch(table, count, run->opts->smallUpdate) != 0) {
			ULOG("failed to install images");
			if (gGroupUpdate || UPDTRunRestoreBootImages(table, count) == 0)
				ORVABootPartitionLock();
			return UPDTRunFail(run, UPDT_ERR_NO_SPACE, 'P', UPDT_NEXT_FINISH);
		}
		UPDTSetProgress('P', 60);
		if (run->opts->smallUpdate)
			return UPDT_NEXT_GO_ON;
		if (RemountBootPartition(true, kVerifyPauseSeconds) != 0) {
			// The new images stand unverified: the old ones go back, or
			// their backup is kept when the partition cannot be taken.
			if (!gGroupUpdate)
				UPDTRunRestoreBootDevice();
			return UPDTRunFail(run, UPDT_ERR_BOOT, 'P', UPDT_NEXT_FINISH);
		}
		if (VerifyBootImages(table, count) == 0)
			return UPDT_NEXT_GO_ON;
		ULOG("failed to verify images, retry %d", attempt);
		if (gGroupUpdate) {
			ORVABootPartitionLock();
			return UPDTRunFail(run, UPDT_ERR_BOOT, 'P', UPDT_NEXT_FINISH);
		}
		if (++attempt == kVerifyAttempts) {
			if (UPDTRunRestoreBootImages(table, count) == 0)
				ORVABootPartitionLock();
			run->rollbackArmed = 1;
			return UPDTRunFail(run, UPDT_ERR_BOOT, 'P', UPDT_NEXT_ROLLBACK);
		}
	}
}

static int MountEmmcAfresh(void);

// Unmounts the boot partition and, after the pause, mounts it again, so
// that what is read next comes from the partition, not from what the mount
// still held: 0, or -1 when it is not mounted again (the boot device's lock
// then released). An unmount that fails (a busy mount) fails the remount,
// and so does a partition mounted elsewhere too, whose file system would
// live on across the unmount with what it holds in memory.
static int RemountBootPartition(bool bootDevice, unsigned pauseSeconds)
{
	if (bootDevice ? ORVABootPartitionLock() != 0 : UPDTUmount(UPDT_BOOT_MOUNT) != 0) {
		ULOG("fail to unmount %s", UPDT_BOOT_MOUNT);
		return -1;
	}
	if (pauseSeconds > 0)
		sleep(pauseSeconds);
	if (!bootDevice)
		return MountEmmcAfresh();
	if (ORVABootPartitionUnlock() == 0)
		return 0;
	ULOG("fail to unlock boot partition");
	return -1;
}

// Called with the boot partition mounted, before anything of it changes: a
// backup that an earlier run kept after a failed restore is put back and,
// after a remount, compared with the partition; only then is it released
// for a new backup. A failure says in the history that the old images are
// still in the backup. When the marker or the note of the partition cannot
// be looked at, nothing is touched.
static RESTORE_RESULT RestoreKeptBootImages(bool bootDevice)
{
	char dir[PATH_MAX];
	BootBackupDir(dir, sizeof(dir));
	UPDT_KEPT state = UPDTKeptBackupState(dir);
	if (state == UPDT_KEPT_NONE)
		return RESTORE_DONE;
	// Nothing in a directory others may write is read, the note of the
	// partition included: what it says there may be anyone's.
	if (UPDTKeptBackupRefused(dir))
		return RESTORE_FAILED_MOUNTED;
	UPDT_KEPT owner = state == UPDT_KEPT_MARKED ? KeptBackupOwner() : UPDT_KEPT_UNKNOWN;
	if (owner == UPDT_KEPT_UNKNOWN) {
		if (state == UPDT_KEPT_MARKED)
			UPDTKeptBackupLogStillThere(dir);
		return RESTORE_FAILED_MOUNTED;
	}
	// The other boot partition's images never go onto this one, and its
	// backup is never replaced by this one's.
	if ((owner == UPDT_KEPT_MARKED) == bootDevice) {
		ULOG("%s was kept by a failed restore of the other boot partition", dir);
		UPDTKeptBackupLogStillThere(dir);
		return RESTORE_FAILED_MOUNTED;
	}
	ULOG("%s was kept by a failed restore: restoring the boot images from it", dir);
	// The system that the run which marked it vouched for on the volume
	// goes with the firmware it wrote: withdrawn before the old is back.
	if (UPDTKeptBackupWithdrawVouch(dir) != 0) {
		UPDTKeptBackupLogStillThere(dir);
		return RESTORE_FAILED_MOUNTED;
	}
	RESTORE_RESULT ret = ReadBackRestore(ORVABootRestoreKeptBackup(), bootDevice);
	if (ret != RESTORE_DONE) {
		ULOG("fail to restore the boot images from %s", dir);
		UPDTKeptBackupLogStillThere(dir);
		return ret;
	}
	UPDTKeptBackupLogRestored(dir);
	// A group update takes no backup of its own: the kept one stays marked
	// until the update's images are installed and verified.
	if (gGroupUpdate)
		return RESTORE_DONE;
	// The restored images stay in the backup until the mark is gone.
	if (UnmarkBootBackup() != 0)
		return RESTORE_FAILED_MOUNTED;
	return RESTORE_DONE;
}

// A group update has installed and verified its images over those that a
// kept backup held: only now is that backup no longer needed, and a marker
// that may stand goes as well. 0, or -1.
static int ReleaseKeptAfterGroupWrite(void)
{
	char dir[PATH_MAX];
	BootBackupDir(dir, sizeof(dir));
	if (!gGroupUpdate || UPDTKeptBackupState(dir) == UPDT_KEPT_NONE)
		return 0;
	return UnmarkBootBackup();
}

// The first mount of the boot partition failed (a mount left by a killed
// run that cannot be undone, the partition mounted elsewhere...): nothing
// of it changed, and a backup that an earlier run left marked stays so, as
// the history says.
static UPDT_NEXT FirstMountFailed(UPDT_RUN *run)
{
	char dir[PATH_MAX];
	BootBackupDir(dir, sizeof(dir));
	if (UPDTKeptBackupState(dir) != UPDT_KEPT_NONE)
		UPDTKeptBackupLogStillThere(dir);
	return UPDTRunFail(run, UPDT_ERR_BOOT, 'P', UPDT_NEXT_FINISH);
}

static UPDT_NEXT WriteBootDevice(UPDT_RUN *run)
{
	PATCHINFO *table = gPatchInfoTable;
	const int count = gPatchInfoCount;
	// A mount of the partition that a killed run left is undone by the
	// boot-device lock's mount, so that a backup it left marked is put
	// back below.
	if (ORVABootPartitionUnlock() != 0) {
		ULOG("fail to unlock boot partition");
		return FirstMountFailed(run);
	}
	RESTORE_RESULT kept = RestoreKeptBootImages(true);
	if (kept != RESTORE_DONE) {
		if (kept == RESTORE_FAILED_MOUNTED)
			ORVABootPartitionLock();
		return UPDTRunFail(run, UPDT_ERR_BACKUP, 'P', UPDT_NEXT_FINISH);
	}
	UPDTSetProgress('P', 10);
	if (ORVABootInitPatch(table, count) != 0) {
		ULOG("fail to initialize patch info");
		ORVABootPartitionLock();
		return UPDTRunFail(run, UPDT_ERR_INIT, 'P', UPDT_NEXT_FINISH);
	}
	UPDTSetProgress('P', 30);
	if (!gGroupUpdate && BackUpBootImages(table, count, false) != 0) {
		ORVABootPartitionLock();
		return UPDTRunFail(run, UPDT_ERR_BACKUP, 'P', UPDT_NEXT_FINISH);
	}
	run->bootMarked = !gGroupUpdate;
	UPDTSetProgress('P', 40);
	UPDT_NEXT next = InstallAndVerifyBootDevice(run);
	if (next != UPDT_NEXT_GO_ON)
		return next;
	if (ReleaseKeptAfterGroupWrite() != 0) {
		ORVABootPartitionLock();
		return UPDTRunFail(run, UPDT_ERR_BACKUP, 'P', UPDT_NEXT_FINISH);
	}
	// A later failure of the run puts the old images back.
	run->bootDeviceWritten = !gGroupUpdate;
	UPDTSetProgress('P', 70);
	ORVABootPartitionLock();
	run->code = 0;
	UPDTSetProgress('P', 80);
	UPDTSetProgress('P', 100);
	return UPDT_NEXT_GO_ON;
}

// The mount point lies in world-writable /tmp: nothing is mounted on it
// unless it is a directory root trusts (a real directory of root's that
// neither group nor others may write). It is the updater's own: a missing
// one is made, one of root's that only its mode fails (made under a umask
// of 0) and that nothing is mounted on is taken back, what others may have
// put in it discarded, and anything else standing there (another user's
// directory or file, a link) is moved aside and the mount point made
// afresh, so that no user stops the update by planting a name there.
static bool BootMountIsSafe(void)
{
	int how = OLIBC_DIR_TRUSTED;
	int fd = OLIBCFileOpenTrustedDirClaim(UPDT_BOOT_MOUNT, 0755, &how);
	if (fd < 0)
		return false;
	close(fd);
	if (how == OLIBC_DIR_TAKEN_BACK)
		ULOG("%s was writable by others: taken back and emptied", UPDT_BOOT_MOUNT);
	return true;
}

// Mounts the eMMC boot partition on the mount point, which holds nothing
// of it: only a partition that is mounted nowhere, so that this mount reads
// it afresh. 0, or -1.
static int MountEmmcAfresh(void)
{
	if (!BootMountIsSafe()) {
		ULOG("%s is not a directory root trusts", UPDT_BOOT_MOUNT);
		return -1;
	}
	int inUse = PlatformBlockDeviceInUse(kEmmcBootPartition);
	if (inUse > 0)
		ULOG("%s is mounted elsewhere", kEmmcBootPartition);
	else if (inUse < 0)
		ULOG("fail to open %s [%m]", kEmmcBootPartition);
	if (inUse != 0 || OLIBCExec("/bin/mount", kEmmcBootPartition, UPDT_BOOT_MOUNT, nullptr, nullptr) != 0) {
		ULOG("Fail to mount volume [%s] on [%s]", kEmmcBootPartition, UPDT_BOOT_MOUNT);
		return -1;
	}
	return 0;
}

int UPDTMountEmmcBootPartition(void)
{
	if (ORVAFSIsMountedFrom(UPDT_BOOT_MOUNT, kEmmcBootPartition)) {
		ULOG("root [%s] is already mounted on [%s]", kEmmcBootPartition, UPDT_BOOT_MOUNT);
		return 0;
	}
	return MountEmmcAfresh();
}

// The first mount of the eMMC write: a partition left mounted here is
// mounted afresh, so that one also mounted elsewhere refuses the update
// before anything of it changes.
static int MountEmmcForWrite(void)
{
	if (ORVAFSIsMountedFrom(UPDT_BOOT_MOUNT, kEmmcBootPartition))
		return RemountBootPartition(false, 0);
	return UPDTMountEmmcBootPartition();
}

// Ends a failed eMMC write: the images go back when they were backed up
// (into the partition mounted again when the remount failed, never into
// the bare directory), and the partition is unmounted.
static UPDT_NEXT EmmcFailed(UPDT_RUN *run, int code, bool restore)
{
	if (restore && !gGroupUpdate)
		UPDTRunRestoreEmmc();
	else
		UPDTUmount(UPDT_BOOT_MOUNT);
	return UPDTRunFail(run, code, 'P', UPDT_NEXT_FINISH);
}

static UPDT_NEXT WriteEmmc(UPDT_RUN *run)
{
	PATCHINFO *table = gEmmcPatchInfoTable;
	const int count = gEmmcPatchInfoCount;
	// Nothing is installed into the bare directory.
	if (MountEmmcForWrite() != 0)
		return FirstMountFailed(run);
	if (RestoreKeptBootImages(false) != RESTORE_DONE)
		return EmmcFailed(run, UPDT_ERR_BACKUP, false);
	UPDTSetProgress('P', 10);
	if (ORVABootInitPatch(table, count) < 0) {
		ULOG("Fail to initialize patch info");
		return EmmcFailed(run, UPDT_ERR_INIT, false);
	}
	UPDTSetProgress('P', 20);
	if (!gGroupUpdate && BackUpBootImages(table, count, true) != 0)
		return EmmcFailed(run, UPDT_ERR_BACKUP, false);
	run->bootMarked = !gGroupUpdate;
	UPDTSetProgress('P', 30);
	if (ORVABootInstallPatch(table, count, run->opts->smallUpdate) != 0) {
		ULOG("failed to install images");
		return EmmcFailed(run, UPDT_ERR_NO_SPACE, true);
	}
	UPDTSetProgress('P', 40);
	// The images are read back after a remount, as on the boot device, so
	// that a write-back error cannot pass the verification.
	if (RemountBootPartition(false, 0) != 0 || VerifyBootImages(table, count) != 0) {
		ULOG("failed to verify images");
		return EmmcFailed(run, UPDT_ERR_BOOT, true);
	}
	if (ReleaseKeptAfterGroupWrite() != 0)
		return EmmcFailed(run, UPDT_ERR_BACKUP, false);
	// A later failure of the run puts the old images back.
	run->emmcWritten = !gGroupUpdate;
	UPDTSetProgress('P', 50);
	UPDTUmount(UPDT_BOOT_MOUNT);
	return UPDT_NEXT_GO_ON;
}

// Reads the flash directory into the run's buffer.
static UPDT_NEXT ReadFlashDirectory(UPDT_RUN *run)
{
	int bytes = 0;
	if (ORVAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &bytes) < 0) {
		ULOG("fail to get partition info");
		return UPDTRunFail(run, UPDT_ERR_FLASH_DIR, 'P', UPDT_NEXT_FINISH);
	}
	run->fis = (FIS_ENTRY *)malloc((size_t)bytes);
	if (run->fis == nullptr) {
		ULOG("malloc fail, errno = %d, %s", errno, strerror(errno));
		return UPDTRunFail(run, UPDT_ERR_BOOT, 'P', UPDT_NEXT_FINISH);
	}
	int count = ORVAMTDGetPartitionInfo(gszDevMtdPartition, run->fis, bytes, &bytes);
	if (count < 0) {
		ULOG("fail to get partition info");
		free(run->fis);
		run->fis = nullptr;
		return UPDTRunFail(run, UPDT_ERR_FLASH_DIR, 'P', UPDT_NEXT_FINISH);
	}
	run->fisCount = count;
	ULOG("number of partitions = [%d]", count);
	for (int i = 0; i < count; i++) {
		const FIS_ENTRY *e = &run->fis[i];
		ULOG("[%.16s]  0x%08X  0x%08X  0x%08X\n", e->name, e->flashBase, e->size, e->dataLength);
	}
	return UPDT_NEXT_GO_ON;
}

// Everything of the flash update before its writing step: the directory,
// the plan and the dumps of the old partitions.
static UPDT_NEXT PrepareFlash(UPDT_RUN *run, bool afterEmmc)
{
	// The dumps of a failed restore are the only copy of the old firmware:
	// the flash goes back from them before it is read, backed up or written.
	UPDT_KEPT_FLASH kept = UPDTRestoreKeptFlashBackup();
	char keptDir[512];
	UPDTFlashBackupDir(keptDir, sizeof(keptDir));
	if (kept == UPDT_KEPT_FLASH_UNKNOWN || kept == UPDT_KEPT_FLASH_REFUSED)
		return UPDTRunFail(run, UPDT_ERR_BACKUP, 'P', UPDT_NEXT_FINISH);
	if (kept == UPDT_KEPT_FLASH_FAILED) {
		ULOG("fail to restore the flash from the kept backup");
		UPDTKeptBackupLogStillThere(keptDir);
		return UPDTRunFail(run, UPDT_ERR_BACKUP, 'P', UPDT_NEXT_FINISH);
	}
	if (kept == UPDT_KEPT_FLASH_RESTORED)
		UPDTKeptBackupLogRestored(keptDir);
	UPDT_NEXT next = ReadFlashDirectory(run);
	if (next != UPDT_NEXT_GO_ON)
		return next;
	UPDTSetProgress('P', afterEmmc ? 60 : 10);
	if (UPDTInitPatchInfo(run->fis, run->fisCount) < 0) {
		ULOG("fail to initialize patch info ");
		return UPDTRunFail(run, UPDT_ERR_INIT, 'P', UPDT_NEXT_FINISH);
	}
	UPDTSetProgress('P', afterEmmc ? 70 : 20);
	if (!gGroupUpdate) {
		if (UPDTBackupOldPartition(run->fis, run->fisCount) < 0) {
			ULOG("fail to backup old patch info ");
			return UPDTRunFail(run, UPDT_ERR_BACKUP, 'P', UPDT_NEXT_FINISH);
		}
		// The dumps are synced as they are made.
		if (MarkBeforeWriting(keptDir) != 0)
			return UPDTRunFail(run, UPDT_ERR_BACKUP, 'P', UPDT_NEXT_FINISH);
		run->flashMarked = 1;
	}
	UPDTSetProgress('P', afterEmmc ? 80 : 60);
	return UPDT_NEXT_GO_ON;
}

// The flash update: read the directory, plan, back up, write. A failure
// before the writing step leaves the flash untouched; after an eMMC write
// the eMMC images then go back, as the rollback would put them back.
static UPDT_NEXT WriteFlash(UPDT_RUN *run, bool afterEmmc)
{
	UPDT_NEXT next = PrepareFlash(run, afterEmmc);
	if (next != UPDT_NEXT_GO_ON) {
		if (afterEmmc && !gGroupUpdate)
			UPDTRunRestoreEmmc();
		return next;
	}
	if (UPDTDoPatch(run->fis, run->fisCount) < 0) {
		ULOG("fail to patch new binaries!!");
		run->rollbackArmed = 1;
		return UPDTRunFail(run, UPDT_ERR_FLASH_WRITE, 'P', UPDT_NEXT_ROLLBACK);
	}
	// A group update wrote over the flash that a kept backup still holds:
	// only now is that backup no longer needed, and a marker that may stand
	// goes as well.
	char keptDir[512];
	UPDTFlashBackupDir(keptDir, sizeof(keptDir));
	if (gGroupUpdate && UPDTKeptBackupState(keptDir) != UPDT_KEPT_NONE &&
	    UPDTKeptBackupUnmark(keptDir) != 0)
		return UPDTRunFail(run, UPDT_ERR_BACKUP, 'P', UPDT_NEXT_FINISH);
	UPDTSetProgress('P', 100);
	run->code = 0;
	return UPDT_NEXT_GO_ON;
}

int UPDTRunReleaseBackups(UPDT_RUN *run)
{
	if (run->flashMarked) {
		char dir[PATH_MAX];
		UPDTFlashBackupDir(dir, sizeof(dir));
		if (UPDTKeptBackupUnmark(dir) != 0)
			return -1;
		run->flashMarked = 0;
	}
	if (run->bootMarked) {
		if (UnmarkBootBackup() != 0)
			return -1;
		run->bootMarked = 0;
	}
	return 0;
}

// Whether it can be told, for both backups that a failed restore may have
// kept, whether it is kept (and for the boot images' one, of which
// partition): when not, the firmware is left as it is, the boot-loader
// script included. The later reads of a marker treat an open answer as
// they would a kept backup. The note of the partition is not read in a
// directory others may write: a kept backup there is refused whatever it
// says.
static bool KeptBackupsKnown(void)
{
	char flash[PATH_MAX], boot[PATH_MAX];
	UPDTFlashBackupDir(flash, sizeof(flash));
	BootBackupDir(boot, sizeof(boot));
	UPDT_KEPT bootState = UPDTKeptBackupState(boot);
	if (UPDTKeptBackupState(flash) == UPDT_KEPT_UNKNOWN || bootState == UPDT_KEPT_UNKNOWN)
		return false;
	if (bootState == UPDT_KEPT_NONE || (OLIBCFileIsTrustedDir(boot) == 0 && errno == EPERM))
		return true;
	return KeptBackupOwner() != UPDT_KEPT_UNKNOWN;
}

UPDT_NEXT UPDTRunFlashUpdate(UPDT_RUN *run)
{
	ULOG("==== Start flash update ====");
	ULOG("This is X86 platform");
	UPDT_LAYOUT layout = ChooseLayout(run);
	UPDT_NEXT next = UPDTRunEnterUpdateDir(run);
	if (next != UPDT_NEXT_GO_ON)
		return next;
	UPDTSetProgress('A', 10);
	if (UPDTRunMtdBuffer(run, 1) != 0)
		return UPDTRunFail(run, UPDT_ERR_MTD_BUFFER, 'A', UPDT_NEXT_FINISH);
	UPDTSetProgress('P', 0);
	if (!KeptBackupsKnown())
		return UPDTRunFail(run, UPDT_ERR_BACKUP, 'P', UPDT_NEXT_FINISH);
	if (RunBootLoaderScript(run) != 0)
		return UPDT_NEXT_FINISH;
	switch (layout) {
	case UPDT_LAYOUT_BOOT_DEVICE:
		next = WriteBootDevice(run);
		break;
	case UPDT_LAYOUT_EMMC:
		next = WriteEmmc(run);
		if (next == UPDT_NEXT_GO_ON)
			next = WriteFlash(run, true);
		break;
	case UPDT_LAYOUT_FLASH:
		next = WriteFlash(run, false);
		break;
	}
	if (next != UPDT_NEXT_GO_ON)
		return next;
	ULOG("==== Finish flash update ====");
	run->rollbackArmed = 1;
	return UPDT_NEXT_GO_ON;
}
