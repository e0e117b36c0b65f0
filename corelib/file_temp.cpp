// The temporary file through which the writers replace a key/value file: it
// is made beside the target, so the final rename stays within one file
// system and replaces the target in one step.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_internal.h"

int olibcFileTempOpen(const char *szTarget, OLIBC_FILE_TEMP *pTemp)
{
	pTemp->fp = nullptr;
	int cb = snprintf(pTemp->szPath, sizeof(pTemp->szPath), "%s.XXXXXX", szTarget);
	if (cb < 0 || (size_t)cb >= sizeof(pTemp->szPath)) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	int fd = mkostemp(pTemp->szPath, O_CLOEXEC);
	if (fd < 0) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	pTemp->fp = fdopen(fd, "w");
	if (pTemp->fp == nullptr) {
		close(fd);
		unlink(pTemp->szPath);
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	return 0;
}

void olibcFileTempAbort(OLIBC_FILE_TEMP *pTemp)
{
	if (pTemp->fp != nullptr) {
		fclose(pTemp->fp);
		pTemp->fp = nullptr;
	}
	unlink(pTemp->szPath);
}

int olibcFileTempCommit(OLIBC_FILE_TEMP *pTemp, const OLIBC_FILE_ATTR *pAttr, const char *szTarget)
{
	// A full disk may show up only at flush, sync or close: each one counts.
	int fd = fileno(pTemp->fp);
	int failed = fflush(pTemp->fp) != 0;
	failed |= fsync(fd) != 0;
	failed |= fchown(fd, pAttr->uid, pAttr->gid) != 0;
	failed |= fchmod(fd, pAttr->mode & 07777) != 0;
	failed |= fclose(pTemp->fp) != 0;
	pTemp->fp = nullptr;
	if (failed) {
		unlink(pTemp->szPath);
		OLIBC_ERR(ORVAERR_WRITE);
		return -1;
	}
	if (rename(pTemp->szPath, szTarget) != 0) {
		int err = errno;
		unlink(pTemp->szPath);
		errno = err;
		OLIBC_ERR(ORVAERR_RENAME);
		return -2;
	}
	return 0;
}

// Opens for reading without blocking on a FIFO (one planted at a file's
// name in /tmp must not hang a root caller); reads then block as usual.
static FILE *OpenForRead(const char *szFile)
{
	int fd = open(szFile, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	int fl = fcntl(fd, F_GETFL);
	FILE *fp = nullptr;
	if (fl != -1 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0)
		fp = fdopen(fd, "r");
	if (fp == nullptr) {
		int err = errno;
		close(fd);
		errno = err;
	}
	return fp;
}

int olibcFileOpenOld(const char *szFile, FILE **pfp, OLIBC_FILE_ATTR *pAttr)
{
	*pfp = OpenForRead(szFile);
	if (*pfp == nullptr) {
		if (errno == ENOENT)
			return 0;
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	struct stat st;
	if (fstat(fileno(*pfp), &st) != 0) {
		fclose(*pfp);
		*pfp = nullptr;
		OLIBC_ERR(ORVAERR_STAT);
		return -1;
	}
	// Only a regular file is read and replaced: a directory, and a FIFO or
	// device that could block or never end, are refused before any read.
	if (!S_ISREG(st.st_mode)) {
		fclose(*pfp);
		*pfp = nullptr;
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	pAttr->uid = st.st_uid;
	pAttr->gid = st.st_gid;
	pAttr->mode = st.st_mode & 07777;
	return 1;
}
