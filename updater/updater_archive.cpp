// The hand-over of the system archive, the packages and the tools to the
// data volume, where the next boot's configupdate finishes the installation,
// and its undo.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "olibc_cksum.h"
#include "olibc_file.h"
#include "updater.h"

#define UPDT_VOLUME_PATH_SIZE 4096

static const char kArchive[] = "hda1.tgz";
static const char kTar[] = "OrvaUpgrade.tar";
static const char kTarGz[] = "OrvaUpgrade.tar.gz";
static const char kXz[] = "/usr/bin/xz";
static const char kRm[] = "/bin/rm";
static const char kCp[] = "/bin/cp";
static const char kSasTool[] = "sas_fw_upgrade_tool";
// The private directory of a run on the volume that holds what it set
// aside: this prefix and the six characters mkdtemp puts in.
static const char kAsidePrefix[] = ".OrvaUpgradeEarlier.";
static const size_t kAsideRandom = 6;
// Space kept free beside the decompressed archive, in KB.
static const long long kSpareKB = UPDT_SIZE_RESERVE_KB;
// The decompression fills the progress of stage C up to this value.
static const int kArchiveProgress = 70;
// The checksum list's offset and size are 32-bit on the target: it cannot
// describe a file of 2 GiB or more.
static const long long kChecksumLimit = 1LL << 31;

// What the hand-over leaves on the volume, in the order of removal, and
// the name in the update directory that a move takes it from (none: it is
// written, not moved).
typedef struct {
	const char *name;
	const char *updaterName;
	bool dir;
} VOLUME_ENTRY;

static const VOLUME_ENTRY kVolumeEntries[] = {
    {kTar, nullptr, false},
    {kTarGz, kArchive, false},
    {"OrvaUpgradePackages", "packages", true},
    {"OrvaUpgradeIndexdb.txz", "indexdb.txz", false},
    {"OrvaUpgradeOrvahdpackImg.txz", "orvahdpack_img.txz", false},
    {kSasTool, kSasTool, true},
    {ORVA_CKSUM_LIST, nullptr, false},
};
#define UPDT_VOLUME_ENTRY_COUNT (sizeof(kVolumeEntries) / sizeof(kVolumeEntries[0]))

// What is moved from the update directory onto the volume after the archive.
typedef struct {
	const char *src;
	const char *dst;
	bool dir;
	bool moveLine; // a failure logs the move's own line after what failed
	bool required; // a failed move fails the hand-over
} VOLUME_MOVE;

// The packages and the two index archives are what the next boot installs
// with the system: a hand-over without them is not whole.
static const VOLUME_MOVE kMoves[] = {
    {"packages", "OrvaUpgradePackages", true, true, true},
    {"indexdb.txz", "OrvaUpgradeIndexdb.txz", false, true, true},
    {"orvahdpack_img.txz", "OrvaUpgradeOrvahdpackImg.txz", false, true, true},
    {"sas_fw_upgrade_tool", "sas_fw_upgrade_tool", true, false, false},
};
#define UPDT_MOVE_COUNT (sizeof(kMoves) / sizeof(kMoves[0]))

// What making the entries root's alone before their moves left for each
// (by its index among the volume's entries): whether it was done, and the
// errno of its failure (0: it is root's alone now).
typedef struct {
	bool done;
	int err;
} PREPARED;
static PREPARED gPrepared[UPDT_VOLUME_ENTRY_COUNT];
// Whether this hand-over's walk ran.
static bool gPreparedAll;

// What this run did on the volume, for its undo: the entries it wrote or
// moved there (only those are ever removed or given back), and the
// entries of an earlier run that it set aside into a private directory of
// the volume before putting its own at their names (put back by the undo,
// removed once the run has completed).
static bool gWrittenByThisRun[UPDT_VOLUME_ENTRY_COUNT];
// Of those, the ones whose move from the update directory completed: only
// they left the update directory, and go back there. Any other's source
// stays where it was (a move that failed, a copy of the SAS tool), and what
// the run put at its name on the volume is only removed.
static bool gMovedThere[UPDT_VOLUME_ENTRY_COUNT];
static bool gSetAside[UPDT_VOLUME_ENTRY_COUNT];
static char gAsideDir[UPDT_VOLUME_PATH_SIZE];
// The hand-over of this run completed (and has not been undone).
static bool gHandedOver;

static void VolumePath(char *path, size_t size, const char *name)
{
	snprintf(path, size, "%s/%s", gszVolumePath, name);
}

static size_t EntryIndex(const char *name)
{
	size_t i = 0;
	while (i < UPDT_VOLUME_ENTRY_COUNT - 1 && strcmp(kVolumeEntries[i].name, name) != 0)
		i++;
	return i;
}

static void RemovePath(const char *path, bool dir)
{
	if (dir) {
		if (OLIBCExec(kRm, "-rf", path, nullptr, nullptr) != 0)
			ULOG("remove %s fail [%m]", path);
	} else if (unlink(path) != 0 && errno != ENOENT) {
		ULOG("unlink %s fail [%m]", path);
	}
}

static void RemoveVolumeEntry(const char *name, bool dir)
{
	char path[UPDT_VOLUME_PATH_SIZE];
	VolumePath(path, sizeof(path), name);
	if (OLIBCFileLookup(path, OLIBC_LOOKUP_NOFOLLOW, nullptr) != 0)
		RemovePath(path, dir);
}

// Notes that this run is about to write or move the volume's name: from
// now on what stands there is its own.
static void NoteWritten(const char *volumeName)
{
	gWrittenByThisRun[EntryIndex(volumeName)] = true;
}

