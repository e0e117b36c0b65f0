// The check of a directory against its checksum list (or a list that a
// caller holds open for it): every listed file must lie inside the
// directory and match its CRC and size (from the checksum tool) and its
// four-byte sample; an optional trailer carries the totals.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "cksum_internal.h"
#include "olibc_cksum.h"
#include "olibc_error.h"

#define CKSUM_LOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, __FILE_NAME__, __LINE__, ##__VA_ARGS__)

// Lines are read in pieces of at most this size.
#define CKSUM_LINE_SIZE 512
// Paths built from the directory are at most 255 bytes.
#define CKSUM_PATH_SIZE 256

static const char kTrailerWord[] = "Orvacksum";
static const char kTmpTemplate[] = "/tmp/orvacksum.XXXXXX";
static_assert(sizeof(kTmpTemplate) <= CKSUM_TMP_PATH_SIZE, "the fresh output's path must fit");

typedef struct {
	char crc[CKSUM_NUMBER_WIDTH + 1];
	char size[CKSUM_NUMBER_WIDTH + 1];
	char path[CKSUM_PATH_WIDTH + 1];
	char offset[CKSUM_NUMBER_WIDTH + 1];
	char sum[CKSUM_NUMBER_WIDTH + 1];
} CKSUM_ENTRY;

// Running totals of the entries checked; the trailer's sums wrap at 32 bits.
typedef struct {
	uint32_t sizes;
	uint32_t offsets;
	uint32_t sums;
	int entries;
} CKSUM_TOTALS;

static int ParseEntry(const char *line, CKSUM_ENTRY *e)
{
	const char *p = CksumNextField(line, e->crc, CKSUM_NUMBER_WIDTH);
	if (p != nullptr)
		p = CksumNextField(p, e->size, CKSUM_NUMBER_WIDTH);
	if (p != nullptr)
		p = CksumNextField(p, e->path, CKSUM_PATH_WIDTH);
	if (p != nullptr)
		p = CksumNextField(p, e->offset, CKSUM_NUMBER_WIDTH);
	if (p != nullptr)
		p = CksumNextField(p, e->sum, CKSUM_NUMBER_WIDTH);
	return p != nullptr ? 0 : ORVAERR_CKSUM_MISMATCH;
}

static bool BuildPath(char *out, const char *dir, const char *name)
{
	int n = snprintf(out, CKSUM_PATH_SIZE, "%s/%s", dir, name);
	return n >= 0 && n < CKSUM_PATH_SIZE;
}

// A listed path counts only when it resolves to the directory itself or to
// something below it.
static int CheckInside(const char *szDir, const char *path)
{
	char realDir[PATH_MAX], realFile[PATH_MAX];
	if (realpath(szDir, realDir) == nullptr) {
		CKSUM_LOG("Failed to resolve %s [%m]", szDir);
		return ORVAERR_CKSUM_MISMATCH;
	}
	if (realpath(path, realFile) == nullptr) {
		CKSUM_LOG("Failed to resolve %s [%m]", path);
		return ORVAERR_CKSUM_MISMATCH;
	}
	size_t len = strlen(realDir);
	bool root = strcmp(realDir, "/") == 0;
	if (strncmp(realFile, realDir, len) != 0 ||
	    (!root && realFile[len] != '\0' && realFile[len] != '/')) {
		CKSUM_LOG("Realpath is not compatible with input path");
		return ORVAERR_CKSUM_MISMATCH;
	}
	return 0;
}

// Compares the sample and the fresh checksum line (this thread's, see
// CheckFile) with the entry.
static int MatchEntry(const char *path, const CKSUM_ENTRY *e, CKSUM_TOTALS *t)
{
	long long stored = 0, listedSum = 0, listedSize = 0;
	if (!CksumParseNumber(e->offset, &stored) || !CksumParseNumber(e->sum, &listedSum) ||
	    !CksumParseNumber(e->size, &listedSize))
		return ORVAERR_CKSUM_MISMATCH;
	t->offsets += (uint32_t)stored;
	off_t offset = (off_t)stored, size = 0;
	int32_t sum = 0;
	int ret = CksumSampleGet(path, &offset, &sum, &size);
	if (ret != 0)
		return ret;
	if (listedSum != sum || listedSize != size)
		return ORVAERR_CKSUM_MISMATCH;
	t->sums += (uint32_t)sum;
	t->sizes += (uint32_t)size;
	return ORVACksumTmpMatch(e->crc, e->size);
}

