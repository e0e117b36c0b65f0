// A backup that may be the only copy of the old firmware: marked by the run
// once it is complete, before the firmware is first written, and left
// marked until the firmware the run leaves is final, or after a restore
// that failed. No later run removes or overwrites a marked backup before it
// has put the old firmware back from it.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "olibc_cksum.h"
#include "olibc_file.h"
#include "updater.h"
#include "updater_boot.h"
#include "updater_run.h"

static const char kMarkerName[] = ".restore_failed";
// Beside a marker: the run that marked the backup has vouched, on the
// volume, for the system it handed over. A run that puts the old firmware
// back from the backup withdraws that vouch first, so that the next boot
// never finds the old firmware beside a vouched new system. A vouch made
// before the backup was marked (by a run that completed) has no such note
// and stays: the firmware put back is the one it went with.
static const char kVouchedName[] = ".vouched";

// The path of the marker file name inside dir: 0, or -1 when it does not fit.
static int MarkerPath(const char *dir, const char *name, char *path, size_t size)
{
	int n = snprintf(path, size, "%s/%s", dir, name);
	return n > 0 && (size_t)n < size ? 0 : -1;
}

// Syncs the directory that holds dir, so that the backup directory's own
// name, made by this run, lasts with the marker in it: 0, or -1.
static int SyncParent(const char *dir)
{
	char parent[PATH_MAX];
	int n = snprintf(parent, sizeof(parent), "%s", dir);
	char *slash = n > 0 && (size_t)n < sizeof(parent) ? strrchr(parent, '/') : nullptr;
	if (slash == nullptr)
		return -1;
	slash[slash == parent ? 1 : 0] = '\0';
	return UPDTSyncDir(parent);
}

int UPDTKeptBackupMarkAs(const char *dir, const char *name)
{
	char path[PATH_MAX];
	if (dir == nullptr || MarkerPath(dir, name, path, sizeof(path)) != 0) {
		ULOG("no room for the kept-backup marker of %s", dir ? dir : "(null)");
		return -1;
	}
	UPDT_KEPT state = UPDTKeptBackupStateAs(dir, name);
	if (state == UPDT_KEPT_MARKED)
		return 0;
	// Whatever stands at the marker's name and is not a trusted marker
	// goes; a name that could not be looked at keeps what it holds. The new
	// marker is made only where nothing stands, without following a link.
	if (state == UPDT_KEPT_NONE && unlink(path) != 0 && errno != ENOENT) {
		ULOG("fail to remove %s [%m]", path);
		return -1;
	}
	int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd < 0) {
		ULOG("fail to create %s [%m]", path);
		return -1;
	}
	int ret = fsync(fd);
	if (close(fd) != 0)
		ret = -1;
	if (ret != 0 || UPDTSyncDir(dir) != 0 || SyncParent(dir) != 0) {
		ULOG("fail to sync %s [%m]", path);
		return -1;
	}
	return 0;
}

// A marker counts only as a file root trusts. Only a name that is not
// there (ENOENT) is no marker; anything else that stands there and is not
// trusted (EPERM) is none either. Every other failure (an I/O error, no
// descriptor left, a component that is no directory, a link loop) leaves
// the answer open.
UPDT_KEPT UPDTKeptBackupStateAs(const char *dir, const char *name)
{
	char path[PATH_MAX];
	if (dir == nullptr || MarkerPath(dir, name, path, sizeof(path)) != 0) {
		ULOG("no room for the kept-backup marker of %s", dir ? dir : "(null)");
		return UPDT_KEPT_UNKNOWN;
	}
	int fd = OLIBCFileOpenTrusted(path, O_RDONLY);
	if (fd >= 0) {
		close(fd);
		return UPDT_KEPT_MARKED;
	}
	if (errno == ENOENT || errno == EPERM)
		return UPDT_KEPT_NONE;
	ULOG("cannot tell whether %s is there [%m]", path);
	return UPDT_KEPT_UNKNOWN;
}

int UPDTKeptBackupUnmarkAs(const char *dir, const char *name)
{
	char path[PATH_MAX];
	if (dir == nullptr || MarkerPath(dir, name, path, sizeof(path)) != 0)
		return -1;
	if (unlink(path) != 0 && errno != ENOENT) {
		ULOG("fail to remove %s [%m]", path);
		return -1;
	}
	if (UPDTSyncDir(dir) != 0 && errno != ENOENT) {
		ULOG("fail to sync %s [%m]", dir);
		return -1;
	}
	return 0;
}

