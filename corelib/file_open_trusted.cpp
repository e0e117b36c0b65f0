// The one rule for names at fixed places in directories any user may write:
// only root's own regular file, with a single name and writable by nobody
// else, is opened, and only root's own directory that nobody else may write.
// A directory a caller keeps for itself may be taken back instead when it
// fails the rule only by its mode.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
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

static bool TrustedDirStat(const struct stat *st)
{
	return S_ISDIR(st->st_mode) && st->st_uid == 0 && (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A real directory of root's, whatever its mode.
static bool RootDirStat(const struct stat *st)
{
	return S_ISDIR(st->st_mode) && st->st_uid == 0;
}

typedef bool (*TRUST_RULE)(const struct stat *st);

// Checks what was opened as fd against the rule and what the name showed
// before: 0, or -1 with errno set.
static int OpenedIsSeen(int fd, const struct stat *seen, TRUST_RULE trusted)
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

// lstat of the name, open without following a link (openFlags added), fstat
// of the descriptor: the same inode, trusted by the rule.
static int OpenChecked(const char *szPath, int openFlags, TRUST_RULE trusted)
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
	int fd = open(szPath, openFlags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

// How deep the subdirectories of a directory taken back may nest.
static const int kEmptyDepth = 32;

static int EmptyDir(int fd, dev_t dev, int depth);

// Keeps errno across a close on a failure path.
static void CloseKeepingErrno(int fd)
{
	int err = errno;
	close(fd);
	errno = err;
}

// Removes the entry name of the directory open at fd, which only root may
// write: never through a link, never on another file system. A directory is
// first made root's alone, so that nobody adds to it while it is emptied.
// 0, or -1 with errno set.
static int RemoveEntry(int fd, const char *name, dev_t dev, int depth)
{
	struct stat st;
	if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT ? 0 : -1;
	if (!S_ISDIR(st.st_mode))
		return unlinkat(fd, name, 0) == 0 || errno == ENOENT ? 0 : -1;
	if (st.st_dev != dev || depth == 0) {
		errno = st.st_dev != dev ? EXDEV : ELOOP;
		return -1;
	}
	int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (sub < 0)
		return -1;
	int ret = fchown(sub, 0, 0) == 0 && fchmod(sub, 0700) == 0 ? EmptyDir(sub, dev, depth - 1) : -1;
	CloseKeepingErrno(sub);
	if (ret == 0 && unlinkat(fd, name, AT_REMOVEDIR) != 0)
		ret = -1;
	return ret;
}

// Removes every entry of the directory open at fd, which only root may
// write, until a pass finds none: 0, or -1 with errno set.
static int EmptyDir(int fd, dev_t dev, int depth)
{
	int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	DIR *dir = own >= 0 ? fdopendir(own) : nullptr;
	if (dir == nullptr) {
		if (own >= 0)
			CloseKeepingErrno(own);
		return -1;
	}
	int ret = 0;
	for (bool found = true; found && ret == 0;) {
		found = false;
		rewinddir(dir);
		for (;;) {
			errno = 0;
			struct dirent *e = readdir(dir);
			if (e == nullptr) {
				ret = errno != 0 ? -1 : 0;
				break;
			}
			if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
				continue;
			found = true;
			if (RemoveEntry(fd, e->d_name, dev, depth) != 0) {
				ret = -1;
				break;
			}
		}
	}
	int err = errno;
	closedir(dir);
	errno = err;
	return ret;
}

// Takes back the directory open at fd (seen as st), root's and not a mount
// point: from now on only root may write it, and it is emptied. When it
// cannot be emptied it gets its mode back: 0, or -1 with errno set.
static int TakeBack(int fd, const struct stat *st, mode_t mode)
{
	struct stat up;
	if (fstatat(fd, "..", &up, AT_SYMLINK_NOFOLLOW) != 0)
		return -1;
	// Another file system mounted here is not the directory's to empty.
	if (up.st_dev != st->st_dev) {
		errno = EPERM;
		return -1;
	}
	if (fchmod(fd, (mode & 07777) & ~(mode_t)(S_IWGRP | S_IWOTH)) != 0)
		return -1;
	if (EmptyDir(fd, st->st_dev, kEmptyDepth) == 0)
		return 0;
	int err = errno;
	fchmod(fd, st->st_mode & 07777);
	errno = err;
	return -1;
}

extern "C" int OLIBCFileOpenTrustedDirTakeBack(const char *szPath, mode_t mode, int *pTaken)
{
	if (pTaken != nullptr)
		*pTaken = 0;
	size_t len = szPath != nullptr ? strlen(szPath) : 0;
	if (len == 0 || szPath[len - 1] == '/') {
		errno = EINVAL;
		return -1;
	}
	int fd = OpenChecked(szPath, O_RDONLY | O_DIRECTORY, RootDirStat);
	struct stat st;
	if (fd < 0)
		return -1;
	if (fstat(fd, &st) != 0) {
		CloseKeepingErrno(fd);
		return -1;
	}
	if (TrustedDirStat(&st))
		return fd;
	if (TakeBack(fd, &st, mode) != 0) {
		CloseKeepingErrno(fd);
		return -1;
	}
	if (pTaken != nullptr)
		*pTaken = 1;
	return fd;
}
