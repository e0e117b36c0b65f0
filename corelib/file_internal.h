// Helpers shared by the key/value file readers and writers, and by the
// trusted opens and what builds on them.
#ifndef FILE_INTERNAL_H
#define FILE_INTERNAL_H

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "olibc_file.h"
#include "olibc_szlist.h"

// Longest path of a temporary file, NUL excluded.
#define OLIBC_FILE_TEMP_PATH_MAX 4095

// A comment line begins with ";" or "#" in its very first byte.
static inline bool olibcFileIsComment(const char *szLine)
{
	return szLine[0] == ';' || szLine[0] == '#';
}

// Bytes whose run at the end of a section line is ignored.
static inline bool olibcFileIsSectionBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The directory that holds szPath, put into szDir (cbDir bytes): "." for a
// bare name, "/" for a name at the root. The offset of szPath's last
// component, or -1 with errno ENAMETOOLONG when the directory does not fit.
static inline int olibcFileDirOf(const char *szPath, char *szDir, size_t cbDir)
{
	const char *slash = strrchr(szPath, '/');
	size_t cb = slash == nullptr ? 0 : slash == szPath ? 1 : (size_t)(slash - szPath);
	if (cb >= cbDir || cbDir < 2) {
		errno = ENAMETOOLONG;
		return -1;
	}
	if (slash == nullptr) {
		strcpy(szDir, ".");
		return 0;
	}
	memcpy(szDir, szPath, cb);
	szDir[cb] = '\0';
	return (int)(slash - szPath) + 1;
}

// Reads the next line (newline kept, no length limit) into *pszLine.
// Returns its length, 0 at the end of the file, or -1 on a read error
// (ORVAERR_READ recorded).
ssize_t olibcFileReadLine(FILE *fp, char **pszLine, size_t *pcbLine);

// Opens szFile for reading. Returns 0 with the stream in *pfp, or the code
// the caller records: ORVAERR_BAD_PARAMETER when argsOk is false (the
// caller's argument check failed; nothing is opened), else ORVAERR_OPEN.
int olibcFileOpenRead(bool argsOk, const char *szFile, FILE **pfp);

// The same with a working string list (room for 512) allocated first, into
// *ppList; ORVAERR_OUT_OF_MEMORY when that fails. On any failure nothing is
// left open or allocated.
int olibcFileOpenReadList(bool argsOk, const char *szFile, FILE **pfp, SZLIST **ppList);

// Handles one line of cb bytes (newline kept): 0 goes on to the next line,
// above 0 ends the walk, below 0 fails it.
typedef int (*OLIBC_FILE_LINE_FN)(char *szLine, ssize_t cb, void *ctx);

// Hands every line of fp in turn to fn. 0 at the end of the file or when fn
// ended the walk; -1 when fn failed or a read failed (recorded as
// olibcFileReadLine does).
int olibcFileForEachLine(FILE *fp, OLIBC_FILE_LINE_FN fn, void *ctx);

// Copies a line of cb bytes and its NUL into *pszCopy, growing the buffer
// (of *pcbCopy bytes) as needed. 0, or -1 when out of memory (nothing
// recorded).
int olibcFileCopyLine(const char *szLine, size_t cb, char **pszCopy, size_t *pcbCopy);

// Writes cb bytes; 0, or -1 with ORVAERR_WRITE.
int olibcFileWrite(FILE *fp, const void *buf, size_t cb);

// Writes format(key, value); 0, or -1 with ORVAERR_WRITE.
int olibcFileWritePair(FILE *fp, const char *szFormat, const char *szKey, const char *szValue);

// Owner, group and permission bits that the rewritten file gets.
typedef struct {
	uid_t uid;
	gid_t gid;
	mode_t mode;
} OLIBC_FILE_ATTR;

// A temporary file beside its target, open for writing.
typedef struct {
	char szPath[OLIBC_FILE_TEMP_PATH_MAX + 1];
	FILE *fp;
} OLIBC_FILE_TEMP;