// The fresh checksum line goes into a new file of its own in /tmp (never an
// existing one), named to this thread's compare while the entry is matched
// and removed again after it.
static int CheckFile(const char *path, const CKSUM_ENTRY *e, CKSUM_TOTALS *t)
{
	struct stat st;
	if (lstat(path, &st) != 0)
		return ORVAERR_STAT;
	char tmpPath[sizeof(kTmpTemplate)];
	memcpy(tmpPath, kTmpTemplate, sizeof(kTmpTemplate));
	int fd = mkostemp(tmpPath, O_CLOEXEC);
	if (fd < 0)
		return ORVAERR_SYSCALL;
	int ret = CksumWriteFresh(fd, path, &st);
	if (close(fd) != 0 && ret == 0)
		ret = ORVAERR_WRITE;
	if (ret == 0) {
		CksumSetFreshPath(tmpPath);
		ret = MatchEntry(path, e, t);
		CksumSetFreshPath(nullptr);
	}
	unlink(tmpPath);
	return ret;
}

static int CheckEntry(const char *szDir, const char *line, CKSUM_TOTALS *t)
{
	CKSUM_ENTRY e = {};
	char path[CKSUM_PATH_SIZE];
	int ret = ParseEntry(line, &e);
	if (ret != 0)
		return ret;
	if (!BuildPath(path, szDir, e.path))
		return ORVAERR_CKSUM_MISMATCH;
	ret = CheckInside(szDir, path);
	if (ret != 0)
		return ret;
	ret = CheckFile(path, &e, t);
	if (ret == 0)
		t->entries++;
	return ret;
}

// "#", optional blanks, "Orvacksum", then the totals of sizes, stored
// offsets and sums. It ends the list: 0 when it matches the entries checked.
static int CheckTrailer(const char *line, const CKSUM_TOTALS *t)
{
	const char *p = line + 1;
	while (*p == ' ' || *p == '\t')
		p++;
	if (strncmp(p, kTrailerWord, sizeof(kTrailerWord) - 1) != 0)
		return ORVAERR_CKSUM_MISMATCH;
	p += sizeof(kTrailerWord) - 1;
	uint32_t want[3] = {t->sizes, t->offsets, t->sums};
	for (uint32_t expected : want) {
		char field[CKSUM_NUMBER_WIDTH + 1];
		long long value = 0;
		p = p != nullptr ? CksumNextField(p, field, CKSUM_NUMBER_WIDTH) : nullptr;
		if (p == nullptr || !CksumParseNumber(field, &value) || (uint32_t)value != expected)
			return ORVAERR_CKSUM_MISMATCH;
	}
	return t->entries > 0 ? 0 : ORVAERR_CKSUM_MISMATCH;
}

static int CheckList(FILE *fp, const char *szDir, int strict)
{
	CKSUM_TOTALS t = {};
	char line[CKSUM_LINE_SIZE];
	while (fgets(line, sizeof(line), fp) != nullptr) {
		if (line[0] == '\0' || line[0] == '\n')
			return ORVAERR_CKSUM_MISMATCH;
		if (line[0] == '#')
			return CheckTrailer(line, &t);
		int ret = CheckEntry(szDir, line, &t);
		if (ret != 0)
			return ret;
	}
	if (ferror(fp))
		return ORVAERR_READ;
	if (t.entries == 0 || strict)
		return ORVAERR_CKSUM_MISMATCH;
	return 0;
}

extern "C" int ORVACksumCheckDirEx(const char *szDir, int strict)
{
	if (szDir == nullptr || szDir[0] == '\0')
		return ORVAERR_CKSUM_ARG;
	char listPath[CKSUM_PATH_SIZE];
	if (!BuildPath(listPath, szDir, ORVA_CKSUM_LIST))
		return ORVAERR_OPEN;
	FILE *fp = fopen(listPath, "re");
	if (fp == nullptr)
		return ORVAERR_OPEN;
	int ret = CheckList(fp, szDir, strict);
	fclose(fp);
	return ret;
}

extern "C" int ORVACksumCheckDirListFd(const char *szDir, int fd)
{
	if (szDir == nullptr || szDir[0] == '\0' || fd < 0)
		return ORVAERR_CKSUM_ARG;
	// A descriptor of its own for the stream, read from the list's start.
	int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
	if (own < 0)
		return ORVAERR_OPEN;
	FILE *fp = lseek(own, 0, SEEK_SET) == 0 ? fdopen(own, "r") : nullptr;
	if (fp == nullptr) {
		close(own);
		return ORVAERR_OPEN;
	}
	int ret = CheckList(fp, szDir, 0);
	fclose(fp);
	return ret;
}

extern "C" int ORVACksumCheckDir(const char *szDir)
{
	return ORVACksumCheckDirEx(szDir, 0);
}
