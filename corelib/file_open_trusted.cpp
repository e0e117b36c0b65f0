// The one rule for names at fixed places in directories any user may write:
// only root's own regular file, with a single name and writable by nobody
// else, is opened, and only root's own directory that nobody else may write.
// A directory a caller keeps for itself may be taken back instead when it
// fails the rule only by its mode: emptied, or moved aside and made afresh.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "file_internal.h"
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

// How deep the emptying of a directory taken back descends: a directory
// found deeper is moved up into the directory being emptied and emptied from
// there, so that no depth others nest their directories to stops it.
static const int kEmptyDepth = 32;

// The mode of a directory while it is taken back: root's alone (group 0),
// and still refused by the rule, so that a run stopped meanwhile leaves it
// to be taken back again, never trusted half-emptied.
static const mode_t kEmptyingMode = 0770;

// A directory being emptied: its descriptor and file system, and the number
// of the next name given to a directory moved up into it.
typedef struct {
	int top;
	dev_t dev;
	unsigned moved;
} EMPTYING;

static int EmptyDir(EMPTYING *e, int fd, int depth);

// Keeps errno across a close on a failure path.
static void CloseKeepingErrno(int fd)
{
	int err = errno;
	close(fd);
	errno = err;
}

// Moves the directory name of the directory open at fd up into the
// directory being emptied, under a name nothing stands at there (only root
// may write it): 0, or -1 with errno set.
static int MoveUp(EMPTYING *e, int fd, const char *name)
{
	char fresh[32];
	struct stat st;
	do {
		snprintf(fresh, sizeof(fresh), ".deeper.%u", e->moved++);
	} while (fstatat(e->top, fresh, &st, AT_SYMLINK_NOFOLLOW) == 0);
	if (errno != ENOENT)
		return -1;
	return renameat(fd, name, e->top, fresh);
}

// Removes the entry name of the directory open at fd, which only root may
// write: never through a link, never on another file system. A directory is
// first made root's alone, so that nobody adds to it while it is emptied;
// one depth levels down is moved up instead, for a later pass.
// 0, or -1 with errno set.
static int RemoveEntry(EMPTYING *e, int fd, const char *name, int depth)
{
	struct stat st;
	if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT ? 0 : -1;
	if (!S_ISDIR(st.st_mode))
		return unlinkat(fd, name, 0) == 0 || errno == ENOENT ? 0 : -1;
	if (st.st_dev != e->dev) {
		errno = EXDEV;
		return -1;
	}
	if (depth == 0)
		return MoveUp(e, fd, name);
	int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (sub < 0)
		return -1;
	int ret = fchown(sub, 0, 0) == 0 && fchmod(sub, 0700) == 0 ? EmptyDir(e, sub, depth - 1) : -1;
	CloseKeepingErrno(sub);
	if (ret == 0 && unlinkat(fd, name, AT_REMOVEDIR) != 0)
		ret = -1;
	return ret;
}

// Removes every entry of the directory open at fd, which only root may
// write, until a pass finds none: 0, or -1 with errno set.
static int EmptyDir(EMPTYING *e, int fd, int depth)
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
			struct dirent *ent = readdir(dir);
			if (ent == nullptr) {
				ret = errno != 0 ? -1 : 0;
				break;
			}
			if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0)
				continue;
			found = true;
			if (RemoveEntry(e, fd, ent->d_name, depth) != 0) {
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

// The directory that holds szPath, opened, and the offset of szPath's last
// component: the descriptor, or -1 with errno set.
static int OpenParent(const char *szPath, size_t *pBase)
{
	char parent[PATH_MAX];
	int base = olibcFileDirOf(szPath, parent, sizeof(parent));
	if (base < 0)
		return -1;
	*pBase = (size_t)base;
	return open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Whether the directory open at at holds name as the directory seen as st.
static bool StandsThere(int at, const char *name, const struct stat *st)
{
	struct stat now;
	return fstatat(at, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st->st_dev &&
	       now.st_ino == st->st_ino;
}

// Moves the directory at szPath (seen as st), whose emptying failed with
// err, aside into a new directory of root's beside it that only root may
// enter (logged), and makes a new one of the mode at the name: its
// descriptor, or -1 with errno set.
static int MoveAside(const char *szPath, const struct stat *st, mode_t mode, int err)
{
	size_t base = 0;
	int parent = OpenParent(szPath, &base);
	if (parent < 0)
		return -1;
	const char *name = szPath + base;
	char aside[PATH_MAX];
	int cb = snprintf(aside, sizeof(aside), "%s.XXXXXX", szPath);
	int asideFd = -1;
	if (cb < 0 || (size_t)cb >= sizeof(aside)) {
		errno = ENAMETOOLONG;
	} else if (!StandsThere(parent, name, st)) {
		errno = EPERM;
	} else if (mkdtemp(aside) != nullptr) {
		asideFd = open(aside, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	}
	bool moved = asideFd >= 0 && fchmod(asideFd, 0700) == 0 && renameat(parent, name, asideFd, name) == 0;
	if (asideFd >= 0)
		CloseKeepingErrno(asideFd);
	int fresh = -1;
	if (moved) {
		syslog(LOG_ERR, "%s:%d %s could not be emptied (errno:%d): moved aside into %s", __FILE_NAME__,
		       __LINE__, szPath, err, aside);
		if (mkdirat(parent, name, 0700) == 0)
			fresh = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		struct stat made;
		if (fresh >= 0 && (fstat(fresh, &made) != 0 || !RootDirStat(&made) || fchmod(fresh, mode) != 0)) {
			CloseKeepingErrno(fresh);
			fresh = -1;
		}
	}
	CloseKeepingErrno(parent);
	return fresh;
}

// Takes back the directory at szPath, open at fd (seen as st), root's and
// not a mount point: from now on only root may write it, and it is emptied,
// or moved aside and made afresh when that cannot complete. Group and others
// never get write back. The descriptor of the directory now at the name, or
// -1 with errno set (fd is closed either way).
static int TakeBack(const char *szPath, int fd, const struct stat *st, mode_t mode)
{
	struct stat up;
	if (fstatat(fd, "..", &up, AT_SYMLINK_NOFOLLOW) != 0) {
		CloseKeepingErrno(fd);
		return -1;
	}
	// Another file system mounted here is not the directory's to empty.
	if (up.st_dev != st->st_dev) {
		close(fd);
		errno = EPERM;
		return -1;
	}
	const mode_t final = (mode & 07777) & ~(mode_t)(S_IWGRP | S_IWOTH);
	if (fchown(fd, 0, 0) != 0 || fchmod(fd, kEmptyingMode) != 0) {
		CloseKeepingErrno(fd);
		return -1;
	}
	EMPTYING e = {fd, st->st_dev, 0};
	if (EmptyDir(&e, fd, kEmptyDepth) == 0) {
		if (fchmod(fd, final) == 0)
			return fd;
		CloseKeepingErrno(fd);
		return -1;
	}
	int err = errno;
	int fresh = MoveAside(szPath, st, final, err);
	if (fresh < 0)
		syslog(LOG_ERR, "%s:%d %s could not be emptied (errno:%d) nor moved aside (errno:%d)", __FILE_NAME__,
		       __LINE__, szPath, err, errno);
	CloseKeepingErrno(fd);
	return fresh;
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
	fd = TakeBack(szPath, fd, &st, mode);
	if (fd >= 0 && pTaken != nullptr)
		*pTaken = 1;
	return fd;
}
