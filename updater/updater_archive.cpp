// The hand-over of the system archive, the packages and the tools to the
// data volume, where the next boot's configupdate finishes the installation,
// and its undo.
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
static const char kMv[] = "/bin/mv";
static const char kRm[] = "/bin/rm";
static const char kCp[] = "/bin/cp";
static const char kSasTool[] = "sas_fw_upgrade_tool";
// Space kept free beside the decompressed archive, in KB.
static const long long kSpareKB = UPDT_SIZE_RESERVE_KB;
// The decompression fills the progress of stage C up to this value.
static const int kArchiveProgress = 70;
// The checksum list's offset and size are 32-bit on the target: it cannot
// describe a file of 2 GiB or more.
static const long long kChecksumLimit = 1LL << 31;

// What the hand-over leaves on the volume, in the order of removal.
typedef struct {
	const char *name;
	bool dir;
} VOLUME_ENTRY;

static const VOLUME_ENTRY kVolumeEntries[] = {
    {kTar, false},
    {kTarGz, false},
    {"OrvaUpgradePackages", true},
    {"OrvaUpgradeIndexdb.txz", false},
    {"OrvaUpgradeOrvahdpackImg.txz", false},
    {kSasTool, true},
};

// What is moved from the update directory onto the volume after the archive.
typedef struct {
	const char *src;
	const char *dst;
	bool dir;
	bool logCommand; // the failure names the command instead of the move
} VOLUME_MOVE;

static const VOLUME_MOVE kMoves[] = {
    {"packages", "OrvaUpgradePackages", true, false},
    {"indexdb.txz", "OrvaUpgradeIndexdb.txz", false, false},
    {"orvahdpack_img.txz", "OrvaUpgradeOrvahdpackImg.txz", false, false},
    {"sas_fw_upgrade_tool", "sas_fw_upgrade_tool", true, true},
};

static void VolumePath(char *path, size_t size, const char *name)
{
	snprintf(path, size, "%s/%s", gszVolumePath, name);
}

static void RemoveVolumeEntry(const char *name, bool dir)
{
	char path[UPDT_VOLUME_PATH_SIZE];
	struct stat st;
	VolumePath(path, sizeof(path), name);
	if (lstat(path, &st) != 0)
		return;
	if (dir) {
		if (OLIBCExec(kRm, "-rf", path, nullptr, nullptr) != 0)
			ULOG("remove %s fail [%m]", path);
	} else if (unlink(path) != 0) {
		ULOG("unlink %s fail [%m]", path);
	}
}

// What the hand-over moved off the update directory: the undo gives these
// back when the update directory no longer has them, so that a failed run
// does not destroy the only copy of the update (the run can be repeated).
// Only what this process moved is given back: entries left on the volume by
// an earlier run stay foreign to this update and are removed as before.
typedef struct {
	const char *volumeName;
	const char *updaterName;
} MOVED_ENTRY;

static const MOVED_ENTRY kMovedEntries[] = {
    {kTarGz, kArchive},
    {"OrvaUpgradePackages", "packages"},
    {"OrvaUpgradeIndexdb.txz", "indexdb.txz"},
    {"OrvaUpgradeOrvahdpackImg.txz", "orvahdpack_img.txz"},
    {"sas_fw_upgrade_tool", "sas_fw_upgrade_tool"},
};
static bool gMovedByThisRun[sizeof(kMovedEntries) / sizeof(kMovedEntries[0])];

// Notes that this run moved the update's name onto the volume.
static void NoteMoved(const char *volumeName)
{
	for (size_t i = 0; i < sizeof(kMovedEntries) / sizeof(kMovedEntries[0]); i++)
		if (strcmp(kMovedEntries[i].volumeName, volumeName) == 0)
			gMovedByThisRun[i] = true;
}

// Gives entry i back to the update directory: true when it had to stay on
// the volume (the move back failed, or there is no update directory), where
// it is then the only copy and must not be removed.
static bool GiveBack(size_t i)
{
	const MOVED_ENTRY *m = &kMovedEntries[i];
	char from[UPDT_VOLUME_PATH_SIZE], to[UPDT_VOLUME_PATH_SIZE];
	struct stat st;
	if (!gMovedByThisRun[i])
		return false;
	gMovedByThisRun[i] = false;
	VolumePath(from, sizeof(from), m->volumeName);
	if (lstat(from, &st) != 0)
		return false;
	if (gszUpdaterDir[0] == '\0' || stat(gszUpdaterDir, &st) != 0 || !S_ISDIR(st.st_mode)) {
		ULOG("%s kept: no update directory to move it back to", from);
		return true;
	}
	snprintf(to, sizeof(to), "%s/%s", gszUpdaterDir, m->updaterName);
	if (lstat(to, &st) == 0)
		return false;
	const char *argv[] = {kMv, "-f", "--", from, to, nullptr};
	if (UPDTExecute(argv) == 0) {
		ULOG("%s moved back to %s", from, to);
		return false;
	}
	ULOG("mv %s back to %s fail.", from, to);
	// A move that failed part way may have put it back after all.
	return lstat(from, &st) == 0 && lstat(to, &st) != 0;
}

