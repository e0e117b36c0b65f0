// The one rule for names at fixed places in directories any user may write:
// only root's own regular file, with a single name and writable by nobody
// else, is opened, and only root's own directory that nobody else may write.
// A directory a caller keeps for itself may be taken back instead when it
// fails the rule only by its mode: emptied, or moved aside and made afresh;
// one that is the caller's own at its name has anything else that stands
// there moved aside. What root moved where others may reach is made root's
// alone.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>

#include "file_internal.h"
#include "olibc_file.h"
#include "olibc_proc_util.h"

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

// A real directory, whoever's.
static bool DirStat(const struct stat *st)
{
	return S_ISDIR(st->st_mode);
}

// A regular file or a real directory, whoever's.
static bool FileOrDirStat(const struct stat *st)
{
	return S_ISREG(st->st_mode) || S_ISDIR(st->st_mode);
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

// How many entries the emptying removes or moves up at most. Others who
// keep adding below what it has reached (a process of theirs working in the
// newest directory of a chain it keeps extending) would keep it busy for
// ever: past this count the directory is moved aside instead.
static const unsigned kEmptyBudget = 4096;

// The mode of a directory while it is taken back: root's alone (group 0),
// and still refused by the rule, so that a run stopped meanwhile leaves it
// to be taken back again, never trusted half-emptied.
static const mode_t kEmptyingMode = 0770;

// How deep a tree made root's alone may go: each level holds a directory
// open while its entries are walked.
static const int kOwnDepth = 128;

// How often a claim looks at its name again when what stands there changed
// hands meanwhile (another user planting at it in a race), and how often a
// placement tries again when what stood at the name went meanwhile.
static const int kClaimAttempts = 5;
static const int kPlaceAttempts = 16;

// Keeps errno across a close on a failure path.
static void CloseKeepingErrno(int fd)
{
	int err = errno;
	close(fd);
	errno = err;
}

// Called for each entry name of the directory open at fd, depth levels
// above the walk's limit: 0, or -1 with errno set.
typedef int (*ENTRY_VISIT)(void *ctx, int fd, const char *name, int depth);

// One pass over the entries of the directory open at fd but "." and "..":
// 0, or -1 with errno set at the first failure of the listing or of visit.
// *pFound tells whether the pass met any entry.
static int VisitEntries(int fd, ENTRY_VISIT visit, void *ctx, int depth, bool *pFound)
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

// Whether the directory open at at holds name as the object seen as st.
static bool StandsThere(int at, const char *name, const struct stat *st)
{
	struct stat now;
	return fstatat(at, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st->st_dev &&
	       now.st_ino == st->st_ino;
}

// Makes a new directory of root's at name in the directory open at parent
// (mkdir never follows a link at the name) and gives it mode, whatever the
// umask: its descriptor, or -1 with errno set (EEXIST when something stands
// at the name; one it made and could not finish is removed).
static int MakeFresh(int parent, const char *name, mode_t mode)
{
	if (mkdirat(parent, name, 0700) != 0)
		return -1;
	int fresh = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	struct stat made;
	int ret = fresh >= 0 ? fstat(fresh, &made) : -1;
	if (ret == 0 && !RootDirStat(&made)) {
		errno = EPERM;
		ret = -1;
	}
	if (ret == 0)
		ret = fchmod(fresh, mode);
	if (ret != 0) {
		if (fresh >= 0)
			CloseKeepingErrno(fresh);
		fresh = -1;
		int err = errno;
		unlinkat(parent, name, AT_REMOVEDIR);
		errno = err;
	}
	return fresh;
}

// Whether the kernel or the file system cannot exchange two names in one
// step (a kernel before 3.15, a file system without the exchange).
static bool NoExchange(int err)
{
	return err == EINVAL || err == ENOSYS;
}

// Places the object in two renames, where the kernel cannot exchange names:
// what stands at toName to asideName, then the object in, which replaces a
// file or an empty directory planted in between and fails with EEXIST
// otherwise. 1 or 0 as OLIBCFilePlaceAt answers, or -1.
static int PlaceInTwoSteps(int fromDir, const char *fromName, int toDir, const char *toName, const char *asideName)
{
	int aside = renameat(toDir, toName, fromDir, asideName) == 0 ? 1 : 0;
	if (aside == 0 && errno != ENOENT)
		return -1;
	if (renameat(fromDir, fromName, toDir, toName) == 0)
		return aside;
	if (errno == ENOTEMPTY || errno == ENOTDIR || errno == EISDIR)
		errno = EEXIST;
	return -1;
}

extern "C" int OLIBCFilePlaceAt(int fromDir, const char *fromName, int toDir, const char *toName,
                                const char *asideName)
{
	if (fromName == nullptr || toName == nullptr || asideName == nullptr) {
		errno = EINVAL;
		return -1;
	}
	// A rename that replaces nothing fails while something stands at the
	// name, an exchange while nothing does: another user who plants and
	// removes in turn could answer each with the other state, so the two
	// are tried in the order N X X N, which no such turn-taking matches.
	for (int attempt = 0; attempt < kPlaceAttempts; attempt++) {
		bool exchange = attempt % 4 == 1 || attempt % 4 == 2;
		if (!exchange && renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0)
			return 0;
		if (exchange && renameat2(fromDir, fromName, toDir, toName, RENAME_EXCHANGE) == 0) {
			// What stood there takes the name it is kept under (a failure
			// leaves it under the object's former one).
			renameat2(fromDir, fromName, fromDir, asideName, RENAME_NOREPLACE);
			return 1;
		}
		if (errno == (exchange ? ENOENT : EEXIST))
			continue; // the other state by now: the next attempt
		if (!NoExchange(errno))
			return -1;
		return PlaceInTwoSteps(fromDir, fromName, toDir, toName, asideName);
	}
	errno = EAGAIN;
	return -1;
}

// The name of the new directory inside the directory made for what is
// moved aside, until it is put in place.
static const char kFreshName[] = ".fresh";

// A new directory of the mode for the name of szPath, made inside a new
// directory of root's beside it that only root may enter ("<szPath>.XXXXXX",
// its path put into aside), is put at the name in one step, and whatever
// stands there by then is moved, never followed, into that directory under
// the name (logged, why). With expect, only while the name still shows the
// object seen so (else EPERM). The new directory's descriptor, with *pAside
// telling whether anything was moved aside, or -1 with errno set (the
// directories made for it removed).
static int PutFreshDir(const char *szPath, mode_t mode, const char *why, const struct stat *expect, bool *pAside)
{
	size_t base = 0;
	int parent = OpenParent(szPath, &base);
	if (parent < 0)
		return -1;
	const char *name = szPath + base;
	char aside[PATH_MAX];
	int cb = snprintf(aside, sizeof(aside), "%s.XXXXXX", szPath);
	int asideFd = -1, fresh = -1;
	if (cb < 0 || (size_t)cb >= sizeof(aside)) {
		errno = ENAMETOOLONG;
	} else if (expect != nullptr && !StandsThere(parent, name, expect)) {
		errno = EPERM;
	} else if (mkdtemp(aside) != nullptr) {
		asideFd = open(aside, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
		if (asideFd >= 0 && fchmod(asideFd, 0700) != 0) {
			CloseKeepingErrno(asideFd);
			asideFd = -1;
		}
		if (asideFd < 0) {
			int err = errno;
			rmdir(aside);
			errno = err;
		}
	}
	if (asideFd >= 0)
		fresh = MakeFresh(asideFd, kFreshName, mode);
	int placed = fresh >= 0 ? OLIBCFilePlaceAt(asideFd, kFreshName, parent, name, name) : -1;
	if (placed == 1)
		syslog(LOG_ERR, "%s:%d %s %s: moved aside into %s", __FILE_NAME__, __LINE__, szPath, why, aside);
	if (placed < 0 && fresh >= 0) {
		// The new directory was not put in place: it goes.
		CloseKeepingErrno(fresh);
		fresh = -1;
		int err = errno;
		unlinkat(asideFd, kFreshName, AT_REMOVEDIR);
		errno = err;
	}
	*pAside = placed == 1;
	if (asideFd >= 0) {
		// The directory made for what is moved aside goes when it stayed
		// empty.
		int err = errno;
		rmdir(aside);
		errno = err;
		CloseKeepingErrno(asideFd);
	}
	CloseKeepingErrno(parent);
	return fresh;
}

// The mode a directory taken back or made gets: the caller's, never with
// group or other write.
static mode_t OwnMode(mode_t mode)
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

static bool BadDirPath(const char *szPath)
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
static int OpenTakingBack(const char *szPath, mode_t mode, int *pHow)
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

// One way of opening a directory the caller keeps for itself.
typedef int (*OWN_DIR_OPEN)(const char *szPath, mode_t mode, int *pHow);

// Checks the path, opens it that way and tells the caller how (pHow may be
// NULL): the descriptor, or -1 with errno set.
static int OpenOwnDir(OWN_DIR_OPEN opener, const char *szPath, mode_t mode, int *pHow)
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

// Whether the name still shows the object seen as st.
static bool StillSeen(const char *szPath, const struct stat *st)
{
	struct stat now;
	return lstat(szPath, &now) == 0 && now.st_dev == st->st_dev && now.st_ino == st->st_ino &&
	       (now.st_mode & S_IFMT) == (st->st_mode & S_IFMT) && now.st_uid == st->st_uid;
}

// One look at szPath and what it calls for: the descriptor, or -1 with
// errno set; *pAgain when what stood there changed hands meanwhile.
static int ClaimOnce(const char *szPath, mode_t mode, int *pHow, bool *pAgain)
{
	struct stat seen;
	int fd = -1;
	int looked = lstat(szPath, &seen);
	if (looked != 0 && errno != ENOENT)
		return -1;
	if (looked == 0 && RootDirStat(&seen)) {
		fd = OpenTakingBack(szPath, mode, pHow);
		*pAgain = fd < 0 && errno == EPERM && !StillSeen(szPath, &seen);
		return fd;
	}
	// Nothing there, or anything but root's directory: a new one takes the
	// name in one step, and what stands there by then goes aside.
	bool aside = false;
	fd = PutFreshDir(szPath, OwnMode(mode), "is not root's directory", nullptr, &aside);
	if (fd >= 0)
		*pHow = aside ? OLIBC_DIR_MOVED_ASIDE : OLIBC_DIR_MADE;
	*pAgain = fd < 0 && (errno == EEXIST || errno == EAGAIN);
	return fd;
}

// The claim, looked at again while what stands at the name changes hands.
static int Claim(const char *szPath, mode_t mode, int *pHow)
{
	int fd = -1;
	bool again = true;
	for (int attempt = 0; fd < 0 && again && attempt < kClaimAttempts; attempt++) {
		again = false;
		fd = ClaimOnce(szPath, mode, pHow, &again);
	}
	return fd;
}

extern "C" int OLIBCFileOpenTrustedDirClaim(const char *szPath, mode_t mode, int *pHow)
{
	return OpenOwnDir(Claim, szPath, mode, pHow);
}

// Whether the object seen as st is root's alone: owner and group 0, and no
// write for group or others (a link's mode says nothing).
static bool RootsAlone(const struct stat *st)
{
	return st->st_uid == 0 && st->st_gid == 0 && (S_ISLNK(st->st_mode) || (st->st_mode & (S_IWGRP | S_IWOTH)) == 0);
}

// A walk that makes trees root's alone goes over them twice. The first pass
// makes each directory root's alone before it reads its entries, so that
// from then on no other user adds to one or swaps a name in it, and notes
// each name it meets of a file (or link) with more than one, in every tree
// the walk is given. The second pass makes the rest root's alone, but for
// what is not the trees' own, which it moves out. What an entry is judged by
// no walk ever changes: the names the trees hold, the owner of the
// directory holding each top, and each top's owner as the first walk found
// it (noted before the top is made root's), so a walk cut short or stopped
// by an error, and run again, judges each entry as the first would have.
typedef struct {
	ino_t ino;
	nlink_t links; // its link count when the name was met
} NAME_NOTE;

// The names met in all the trees of one walk; whole once every first pass
// completed. Until then a file with a name not met may have it in a tree
// the walk could not read: nothing is judged not the trees' own on them.
typedef struct {
	NAME_NOTE *notes;
	size_t count, size;
	bool whole;
} NAME_NOTES;

typedef struct {
	dev_t dev;           // the file system the tree stays on
	uid_t holder;        // the owner of the directory holding the top
	uid_t owner;         // the top's owner as the first walk found it
	const char *top;     // the top's path
	bool counting;       // the first pass
	NAME_NOTES *names;   // shared by the walk's trees
	int scratchFd;       // the directory beside the top, once opened
	unsigned made;       // the number of the next name made there
	char scratch[PATH_MAX];
	char path[PATH_MAX]; // the directory being walked, for the log
} OWNING;

// The directory beside the top, of root's alone, that holds the note of the
// top's owner while a walk runs and what is moved out of the tree:
// "<top>.not-its-own", removed once empty.
static const char kScratchSuffix[] = OLIBC_NOT_ITS_OWN_SUFFIX;
// The note there: the top's owner and inode, "%u %ju\n".
static const char kOwnerNote[] = "owner";

// Notes a name of the file seen as st when it has more than one: 0, or -1
// (ENOMEM).
static int NoteName(NAME_NOTES *n, const struct stat *st)
{
	if (st->st_nlink <= 1)
		return 0;
	if (n->count == n->size) {
		size_t size = n->size == 0 ? 64 : n->size * 2;
		NAME_NOTE *grown = (NAME_NOTE *)realloc(n->notes, size * sizeof(*grown));
		if (grown == nullptr) {
			errno = ENOMEM;
			return -1;
		}
		n->notes = grown;
		n->size = size;
	}
	n->notes[n->count++] = {st->st_ino, st->st_nlink};
	return 0;
}

static bool NoteBefore(const NAME_NOTE &a, const NAME_NOTE &b)
{
	return a.ino < b.ino;
}

// Whether every name of the file seen as st lies in the trees (the notes
// sorted): as many names of it were met as it has links, now and when the
// first pass met them (moving one out never makes the rest the trees').
static bool AllNamesInTheTrees(const NAME_NOTES *n, const struct stat *st)
{
	NAME_NOTE key = {st->st_ino, 0};
	auto range = std::equal_range(n->notes, n->notes + n->count, key, NoteBefore);
	nlink_t links = st->st_nlink;
	for (auto note = range.first; note != range.second; note++)
		links = note->links > links ? note->links : links;
	return (size_t)(range.second - range.first) >= (size_t)links;
}

// Whether the non-directory seen as st is the trees' own: root's alone
// already (nothing of it changes), every name of it in the trees, whoever
// owns it (the update's own tar may have linked its files), or, with a name
// elsewhere, of the owner (not root) of the tree or of the directory
// holding it (owner: 0 for a top that is itself a file). Anything else may
// be another user's file, or one of root's, that someone linked in: not
// root's to change.
static bool TreesOwn(const NAME_NOTES *n, uid_t holder, uid_t owner, const struct stat *st)
{
	if (st->st_nlink <= 1 || RootsAlone(st) || AllNamesInTheTrees(n, st))
		return true;
	return st->st_uid != 0 && (st->st_uid == holder || st->st_uid == owner);
}

static int ScratchPath(OWNING *o)
{
	int cb = snprintf(o->scratch, sizeof(o->scratch), "%s%s", o->top, kScratchSuffix);
	if (cb < 0 || (size_t)cb >= sizeof(o->scratch)) {
		errno = ENAMETOOLONG;
		return -1;
	}
	return 0;
}

// Claims the directory beside the top: root's alone, on the tree's file
// system; whatever another user put at its name is moved aside. 0, or -1
// with errno set.
static int OpenScratch(OWNING *o)
{
	if (o->scratchFd >= 0)
		return 0;
	if (ScratchPath(o) != 0)
		return -1;
	int fd = OLIBCFileOpenTrustedDirClaim(o->scratch, 0700, nullptr);
	struct stat st;
	if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != o->dev)) {
		close(fd);
		errno = EXDEV;
		fd = -1;
	}
	o->scratchFd = fd;
	return fd >= 0 ? 0 : -1;
}

// Notes the top's owner (the top seen as st) beside it before the first
// pass makes it root's, durably: 0, or -1 with errno set.
static int WriteOwnerNote(OWNING *o, const struct stat *st)
{
	static const char kNew[] = "owner.new";
	if (OpenScratch(o) != 0)
		return -1;
	char text[64];
	int len = snprintf(text, sizeof(text), "%u %ju\n", (unsigned)st->st_uid, (uintmax_t)st->st_ino);
	unlinkat(o->scratchFd, kNew, 0);
	int fd = openat(o->scratchFd, kNew, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	int ret = fd >= 0 && OLIBCProcWriteFull(fd, text, (size_t)len, -1, nullptr) == len && fsync(fd) == 0 ? 0 : -1;
	if (fd >= 0 && close(fd) != 0)
		ret = -1;
	if (ret == 0)
		ret = renameat(o->scratchFd, kNew, o->scratchFd, kOwnerNote);
	return ret == 0 ? fsync(o->scratchFd) : -1;
}

// The top's owner noted by an earlier walk of the same top (seen as st),
// which made it root's, into o->owner (0 when there is none): only root's
// note in root's directory counts; anything else there is no note. 0, or
// -1 with errno set when it cannot be told (a failing look-up or read is no
// absence).
static int ReadOwnerNote(OWNING *o, const struct stat *st)
{
	o->owner = 0;
	if (ScratchPath(o) != 0)
		return -1;
	// Kept for the walk, which removes the note once it completes.
	int dir = OLIBCFileOpenTrustedDir(o->scratch);
	if (dir < 0)
		return errno == ENOENT || errno == EPERM ? 0 : -1;
	struct stat held;
	if (fstat(dir, &held) != 0 || held.st_dev != o->dev) {
		close(dir);
		return 0;
	}
	o->scratchFd = dir;
	int fd = openat(dir, kOwnerNote, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return errno == ENOENT || errno == ELOOP ? 0 : -1;
	struct stat note;
	if (fstat(fd, &note) != 0) {
		CloseKeepingErrno(fd);
		return -1;
	}
	if (!TrustedStat(&note)) {
		close(fd);
		return 0;
	}
	char text[64];
	ssize_t len = OLIBCProcReadFull(fd, text, sizeof(text) - 1, -1, nullptr);
	CloseKeepingErrno(fd);
	if (len < 0)
		return -1;
	text[len] = '\0';
	unsigned uid = 0;
	uintmax_t ino = 0;
	if (sscanf(text, "%u %ju", &uid, &ino) == 2 && ino == (uintmax_t)st->st_ino)
		o->owner = (uid_t)uid;
	return 0;
}

// Moves the entry name of the directory open at fd, not the trees' own
// (seen as st), out of the tree into the directory beside its top, never
// followed nor changed, under a name nothing stands at there (only root
// writes there), and logs it. 0, or -1 with errno set.
static int MoveOut(OWNING *o, int fd, const char *name, const struct stat *st)
{
	if (OpenScratch(o) != 0)
		return -1;
	char fresh[NAME_MAX + 1];
	struct stat there;
	do {
		snprintf(fresh, sizeof(fresh), "%u.%s", o->made++, name);
	} while (fstatat(o->scratchFd, fresh, &there, AT_SYMLINK_NOFOLLOW) == 0);
	if (errno != ENOENT || renameat(fd, name, o->scratchFd, fresh) != 0)
		return -1;
	syslog(LOG_ERR, "%s:%d %s/%s is not the tree's own (owner %u, %lu names): moved out into %s/%s", __FILE_NAME__,
	       __LINE__, o->path, name, (unsigned)st->st_uid, (unsigned long)st->st_nlink, o->scratch, fresh);
	return 0;
}

// Makes the object open at fd (seen as st) root's alone: owner and group 0
// first, so that its owner can no longer change its mode, then its mode
// without group or other write. The kernel clears set-user-ID and
// set-group-ID of a file whose owner changes; they stay cleared.
static int MakeFdRootsAlone(int fd, const struct stat *st)
{
	if ((st->st_uid != 0 || st->st_gid != 0) && fchown(fd, 0, 0) != 0)
		return -1;
	struct stat now;
	if (fstat(fd, &now) != 0)
		return -1;
	if ((now.st_mode & (S_IWGRP | S_IWOTH)) != 0 && fchmod(fd, OwnMode(now.st_mode)) != 0)
		return -1;
	return 0;
}

// Makes the non-directory name of the directory open at fd (seen as st),
// which only root may write, root's alone by its name: a link itself, never
// followed. Group and other write go first, so that a walk cut short never
// leaves root's file that others may write, which the next walk would take
// for one of root's linked in; the mode is looked at again after the change
// of owner. 0, or -1 with errno set.
static int MakeNameRootsAlone(int fd, const char *name, struct stat *st)
{
	bool link = S_ISLNK(st->st_mode);
	if (!link && (st->st_mode & (S_IWGRP | S_IWOTH)) != 0 && fchmodat(fd, name, OwnMode(st->st_mode), 0) != 0)
		return -1;
	if ((st->st_uid != 0 || st->st_gid != 0) && fchownat(fd, name, 0, 0, AT_SYMLINK_NOFOLLOW) != 0)
		return -1;
	if (link)
		return 0;
	if (fstatat(fd, name, st, AT_SYMLINK_NOFOLLOW) != 0)
		return -1;
	if ((st->st_mode & (S_IWGRP | S_IWOTH)) != 0 && fchmodat(fd, name, OwnMode(st->st_mode), 0) != 0)
		return -1;
	return 0;
}

static int OwnEntry(void *ctx, int fd, const char *name, int depth);

// A directory open at fd (seen as st) made root's alone, then its entries:
// once only root may write it, no name in it changes hands.
static int OwnDir(OWNING *o, int fd, const struct stat *st, int depth)
{
	if (depth == 0) {
		errno = ELOOP;
		return -1;
	}
	bool found = false;
	if (MakeFdRootsAlone(fd, st) != 0)
		return -1;
	return VisitEntries(fd, OwnEntry, o, depth - 1, &found);
}

// The subdirectory name of the directory open at fd (seen as st) and all
// below it, in this pass.
static int OwnSubdir(OWNING *o, int fd, const char *name, const struct stat *st, int depth)
{
	int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	if (sub < 0)
		return -1;
	size_t len = strlen(o->path);
	snprintf(o->path + len, sizeof(o->path) - len, "/%s", name);
	int ret = OpenedIsSeen(sub, st, DirStat) == 0 ? OwnDir(o, sub, st, depth) : -1;
	o->path[len] = '\0';
	CloseKeepingErrno(sub);
	return ret;
}

// The entry name of the directory open at fd, which only root may write by
// now: a directory and all below it; anything else noted in the first pass,
// and in the second made root's alone by its name, or moved out when it is
// not the trees' own. 0, or -1 with errno set (EXDEV for an entry on
// another file system).
static int OwnEntry(void *ctx, int fd, const char *name, int depth)
{
	OWNING *o = (OWNING *)ctx;
	struct stat st;
	if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
		return -1;
	if (st.st_dev != o->dev) {
		errno = EXDEV;
		return -1;
	}
	if (S_ISDIR(st.st_mode))
		return OwnSubdir(o, fd, name, &st, depth);
	if (o->counting)
		return NoteName(o->names, &st);
	if (TreesOwn(o->names, o->holder, o->owner, &st))
		return MakeNameRootsAlone(fd, name, &st);
	if (o->names->whole)
		return MoveOut(o, fd, name, &st);
	// Its other names may lie in a tree whose first pass failed: it stays,
	// unchanged, and the tree is not made root's alone this time.
	errno = EMLINK;
	return -1;
}

// One name given to the walk: its directory and itself, open, and how far
// it got (0, or the errno of its failure).
typedef struct {
	int parent, fd;
	struct stat st;
	OWNING own;
	int err;
} TOP;

// Opens the name and the directory holding it, and takes the tree's first
// pass (a file's own name is noted): with the note of its owner beside it,
// written when the top is not root's yet, read when an earlier walk made it
// so. 0, or -1 with errno set.
static int FirstPass(TOP *t, const char *szPath, NAME_NOTES *names)
{
	size_t base = 0;
	struct stat up;
	if (BadDirPath(szPath))
		return -1;
	t->parent = OpenParent(szPath, &base);
	if (t->parent < 0 || fstat(t->parent, &up) != 0)
		return -1;
	t->fd = OpenChecked(szPath, O_RDONLY, FileOrDirStat);
	if (t->fd < 0 || fstat(t->fd, &t->st) != 0)
		return -1;
	if (t->st.st_dev != up.st_dev) {
		errno = EXDEV;
		return -1;
	}
	OWNING *o = &t->own;
	o->dev = up.st_dev;
	o->holder = up.st_uid;
	o->top = szPath;
	o->names = names;
	snprintf(o->path, sizeof(o->path), "%s", szPath);
	if (!S_ISDIR(t->st.st_mode))
		return NoteName(names, &t->st);
	if (t->st.st_uid == 0 ? ReadOwnerNote(o, &t->st) != 0 : WriteOwnerNote(o, &t->st) != 0)
		return -1;
	if (t->st.st_uid != 0)
		o->owner = t->st.st_uid;
	o->counting = true;
	return OwnDir(o, t->fd, &t->st, kOwnDepth);
}

// The second pass of a name whose first completed: a file given as the name
// is made root's alone when it is the trees' own (else EMLINK: it is never
// changed), a directory's tree as above, its note removed once done.
static int SecondPass(TOP *t)
{
	OWNING *o = &t->own;
	if (fstat(t->fd, &t->st) != 0)
		return -1;
	if (!S_ISDIR(t->st.st_mode)) {
		if (TreesOwn(o->names, o->holder, 0, &t->st))
			return MakeFdRootsAlone(t->fd, &t->st);
		errno = EMLINK;
		return -1;
	}
	o->counting = false;
	if (OwnDir(o, t->fd, &t->st, kOwnDepth) != 0)
		return -1;
	if (o->scratchFd >= 0 && unlinkat(o->scratchFd, kOwnerNote, 0) != 0 && errno != ENOENT)
		return -1;
	return 0;
}

// Lets go of the name: the directory beside it goes when it holds nothing
// (no note, nothing moved out) and still stands at its name.
static void CloseTop(TOP *t)
{
	OWNING *o = &t->own;
	struct stat st;
	if (o->scratchFd >= 0) {
		const char *name = strrchr(o->scratch, '/');
		name = name != nullptr ? name + 1 : o->scratch;
		if (t->parent >= 0 && fstat(o->scratchFd, &st) == 0 && StandsThere(t->parent, name, &st))
			unlinkat(t->parent, name, AT_REMOVEDIR);
		close(o->scratchFd);
	}
	if (t->fd >= 0)
		close(t->fd);
	if (t->parent >= 0)
		close(t->parent);
}

extern "C" int OLIBCFileMakeRootsAloneAll(const char *const apszPaths[], int count, int aErr[])
{
	if (apszPaths == nullptr || aErr == nullptr || count <= 0) {
		errno = EINVAL;
		return -1;
	}
	TOP *tops = (TOP *)calloc((size_t)count, sizeof(TOP));
	if (tops == nullptr) {
		for (int i = 0; i < count; i++)
			aErr[i] = ENOMEM;
		errno = ENOMEM;
		return -1;
	}
	NAME_NOTES names = {};
	names.whole = true;
	for (int i = 0; i < count; i++) {
		tops[i].parent = tops[i].fd = tops[i].own.scratchFd = -1;
		tops[i].err = FirstPass(&tops[i], apszPaths[i], &names) == 0 ? 0 : errno;
		names.whole = names.whole && tops[i].err == 0;
	}
	std::sort(names.notes, names.notes + names.count, NoteBefore);
	int ret = 0;
	for (int i = 0; i < count; i++) {
		if (tops[i].err == 0 && SecondPass(&tops[i]) != 0)
			tops[i].err = errno;
		aErr[i] = tops[i].err;
		CloseTop(&tops[i]);
		ret = tops[i].err != 0 ? -1 : ret;
	}
	free(names.notes);
	free(tops);
	return ret;
}

extern "C" int OLIBCFileMakeRootsAlone(const char *szPath)
{
	int err = 0;
	if (OLIBCFileMakeRootsAloneAll(&szPath, 1, &err) == 0)
		return 0;
	errno = err != 0 ? err : errno;
	return -1;
}
