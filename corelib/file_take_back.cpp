// A directory a caller keeps for itself may be taken back when it fails the
// rule of the trusted opens only by its mode: emptied, or moved aside and
// made afresh.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "file_internal.h"
#include "olibc_file.h"

// How deep the emptying of a directory taken back descends: a directory
// found deeper is moved up into the directory being emptied and emptied from
// there, so that no depth others nest their directories to stops it.
static const int kEmptyDepth = 32;

// How many entries the emptying removes or moves up at most. Others who
// keep adding below what it has reached (a process of theirs working in the
// newest directory of a chain it keeps extending) would keep it busy for
// ever: past this count the directory is moved aside instead.
static const unsigned kEmptyBudget = 4096;

// The mode of a directory while it is taken back: root's alone (group 0),
// and still refused by the rule, so that a run stopped meanwhile leaves it
// to be taken back again, never trusted half-emptied.
static const mode_t kEmptyingMode = 0770;

// One pass over the entries of the directory open at fd but "." and "..":
// 0, or -1 with errno set at the first failure of the listing or of visit.
// *pFound tells whether the pass met any entry.
int VisitEntries(int fd, ENTRY_VISIT visit, void *ctx, int depth, bool *pFound)
{
	int own = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	DIR *dir = own >= 0 ? fdopendir(own) : nullptr;
	if (dir == nullptr) {
		if (own >= 0)
			CloseKeepingErrno(own);
		return -1;
	}
	int ret = 0;
	for (;;) {
		errno = 0;
		struct dirent *ent = readdir(dir);
		if (ent == nullptr) {
			ret = errno != 0 ? -1 : 0;
			break;
		}
		if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0)
			continue;
		*pFound = true;
		if (visit(ctx, fd, ent->d_name, depth) != 0) {
			ret = -1;
			break;
		}
	}
	int err = errno;
	closedir(dir);
	errno = err;
	return ret;
}

// A directory being emptied: its descriptor and file system, the number of
// the next name given to a directory moved up into it, and how many more
// entries it may remove or move up.
typedef struct {
	int top;
	dev_t dev;
	unsigned moved;
	unsigned left;
} EMPTYING;

static int EmptyDir(EMPTYING *e, int fd, int depth);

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
// one depth levels down is moved up instead, for a later pass. Past the
// budget it fails with EBUSY. 0, or -1 with errno set.
static int RemoveEntry(void *ctx, int fd, const char *name, int depth)
{
	EMPTYING *e = (EMPTYING *)ctx;
	struct stat st;
	if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return errno == ENOENT ? 0 : -1;
	if (e->left == 0) {
		errno = EBUSY;
		return -1;
	}
	e->left--;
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
	for (bool found = true; found;) {
		found = false;
		if (VisitEntries(fd, RemoveEntry, e, depth, &found) != 0)
			return -1;
	}
	return 0;
}

// The mode a directory taken back or made gets: the caller's, never with
// group or other write.
mode_t OwnMode(mode_t mode)
{
	return (mode & 07777) & ~(mode_t)(S_IWGRP | S_IWOTH);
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
	const mode_t final = OwnMode(mode);
	if (fchown(fd, 0, 0) != 0 || fchmod(fd, kEmptyingMode) != 0) {
		CloseKeepingErrno(fd);
		return -1;
	}
	EMPTYING e = {fd, st->st_dev, 0, kEmptyBudget};
	if (EmptyDir(&e, fd, kEmptyDepth) == 0) {
		if (fchmod(fd, final) == 0)
			return fd;
		CloseKeepingErrno(fd);
		return -1;
	}
	int err = errno;
	if (e.left == 0)
		syslog(LOG_ERR, "%s:%d %s: %u entries removed and others keep adding to it", __FILE_NAME__, __LINE__,
		       szPath, kEmptyBudget);
	char why[64];
	snprintf(why, sizeof(why), "could not be emptied (errno:%d)", err);
	bool aside = false;
	int fresh = PutFreshDir(szPath, final, why, st, &aside);
	if (fresh < 0)
		syslog(LOG_ERR, "%s:%d %s could not be emptied (errno:%d) nor moved aside (errno:%d)", __FILE_NAME__,
		       __LINE__, szPath, err, errno);
	CloseKeepingErrno(fd);
	return fresh;
}

bool BadDirPath(const char *szPath)
{
	size_t len = szPath != nullptr ? strlen(szPath) : 0;
	if (len == 0 || szPath[len - 1] == '/') {
		errno = EINVAL;
		return true;
	}
	return false;
}

// The take-back of szPath, whatever stands there: a trusted directory is
// opened, root's own directory that only its mode fails is taken back,
// anything else answers as the rule does.
int OpenTakingBack(const char *szPath, mode_t mode, int *pHow)
{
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
	if (fd >= 0)
		*pHow = OLIBC_DIR_TAKEN_BACK;
	return fd;
}

// Checks the path, opens it that way and tells the caller how (pHow may be
// NULL): the descriptor, or -1 with errno set.
int OpenOwnDir(OWN_DIR_OPEN opener, const char *szPath, mode_t mode, int *pHow)
{
	int how = OLIBC_DIR_TRUSTED;
	if (pHow != nullptr)
		*pHow = how;
	if (BadDirPath(szPath))
		return -1;
	int fd = opener(szPath, mode, &how);
	if (fd >= 0 && pHow != nullptr)
		*pHow = how;
	return fd;
}

extern "C" int OLIBCFileOpenTrustedDirTakeBack(const char *szPath, mode_t mode, int *pTaken)
{
	return OpenOwnDir(OpenTakingBack, szPath, mode, pTaken);
}