int UPDTKeptBackupMark(const char *dir)
{
	// A note of a vouch left beside no marker (a run stopped between the
	// two removals) belongs to no run that this mark is of: it goes first.
	UPDT_KEPT state = UPDTKeptBackupStateAs(dir, kMarkerName);
	if (state == UPDT_KEPT_NONE && UPDTKeptBackupUnmarkAs(dir, kVouchedName) != 0)
		return -1;
	return UPDTKeptBackupMarkAs(dir, kMarkerName);
}

UPDT_KEPT UPDTKeptBackupState(const char *dir)
{
	return UPDTKeptBackupStateAs(dir, kMarkerName);
}

int UPDTKeptBackupUnmark(const char *dir)
{
	if (UPDTKeptBackupUnmarkAs(dir, kMarkerName) != 0)
		return -1;
	return UPDTKeptBackupUnmarkAs(dir, kVouchedName);
}

// The kept backups a run may have marked: the flash partitions' dumps in
// the update directory and the boot images' backup on the volume.
static void KeptBackupDirs(char dirs[2][PATH_MAX])
{
	UPDTFlashBackupDir(dirs[0], PATH_MAX);
	snprintf(dirs[1], PATH_MAX, "%s/%s", gszVolumePath, UPDT_BOOT_BACKUP_DIR);
}

int UPDTKeptBackupsNoteVouch(void)
{
	char dirs[2][PATH_MAX];
	KeptBackupDirs(dirs);
	for (const auto &dir : dirs) {
		UPDT_KEPT state = UPDTKeptBackupState(dir);
		if (state == UPDT_KEPT_NONE)
			continue;
		if (state == UPDT_KEPT_UNKNOWN || UPDTKeptBackupMarkAs(dir, kVouchedName) != 0) {
			ULOG("fail to note beside the mark of %s that the hand-over vouches", dir);
			return -1;
		}
	}
	return 0;
}

int UPDTKeptBackupsDropVouchNotes(void)
{
	char dirs[2][PATH_MAX];
	KeptBackupDirs(dirs);
	int ret = 0;
	for (const auto &dir : dirs)
		if (UPDTKeptBackupUnmarkAs(dir, kVouchedName) != 0)
			ret = -1;
	return ret;
}

int UPDTKeptBackupWithdrawVouch(const char *dir)
{
	UPDT_KEPT state = UPDTKeptBackupStateAs(dir, kVouchedName);
	if (state == UPDT_KEPT_NONE)
		return 0;
	if (state == UPDT_KEPT_UNKNOWN)
		return -1;
	char list[PATH_MAX];
	snprintf(list, sizeof(list), "%s/%s", gszVolumePath, ORVA_CKSUM_LIST);
	struct stat st;
	// Only a list is withdrawn: a directory at its name vouches for nothing.
	// A name that cannot be looked at may still hold the list.
	int there = lstat(list, &st);
	if ((there != 0 && errno != ENOENT) || (there == 0 && !S_ISDIR(st.st_mode) && unlink(list) != 0)) {
		ULOG("fail to withdraw %s [%m]", list);
		return -1;
	}
	if (UPDTSyncDir(gszVolumePath) != 0) {
		ULOG("fail to sync %s [%m]", gszVolumePath);
		return -1;
	}
	ULOG("%s withdrawn: the run that vouched for it did not complete", list);
	return UPDTKeptBackupUnmarkAs(dir, kVouchedName);
}

void UPDTKeptBackupLogRestored(const char *dir)
{
	char line[PATH_MAX + 128];
	snprintf(line, sizeof(line), "The firmware was restored from the kept backup in %s", dir);
	UPDTLog(line);
}

void UPDTKeptBackupLogStillThere(const char *dir)
{
	char line[PATH_MAX + 128];
	snprintf(line, sizeof(line),
	         "Failed to restore the firmware from the kept backup in %s; the old firmware is still there",
	         dir);
	UPDTLog(line);
}

bool UPDTKeptBackupRefused(const char *dir)
{
	int fd = OLIBCFileOpenTrustedDir(dir);
	if (fd >= 0) {
		close(fd);
		return false;
	}
	if (errno != EPERM)
		return false;
	ULOG("%s holds a kept backup but is no directory of root's that only root may write: never restored from",
	     dir);
	char line[PATH_MAX + 128];
	snprintf(line, sizeof(line),
	         "Failed to restore the firmware from the kept backup in %s; others may have written into it, so it is "
	         "never restored from",
	         dir);
	UPDTLog(line);
	return true;
}