// Creates the temporary file "<target>.XXXXXX" (mkstemp: exclusively, so
// never through a link) and opens a stream on it: 0, or -1 with ORVAERR_OPEN.
int olibcFileTempOpen(const char *szTarget, OLIBC_FILE_TEMP *pTemp);

// Flushes and syncs the temporary file, gives it the attributes and closes
// it (any failure: ORVAERR_WRITE, -1), then renames it over the target
// (failure: ORVAERR_RENAME, -2, errno kept). On failure the temporary file
// is removed and the target is left as it was.
int olibcFileTempCommit(OLIBC_FILE_TEMP *pTemp, const OLIBC_FILE_ATTR *pAttr, const char *szTarget);

// Closes and removes the temporary file.
void olibcFileTempAbort(OLIBC_FILE_TEMP *pTemp);

// Opens szFile for reading and takes its attributes into *pAttr.
// 1 opened.
// 0 the file does not exist (nothing recorded); *pAttr holds what a new file
//   gets: the caller's effective user and group, and the mode to create it
//   with under the umask: 0644, so that whatever the umask only the owner
//   may write it.
// 2 only in a shared directory (writable by group or others, as /tmp, or
//   owned by another user): the name holds something other than a regular
//   file of the caller's own with a single name that nobody else may write
//   (a link, another user's file, a hard link, a FIFO). It is neither opened
//   nor read, and the caller replaces it by the rename of a new file, which
//   gets *pAttr (the caller's user and group, mode 0644). In such a
//   directory a link at the name is never followed.
// -1 any other failure (ORVAERR_OPEN, or ORVAERR_STAT; a directory, and in
//   other directories anything but a regular file, is ORVAERR_OPEN).
// *pfp is null unless the result is 1.
int olibcFileOpenOld(const char *szFile, FILE **pfp, OLIBC_FILE_ATTR *pAttr);

// The trust rule and its checks, shared by the trusted opens, the take-back,
// the claim and the walk that makes trees root's alone
// (file_open_trusted.cpp).
bool TrustedStat(const struct stat *st);
bool TrustedDirStat(const struct stat *st);
bool RootDirStat(const struct stat *st);
typedef bool (*TRUST_RULE)(const struct stat *st);
int OpenedIsSeen(int fd, const struct stat *seen, TRUST_RULE trusted);
int OpenChecked(const char *szPath, int openFlags, TRUST_RULE trusted);
// Opens name of the directory open at dirFd (AT_FDCWD: a path) with
// openFlags, never through a link, never blocking on a FIFO or device, and
// waiting a bounded time (60 s) for a lease another process holds on the
// file to be broken. The descriptor (O_NONBLOCK still set), or -1 with
// errno set (EWOULDBLOCK when the lease outlasted the wait).
int OpenWaitingOutLease(int dirFd, const char *name, int openFlags);
void CloseKeepingErrno(int fd);

// Called for each entry name of the directory open at fd, depth levels
// above the walk's limit: 0, or -1 with errno set.
typedef int (*ENTRY_VISIT)(void *ctx, int fd, const char *name, int depth);

// One way of opening a directory the caller keeps for itself.
typedef int (*OWN_DIR_OPEN)(const char *szPath, mode_t mode, int *pHow);

// The pass over a directory's entries, the mode a directory taken back or
// made gets, and the opens of a directory the caller keeps for itself
// (file_take_back.cpp).
int VisitEntries(int fd, ENTRY_VISIT visit, void *ctx, int depth, bool *pFound);
mode_t OwnMode(mode_t mode);
// Whether szPath is null, empty or ends in "/" (then errno is EINVAL).
bool BadDirPath(const char *szPath);
int OpenTakingBack(const char *szPath, mode_t mode, int *pHow);
int OpenOwnDir(OWN_DIR_OPEN opener, const char *szPath, mode_t mode, int *pHow);

// The directory holding a name, and a new directory put at a name with
// whatever stands there moved aside (file_claim.cpp).
int OpenParent(const char *szPath, size_t *pBase);
bool StandsThere(int at, const char *name, const struct stat *st);
int PutFreshDir(const char *szPath, mode_t mode, const char *why, const struct stat *expect, bool *pAside);

#endif
