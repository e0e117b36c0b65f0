// The undo of the hand-over: what this run moved onto the volume is given
// back to the update directory, what it wrote there removed, and what an
// earlier run had at those names put back; once the run has completed,
// what was set aside goes.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "olibc_file.h"
#include "updater.h"
#include "updater_volume.h"

// The directory, beside the name it gives back to in the update directory,
// that a copy back is made in: ".<name>.giving-back", root's alone, claimed
// afresh (what a run killed meanwhile left in it goes, whatever another user
// put at the name is moved aside).
static const char kGivingBack[] = ".giving-back";

// Puts the finished copy of name in the directory open as tmp at the update
// directory's name, in one step: whatever another user put there meanwhile
// goes into tmp, never followed (logged, kept there). 0, or -1 (logged).
static int PlaceBack(int tmp, const char *tmpPath, const char *name)
{
	int dir = open(gszUpdaterDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	char planted[NAME_MAX + 1];
	snprintf(planted, sizeof(planted), "%s.planted", name);
	int placed = dir >= 0 ? OLIBCFilePlaceAt(tmp, name, dir, name, planted) : -1;
	if (placed < 0)
		ULOG("Failed to put %s/%s back at %s/%s [%m]", tmpPath, name, gszUpdaterDir, name);
	else if (placed == 1)
		ULOG("%s/%s was planted meanwhile: moved into %s", gszUpdaterDir, name, tmpPath);
	if (dir >= 0)
		close(dir);
	return placed < 0 ? -1 : 0;
}

// Moves the volume's from back to the update directory's name, in one
// rename. Where the two lie on other mounts (EXDEV: another file system, or
// the update reached through another mount of the volume) it is copied
// instead, into a directory of root's beside the name, and put at the name
// in one step; only then does the volume's go, through the run's private
// directory. A run killed meanwhile leaves the whole on the volume, or the
// whole at both, never a part at either name. 0, or -1 (logged).
static int MoveBack(const char *from, const char *to, const char *name)
{
	if (rename(from, to) == 0)
		return 0;
	if (errno != EXDEV) {
		ULOG("rename %s to %s fail [%m]", from, to);
		return -1;
	}
	char tmp[UPDT_VOLUME_PATH_SIZE], copy[UPDT_VOLUME_PATH_SIZE + 64], gone[UPDT_VOLUME_PATH_SIZE + 64];
	snprintf(tmp, sizeof(tmp), "%s/.%s%s", gszUpdaterDir, name, kGivingBack);
	int tmpFd = OLIBCFileOpenTrustedDirClaim(tmp, 0700, nullptr);
	if (tmpFd < 0) {
		// A file system that keeps no owners (a FAT stick) has no directory
		// of root's: a new one of its own, reached only through its
		// descriptor all the same.
		ULOG("Failed to make %s [%m]: a new one instead", tmp);
		snprintf(tmp, sizeof(tmp), "%s/.%s%s.XXXXXX", gszUpdaterDir, name, kGivingBack);
		tmpFd = mkdtemp(tmp) != nullptr ? open(tmp, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
	}
	if (tmpFd < 0) {
		ULOG("Failed to make %s [%m]", tmp);
		return -1;
	}
	// The copy is written and removed through the directory's descriptor,
	// never by its path in the update directory, where another user may
	// rename it and put a link at its name. A copy that a run killed
	// meanwhile left there is no part of this one.
	snprintf(copy, sizeof(copy), "/proc/%d/fd/%d/%s", (int)getpid(), tmpFd, name);
	RemovePath(copy, true);
	// Made by root, the copy is root's. A file system that keeps no owners
	// or modes (a FAT stick) refuses what cp -a asks: there it is made
	// again with times and links only, its modes those of what the walk
	// made root's alone under the run's umask.
	const char *argv[] = {kCp, "-a", "-T", "--", from, copy, nullptr};
	const char *plain[] = {kCp, "-RPT", "--preserve=timestamps,links", "--", from, copy, nullptr};
	int ret = UPDTExecute(argv);
	if (ret != 0) {
		ULOG("copy of %s back to %s with owners and modes fail: without them", from, to);
		RemovePath(copy, true);
		ret = UPDTExecute(plain);
	}
	if (ret != 0)
		ULOG("copy of %s back to %s fail.", from, to);
	else
		ret = PlaceBack(tmpFd, tmp, name);
	// The copy given back is on the disk before the volume's goes.
	if (ret == 0 && UPDTSyncFs(gszUpdaterDir) != 0) {
		ULOG("Failed to sync %s [%m]", gszUpdaterDir);
		ret = -1;
	}
	if (ret != 0)
		RemovePath(copy, true);
	// It goes when it is empty (nothing planted was moved into it) and
	// still stands at its name.
	struct stat held, there;
	if (fstat(tmpFd, &held) == 0 && lstat(tmp, &there) == 0 && held.st_dev == there.st_dev &&
	    held.st_ino == there.st_ino)
		rmdir(tmp);
	close(tmpFd);
	if (ret != 0)
		return -1;
	if (MakeAsideDir() == 0) {
		snprintf(gone, sizeof(gone), "%s/%s.given-back", gAsideDir, name);
		if (rename(from, gone) == 0) {
			RemovePath(gone, true);
			return 0;
		}
		ULOG("rename %s to %s fail [%m]", from, gone);
	}
	RemovePath(from, true);
	return 0;
}

// Gives entry i back to the update directory: true when it had to stay on
// the volume (the move back failed, something else stands at its name
// there, or there is no update directory), where it is then the only copy
// and must not be removed.
static bool GiveBack(size_t i)
{
	const VOLUME_ENTRY *e = &kVolumeEntries[i];
	char from[UPDT_VOLUME_PATH_SIZE], to[UPDT_VOLUME_PATH_SIZE];
	struct stat st;
	VolumePath(from, sizeof(from), e->name);
	if (OLIBCFileLookup(from, OLIBC_LOOKUP_NOFOLLOW, nullptr) == 0)
		return false;
	if (gszUpdaterDir[0] == '\0' || stat(gszUpdaterDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
		ULOG("%s kept: no update directory to move it back to", from);
		return true;
	}
	snprintf(to, sizeof(to), "%s/%s", gszUpdaterDir, e->updaterName);
	// What went onto the volume left the update directory: something at its
	// name there now may be another user's, and the volume's is the only
	// copy.
	int there = OLIBCFileLookup(to, OLIBC_LOOKUP_NOFOLLOW, nullptr);
	if (there > 0) {
		ULOG("%s kept: something else stands at %s", from, to);
		return true;
	}
	if (there == 0) {
		if (MoveBack(from, to, e->updaterName) == 0) {
			ULOG("%s moved back to %s", from, to);
			return false;
		}
		ULOG("move of %s back to %s fail.", from, to);
	} else {
		ULOG("Failed to look up %s [%m]", to);
	}
	// A move back that failed leaves what was moved on the volume.
	return OLIBCFileLookup(from, OLIBC_LOOKUP_NOFOLLOW, nullptr) != 0;
}

// Puts an earlier run's entry i back at its name, unless this run's own
// had to stay there: then the earlier one stays in the private directory.
static void PutBack(size_t i)
{
	char path[UPDT_VOLUME_PATH_SIZE], aside[UPDT_VOLUME_PATH_SIZE + 64];
	VolumePath(path, sizeof(path), kVolumeEntries[i].name);
	snprintf(aside, sizeof(aside), "%s/%s", gAsideDir, kVolumeEntries[i].name);
	if (OLIBCFileLookup(path, OLIBC_LOOKUP_NOFOLLOW, nullptr) != 0) {
		ULOG("%s of an earlier run kept in %s", kVolumeEntries[i].name, gAsideDir);
		return;
	}
	if (rename(aside, path) != 0)
		ULOG("rename %s to %s fail [%m]", aside, path);
	else
		gSetAside[i] = false;
}

// Removes and forgets the private directory when nothing of an earlier run
// is set aside in it. One that still holds what others planted at the
// names stays for the end of the run, which removes it.
void DropAsideDir(void)
{
	for (size_t i = 0; i < UPDT_VOLUME_ENTRY_COUNT; i++)
		if (gSetAside[i])
			return;
	if (gAsideDir[0] == '\0')
		return;
	if (rmdir(gAsideDir) != 0 && errno != ENOENT) {
		if (errno != ENOTEMPTY && errno != EEXIST)
			ULOG("rmdir %s fail [%m]", gAsideDir);
		return;
	}
	gAsideDir[0] = '\0';
}

// Withdraws the checksum list this run wrote, before anything it vouches
// for goes: a cut during the undo never leaves a vouch without everything
// behind it. The list of an earlier run comes back last, with its archive.
void UPDTWithdrawUpgradeList(void)
{
	size_t i = EntryIndex(ORVA_CKSUM_LIST);
	if (gWrittenByThisRun[i]) {
		RemoveVolumeEntry(ORVA_CKSUM_LIST, false);
		char path[UPDT_VOLUME_PATH_SIZE];
		VolumePath(path, sizeof(path), ORVA_CKSUM_LIST);
		if (UPDTSyncDir(gszVolumePath) != 0) {
			ULOG("Failed to sync %s [%m]", gszVolumePath);
			return;
		}
		// A list that may still stand keeps its notes, for the restore, and
		// stays this run's, to be removed again by the next call.
		if (OLIBCFileLookup(path, OLIBC_LOOKUP_NOFOLLOW, nullptr) != 0)
			return;
		gWrittenByThisRun[i] = false;
	}
	// The notes that this run vouches go once its vouch has: a later
	// restore then never takes the list of an earlier run, put back by the
	// undo, for this run's.
	if (gVouchNoted && UPDTKeptBackupsDropVouchNotes() == 0)
		gVouchNoted = false;
}

// Whether the update directory, open as dir, still holds the archive this
// run handed over by its move under its name (a look-up that fails is
// logged, and holds nothing that can be told).
static bool ArchiveSourceStands(int dir)
{
	struct stat st;
	if (dir < 0 || fstatat(dir, kArchive, &st, AT_SYMLINK_NOFOLLOW) != 0) {
		if (dir < 0 || errno != ENOENT)
			ULOG("Failed to look up %s/%s [%m]", gszUpdaterDir, kArchive);
		return false;
	}
	return st.st_dev == gArchiveSource.dev && st.st_ino == gArchiveSource.ino;
}

// Whether the volume's archive is left with a single name once the update
// directory's goes: a later run opens only root's file with one name there.
// Any other name of it (a private directory an earlier run left, a package
// the update's own tar made one file with it) keeps the update directory's,
// so that the next run hands it over again.
static bool VolumeArchiveAloneWithout(void)
{
	char target[UPDT_VOLUME_PATH_SIZE];
	struct stat vol;
	VolumePath(target, sizeof(target), kTarGz);
	if (lstat(target, &vol) != 0)
		return false;
	const bool same = vol.st_dev == gArchiveSource.dev && vol.st_ino == gArchiveSource.ino;
	return vol.st_nlink == (same ? 2 : 1);
}

// The archive this run handed over by its move: the undo removes the
// volume's name of it while the update directory still holds it (else the
// volume's is the only one, and stays), the run's finish the update
// directory's. Only the update directory's is not synced: a name that
// comes back after a power cut is handed over again by the next run.
static void DropArchiveName(bool volumes)
{
	if (!gArchiveSource.set)
		return;
	gArchiveSource.set = false;
	int dir = open(gszUpdaterDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (!ArchiveSourceStands(dir)) {
		ULOG("%s/%s is not the archive handed over: %s kept", gszUpdaterDir, kArchive,
		     volumes ? "the volume's" : "it is");
	} else if (volumes) {
		RemoveVolumeEntry(kTarGz, false);
	} else if (!VolumeArchiveAloneWithout()) {
		ULOG("%s/%s kept: the volume's archive has other names", gszUpdaterDir, kArchive);
	} else if (unlinkat(dir, kArchive, 0) != 0) {
		ULOG("unlink %s/%s fail [%m]", gszUpdaterDir, kArchive);
	}
	if (dir >= 0)
		close(dir);
}

void UPDTRemoveUpgradeFiles(void)
{
	gHandedOver = false;
	UPDTWithdrawUpgradeList();
	// An archive this run kept as an earlier run left it stays, as found.
	const size_t archive = EntryIndex(kTarGz);
	if (gWrittenByThisRun[archive] && gArchiveSource.set) {
		gWrittenByThisRun[archive] = false;
		DropArchiveName(true);
	}
	gArchiveSource.set = false;
	const size_t list = EntryIndex(ORVA_CKSUM_LIST);
	for (size_t i = 0; i < UPDT_VOLUME_ENTRY_COUNT; i++) {
		// The list is the withdrawal's alone: one it could not remove
		// stays this run's, its notes with it.
		if (!gWrittenByThisRun[i] || i == list)
			continue;
		gWrittenByThisRun[i] = false;
		const VOLUME_ENTRY *e = &kVolumeEntries[i];
		const bool moved = gMovedThere[i];
		gMovedThere[i] = false;
		if (e->updaterName == nullptr || !moved || !GiveBack(i))
			RemoveVolumeEntry(e->name, e->dir);
	}
	// An earlier run's list comes back only once this run's notes are gone:
	// a restore that finds them withdraws whatever list stands.
	for (size_t i = 0; i < UPDT_VOLUME_ENTRY_COUNT; i++)
		if (gSetAside[i] && (i != list || !gVouchNoted))
			PutBack(i);
	DropAsideDir();
}

// Whether name is that of a run's private directory.
static bool IsAsideName(const char *name)
{
	size_t prefix = sizeof(kAsidePrefix) - 1;
	if (strncmp(name, kAsidePrefix, prefix) != 0 || strlen(name + prefix) != kAsideRandom)
		return false;
	for (const char *p = name + prefix; *p != '\0'; p++)
		if (!isalnum((unsigned char)*p))
			return false;
	return true;
}

void ForEachEarlierAsideDir(void (*fn)(const char *path))
{
	SZLIST *names = OLIBCSzListAlloc(1024);
	if (names == nullptr || OLIBCFileEnumDir(gszVolumePath, kAsidePrefix, &names,
	                                         OLIBC_FILE_ENUM_DIR | OLIBC_FILE_MATCH_PREFIX) < 0) {
		ULOG("Failed to list %s" OLIBC_ERR_FMT, gszVolumePath, OLIBC_ERR_ARGS);
		OLIBCSzListFree(names);
		return;
	}
	for (int i = 0; i < names->count; i++) {
		const char *name = OLIBCSzListGet(names, i);
		char path[UPDT_VOLUME_PATH_SIZE];
		VolumePath(path, sizeof(path), name);
		if (!IsAsideName(name) || strcmp(path, gAsideDir) == 0)
			continue;
		if (!OLIBCFileIsTrustedDir(path)) {
			ULOG("%s left alone: not a directory of root's [%m]", path);
			continue;
		}
		fn(path);
	}
	OLIBCSzListFree(names);
}

// Removes an earlier run's private directory with what it had set aside:
// superseded once a hand-over has completed.
static void RemoveEarlierAsideDir(const char *path)
{
	ULOG("remove %s, left by an earlier run", path);
	RemovePath(path, true);
}

void UPDTFinishUpgradeFiles(void)
{
	memset(gWrittenByThisRun, 0, sizeof(gWrittenByThisRun));
	memset(gMovedThere, 0, sizeof(gMovedThere));
	memset(gSetAside, 0, sizeof(gSetAside));
	if (gAsideDir[0] != '\0')
		RemovePath(gAsideDir, true);
	gAsideDir[0] = '\0';
	if (gHandedOver)
		ForEachEarlierAsideDir(RemoveEarlierAsideDir);
	// The update directory's name of the archive goes last, once the
	// private directories that may hold other names of it are gone from the
	// disk: a cut in between leaves it to the next run.
	if (gHandedOver && gArchiveSource.set) {
		if (UPDTSyncFs(gszVolumePath) != 0)
			ULOG("Failed to sync %s [%m]: %s/%s kept", gszVolumePath, gszUpdaterDir, kArchive);
		else
			DropArchiveName(false);
	}
	gArchiveSource.set = false;
	gHandedOver = false;
	gVouchNoted = false;
}
