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

static const char kSasTool[] = "sas_fw_upgrade_tool";
static const char kMonitorPidFile[] = "/var/run/tolvand.pid";
static const char kCongratulations[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

// The SAS tool of the update replaces the volume's; a failure is only
// logged.
static void CopySasTool(void)
{
	char src[512], dst[512];
	snprintf(src, sizeof(src), "%s/%s", gszUpdaterDir, kSasTool);
	snprintf(dst, sizeof(dst), "%s/%s", gszVolumePath, kSasTool);
	if (access(src, F_OK) != 0)
		return;
	struct stat st;
	if (lstat(dst, &st) == 0 && OLIBCExec("/bin/rm", "-rf", dst, nullptr, nullptr) != 0)
		ULOG("remove %s fail [%m]", dst);
	const char *argv[] = {"/bin/cp", "-rf", src, dst, nullptr};
	if (UPDTExecute(argv) != 0) {
		char text[1100];
		UPDTCommandText(argv, text, sizeof(text));
		ULOG("%s fail.", text);
	}
}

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
	int pid = OLIBCProcReadPidFile(kMonitorPidFile);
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
	if (gGroupUpdate) {
		if (o->smallUpdate)
			CopySasTool();
		return EndPostAction(run);
	}
	if ((o->migrationCopy || !o->smallUpdate) && !OLIBCConfIsUsbModel() &&
	    UPDTCopyMigrationPatch() != 0 && OLIBCConfSupportDualHead()) {
		ULOG("Failed to backup image");
		return UPDTRunFail(run, UPDT_ERR_MIGRATION, 'C', UPDT_NEXT_ROLLBACK);
	}
	if (o->smallUpdate) {
		CopySasTool();
	} else if (UPDTMoveUpgradeFiles(&run->patch, o->decompress) < 0) {
		ULOG("Fail to move/extract hda1 and packages!!");
		return UPDTRunFail(run, UPDT_ERR_HAND_OVER, 'C', UPDT_NEXT_ROLLBACK);
	}
	return EndPostAction(run);
}

void UPDTRunRollback(UPDT_RUN *run)
{
	if (!run->rollbackArmed || gGroupUpdate)
		return;
	UPDTRestoreRebootBinaries();
	// The eMMC images go back only into the mounted boot partition.
	if (gEmmcBoot && UPDTMountEmmcBootPartition() == 0) {
		ORVABootRestorePatch(gEmmcPatchInfoTable, gEmmcPatchInfoCount);
		UPDTUmount(UPDT_BOOT_MOUNT);
	}
	if (UPDTRollBack(run->fis, run->fisCount) < 0) {
		ULOG("UPDTRollBack() fail");
		run->flashRollbackFailed = 1;
	}
	UPDTRemoveUpgradeFiles();
}