void UPDTRemoveUpgradeFiles(void)
{
	bool kept[sizeof(kMovedEntries) / sizeof(kMovedEntries[0])];
	for (size_t i = 0; i < sizeof(kMovedEntries) / sizeof(kMovedEntries[0]); i++)
		kept[i] = GiveBack(i);
	for (const auto &e : kVolumeEntries) {
		bool keep = false;
		for (size_t i = 0; i < sizeof(kMovedEntries) / sizeof(kMovedEntries[0]); i++)
			keep = keep || (kept[i] && strcmp(kMovedEntries[i].volumeName, e.name) == 0);
		if (!keep)
			RemoveVolumeEntry(e.name, e.dir);
	}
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
// target, which is created afresh.
[[noreturn]] static void DecompressChild(const char *archive, const char *target, const sigset_t *mask)
{
	sigprocmask(SIG_SETMASK, mask, nullptr);
	const char *argv[] = {kXz, "-cd", archive, nullptr};
	char text[3 * UPDT_VOLUME_PATH_SIZE];
	snprintf(text, sizeof(text), "%s -cd %s > %s", kXz, archive, target);
	int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd < 0 || UPDTExecuteToFd(argv, fd) != 0) {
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

static int Move(const char *archive, const char *target)
{
	const char *argv[] = {kMv, "-f", archive, target, nullptr};
	ULOG("Move hda1.tgz to %s", kTarGz);
	// Noted before the command runs: whatever its reported status, what
	// reached the volume is the update's own and must come back.
	NoteMoved(kTarGz);
	if (UPDTExecute(argv) != 0) {
		char text[2 * PATH_MAX];
		UPDTCommandText(argv, text, sizeof(text));
		ULOG("UPDTExecute(%s) fail.", text);
		return -1;
	}
	return 0;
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
	FILE *fp = fd < 0 ? nullptr : fdopen(fd, "w");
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
	char listPath[UPDT_VOLUME_PATH_SIZE];
	snprintf(listPath, sizeof(listPath), "%s/%s", dir, ORVA_CKSUM_LIST);
	return WriteChecksumFile(listPath, toolLine, offset, size, sum);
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
	// An archive of either form from an earlier run must not stay beside
	// the new one, nor count against the free space.
	RemoveVolumeEntry(kTar, false);
	RemoveVolumeEntry(kTarGz, false);
	if (decompress == 1 || EnoughSpace(patch)) {
		if (!UnpackedFitsTheChecksumList(patch))
			return -1;
		VolumePath(target, sizeof(target), kTar);
		if (Decompress(archive, target, patch->extractsize) != 0)
			return -1;
	} else {
		VolumePath(target, sizeof(target), kTarGz);
		if (Move(archive, target) != 0)
			return -1;
	}
	return WriteArchiveChecksum(target);
}

// Moves one name onto the volume in place of what that name held before:
// 0, or -1 when it cannot be told whether the update carries it.
static int MoveOnto(const VOLUME_MOVE *m)
{
	char src[UPDT_VOLUME_PATH_SIZE], dst[UPDT_VOLUME_PATH_SIZE];
	snprintf(src, sizeof(src), "%s/%s", gszUpdaterDir, m->src);
	int present = UPDTLookUp(src);
	if (present <= 0)
		return present;
	RemoveVolumeEntry(m->dst, m->dir);
	VolumePath(dst, sizeof(dst), m->dst);
	const char *argv[] = {kMv, "-f", src, dst, nullptr};
	NoteMoved(m->dst);
	if (UPDTExecute(argv) == 0)
		return 0;
	if (m->logCommand) {
		char text[2 * UPDT_VOLUME_PATH_SIZE];
		UPDTCommandText(argv, text, sizeof(text));
		ULOG("%s fail.", text);
	} else {
		ULOG("mv %s to %s/%s fail.", m->src, gszVolumePath, m->dst);
	}
	return 0;
}

int UPDTMoveUpgradeFiles(const PATCHVERINFO *patch, int decompress)
{
	if (patch == nullptr) {
		UPDTRemoveUpgradeFiles();
		return -1;
	}
	char archive[UPDT_VOLUME_PATH_SIZE];
	snprintf(archive, sizeof(archive), "%s/%s", gszUpdaterDir, kArchive);
	// Only an archive that is not there is left out; one whose look-up
	// fails fails the hand-over, as every item the update may carry.
	int present = UPDTLookUp(archive);
	if (present < 0 || (present > 0 && HandOverArchive(patch, decompress, archive) != 0)) {
		UPDTRemoveUpgradeFiles();
		return -1;
	}
	UPDTSetProgress('C', kArchiveProgress);
	for (const auto &m : kMoves) {
		if (MoveOnto(&m) != 0) {
			UPDTRemoveUpgradeFiles();
			return -1;
		}
	}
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
