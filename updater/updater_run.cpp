// The update run: from the opening (the update directory, the analysis, the
// maker's tool) through the boot firmware and the post-action to the
// finish, which releases what the run took, reports a failure and writes
// the final progress line.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "olibc_file.h"
#include "platform_syscall.h"
#include "updater.h"

static const char kManutil[] = "updater_manutil";
static const char kNoFlashUpdate[] = "noflashupdate";

void UPDTSetExtraMessage(const char *text)
{
	if (OLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, UPDT_MESSAGE_KEY, text, "%s=\"%s\"\n") < 0)
		ULOG("Failed to OLIBCFileSetKeyValue" OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
}

UPDT_NEXT UPDTRunFail(UPDT_RUN *run, int code, char stage, UPDT_NEXT next)
{
	run->code = code;
	run->stage = stage;
	return next;
}

static void UpdaterDirPath(char *path, size_t size, const char *name)
{
	snprintf(path, size, "%s/%s", gszUpdaterDir, name);
}

// The update directory holds the program; a program started without a
// directory runs the update on the volume. A directory too long for the
// buffer is refused rather than cut to one of its parents.
static int SetUpdaterDir(const char *programPath)
{
	const char *slash = programPath != nullptr ? strrchr(programPath, '/') : nullptr;
	if (slash == nullptr) {
		snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s/upd@te", gszVolumePath);
		return 0;
	}
	size_t len = (size_t)(slash - programPath);
	if (len >= sizeof(gszUpdaterDir)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	if (len == 0)
		len = 1; // the root directory
	memcpy(gszUpdaterDir, programPath, len);
	gszUpdaterDir[len] = '\0';
	return 0;
}

UPDT_NEXT UPDTRunEnterUpdateDir(UPDT_RUN *run)
{
	bool first = run->savedDir < 0;
	int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (!first)
		close(run->savedDir);
	run->savedDir = fd;
	if (fd < 0) {
		ULOG("fail to open current directory. errno=%d, %s", errno, strerror(errno));
		return UPDTRunFail(run, UPDT_ERR_OPEN_CWD, 'A', UPDT_NEXT_REPORT);
	}
	// The second time the absolute path found the first time is used.
	if ((first && SetUpdaterDir(run->opts->programPath) != 0) || chdir(gszUpdaterDir) != 0) {
		ULOG("fail to chdir, errno = %d, %s", errno, strerror(errno));
		return UPDTRunFail(run, UPDT_ERR_CHDIR, 'A', UPDT_NEXT_FINISH);
	}
	// Every later path is built on the absolute directory: a directory whose
	// absolute path does not fit is refused like one that cannot be entered.
	char cwd[sizeof(gszUpdaterDir)];
	if (getcwd(cwd, sizeof(cwd)) == nullptr) {
		ULOG("fail to chdir, errno = %d, %s", errno, strerror(errno));
		return UPDTRunFail(run, UPDT_ERR_CHDIR, 'A', UPDT_NEXT_FINISH);
	}
	memcpy(gszUpdaterDir, cwd, sizeof(cwd));
	return UPDT_NEXT_GO_ON;
}

// A small update only has to be for the same model.
static bool SmallUpdateModelMatches(void)
{
	SYSINFO sys = {};
	int err = 0;
	if (UPDTGetSysInfo("/", &sys, &err) != 0)
		return false;
	char path[512];
	struct stat st;
	UpdaterDirPath(path, sizeof(path), "VERSION");
	if (stat(path, &st) != 0 || st.st_size <= 0 || (st.st_mode & 0xF100) != 0x8100) {
		ULOG("the file [%s] is not exist", path);
		return false;
	}
	char unique[129] = "";
	if (OLIBCFileGetKeyValue(path, "unique", unique, sizeof(unique), 0) <= 0 || unique[0] == '\0') {
		ULOG("Fail to Read Patch Unique");
		return false;
	}
	return UPDTSameModel(sys.unique, unique);
}

static UPDT_NEXT Analyze(UPDT_RUN *run)
{
	if (run->opts->smallUpdate) {
		if (!SmallUpdateModelMatches()) {
			ULOG("fail to analyze smallupdate Unique");
			return UPDTRunFail(run, UPDT_ERR_MODEL, 'A', UPDT_NEXT_FINISH);
		}
		return UPDT_NEXT_GO_ON;
	}
	if (gGroupUpdate)
		return UPDT_NEXT_GO_ON;
	int code = UPDTAnalyzePatch(gNetworkInstall, &run->patch);
	if (code != 0) {
		ULOG("fail to analyze, error = %d, %s", code, strerror(errno));
		return UPDTRunFail(run, code, 'A', UPDT_NEXT_FINISH);
	}
	// This run hands the system archive over: an update cut short of it
	// would leave the new firmware over the old system. It stops before
	// anything changes, as an incomplete update; when that cannot be told,
	// as any look-up that fails.
	int missing = UPDTArchiveMissing();
	if (missing > 0)
		return UPDTRunFail(run, UPDT_ERR_PATCH_INCOMPLETE, 'A', UPDT_NEXT_FINISH);
	if (missing < 0)
		return UPDTRunFail(run, UPDT_ERR_INIT, 'A', UPDT_NEXT_FINISH);
	return UPDT_NEXT_GO_ON;
}

// Looks up one of the update's optional files that decide the run's steps:
// a file whose look-up fails otherwise than by its absence may well be
// there, and the run stops (code 19) before the step it decides instead of
// leaving that step out.
static UPDT_NEXT LookUpOptionalFile(UPDT_RUN *run, const char *name, int *present)
{
	char path[512];
	UpdaterDirPath(path, sizeof(path), name);
	*present = UPDTLookUp(path);
	if (*present < 0)
		return UPDTRunFail(run, UPDT_ERR_INIT, 'A', UPDT_NEXT_FINISH);
	return UPDT_NEXT_GO_ON;
}

// The maker's tool of the update, when it carries one; its failure is only
// logged. What it leaves in the update directory counts: the files that
// decide the firmware stage are looked up after it.
static UPDT_NEXT RunManutil(UPDT_RUN *run)
{
	UPDT_NEXT next = LookUpOptionalFile(run, kManutil, &run->hasManutil);
	if (next != UPDT_NEXT_GO_ON || !run->hasManutil)
		return next;
	char path[512];
	UpdaterDirPath(path, sizeof(path), kManutil);
	ULOG("%s exist, execute %s", kManutil, kManutil);
	if (OLIBCExec(path, gszUpdaterDir, gszVolumePath, nullptr, nullptr) != 0)
		ULOG("Fail to execute %s", path);
	return UPDT_NEXT_GO_ON;
}

static UPDT_NEXT WriteFirmware(UPDT_RUN *run)
{
	if (run->skipFirmware) {
		// Firmware that a failed restore left mixed (the flash, or the boot
		// images of the boot device or eMMC) is never reported as updated:
		// its old firmware is only in the kept backup, which a firmware
		// update puts back first. Nor is it when that cannot be told.
		char kept[2][512];
		UPDTFlashBackupDir(kept[0], sizeof(kept[0]));
		snprintf(kept[1], sizeof(kept[1]), "%s/%s", gszVolumePath, UPDT_BOOT_BACKUP_DIR);
		for (const auto &dir : kept) {
			UPDT_KEPT state = UPDTKeptBackupState(dir);
			if (state == UPDT_KEPT_NONE)
				continue;
			ULOG("%s may be a kept backup: the flash update is not skipped", dir);
			if (state == UPDT_KEPT_MARKED)
				UPDTKeptBackupLogStillThere(dir);
			return UPDTRunFail(run, UPDT_ERR_BACKUP, 'P', UPDT_NEXT_FINISH);
		}
		ULOG("==== Skip flash update ====");
		run->code = 0;
		return UPDT_NEXT_GO_ON;
	}
	return UPDTRunFlashUpdate(run);
}

int UPDTRunMtdBuffer(UPDT_RUN *run, int allocate)
{
	if (PlatformMtdBufferCall(allocate) == 0)
		return 0;
	int err = errno;
	ULOG("fail to malloc mtd driver buffer, error = %d, %s", err, strerror(err));
	if (err == ENOSYS)
		return 0; // a kernel without the call
	UPDTSetExtraMessage(UPDT_TEXT_REBOOT_FIRST);
	run->code = UPDT_ERR_MTD_BUFFER;
	return -1;
}

// The flash partitions' dumps stay when writing them back failed: they are
// what a later recovery needs. They stay too when that cannot be told.
static void RemoveFlashBackup(const UPDT_RUN *run)
{
	char path[512];
	UPDTFlashBackupDir(path, sizeof(path));
	if (run->flashRollbackFailed || UPDTKeptBackupState(path) != UPDT_KEPT_NONE) {
		ULOG("keep %s: the flash partitions were not written back", path);
		return;
	}
	int ret = OLIBCExec("/bin/rm", "-rf", path, nullptr, nullptr);
	if (ret != 0)
		ULOG("fail to remove %s [%d]", path, ret);
}

static int Finish(UPDT_RUN *run, UPDT_NEXT next)
{
	if (next != UPDT_NEXT_REPORT) {
		UPDTRunMtdBuffer(run, 0);
		free(run->fis);
		run->fis = nullptr;
		if (fchdir(run->savedDir) != 0)
			run->code = UPDT_ERR_CHDIR_BACK;
		close(run->savedDir);
	}
	if (run->code != 0)
		UPDTRunFailureReport(run);
	if (UPDTFlushRootFs() != 0)
		ULOG("Failed to flush root fs");
	UPDTSetProgress(run->stage, -run->code);
	return run->code;
}

int UPDTRunUpdate(const UPDT_RUN_OPTIONS *opts)
{
	if (opts == nullptr)
		return -1;
	UPDT_RUN run = {};
	run.opts = opts;
	run.stage = 'A';
	run.savedDir = -1;
	UPDT_NEXT next = UPDTRunEnterUpdateDir(&run);
	// Without the lock it cannot be told that no other update runs.
	if (next == UPDT_NEXT_GO_ON && opts->lockUnmade) {
		UPDTSetExtraMessage(UPDT_TEXT_REBOOT_FIRST);
		next = UPDTRunFail(&run, UPDT_ERR_RUN_LOCK, 'A', UPDT_NEXT_FINISH);
	}
	if (next == UPDT_NEXT_GO_ON && opts->startUnknown) {
		ULOG("cannot tell the machine's boot layout or where it runs: nothing is changed");
		next = UPDTRunFail(&run, UPDT_ERR_INIT, 'A', UPDT_NEXT_FINISH);
	}
	if (next == UPDT_NEXT_GO_ON)
		next = Analyze(&run);
	if (next == UPDT_NEXT_GO_ON)
		next = RunManutil(&run);
	if (next == UPDT_NEXT_GO_ON)
		next = LookUpOptionalFile(&run, kNoFlashUpdate, &run.skipFirmware);
	if (next == UPDT_NEXT_GO_ON)
		next = LookUpOptionalFile(&run, UPDT_BOOT_LOADER_SCRIPT, &run.hasBootLoaderScript);
	if (next == UPDT_NEXT_GO_ON)
		next = WriteFirmware(&run);
	if (next == UPDT_NEXT_GO_ON)
		next = UPDTRunPostAction(&run);
	if (next == UPDT_NEXT_ROLLBACK)
		UPDTRunRollback(&run);
	if (next == UPDT_NEXT_GO_ON || next == UPDT_NEXT_ROLLBACK)
		RemoveFlashBackup(&run);
	return Finish(&run, next);
}
