// The fresh checksum line of a listed file, written into a temporary file of
// its own, and its comparison with the list's CRC and size.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cksum_internal.h"
#include "olibc_cksum.h"
#include "olibc_error.h"
#include "olibc_proc.h"

static int WriteAll(int fd, const char *text, size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, text, len);
		if (n <= 0)
			return ORVAERR_WRITE;
		text += n;
		len -= (size_t)n;
	}
	return 0;
}

// Copies every output line of the checksum tool run on szPath into fd.
static int WriteToolOutput(int fd, const char *szPath)
{
	FILE *fp = OLIBCPopen(ORVA_CKSUM_TOOL, "r", "-o", "3", szPath, (const char *)nullptr);
	if (fp == nullptr)
		return ORVAERR_SYSCALL;
	int ret = 0;
	char line[512];
	while (OLIBCProcFgets(line, sizeof(line), fp) != nullptr) {
		if (ret == 0)
			ret = WriteAll(fd, line, strlen(line));
	}
	int status = OLIBCPclose(fp);
	if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return ORVAERR_SYSCALL;
	return ret;
}

// Devices and FIFOs have no content to sum and a link is not followed: their
// lines are fixed; every other file gets the tool's output.
CKSUM_HIDDEN int CksumWriteFresh(int fd, const char *szPath, const struct stat *st)
{
	char line[64];
	if (S_ISFIFO(st->st_mode) || S_ISCHR(st->st_mode) || S_ISBLK(st->st_mode))
		return WriteAll(fd, "0 0\n", 4);
	if (S_ISLNK(st->st_mode)) {
		snprintf(line, sizeof(line), "0 %lld\n", (long long)st->st_size);
		return WriteAll(fd, line, strlen(line));
	}
	return WriteToolOutput(fd, szPath);
}

// The path of this thread's fresh checksum output; empty when the thread
// has none.
static thread_local char tFreshPath[CKSUM_TMP_PATH_SIZE];

CKSUM_HIDDEN void CksumSetFreshPath(const char *szTmpPath)
{
	if (szTmpPath == nullptr || strlen(szTmpPath) >= sizeof(tFreshPath)) {
		tFreshPath[0] = '\0';
		return;
	}
	memcpy(tFreshPath, szTmpPath, strlen(szTmpPath) + 1);
}

extern "C" int ORVACksumTmpMatch(const char *szCrc, const char *szSize)
{
	if (szCrc == nullptr || szSize == nullptr)
		return ORVAERR_CKSUM_MISMATCH;
	if (tFreshPath[0] == '\0')
		return ORVAERR_OPEN;
	FILE *fp = fopen(tFreshPath, "re");
	if (fp == nullptr)
		return ORVAERR_OPEN;
	char line[512];
	char crc[CKSUM_NUMBER_WIDTH + 1], size[CKSUM_NUMBER_WIDTH + 1];
	int ret = ORVAERR_CKSUM_MISMATCH;
	if (fgets(line, sizeof(line), fp) != nullptr) {
		const char *p = CksumNextField(line, crc, CKSUM_NUMBER_WIDTH);
		if (p != nullptr && CksumNextField(p, size, CKSUM_NUMBER_WIDTH) != nullptr &&
		    strcmp(crc, szCrc) == 0 && strcmp(size, szSize) == 0)
			ret = 0;
	}
	fclose(fp);
	return ret;
}
