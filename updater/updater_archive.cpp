// The hand-over of the system archive, the packages and the tools to the
// data volume, where the next boot's configupdate finishes the installation:
// the archive decompressed or moved onto the volume, and an archive an
// earlier run moved there judged.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "olibc_cksum.h"
#include "olibc_file.h"
#include "updater.h"
#include "updater_volume.h"

static const char kXz[] = "/usr/bin/xz";
// Space kept free beside the decompressed archive, in KB.
static const long long kSpareKB = UPDT_SIZE_RESERVE_KB;
// The decompression fills the progress of stage C up to this value.
static const int kArchiveProgress = 70;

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

// What the volume's checksum list is to vouch for once everything else of
// the hand-over is on the volume: the archive this run put there, or the
// archive an earlier run moved there, open, with the line the update's own
// list gives it; neither when the list stays as it is.
typedef struct {
	char target[UPDT_VOLUME_PATH_SIZE];
	int fd;
	char line[128];
} VOUCH;

// Before anything moves: an archive too large for the checksum list is
// refused before anything on the volume changes; so is its content, before
// it is unpacked, when the update gives its size beyond the list's limit.
// Then the choice of unpacking it, the one walk that makes all that moves
// root's alone, and an archive of either form an earlier run left, set
// aside (for the undo to put back) so that no list of that run vouches for
// it beside what this run moves; but for the archive itself that an
// earlier run of this update moved there and that did not complete, which
// is kept as it stands (*pKept). 0, or -1 (logged).
static int StartArchive(const PATCHVERINFO *patch, int decompress, const char *archive, bool *pUnpack,
                        bool *pKept)
{
	struct stat st;
	if (stat(archive, &st) != 0) {
		ULOG("Failed to stat %s [%m]", archive);
		return -1;
	}
	if (!FitsTheChecksumList(kArchive, (long long)st.st_size))
		return -1;
	*pUnpack = decompress == 1 || EnoughSpace(patch);
	if (*pUnpack && !UnpackedFitsTheChecksumList(patch))
		return -1;
	PrepareMoves(!*pUnpack);
	*pKept = !*pUnpack && KeepHandedOverArchive(archive) == 1;
	if (SetAside(kTar) != 0 || (!*pKept && SetAside(kTarGz) != 0))
		return -1;
	return 0;
}

// The archive's own hand-over, the last before the vouch (what this run
// moved already is on the volume), unless the volume holds it already.
static int HandOverArchive(const PATCHVERINFO *patch, bool unpack, bool kept, const char *archive, VOUCH *v)
{
	char *target = v->target;
	const size_t cbTarget = sizeof(v->target);
	if (kept) {
		VolumePath(target, cbTarget, kTarGz);
	} else if (unpack) {
		// The archive is written into root's placeholder at its name, never
		// into a file another user made there.
		VolumePath(target, cbTarget, kTar);
		if (HoldName(kTar, false) != 0 || Decompress(archive, target, patch->extractsize) != 0)
			return -1;
	} else {
		VolumePath(target, cbTarget, kTarGz);
		if (Move(archive, target) != 0)
			return -1;
	}
	return 0;
}

// What the volume holds in place of the archive the update directory
// lacks: an earlier run may have moved it there.
typedef enum {
	MOVED_NONE,     // nothing, and the update's own list names no archive
	MOVED_WHOLE,    // an archive whose line in the volume's list verifies
	MOVED_TO_VOUCH, // this update's archive (its list vouches) without such a line
	MOVED_REFUSED,  // anything else (logged)
	MOVED_UNKNOWN,  // it cannot be told (logged)
} MOVED_ARCHIVE;

// Nothing at the volume's name: an update whose own list names its archive
// is cut short of it.
static MOVED_ARCHIVE NothingMoved(void)
{
	char path[UPDT_VOLUME_PATH_SIZE], crc[32], size[32];
	snprintf(path, sizeof(path), "%s/%s", gszUpdaterDir, ORVA_CKSUM_LIST);
	int listed = ListedCrcAndSize(path, kArchive, crc, size);
	if (listed == 1) {
		ULOG("%s is in the update's checksum list, but neither in %s nor on %s", kArchive, gszUpdaterDir,
		     gszVolumePath);
		return MOVED_REFUSED;
	}
	return listed < 0 ? MOVED_UNKNOWN : MOVED_NONE;
}

