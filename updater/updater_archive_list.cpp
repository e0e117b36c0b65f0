// The checksum list of the volume: the archive's line written into it, the
// tool's line of a file, and what a list says of the archive it names.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "olibc_cksum.h"
#include "olibc_file.h"
#include "updater.h"
#include "updater_volume.h"

// The checksum list's offset and size are 32-bit on the target: it cannot
// describe a file of 2 GiB or more.
static const long long kChecksumLimit = 1LL << 31;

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
bool FitsTheChecksumList(const char *what, long long bytes)
{
	if (bytes < kChecksumLimit)
		return true;
	ULOG("%s is %lld bytes: the checksum list holds only files below %lld bytes", what, bytes, kChecksumLimit);
	return false;
}

// The same for the unpacked archive, whose size the update gives in KB: a
// size whose bytes do not even fit 64 bits is refused as well, never
// wrapped into a small one.
bool UnpackedFitsTheChecksumList(const PATCHVERINFO *patch)
{
	long long bytes = 0;
	if (__builtin_mul_overflow((long long)patch->extractsize, 1024LL, &bytes))
		bytes = LLONG_MAX;
	return FitsTheChecksumList(kTar, bytes);
}

// The line of the archive base in dir, the checksum tool run there so that
// the line names the file without a directory: 0, or -1 (logged).
static int ListLineIn(const char *dir, const char *base, LIST_LINE *l)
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
	if (!ChecksumToolLine(base, l->toolLine, sizeof(l->toolLine)))
		return -1;
	l->offset = -1;
	if (ORVACksumSampleGet(base, &l->offset, &l->sum, &l->size) != 0) {
		ULOG("Failed to calculate checksum of %s", base);
		return -1;
	}
	return 0;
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

int ArchiveListLine(const char *archive, LIST_LINE *l)
{
	char cwd[PATH_MAX], dir[256], base[256];
	snprintf(l->what, sizeof(l->what), "%s", archive);
	if (getcwd(cwd, sizeof(cwd)) == nullptr) {
		ULOG("Failed to getcwd [%m]");
	} else if (SplitPath(archive, dir, base, sizeof(dir)) != 0) {
		ULOG("Failed to strdup [%m]");
	} else {
		int ret = ListLineIn(dir, base, l);
		// Back to where the run was, also after a failure.
		if (chdir(cwd) != 0) {
			ULOG("Failed to chdir back to %s [%m]", cwd);
			ret = -1;
		}
		if (ret == 0)
			return 0;
	}
	ULOG("Failed to write checksum of %s under %s", archive, gszVolumePath);
	return -1;
}

int OpenArchiveListLine(int fd, const char *toolLine, LIST_LINE *l)
{
	struct stat st;
	snprintf(l->what, sizeof(l->what), "%s/%s", gszVolumePath, kTarGz);
	snprintf(l->toolLine, sizeof(l->toolLine), "%s", toolLine);
	l->offset = -1;
	if (fstat(fd, &st) != 0 || !FitsTheChecksumList(kTarGz, (long long)st.st_size)) {
		ULOG("Failed to write checksum of %s", l->what);
		return -1;
	}
	if (ORVACksumSampleGetFd(fd, &l->offset, &l->sum, &l->size) != 0) {
		ULOG("Failed to calculate checksum of %s", kTarGz);
		return -1;
	}
	return 0;
}

int HoldList(void)
{
	char listPath[UPDT_VOLUME_PATH_SIZE];
	VolumePath(listPath, sizeof(listPath), ORVA_CKSUM_LIST);
	struct stat lst;
	int present = OLIBCFileLookup(listPath, OLIBC_LOOKUP_NOFOLLOW, &lst);
	if (present < 0) {
		ULOG("Failed to look up %s [%m]", listPath);
		return -1;
	}
	if (present == 1 && S_ISDIR(lst.st_mode) && lst.st_uid == 0) {
		ULOG("Failed to open file %s: a directory of root's", listPath);
		return -1;
	}
	if (SetAside(ORVA_CKSUM_LIST) != 0 || HoldName(ORVA_CKSUM_LIST, false) != 0)
		return -1;
	// What stood there is aside on the disk before anything says that this
	// run vouches.
	if (UPDTSyncDir(gszVolumePath) != 0) {
		ULOG("Failed to sync %s [%m]", gszVolumePath);
		return -1;
	}
	return 0;
}

int WriteList(const LIST_LINE *l)
{
	char listPath[UPDT_VOLUME_PATH_SIZE];
	VolumePath(listPath, sizeof(listPath), ORVA_CKSUM_LIST);
	if (WriteChecksumFile(listPath, l->toolLine, l->offset, l->size, l->sum) != 0) {
		ULOG("Failed to write checksum of %s under %s", l->what, gszVolumePath);
		return -1;
	}
	ULOG("checksum of %s is written", l->what);
	return 0;
}

// The first line of the checksum list read from fp (named listPath) that
// names the file name: its CRC and size fields. 1; 0 when there is no such
// line; -1 (logged) when the list cannot be read. fp is closed.
static int ListedIn(FILE *fp, const char *listPath, const char *name, char *crc, char *size)
{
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

// The same of the list at listPath: 0 as well when there is no list, -1
// (logged) when it cannot be read, which says nothing about its lines.
int ListedCrcAndSize(const char *listPath, const char *name, char *crc, char *size)
{
	FILE *fp = fopen(listPath, "re");
	if (fp == nullptr) {
		if (errno == ENOENT)
			return 0;
		ULOG("Failed to open %s [%m]", listPath);
		return -1;
	}
	return ListedIn(fp, listPath, name, crc, size);
}

bool VolumeListVerifies(void)
{
	char listPath[UPDT_VOLUME_PATH_SIZE], crc[32], size[32];
	VolumePath(listPath, sizeof(listPath), ORVA_CKSUM_LIST);
	int fd = OLIBCFileOpenTrusted(listPath, O_RDONLY);
	if (fd < 0) {
		if (errno != ENOENT)
			ULOG("%s is no list of root's that only root may write [%m]: it vouches for nothing", listPath);
		return false;
	}
	int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	FILE *fp = own >= 0 ? fdopen(own, "r") : nullptr;
	if (fp == nullptr && own >= 0)
		close(own);
	bool verifies = fp != nullptr && ListedIn(fp, listPath, kTarGz, crc, size) == 1 &&
	                ORVACksumCheckDirListFd(gszVolumePath, fd) == 0;
	close(fd);
	return verifies;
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

// Compares the update's "hda1.tgz" line with what the checksum tool reads
// from the descriptor. When the list vouches for it, the line the archive
// gets on the volume is put into line.
UPDT_LIST_WORD UpdateListWordOn(int fd, char *line, size_t cbLine)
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
