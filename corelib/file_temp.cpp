// The temporary file through which the writers replace a key/value file: it
// is made beside the target, so the final rename stays within one file
// system and replaces the target in one step.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
	// mkostemp creates the file exclusively (O_EXCL), so a link planted at the
	// name is never followed; O_NOFOLLOW says so once more.
	int fd = mkostemp(pTemp->szPath, O_CLOEXEC | O_NOFOLLOW);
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

// Whether others than the caller (and root) may add, remove or rename names
// in the directory of szFile: writable by group or others (as /tmp), or
// owned by another user. A directory that cannot be examined counts as
// shared.
static bool DirIsShared(const char *szFile)
{
	char szDir[OLIBC_FILE_TEMP_PATH_MAX + 1];
	struct stat st;
	if (olibcFileDirOf(szFile, szDir, sizeof(szDir)) < 0 || stat(szDir, &st) != 0)
		return true;
	return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != 0 && st.st_uid != geteuid());
}

// A file the caller may trust in a shared directory: a regular file of its
// own, with a single name, that nobody else may write.
static bool IsOwnFile(const struct stat *st)
{
	return S_ISREG(st->st_mode) && st->st_uid == geteuid() && st->st_nlink == 1 &&
	       (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// In a shared directory: opens szFile only when it is a file of the
// caller's own, never through a link. 1 opened; 0 nothing at the name; 2
// something else is there (a link, another user's file, a file with other
// names, a FIFO): it is not opened and is to be replaced; -1 a directory, or
// any other failure (ORVAERR_OPEN, or ORVAERR_STAT for the fstat).
static int OpenOwnFile(const char *szFile, FILE **pfp, struct stat *pst)
{
	if (lstat(szFile, pst) != 0) {
		if (errno == ENOENT)
			return 0;
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	if (S_ISDIR(pst->st_mode)) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	if (!IsOwnFile(pst))
		return 2;
	int fd = open(szFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		if (errno == ENOENT)
			return 0;
		if (errno == ELOOP)
			return 2;
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	// The name may have changed hands since the lstat: what counts is what
	// was opened.
	if (fstat(fd, pst) != 0) {
		close(fd);
		OLIBC_ERR(ORVAERR_STAT);
		return -1;
	}
	if (!IsOwnFile(pst)) {
		close(fd);
		return 2;
	}
	int fl = fcntl(fd, F_GETFL);
	if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 || (*pfp = fdopen(fd, "r")) == nullptr) {
		close(fd);
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	return 1;
}

int olibcFileOpenOld(const char *szFile, FILE **pfp, OLIBC_FILE_ATTR *pAttr)
{
	*pfp = nullptr;
	bool shared = DirIsShared(szFile);
	// What a new file gets: the caller's owner, and write permission for it
	// alone, whatever the caller's umask (a daemon may be started with 0);
	// the umask applies on create, so a stricter one stays stricter.
	*pAttr = {geteuid(), getegid(), 0644};
	struct stat st;
	if (shared) {
		int found = OpenOwnFile(szFile, pfp, &st);
		if (found != 1)
			return found;
	} else {
		*pfp = OpenForRead(szFile);
		if (*pfp == nullptr) {
			if (errno == ENOENT)
				return 0;
			OLIBC_ERR(ORVAERR_OPEN);
			return -1;
		}
		if (fstat(fileno(*pfp), &st) != 0) {
			fclose(*pfp);
			*pfp = nullptr;
			OLIBC_ERR(ORVAERR_STAT);
			return -1;
		}
		// Only a regular file is read and replaced: a directory, and a FIFO
		// or device that could block or never end, are refused before any
		// read.
		if (!S_ISREG(st.st_mode)) {
			fclose(*pfp);
			*pfp = nullptr;
			OLIBC_ERR(ORVAERR_OPEN);
			return -1;
		}
	}
	pAttr->uid = st.st_uid;
	pAttr->gid = st.st_gid;
	pAttr->mode = st.st_mode & 07777;
	return 1;
}