// The one rule for an archive on the volume while the update directory
// lacks its own, by which the run is refused before the firmware is written
// and the hand-over goes on. The volume's root is writable by every user:
// only root's own file that nobody else may write counts as an archive;
// anything else at the name is refused and left where it is. When the
// update's own list names its archive, the file must be that archive (its
// CRC and size), or it is an earlier update's, left there for a boot that
// has not come yet. An archive whose line in the volume's checksum list
// (root's own) verifies is a hand-over that was whole and stays as it is. One without
// such a line is an interrupted hand-over (of an earlier version, which
// took the archive out of the update directory before it vouched): its
// line is written when the update's own list vouches for what the
// descriptor reads (the descriptor and the line are then kept in v, when
// given), and it is refused otherwise.
static MOVED_ARCHIVE JudgeMovedArchive(VOUCH *v)
{
	char target[UPDT_VOLUME_PATH_SIZE], line[128];
	VolumePath(target, sizeof(target), kTarGz);
	int fd = OLIBCFileOpenTrusted(target, O_RDONLY);
	if (fd < 0) {
		if (errno == ENOENT)
			return NothingMoved();
		if (errno == EPERM) {
			ULOG("%s is not root's file that only root may write: not this update's archive", target);
			return MOVED_REFUSED;
		}
		ULOG("cannot tell whether %s is there [%m]", target);
		return MOVED_UNKNOWN;
	}
	MOVED_ARCHIVE m = MOVED_REFUSED;
	UPDT_LIST_WORD word = UpdateListWordOn(fd, line, sizeof(line));
	if (word == UPDT_LIST_CANNOT_TELL) {
		ULOG("cannot tell whether %s is this update's archive", target);
		m = MOVED_UNKNOWN;
	} else if (word == UPDT_LIST_DENIES) {
		ULOG("%s is not the archive the update's checksum list names", target);
	} else if (VolumeListVerifies()) {
		m = MOVED_WHOLE;
	} else if (word == UPDT_LIST_VOUCHES) {
		ULOG("%s of this update has no checksum line", target);
		m = MOVED_TO_VOUCH;
	} else {
		ULOG("%s has no checksum line and is not this update's archive", target);
	}
	if (m == MOVED_TO_VOUCH && v != nullptr) {
		v->fd = fd;
		snprintf(v->line, sizeof(v->line), "%s", line);
	} else {
		close(fd);
	}
	return m;
}

// The hand-over of an update directory without its archive: what the volume
// holds in its place is judged as before the firmware was written.
static int FinishMovedArchive(VOUCH *v)
{
	MOVED_ARCHIVE m = JudgeMovedArchive(v);
	return m == MOVED_NONE || m == MOVED_WHOLE || m == MOVED_TO_VOUCH ? 0 : -1;
}

int UPDTArchiveMissing(void)
{
	char path[UPDT_VOLUME_PATH_SIZE];
	snprintf(path, sizeof(path), "%s/%s", gszUpdaterDir, kArchive);
	int there = UPDTLookUp(path);
	if (there != 0)
		return there > 0 ? 0 : -1;
	// What the hand-over would refuse is refused now, before the firmware
	// is written and rolled back for it.
	MOVED_ARCHIVE m = JudgeMovedArchive(nullptr);
	return m == MOVED_REFUSED ? 1 : m == MOVED_UNKNOWN ? -1 : 0;
}

// Sync before the vouch, the vouch last: everything the hand-over wrote or
// moved onto the volume is on the disk, the list's name is held (an
// earlier list set aside) and a marked backup of the old firmware notes
// that this run vouches, before the volume's checksum list vouches for the
// archive; the list's own name is synced after it. A cut anywhere leaves
// either no vouch, or a vouch with everything behind it, and a restore that
// finds the note withdraws only what this run put at the list's name, never
// a list of a run that completed.
static int Vouch(VOUCH *v)
{
	if (UPDTSyncFs(gszVolumePath) != 0) {
		ULOG("Failed to sync %s [%m]", gszVolumePath);
		return -1;
	}
	// Only a vouch this run writes is noted: a list that already verifies
	// (a run that completed) stays as it is, and stays after a restore.
	if (v->target[0] == '\0' && v->fd < 0)
		return 0;
	LIST_LINE line;
	int ret = v->target[0] != '\0' ? ArchiveListLine(v->target, &line) : OpenArchiveListLine(v->fd, v->line, &line);
	if (ret == 0)
		ret = HoldList();
	if (ret == 0) {
		gVouchNoted = true;
		ret = UPDTKeptBackupsNoteVouch();
	}
	if (ret == 0)
		ret = WriteList(&line);
	if (ret == 0 && UPDTSyncDir(gszVolumePath) != 0) {
		ULOG("Failed to sync %s [%m]", gszVolumePath);
		ret = -1;
	}
	return ret;
}

int UPDTMoveUpgradeFiles(const PATCHVERINFO *patch, int decompress)
{
	if (patch == nullptr) {
		UPDTRemoveUpgradeFiles();
		return -1;
	}
	char archive[UPDT_VOLUME_PATH_SIZE];
	VOUCH vouch = {};
	vouch.fd = -1;
	snprintf(archive, sizeof(archive), "%s/%s", gszUpdaterDir, kArchive);
	ClearLeftCopies();
	int present = OLIBCFileLookup(archive, 0, nullptr);
	bool unpack = false, kept = false;
	int ret = -1;
	if (present < 0)
		ULOG("Failed to look up %s [%m]", archive);
	else
		ret = present == 1 ? StartArchive(patch, decompress, archive, &unpack, &kept) : FinishMovedArchive(&vouch);
	if (ret == 0) {
		// The archive's start made the rest root's alone with it, when it
		// ran.
		if (!gPreparedAll)
			PrepareMoves(false);
		for (size_t i = 0; ret == 0 && i < UPDT_MOVE_COUNT; i++)
			ret = MoveOnto(&kMoves[i]);
	}
	if (ret == 0 && present == 1)
		ret = HandOverArchive(patch, unpack, kept, archive, &vouch);
	if (ret == 0)
		UPDTSetProgress('C', kArchiveProgress);
	gPreparedAll = false;
	if (ret == 0)
		ret = Vouch(&vouch);
	if (vouch.fd >= 0)
		close(vouch.fd);
	if (ret != 0) {
		UPDTRemoveUpgradeFiles();
		return -1;
	}
	// The private directory held only the placeholders.
	DropAsideDir();
	gHandedOver = true;
	return 0;
}
