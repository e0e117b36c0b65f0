// The one rule for files at fixed names in directories any user may write:
// only root's own regular file, with a single name and writable by nobody
// else, is opened.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "olibc_file.h"

// A second name of a root file is no file of root's at this name: where hard
// links are not protected any user may make one.
static bool TrustedStat(const struct stat *st)
{
	return S_ISREG(st->st_mode) && st->st_uid == 0 && st->st_nlink == 1 &&
	       (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Checks what was opened as fd against what the name showed before: 0, or
// -1 with errno set.
static int OpenedIsSeen(int fd, const struct stat *seen)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return -1;
	if (!TrustedStat(&st) || st.st_dev != seen->st_dev || st.st_ino != seen->st_ino) {
		errno = EPERM;
		return -1;
	}
	int fl = fcntl(fd, F_GETFL);
	if (fl == -1 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
		return -1;
	return 0;
}

extern "C" int OLIBCFileOpenTrusted(const char *szPath, int flags)
{
	struct stat seen;
	if (szPath == nullptr) {
		errno = EINVAL;
		return -1;
	}
	if (lstat(szPath, &seen) != 0)
		return -1;
	if (!TrustedStat(&seen)) {
		errno = EPERM;
		return -1;
	}
	// Without waiting on a FIFO, and never through a link, should the name
	// have changed hands since the lstat.
	int fd = open(szPath, (flags & O_ACCMODE) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (fd < 0) {
		// A link put at the name since the lstat is something untrusted
		// standing there; a link loop with the file still in place is a
		// failure like any other, never taken for an untrusted name.
		int err = errno;
		struct stat now;
		if (err == ELOOP && lstat(szPath, &now) == 0 && S_ISLNK(now.st_mode))
			err = EPERM;
		errno = err;
		return -1;
	}
	if (OpenedIsSeen(fd, &seen) != 0) {
		int err = errno;
		close(fd);
		errno = err;
		return -1;
	}
	return fd;
}
