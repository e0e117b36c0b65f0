// The one rule for names at fixed places in directories any user may write:
// only root's own regular file, with a single name and writable by nobody
// else, is opened, and only root's own directory that nobody else may write.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "file_internal.h"
#include "olibc_file.h"

// A second name of a root file is no file of root's at this name: where hard
// links are not protected any user may make one.
bool TrustedStat(const struct stat *st)
{
	return S_ISREG(st->st_mode) && st->st_uid == 0 && st->st_nlink == 1 &&
	       (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool TrustedDirStat(const struct stat *st)
{
	return S_ISDIR(st->st_mode) && st->st_uid == 0 && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A real directory of root's, whatever its mode.
bool RootDirStat(const struct stat *st)
{
	return S_ISDIR(st->st_mode) && st->st_uid == 0;
}

// Checks what was opened as fd against the rule and what the name showed
// before: 0, or -1 with errno set.
int OpenedIsSeen(int fd, const struct stat *seen, TRUST_RULE trusted)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return -1;
	if (!trusted(&st) || st.st_dev != seen->st_dev || st.st_ino != seen->st_ino) {
		errno = EPERM;
		return -1;
	}
	int fl = fcntl(fd, F_GETFL);
	if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
		return -1;
	return 0;
}

// How long an open waits, at most, for another process's lease on the file
// to be broken (the kernel breaks it after its lease-break-time, 45 s by
// default), looking again this often.
static const int kLeaseWaitMs = 60000;
static const int kLeaseLookMs = 100;

int OpenWaitingOutLease(int dirFd, const char *name, int openFlags)
{
	for (int waited = 0;; waited += kLeaseLookMs) {
		int fd = openat(dirFd, name, openFlags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		// Only a lease makes the open of a regular file or a directory
		// answer EWOULDBLOCK; the open has asked its holder to let go.
		if (fd >= 0 || errno != EWOULDBLOCK || waited >= kLeaseWaitMs)
			return fd;
		struct timespec pause = {0, kLeaseLookMs * 1000000L};
		nanosleep(&pause, nullptr);
	}
}

// lstat of the name, open without following a link (openFlags added), fstat
// of the descriptor: the same inode, trusted by the rule.
int OpenChecked(const char *szPath, int openFlags, TRUST_RULE trusted)
{
	struct stat seen;
	if (lstat(szPath, &seen) != 0)
		return -1;
	if (!trusted(&seen)) {
		errno = EPERM;
		return -1;
	}
	// Without waiting on a FIFO, and never through a link, should the name
	// have changed hands since the lstat.
	int fd = OpenWaitingOutLease(AT_FDCWD, szPath, openFlags);
	if (fd < 0) {
		// A link put at the name since the lstat (or, for a directory, no
		// directory) is something untrusted standing there; a link loop with
		// the file still in place is a failure like any other, never taken
		// for an untrusted name.
		int err = errno;
		struct stat now;
		if ((err == ELOOP && lstat(szPath, &now) == 0 && S_ISLNK(now.st_mode)) ||
		    (err == ENOTDIR && (openFlags & O_DIRECTORY) != 0))
			err = EPERM;
		errno = err;
		return -1;
	}
	if (OpenedIsSeen(fd, &seen, trusted) != 0) {
		int err = errno;
		close(fd);
		errno = err;
		return -1;
	}
	return fd;
}

extern "C" int OLIBCFileOpenTrusted(const char *szPath, int flags)
{
	if (szPath == nullptr) {
		errno = EINVAL;
		return -1;
	}
	return OpenChecked(szPath, flags & O_ACCMODE, TrustedStat);
}

extern "C" int OLIBCFileOpenTrustedDir(const char *szPath)
{
	size_t len = szPath != nullptr ? strlen(szPath) : 0;
	if (len == 0 || szPath[len - 1] == '/') {
		errno = EINVAL;
		return -1;
	}
	return OpenChecked(szPath, O_RDONLY | O_DIRECTORY, TrustedDirStat);
}

extern "C" int OLIBCFileIsTrustedDir(const char *szPath)
{
	int fd = OLIBCFileOpenTrustedDir(szPath);
	if (fd < 0)
		return 0;
	close(fd);
	return 1;
}

// Keeps errno across a close on a failure path.
void CloseKeepingErrno(int fd)
{
	int err = errno;
	close(fd);
	errno = err;
}
