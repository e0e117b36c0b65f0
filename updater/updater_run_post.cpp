// The post-action of the update run (the system-migration copy, the
// hand-over of the system archive or the copy of the SAS tool, the reboot
// replacement after a boot-loader write), the success report, and the
// rollback after a failure.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "olibc_proc_util.h"
#include "updater.h"

static const char kCongratulations[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

// Whether the boot loader of the flash layout was rewritten.
static bool BootLoaderRewritten(void)
{
	for (const PATCHINFO &p : gPatchInfoTable)
		if (p.file != nullptr && strcmp(p.file, "RedBoot.msys") == 0 && p.fneedupdate == 1)
			return true;
	return false;
}

// A rewritten boot loader needs a power-off instead of a reboot: the
// updater becomes the reboot program, and the monitor daemon is stopped.
static UPDT_NEXT ReplaceReboot(UPDT_RUN *run)
{
	run->stage = 'C';
	ULOG("Boot loader is upgraded, and poweroff is required, replacing the original reboot.");
	int ret = UPDTInstallRebootReplacement();
	if (ret != 0) {
		run->code = ret;
		return UPDT_NEXT_ROLLBACK;
	}
	pid_t pid = UPDTMonitorDaemonPid();
	if (pid > 0) {
		ULOG("Send SIGTERM to Tolvand");
		kill(pid, SIGTERM);
	}
	return UPDT_NEXT_GO_ON;
}

static UPDT_NEXT EndPostAction(UPDT_RUN *run)
{
	UPDTSetProgress('C', 100);
	ULOG("==== Finish updater post-action ====");
	if (run->code == 0 && BootLoaderRewritten() && ReplaceReboot(run) != UPDT_NEXT_GO_ON)
		return UPDT_NEXT_ROLLBACK;
	// Nothing rolls back from here: the backups marked before the firmware
	// was written go. A mark that stays would make the next run put the old
	// firmware back under the new system: the run fails and rolls back.
	if (UPDTRunReleaseBackups(run) != 0) {
		ULOG("fail to release the backups of the old firmware");
		return UPDTRunFail(run, UPDT_ERR_BACKUP, 'C', UPDT_NEXT_ROLLBACK);
	}
	UPDTFinishUpgradeFiles();
	run->stage = run->opts->reportS ? 'S' : 'R';
	UPDTSetProgress(run->stage, 0);
	ULOG("%s", kCongratulations);
	UPDTLog(kCongratulations);
	return UPDT_NEXT_GO_ON;
}

UPDT_NEXT UPDTRunPostAction(UPDT_RUN *run)
{
	const UPDT_RUN_OPTIONS *o = run->opts;
	UPDTSetProgress('C', 0);
	// A failed copy of the SAS tool is only logged; a tool whose look-up
	// fails may well be in the update, and the run fails.
	if (gGroupUpdate) {
		if (o->smallUpdate && UPDTCopySasTool() == UPDT_SAS_TOOL_UNKNOWN)
			return UPDTRunFail(run, UPDT_ERR_HAND_OVER, 'C', UPDT_NEXT_FINISH);
		return EndPostAction(run);
	}
	if ((o->migrationCopy || !o->smallUpdate) && !OLIBCConfIsUsbModel() &&
	    UPDTCopyMigrationPatch() != 0 && OLIBCConfSupportDualHead()) {
		ULOG("Failed to backup image");
		return UPDTRunFail(run, UPDT_ERR_MIGRATION, 'C', UPDT_NEXT_ROLLBACK);
	}
	if (o->smallUpdate) {
		if (UPDTCopySasTool() == UPDT_SAS_TOOL_UNKNOWN)
			return UPDTRunFail(run, UPDT_ERR_HAND_OVER, 'C', UPDT_NEXT_ROLLBACK);
	} else if (UPDTMoveUpgradeFiles(&run->patch, o->decompress) < 0) {
		ULOG("Fail to move/extract hda1 and packages!!");
		return UPDTRunFail(run, UPDT_ERR_HAND_OVER, 'C', UPDT_NEXT_ROLLBACK);
	}
	return EndPostAction(run);
}

// The flash could not be put back: the dumps are the only copy of the old
// firmware, and stay marked (they were marked before the flash was
// written) so that no later run removes them before it has put them back.
// The history says they are kept only where the mark stands.
static void FlashRestoreFailed(UPDT_RUN *run, const char *dir)
{
	run->flashRollbackFailed = 1;
	char line[600];
	if (UPDTKeptBackupMark(dir) == 0) {
		snprintf(line, sizeof(line), "Failed to restore the flash partitions; their backup is kept in %s",
		         dir);
	} else {
		ULOG("fail to mark %s as kept", dir);
		snprintf(line, sizeof(line),
		         "Failed to restore the flash partitions; their backup in %s could not be marked as kept",
		         dir);
	}
	UPDTLog(line);
}

void UPDTRunRollback(UPDT_RUN *run)
{
	if (!run->rollbackArmed || gGroupUpdate)
		return;
	// The vouch this run's hand-over wrote goes before any old firmware
	// comes back: a cut meanwhile never leaves the old firmware beside a
	// vouched new system.
	UPDTWithdrawUpgradeList();
	UPDTRestoreRebootBinaries();
	// The boot images go back where this run wrote and verified them: the
	// eMMC images only into the mounted boot partition, the boot device's
	// under its lock. A partition this run never wrote is left alone.
	if (run->emmcWritten)
		UPDTRunRestoreEmmc();
	if (run->bootDeviceWritten)
		UPDTRunRestoreBootDevice();
	// Without a flash directory no flash partition was touched; a failed
	// write-back keeps the dumps, and the history says so.
	char dir[512];
	UPDTFlashBackupDir(dir, sizeof(dir));
	if (UPDTRollBack(run->fis, run->fisCount) < 0) {
		ULOG("UPDTRollBack() fail");
		if (run->fis != nullptr)
			FlashRestoreFailed(run, dir);
	} else if (run->flashMarked && UPDTKeptBackupUnmark(dir) == 0) {
		// The flash matches the dumps again; a mark that stays covers it.
		run->flashMarked = 0;
	}
	UPDTRemoveUpgradeFiles();
}
