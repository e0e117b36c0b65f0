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
// it beside what this run moves. 0, or -1 (logged).
static int StartArchive(const PATCHVERINFO *patch, int decompress, const char *archive, bool *pUnpack)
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
	if (SetAside(kTar) != 0 || SetAside(kTarGz) != 0)
		return -1;
	return 0;
}

// The archive's own hand-over, the last before the vouch: a run cut
// before it leaves the archive in the update directory, and the next run
// hands it over (what this one moved already is on the volume).
static int HandOverArchive(const PATCHVERINFO *patch, bool unpack, const char *archive, VOUCH *v)
{
	char *target = v->target;
	const size_t cbTarget = sizeof(v->target);
	if (unpack) {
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
// descriptor once the rest is handed over (kept open in v); otherwise the
// hand-over is refused.
static int FinishMovedArchive(VOUCH *v)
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
		v->fd = fd;
		snprintf(v->line, sizeof(v->line), "%s", line);
		return 0;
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

// Sync before the vouch, the vouch last: everything the hand-over wrote or
// moved onto the volume is on the disk, and a marked backup of the old
// firmware notes that this run vouched, before the volume's checksum list
// vouches for the archive; the list's own name is synced after it. A cut
// anywhere leaves either no vouch, or a vouch with everything behind it.
static int Vouch(VOUCH *v)
{
	if (UPDTSyncFs(gszVolumePath) != 0) {
		ULOG("Failed to sync %s [%m]", gszVolumePath);
		return -1;
	}
	// Only a vouch this run writes is noted: a list that already verifies
	// (a run that completed) stays as it is, and stays after a restore.
	const bool writes = v->target[0] != '\0' || v->fd >= 0;
	gVouchNoted = writes;
	if (writes && UPDTKeptBackupsNoteVouch() != 0)
		return -1;
	int ret = 0;
	if (v->target[0] != '\0')
		ret = WriteArchiveChecksum(v->target);
	else if (v->fd >= 0)
		ret = WriteVouchedLine(v->fd, v->line);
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
	int present = OLIBCFileLookup(archive, 0, nullptr);
	bool unpack = false;
	int ret = -1;
	if (present < 0)
		ULOG("Failed to look up %s [%m]", archive);
	else
		ret = present == 1 ? StartArchive(patch, decompress, archive, &unpack) : FinishMovedArchive(&vouch);
	if (ret == 0) {
		// The archive's start made the rest root's alone with it, when it
		// ran.
		if (!gPreparedAll)
			PrepareMoves(false);
		for (size_t i = 0; ret == 0 && i < UPDT_MOVE_COUNT; i++)
			ret = MoveOnto(&kMoves[i]);
	}
	if (ret == 0 && present == 1)
		ret = HandOverArchive(patch, unpack, archive, &vouch);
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