// Makes the run's private directory on the volume, once: 0, or -1 (logged).
static int MakeAsideDir(void)
{
	if (gAsideDir[0] != '\0')
		return 0;
	snprintf(gAsideDir, sizeof(gAsideDir), "%s/%sXXXXXX", gszVolumePath, kAsidePrefix);
	if (mkdtemp(gAsideDir) != nullptr)
		return 0;
	ULOG("mkdtemp %s fail [%m]", gAsideDir);
	gAsideDir[0] = '\0';
	return -1;
}

// The name of a placeholder in the private directory until it is put on
// the volume.
static const char kPlaceholder[] = ".placeholder";

// Makes the placeholder in the private directory open as aside: an empty
// file or directory of root's that only root may use. 0, or -1.
static int MakePlaceholder(int aside, bool dir)
{
	if (dir)
		return mkdirat(aside, kPlaceholder, 0700);
	int fd = openat(aside, kPlaceholder, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	return fd >= 0 ? close(fd) : -1;
}

// Holds the volume's name for what is about to move there or be written
// there, once what stood there is set aside: a placeholder of root's (an
// empty file or directory, which the move replaces or the writer fills) is
// put at it in one step, so that no other user can take the name before
// (the volume's root is sticky: only an entry's owner may remove it). Whatever another user planted there
// meanwhile goes into the private directory, never followed (removed with
// it once the run completes). From now on what stands at the name is this
// run's. 0, or -1 (logged).
static int HoldName(const char *name, bool dir)
{
	if (MakeAsideDir() != 0)
		return -1;
	int aside = open(gAsideDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	int vol = open(gszVolumePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int placed = -1;
	if (aside >= 0 && vol >= 0 && MakePlaceholder(aside, dir) == 0) {
		char planted[64];
		snprintf(planted, sizeof(planted), "%s.planted", name);
		NoteWritten(name);
		placed = OLIBCFilePlaceAt(aside, kPlaceholder, vol, name, planted);
		if (placed < 0) {
			int err = errno;
			unlinkat(aside, kPlaceholder, dir ? AT_REMOVEDIR : 0);
			errno = err;
		}
	}
	if (placed < 0)
		ULOG("Failed to hold %s/%s for this run [%m]", gszVolumePath, name);
	else if (placed == 1)
		ULOG("%s/%s was planted meanwhile: moved into %s", gszVolumePath, name, gAsideDir);
	if (aside >= 0)
		close(aside);
	if (vol >= 0)
		close(vol);
	return placed < 0 ? -1 : 0;
}

// Moves what an earlier run left at the volume's name (when anything)
// into the private directory, so that this run's own can take the name and
// the undo can put the earlier one back: 0, or -1 (logged) when it cannot
// be looked at or moved.
static int SetAside(const char *name)
{
	char path[UPDT_VOLUME_PATH_SIZE], aside[UPDT_VOLUME_PATH_SIZE + 64];
	size_t i = EntryIndex(name);
	VolumePath(path, sizeof(path), name);
	int present = OLIBCFileLookup(path, OLIBC_LOOKUP_NOFOLLOW, nullptr);
	if (present <= 0) {
		if (present < 0)
			ULOG("Failed to look up %s [%m]", path);
		return present;
	}
	if (MakeAsideDir() != 0)
		return -1;
	snprintf(aside, sizeof(aside), "%s/%s", gAsideDir, name);
	if (rename(path, aside) != 0) {
		ULOG("rename %s to %s fail [%m]", path, aside);
		return -1;
	}
	gSetAside[i] = true;
	return 0;
}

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
static void DropAsideDir(void)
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

void UPDTRemoveUpgradeFiles(void)
{
	gHandedOver = false;
	for (size_t i = 0; i < UPDT_VOLUME_ENTRY_COUNT; i++) {
		if (!gWrittenByThisRun[i])
			continue;
		gWrittenByThisRun[i] = false;
		const VOLUME_ENTRY *e = &kVolumeEntries[i];
		const bool moved = gMovedThere[i];
		gMovedThere[i] = false;
		if (e->updaterName == nullptr || !moved || !GiveBack(i))
			RemoveVolumeEntry(e->name, e->dir);
	}
	for (size_t i = 0; i < UPDT_VOLUME_ENTRY_COUNT; i++)
		if (gSetAside[i])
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

// Removes the private directories that runs killed during their hand-over
// left on the volume, each with what it had set aside: superseded once a
// hand-over has completed. Only real directories of root's that nobody
// else may write (as mkdtemp makes them) directly on the volume; anything
// else of such a name stays.
static void RemoveEarlierAsideDirs(void)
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
		if (!IsAsideName(name))
			continue;
		if (!OLIBCFileIsTrustedDir(path)) {
			ULOG("%s left alone: not a directory of root's [%m]", path);
			continue;
		}
		ULOG("remove %s, left by an earlier run", path);
		RemovePath(path, true);
	}
	OLIBCSzListFree(names);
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
		RemoveEarlierAsideDirs();
	gHandedOver = false;
}

// The decompression's share of stage C: the part of the archive written so
// far (an update without a size shows nothing).
static int DecompressProgress(off_t written, long long extractKB)
{
	if (extractKB <= 0)
		return 0;
	long long percent = (long long)(written / 1024) * 100 / extractKB;
	return (int)(percent * kArchiveProgress / 100.0);
}

// The child of the decompression: xz writes the archive's content into the
// target, the placeholder of root's that holds its name.
[[noreturn]] static void DecompressChild(const char *archive, const char *target, const sigset_t *mask)
{
	sigprocmask(SIG_SETMASK, mask, nullptr);
	const char *argv[] = {kXz, "-cd", archive, nullptr};
	char text[3 * UPDT_VOLUME_PATH_SIZE];
	snprintf(text, sizeof(text), "%s -cd %s > %s", kXz, archive, target);
	int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd < 0 || fchmod(fd, 0644) != 0 || UPDTExecuteToFd(argv, fd) != 0) {
		ULOG("UPDTExecute(%s) fail.", text);
		_exit(1);
	}
	_exit(0);
}

// Sleeps up to a second, waking early when a child ends (SIGCHLD is
// blocked by the caller, so its arrival waits here as pending).
static void SleepUntilChildEnds(void)
{
	sigset_t chld;
	sigemptyset(&chld);
	sigaddset(&chld, SIGCHLD);
	struct timespec second = {1, 0};
	sigtimedwait(&chld, nullptr, &second);
}

// Waits for the decompression, showing its progress once a second.
static int WaitDecompress(pid_t pid, const char *target, long long extractKB)
{
	off_t written = 0;
	for (;;) {
		int status = 0;
		pid_t r = waitpid(pid, &status, WNOHANG);
		if (r == pid)
			return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
		if (r < 0 && errno != EINTR)
			return -1;
		struct stat st;
		if (stat(target, &st) == 0)
			written = st.st_size;
		else if (errno != ENOENT)
			ULOG("failed to stat %s, err=%m", target);
		UPDTSetProgress('C', DecompressProgress(written, extractKB));
		SleepUntilChildEnds();
	}
}

static int Decompress(const char *archive, const char *target, long long extractKB)
{
	ULOG("Decompress hda1.tgz to OrvaUpgrade.tar");
	OLIBC_SIGCHLD_HOLD saved;
	sigset_t chld, mask;
	sigemptyset(&chld);
	sigaddset(&chld, SIGCHLD);
	OLIBCProcSigchldHold(&saved);
	sigprocmask(SIG_BLOCK, &chld, &mask);
	int ret = -1;
	pid_t pid = OLIBCProcFork();
	if (pid < 0)
		ULOG("OLIBCProcFork fail" OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
	else if (pid == 0)
		DecompressChild(archive, target, &mask);
	else
		ret = WaitDecompress(pid, target, extractKB);
	sigprocmask(SIG_SETMASK, &mask, nullptr);
	OLIBCProcSigchldRelease(&saved);
	return ret;
}

// What moves onto the volume, where others may reach it, is made root's
// alone before it goes: the update directory may hold it under its
// builder's owner, or with a mode others may write (unpacked under a umask
// of 0), and the next boot installs it as root. Made so, it reaches the
// volume root's (a rename keeps it so, a copy is made by root), so that
// neither a run killed after the move nor its former owner in the moment
// after it leaves anything of theirs there. All of it is made so in one
// walk before the first move (the archive when it moves, the packages, the
// index archives, the SAS tool: those the update carries), so that a file
// the update's own tar made one of two of its entries is theirs in both.
static void PrepareMoves(bool archiveMoves)
{
	char paths[UPDT_MOVE_COUNT + 1][UPDT_VOLUME_PATH_SIZE];
	const char *names[UPDT_MOVE_COUNT + 1];
	size_t entries[UPDT_MOVE_COUNT + 1];
	int errs[UPDT_MOVE_COUNT + 1], count = 0;
	memset(gPrepared, 0, sizeof(gPrepared));
	gPreparedAll = true;
	for (size_t i = 0; i <= UPDT_MOVE_COUNT; i++) {
		const char *src = i == 0 ? kArchive : kMoves[i - 1].src;
		if (i == 0 && !archiveMoves)
			continue;
		snprintf(paths[count], sizeof(paths[count]), "%s/%s", gszUpdaterDir, src);
		// What the update lacks is left to its move, which tells. What
		// cannot be looked up is walked all the same: its walk fails, and
		// the others' know that names of theirs may lie in it.
		if (OLIBCFileLookup(paths[count], OLIBC_LOOKUP_NOFOLLOW, nullptr) == 0)
			continue;
		names[count] = paths[count];
		entries[count] = EntryIndex(i == 0 ? kTarGz : kMoves[i - 1].dst);
		count++;
	}
	if (count > 0)
		OLIBCFileMakeRootsAloneAll(names, count, errs);
	for (int i = 0; i < count; i++) {
		PREPARED *p = &gPrepared[entries[i]];
		struct stat st;
		p->done = true;
		p->err = errs[i];
		if (errs[i] != 0)
			ULOG("Making %s root's alone failed [%s]", names[i], strerror(errs[i]));
		if (errs[i] == 0 && (lstat(names[i], &st) != 0 || st.st_uid != 0))
			p->err = EPERM;
	}
}

// Whether what moves from src to the volume's name is root's alone now
// (*pSecured). An update directory on another file system may not keep
// owners at all (a FAT stick): there it is only tried, and what arrives is
// made root's alone after the move. 0, or -1 (logged): a hand-over that
// cannot make it so fails as a failed move does.
static int PrepareMove(const char *src, const char *name, bool *pSecured)
{
	struct stat vol, st;
	const PREPARED *p = &gPrepared[EntryIndex(name)];
	if (stat(gszVolumePath, &vol) != 0 || lstat(src, &st) != 0) {
		ULOG("Failed to stat %s or %s [%m]", gszVolumePath, src);
		return -1;
	}
	*pSecured = p->done && p->err == 0;
	if (*pSecured)
		return 0;
	errno = p->done ? p->err : ENOENT;
	if (st.st_dev == vol.st_dev) {
		ULOG("Failed to make %s root's alone [%m]", src);
		return -1;
	}
	ULOG("%s on another file system could not be made root's alone [%m]: its copy will be", src);
	return 0;
}

// After the move: what stands at dst is what was moved (root's, when it
// was root's before), and it is made root's alone. 0, or -1 (logged).
static int CheckMoved(const char *dst, bool secured)
{
	struct stat st;
	if (lstat(dst, &st) != 0) {
		ULOG("Failed to stat %s [%m]", dst);
		return -1;
	}
	if (secured && st.st_uid != 0) {
		ULOG("%s is not what was moved there", dst);
		return -1;
	}
	if (OLIBCFileMakeRootsAlone(dst) != 0) {
		ULOG("Failed to make %s root's alone [%m]", dst);
		return -1;
	}
	return 0;
}

// The name in the private directory of a copy from another file system
// until it is put at the volume's name.
static const char kCopy[] = ".copy";

// Puts the finished copy at the volume's name in place of the placeholder
// that holds it, in one step; the placeholder goes. 0, or -1 with errno set.
static int PlaceCopy(const char *name, bool dir)
{
	int aside = open(gAsideDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	int vol = open(gszVolumePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	char held[64];
	snprintf(held, sizeof(held), "%s.held", name);
	int placed = aside >= 0 && vol >= 0 ? OLIBCFilePlaceAt(aside, kCopy, vol, name, held) : -1;
	int err = errno;
	if (placed == 1 && unlinkat(aside, held, dir ? AT_REMOVEDIR : 0) != 0)
		ULOG("remove %s/%s fail [%m]", gAsideDir, held);
	if (aside >= 0)
		close(aside);
	if (vol >= 0)
		close(vol);
	errno = err;
	return placed < 0 ? -1 : 0;
}

// The name a source copied across takes in its own directory once its
// copy stands at the volume's name, until it is removed: a run killed
// while it is removed leaves no part of it at the source's name for the
// next run to take for the whole.
static const char kHandedOver[] = ".handed-over";

// A move across mounts, which no rename makes. The copy is made in the
// private directory, never at the volume's name, which another user could
// take whenever it stood empty; when
// the source was made root's (secured) the copy must be root's as well,
// else the source was swapped meanwhile. It is made root's alone there and
// put at the name in one step; only then does the source go, as a move's
// does. 0, or -1 with what failed in text.
static int CopyAcross(const char *src, const char *name, bool dir, bool secured, char *text, size_t cbText)
{
	char copy[UPDT_VOLUME_PATH_SIZE + 16], gone[UPDT_VOLUME_PATH_SIZE + 16];
	snprintf(copy, sizeof(copy), "%s/%s", gAsideDir, kCopy);
	RemovePath(copy, true);
	const char *argv[] = {kCp, "-a", "-T", "--", src, copy, nullptr};
	if (UPDTExecute(argv) != 0) {
		UPDTCommandText(argv, text, cbText);
		RemovePath(copy, true);
		return -1;
	}
	struct stat st;
	int ret = lstat(copy, &st);
	if (ret == 0 && (S_ISDIR(st.st_mode) != dir || (secured && st.st_uid != 0))) {
		errno = S_ISDIR(st.st_mode) != dir ? (dir ? ENOTDIR : EISDIR) : EPERM;
		ret = -1;
	}
	if (ret == 0 && (OLIBCFileMakeRootsAlone(copy) != 0 || PlaceCopy(name, dir) != 0))
		ret = -1;
	bool placed = ret == 0;
	snprintf(gone, sizeof(gone), "%s%s", src, kHandedOver);
	if (ret == 0) {
		RemovePath(gone, true);
		ret = rename(src, gone);
	}
	if (ret != 0) {
		snprintf(text, cbText, "copy of %s onto %s/%s [%s]", src, gszVolumePath, name, strerror(errno));
		RemovePath(copy, true);
		// The source stays whole where it was: the copy placed on the
		// volume goes, so that the undo never takes one for the other.
		if (placed)
			RemoveVolumeEntry(name, dir);
		return -1;
	}
	RemovePath(gone, dir);
	// The source is gone: so goes the directory of root's that making it
	// root's alone left beside it (the note of its owner, what was moved
	// out of it), which a later tree of that name must not inherit.
	char beside[UPDT_VOLUME_PATH_SIZE + 16];
	snprintf(beside, sizeof(beside), "%s%s", src, OLIBC_NOT_ITS_OWN_SUFFIX);
	if (dir && OLIBCFileIsTrustedDir(beside))
		RemovePath(beside, true);
	return 0;
}

// A move onto the volume's name, which holds the placeholder: one rename,
// which replaces the placeholder and never moves into a directory. Where
// the rename cannot be made (EXDEV: the update on another file system, or
// reached through another mount of the volume, whatever the device numbers
// say) the copy is made and put at the name in one step, and only then does
// the source go, so that no run killed meanwhile leaves a part of it at
// either name for the next run to take for the whole. 0, or -1 with what
// failed in text.
static int MoveTo(const char *src, const char *name, bool dir, bool secured, char *text, size_t cbText)
{
	char dst[UPDT_VOLUME_PATH_SIZE];
	VolumePath(dst, sizeof(dst), name);
	int ret = rename(src, dst);
	if (ret != 0 && errno == EXDEV)
		ret = CopyAcross(src, name, dir, secured, text, cbText);
	else if (ret != 0)
		snprintf(text, cbText, "rename %s to %s [%s]", src, dst, strerror(errno));
	if (ret == 0)
		gMovedThere[EntryIndex(name)] = true;
	return ret;
}

static int Move(const char *archive, const char *target)
{
	bool secured = false;
	ULOG("Move hda1.tgz to %s", kTarGz);
	if (PrepareMove(archive, kTarGz, &secured) != 0 || HoldName(kTarGz, false) != 0)
		return -1;
	// Noted before the move: whatever its outcome, what reached the volume
	// is the update's own and must come back.
	NoteWritten(kTarGz);
	char text[2 * PATH_MAX];
	if (MoveTo(archive, kTarGz, false, secured, text, sizeof(text)) != 0) {
		ULOG("%s fail.", text);
		return -1;
	}
	return CheckMoved(target, secured);
}

// Decompression pays when the volume keeps room to spare beside the
// unpacked sizes; without usable sizes or free space the archive is moved.
static bool EnoughSpace(const PATCHVERINFO *patch)
{
	long long required = patch->extractsize + patch->packageextractsize + patch->indexdbextractsize +
	                     patch->orvahdpackimgextractsize;
	if (required <= 0) {
		ULOG("Bad parameters %lld", required);
		return false;
	}
	struct statfs fs;
	if (statfs(gszVolumePath, &fs) != 0) {
		ULOG("Failed to statfs %s [%m]", gszVolumePath);
		return false;
	}
	unsigned long long freeKB = (unsigned long long)fs.f_bavail * (unsigned long long)fs.f_bsize / 1024;
	if ((unsigned long long)(required + kSpareKB) > freeKB) {
		ULOG("Require %llu KB > free space %llu KB", (unsigned long long)(required + kSpareKB),
		     freeKB);
		return false;
	}
	return true;
}

// The last output line of the checksum tool run on name, without its
// newline; false when the tool fails or prints nothing.
static bool ChecksumToolLine(const char *name, char *line, size_t size)
{
	FILE *fp = OLIBCPopen(ORVA_CKSUM_TOOL, "r", "-o", "3", name, (const char *)nullptr);
	if (fp == nullptr) {
		ULOG("cksum popen failed!");
		return false;
	}
	char buf[1024];
	line[0] = '\0';
	while (OLIBCProcFgets(buf, sizeof(buf), fp) != nullptr) {
		buf[strcspn(buf, "\n")] = '\0';
		snprintf(line, size, "%s", buf);
	}
	int status = OLIBCPclose(fp);
	if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || line[0] == '\0') {
		ULOG("cksum of %s failed, status %d", name, status);
		return false;
	}
	return true;
}

static int WriteChecksumFile(const char *path, const char *toolLine, off_t offset, off_t size, int32_t sum)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
	FILE *fp = fd < 0 || fchmod(fd, 0644) != 0 ? nullptr : fdopen(fd, "w");
	if (fp == nullptr) {
		ULOG("Failed to open file %s", path);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	char line[1200];
	int len = snprintf(line, sizeof(line), "%s %lld %lld\n", toolLine, (long long)(offset + size),
	                   (long long)sum);
	int ret = 0;
	if (len < 0 || (size_t)len >= sizeof(line) || fwrite(line, 1, (size_t)len, fp) != (size_t)len) {
		ULOG("writing unequal bytes to file");
		ret = -1;
	} else if (fflush(fp) != 0) {
		ULOG("Failed to flush file: %m");
		ret = -1;
	} else if (fsync(fileno(fp)) != 0) {
		ULOG("Failed to sync file: %m");
		ret = -1;
	}
	if (fclose(fp) != 0 && ret == 0) {
		ULOG("Failed to close file: %m");
		ret = -1;
	}
	if (ret != 0)
		ULOG("Failed to write checksum file");
	return ret;
}

// Whether a file of bytes (what names it) can have its checksum line; the
// refusal is logged with the size and the limit.
static bool FitsTheChecksumList(const char *what, long long bytes)
{
	if (bytes < kChecksumLimit)
		return true;
	ULOG("%s is %lld bytes: the checksum list holds only files below %lld bytes", what, bytes, kChecksumLimit);
	return false;
}

// The same for the unpacked archive, whose size the update gives in KB: a
// size whose bytes do not even fit 64 bits is refused as well, never
// wrapped into a small one.
static bool UnpackedFitsTheChecksumList(const PATCHVERINFO *patch)
{
	long long bytes = 0;
	if (__builtin_mul_overflow((long long)patch->extractsize, 1024LL, &bytes))
		bytes = LLONG_MAX;
	return FitsTheChecksumList(kTar, bytes);
}

// Puts the archive's line into the checksum list of dir. An earlier list
// goes aside for the undo, and the name is held by root's placeholder, which
// the list is written into (no other user can have made the file written).
// Anything else at its name but a directory of root's goes aside as well,
// so that nobody stops every run by planting it (another user's directory,
// or a link to a special file of root's); a directory of root's is no list,
// stays, and fails the write.
static int WriteListLine(const char *dir, const char *toolLine, off_t offset, off_t size, int32_t sum)
{
	char listPath[UPDT_VOLUME_PATH_SIZE];
	snprintf(listPath, sizeof(listPath), "%s/%s", dir, ORVA_CKSUM_LIST);
	struct stat lst;
	int present = OLIBCFileLookup(listPath, OLIBC_LOOKUP_NOFOLLOW, &lst);
	if (present < 0) {
		ULOG("Failed to look up %s [%m]", listPath);
		return -1;
	}
	if (present == 0 || !S_ISDIR(lst.st_mode) || lst.st_uid != 0) {
		if (SetAside(ORVA_CKSUM_LIST) != 0 || HoldName(ORVA_CKSUM_LIST, false) != 0)
			return -1;
	}
	return WriteChecksumFile(listPath, toolLine, offset, size, sum);
}

// Writes the archive's checksum line into the checksum list of its
// directory. The tool runs there so that the line names the file without a
// directory.
static int WriteChecksumIn(const char *dir, const char *base)
{
	if (chdir(dir) != 0) {
		ULOG("Failed to chdir [%m]");
		return -1;
	}
	if (!OLIBCFileExist(base)) {
		ULOG("%s not exists!", base);
		return -1;
	}
	struct stat st;
	if (stat(base, &st) != 0 || !FitsTheChecksumList(base, (long long)st.st_size))
		return -1;
	char toolLine[1024];
	if (!ChecksumToolLine(base, toolLine, sizeof(toolLine)))
		return -1;
	int32_t offset = -1, size = 0, sum = 0;
	if (ORVACksumSampleGet(base, &offset, &sum, &size) != 0) {
		ULOG("Failed to calculate checksum of %s", base);
		return -1;
	}
	return WriteListLine(dir, toolLine, offset, size, sum);
}

static int SplitPath(const char *path, char *dir, char *base, size_t size)
{
	const char *slash = strrchr(path, '/');
	if (slash == nullptr || slash == path)
		return -1;
	int cbDir = snprintf(dir, size, "%.*s", (int)(slash - path), path);
	int cbBase = snprintf(base, size, "%s", slash + 1);
	return (cbDir < 0 || (size_t)cbDir >= size || cbBase < 0 || (size_t)cbBase >= size) ? -1 : 0;
}

static int WriteArchiveChecksum(const char *archive)
{
	char cwd[PATH_MAX], dir[256], base[256];
	if (getcwd(cwd, sizeof(cwd)) == nullptr) {
		ULOG("Failed to getcwd [%m]");
	} else if (SplitPath(archive, dir, base, sizeof(dir)) != 0) {
		ULOG("Failed to strdup [%m]");
	} else {
		int ret = WriteChecksumIn(dir, base);
		// Back to where the run was, also after a failure.
		if (chdir(cwd) != 0) {
			ULOG("Failed to chdir back to %s [%m]", cwd);
			ret = -1;
		}
		if (ret == 0) {
			ULOG("checksum of %s is written", archive);
			return 0;
		}
	}
	ULOG("Failed to write checksum of %s under %s", archive, gszVolumePath);
	return -1;
}

static int HandOverArchive(const PATCHVERINFO *patch, int decompress, const char *archive)
{
	char target[UPDT_VOLUME_PATH_SIZE];
	// An archive too large for the checksum list is refused before
	// anything on the volume changes; so is its content, before it is
	// unpacked, when the update gives its size beyond the list's limit.
	struct stat st;
	if (stat(archive, &st) != 0) {
		ULOG("Failed to stat %s [%m]", archive);
		return -1;
	}
	if (!FitsTheChecksumList(kArchive, (long long)st.st_size))
		return -1;
	bool unpack = decompress == 1 || EnoughSpace(patch);
	if (unpack && !UnpackedFitsTheChecksumList(patch))
		return -1;
	PrepareMoves(!unpack);
	// An archive of either form from an earlier run must not stay beside
	// the new one: both go aside, for the undo to put back.
	if (SetAside(kTar) != 0 || SetAside(kTarGz) != 0)
		return -1;
	if (unpack) {
		// The archive is written into root's placeholder at its name, never
		// into a file another user made there.
		VolumePath(target, sizeof(target), kTar);
		if (HoldName(kTar, false) != 0 || Decompress(archive, target, patch->extractsize) != 0)
			return -1;
	} else {
		VolumePath(target, sizeof(target), kTarGz);
		if (Move(archive, target) != 0)
			return -1;
	}
	return WriteArchiveChecksum(target);
}

// The first line of a checksum list that names the file name: its CRC and
// size fields. 1; 0 when there is no list or no such line; -1 (logged)
// when the list cannot be read, which says nothing about its lines.
static int ListedCrcAndSize(const char *listPath, const char *name, char *crc, char *size)
{
	FILE *fp = fopen(listPath, "re");
	if (fp == nullptr) {
		if (errno == ENOENT)
			return 0;
		ULOG("Failed to open %s [%m]", listPath);
		return -1;
	}
	char line[1200], path[UPDT_VOLUME_PATH_SIZE];
	int found = 0;
	while (found == 0 && fgets(line, sizeof(line), fp) != nullptr)
		found = sscanf(line, "%31s %31s %4095s", crc, size, path) == 3 && strcmp(path, name) == 0;
	if (found == 0 && ferror(fp)) {
		ULOG("Failed to read %s [%m]", listPath);
		found = -1;
	}
	fclose(fp);
	return found;
}

// The checksum tool's CRC and size of the open file fd, which it reads as
// its standard input from the start: false (logged) when it fails.
static bool ChecksumToolFieldsOfFd(int fd, char *crc, char *size)
{
	int out[2];
	if (lseek(fd, 0, SEEK_SET) != 0 || pipe2(out, O_CLOEXEC) != 0) {
		ULOG("Failed to prepare the checksum of an open file [%m]");
		return false;
	}
	// The tool's one short line fits the pipe: it is read after the wait.
	const char *argv[] = {ORVA_CKSUM_TOOL, "-o", "3", nullptr};
	int status = UPDTExecuteFds(argv, fd, out[1]);
	close(out[1]);
	char buf[1024];
	size_t len = 0;
	ssize_t n;
	while (len < sizeof(buf) - 1 && (n = read(out[0], buf + len, sizeof(buf) - 1 - len)) != 0) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			break;
		len += (size_t)n;
	}
	close(out[0]);
	buf[len] = '\0';
	if (status != 0 || sscanf(buf, "%31s %31s", crc, size) != 2) {
		ULOG("cksum of an open file failed, status %d", status);
		return false;
	}
	return true;
}

// What the update's own checksum list says of the archive open as fd.
typedef enum {
	UPDT_LIST_CANNOT_TELL = -1, // the list or the archive cannot be read (logged)
	UPDT_LIST_SILENT = 0, // the list has no "hda1.tgz" line
	UPDT_LIST_VOUCHES = 1, // its CRC and size are those the tool reads from fd
	UPDT_LIST_DENIES = 2, // the list names another archive
} UPDT_LIST_WORD;

// Compares the update's "hda1.tgz" line with what the checksum tool reads
// from the descriptor. When the list vouches for it, the line the archive
// gets on the volume is put into line.
static UPDT_LIST_WORD UpdateListWordOn(int fd, char *line, size_t cbLine)
{
	char listPath[UPDT_VOLUME_PATH_SIZE], crc[32], size[32], fileCrc[32], fileSize[32];
	snprintf(listPath, sizeof(listPath), "%s/%s", gszUpdaterDir, ORVA_CKSUM_LIST);
	int listed = ListedCrcAndSize(listPath, kArchive, crc, size);
	if (listed <= 0)
		return listed < 0 ? UPDT_LIST_CANNOT_TELL : UPDT_LIST_SILENT;
	if (!ChecksumToolFieldsOfFd(fd, fileCrc, fileSize))
		return UPDT_LIST_CANNOT_TELL;
	if (strcmp(crc, fileCrc) != 0 || strcmp(size, fileSize) != 0)
		return UPDT_LIST_DENIES;
	snprintf(line, cbLine, "%s %s %s", fileCrc, fileSize, kTarGz);
	return UPDT_LIST_VOUCHES;
}

// Writes the volume's checksum line of the archive open as fd, sampled
// through the descriptor.
static int WriteVouchedLine(int fd, const char *toolLine)
{
	struct stat st;
	int32_t offset = -1, size = 0, sum = 0;
	if (fstat(fd, &st) != 0 || !FitsTheChecksumList(kTarGz, (long long)st.st_size)) {
		ULOG("Failed to write checksum of %s/%s", gszVolumePath, kTarGz);
		return -1;
	}
	if (ORVACksumSampleGetFd(fd, &offset, &sum, &size) != 0) {
		ULOG("Failed to calculate checksum of %s", kTarGz);
		return -1;
	}
	if (WriteListLine(gszVolumePath, toolLine, offset, size, sum) != 0) {
		ULOG("Failed to write checksum of %s/%s under %s", gszVolumePath, kTarGz, gszVolumePath);
		return -1;
	}
	ULOG("checksum of %s/%s is written", gszVolumePath, kTarGz);
	return 0;
}

// An update directory without its archive: an earlier run may have moved it
// onto the volume, whose root any user may write to. Only root's own file
// that nobody else may write counts as such an archive; anything else at
// the name is refused and left where it is. When the update's own list
// names its archive, the file must be that archive (its CRC and size), or
// it is an earlier update's, left there for a boot that has not come yet,
// and is refused. An archive whose line in the volume's checksum list
// verifies is a hand-over that was whole and stays as it is. One without
// such a line is an interrupted hand-over: when the update's own list
// vouches for what the descriptor reads, its line is written from that
// descriptor now; otherwise the hand-over is refused.
static int FinishMovedArchive(void)
{
	char target[UPDT_VOLUME_PATH_SIZE], listPath[UPDT_VOLUME_PATH_SIZE], crc[32], size[32], line[128];
	VolumePath(target, sizeof(target), kTarGz);
	int fd = OLIBCFileOpenTrusted(target, O_RDONLY);
	if (fd < 0) {
		if (errno == ENOENT)
			return 0;
		if (errno == EPERM)
			ULOG("%s is no file of root's that only root may write: not this update's archive", target);
		else
			ULOG("Failed to open %s [%m]", target);
		return -1;
	}
	int ret = -1;
	UPDT_LIST_WORD word = UpdateListWordOn(fd, line, sizeof(line));
	VolumePath(listPath, sizeof(listPath), ORVA_CKSUM_LIST);
	if (word == UPDT_LIST_CANNOT_TELL) {
		ULOG("cannot tell whether %s is this update's archive", target);
	} else if (word == UPDT_LIST_DENIES) {
		ULOG("%s is not the archive the update's checksum list names", target);
	} else if (ListedCrcAndSize(listPath, kTarGz, crc, size) == 1 && ORVACksumCheckDir(gszVolumePath) == 0) {
		ret = 0;
	} else if (word == UPDT_LIST_VOUCHES) {
		ULOG("%s of this update has no checksum line: writing it", target);
		ret = WriteVouchedLine(fd, line);
	} else {
		ULOG("%s has no checksum line and is not this update's archive", target);
	}
	close(fd);
	return ret;
}

int UPDTArchiveMissing(void)
{
	char path[UPDT_VOLUME_PATH_SIZE], crc[32], size[32], line[128];
	snprintf(path, sizeof(path), "%s/%s", gszUpdaterDir, kArchive);
	int there = UPDTLookUp(path);
	if (there != 0)
		return there > 0 ? 0 : -1;
	// What an earlier run of the update moved onto the volume is judged by
	// the hand-over. Only root's own file there can be that, and only the
	// archive the update's list names when it names one; the hand-over
	// refuses anything else at the name (the volume's root is writable by
	// every user, and an earlier update's archive may wait there for the
	// next boot), so the run is refused now, before the firmware is written
	// and rolled back for it.
	VolumePath(path, sizeof(path), kTarGz);
	int fd = OLIBCFileOpenTrusted(path, O_RDONLY);
	if (fd >= 0) {
		UPDT_LIST_WORD word = UpdateListWordOn(fd, line, sizeof(line));
		close(fd);
		if (word == UPDT_LIST_DENIES)
			ULOG("%s is not the archive the update's checksum list names", path);
		return word == UPDT_LIST_CANNOT_TELL ? -1 : word == UPDT_LIST_DENIES ? 1 : 0;
	}
	if (errno == EPERM) {
		ULOG("%s is not root's file that only root may write: not this update's archive", path);
		return 1;
	}
	if (errno != ENOENT) {
		ULOG("cannot tell whether %s is there [%m]", path);
		return -1;
	}
	snprintf(path, sizeof(path), "%s/%s", gszUpdaterDir, ORVA_CKSUM_LIST);
	int listed = ListedCrcAndSize(path, kArchive, crc, size);
	if (listed == 1)
		ULOG("%s is in the update's checksum list, but neither in %s nor on %s", kArchive, gszUpdaterDir,
		     gszVolumePath);
	return listed;
}

// Moves one name onto the volume in place of what that name held before:
// 0, also when the update does not carry it; -1 when a move the hand-over
// needs failed or what it needs cannot be made root's alone (one it can go
// without is only logged and stays in the update directory), when it cannot
// be told whether the update carries it, or when what was moved onto the
// volume cannot be made root's alone (left where others could change it, it
// would be installed as it then is).
static int MoveOnto(const VOLUME_MOVE *m)
{
	char src[UPDT_VOLUME_PATH_SIZE], dst[UPDT_VOLUME_PATH_SIZE];
	int fail = m->required ? -1 : 0;
	snprintf(src, sizeof(src), "%s/%s", gszUpdaterDir, m->src);
	int present = OLIBCFileLookup(src, 0, nullptr);
	if (present <= 0) {
		if (present == 0)
			return 0;
		// An error is no absence: whether the update carries it is unknown.
		ULOG("Failed to look up %s [%m]", src);
		return -1;
	}
	// One the hand-over goes without (the SAS tool) that cannot be made
	// root's alone, or whose name cannot be held, stays in the update
	// directory, only logged, as a failed move of it does.
	bool secured = false;
	if (SetAside(m->dst) != 0 || PrepareMove(src, m->dst, &secured) != 0 || HoldName(m->dst, m->dir) != 0)
		return fail;
	VolumePath(dst, sizeof(dst), m->dst);
	NoteWritten(m->dst);
	char text[2 * UPDT_VOLUME_PATH_SIZE];
	if (MoveTo(src, m->dst, m->dir, secured, text, sizeof(text)) == 0)
		return CheckMoved(dst, secured);
	ULOG("%s fail.", text);
	if (m->moveLine)
		ULOG("mv %s to %s/%s fail.", m->src, gszVolumePath, m->dst);
	// A move the hand-over goes without (the SAS tool's directory) leaves
	// no empty placeholder for the next boot to take for the tool.
	if (fail == 0 && m->dir && rmdir(dst) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
		ULOG("remove %s fail [%m]", dst);
	return fail;
}

int UPDTMoveUpgradeFiles(const PATCHVERINFO *patch, int decompress)
{
	if (patch == nullptr) {
		UPDTRemoveUpgradeFiles();
		return -1;
	}
	char archive[UPDT_VOLUME_PATH_SIZE];
	snprintf(archive, sizeof(archive), "%s/%s", gszUpdaterDir, kArchive);
	int ret = OLIBCFileLookup(archive, 0, nullptr);
	if (ret < 0)
		ULOG("Failed to look up %s [%m]", archive);
	else
		ret = ret == 1 ? HandOverArchive(patch, decompress, archive) : FinishMovedArchive();
	if (ret == 0) {
		// The archive's hand-over made the rest root's alone with it, when
		// it ran.
		if (!gPreparedAll)
			PrepareMoves(false);
		UPDTSetProgress('C', kArchiveProgress);
		for (size_t i = 0; ret == 0 && i < UPDT_MOVE_COUNT; i++)
			ret = MoveOnto(&kMoves[i]);
	}
	gPreparedAll = false;
	if (ret != 0) {
		UPDTRemoveUpgradeFiles();
		return -1;
	}
	// The private directory held only the placeholders.
	DropAsideDir();
	gHandedOver = true;
	return 0;
}

// Puts the private directory tmp in place of the volume's name: a name
// planted there meanwhile is removed (never followed) and the rename tried
// once more.
static int PlaceOnVolume(const char *tmp, const char *name)
{
	char dst[UPDT_VOLUME_PATH_SIZE];
	VolumePath(dst, sizeof(dst), name);
	for (int attempt = 0; attempt < 2; attempt++) {
		if (rename(tmp, dst) == 0)
			return 0;
		if (errno != ENOTDIR && errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR)
			break;
		RemoveVolumeEntry(name, true);
	}
	ULOG("rename %s to %s fail [%m]", tmp, dst);
	return -1;
}

// The update's SAS tool replaces the volume's by a copy. The copy is made in
// a private directory of the volume and renamed into place, so that the
// volume's name, which others may write to (the volume can be /tmp), is
// never followed.
int UPDTCopySasTool(void)
{
	char src[UPDT_VOLUME_PATH_SIZE], tmp[UPDT_VOLUME_PATH_SIZE], copy[UPDT_VOLUME_PATH_SIZE + 32];
	snprintf(src, sizeof(src), "%s/%s", gszUpdaterDir, kSasTool);
	int present = UPDTLookUp(src);
	if (present <= 0)
		return present < 0 ? UPDT_SAS_TOOL_UNKNOWN : 0;
	RemoveVolumeEntry(kSasTool, true);
	NoteWritten(kSasTool);
	snprintf(tmp, sizeof(tmp), "%s/.%s.XXXXXX", gszVolumePath, kSasTool);
	if (mkdtemp(tmp) == nullptr) {
		ULOG("mkdtemp %s fail [%m]", tmp);
		return -1;
	}
	snprintf(copy, sizeof(copy), "%s/%s", tmp, kSasTool);
	const char *argv[] = {kCp, "-rf", "--", src, copy, nullptr};
	int ret = UPDTExecute(argv);
	if (ret != 0) {
		char text[3 * UPDT_VOLUME_PATH_SIZE];
		UPDTCommandText(argv, text, sizeof(text));
		ULOG("%s fail.", text);
	} else {
		ret = PlaceOnVolume(copy, kSasTool);
	}
	if (OLIBCExec(kRm, "-rf", tmp, nullptr, nullptr) != 0)
		ULOG("remove %s fail [%m]", tmp);
	return ret;
}
