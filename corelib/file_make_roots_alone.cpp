// Making what root moved where others may reach it root's alone: a walk
// over one or more trees (or files) that takes what is theirs and gives
// every other name in them root's own copy.
#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "file_internal.h"
#include "olibc_file.h"
#include "olibc_proc_util.h"

// How deep a tree made root's alone may go: each level holds a directory
// open while its entries are walked.
static const int kOwnDepth = 128;

// The bytes a copy moves at a time.
static const size_t kCopyChunk = 64 * 1024;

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
// the walk is given. The second pass makes the rest root's alone: a file
// whose every name lies in the trees is theirs, whoever owns it, and so is
// one already root's alone. Any other has a name elsewhere and may be
// another user's, or one of root's others may write, linked in: it is never
// changed, and its names in the trees are given root's own copy of it
// instead. What an entry is judged by no walk changes (the names the trees
// hold, and whether it is root's alone), so a walk cut short or stopped by
// an error, and run again, takes what it finds: root's copy at a name is
// root's alone, and a file that kept a name elsewhere is copied again.
typedef struct {
	ino_t ino;
	nlink_t links; // its link count when the name was met
} NAME_NOTE;

// The names met in all the trees of one walk.
typedef struct {
	NAME_NOTE *notes;
	size_t count, size;
} NAME_NOTES;

// A copy made in this walk, by the file it copies: the directory it was
// made in (beside a top, open for the whole walk) and its name there, so
// that every name of the file in the trees gets the same copy.
typedef struct {
	dev_t dev;
	ino_t ino;
	int dirFd;
	char name[32];
} COPY_NOTE;

typedef struct {
	NAME_NOTES names;
	COPY_NOTE *copies;
	size_t copyCount, copySize;
	unsigned made; // the number of the next name made beside a top
} WALK;

typedef struct {
	dev_t dev;         // the file system the tree stays on
	const char *top;   // the top's path
	bool counting;     // the first pass
	WALK *walk;        // shared by the walk's trees
	int scratchFd;     // the directory beside the top, once opened
	char scratch[PATH_MAX];
	char path[PATH_MAX]; // the directory being walked, for the log
} OWNING;

// The directory beside the top, of root's alone, that holds the copies
// until they are put at their names: "<top>.not-its-own", removed once
// empty. Copies there are named with this prefix; anything else found there
// (what an earlier version moved out of the tree) is left alone.
static const char kScratchSuffix[] = OLIBC_NOT_ITS_OWN_SUFFIX;
static const char kCopyPrefix[] = ".copy-";
// The note of the top's owner an earlier version kept there while it walked.
static const char kOldOwnerNote[] = "owner";

// Grows an array of *size elements of elem bytes to hold one more: 0, or -1
// (ENOMEM).
static int Grow(void **items, size_t count, size_t *size, size_t elem)
{
	if (count < *size)
		return 0;
	size_t grown = *size == 0 ? 64 : *size * 2;
	void *p = realloc(*items, grown * elem);
	if (p == nullptr) {
		errno = ENOMEM;
		return -1;
	}
	*items = p;
	*size = grown;
	return 0;
}

// Notes a name of the file seen as st when it has more than one: 0, or -1
// (ENOMEM).
static int NoteName(NAME_NOTES *n, const struct stat *st)
{
	if (st->st_nlink <= 1)
		return 0;
	if (Grow((void **)&n->notes, n->count, &n->size, sizeof(*n->notes)) != 0)
		return -1;
	n->notes[n->count++] = {st->st_ino, st->st_nlink};
	return 0;
}

static bool NoteBefore(const NAME_NOTE &a, const NAME_NOTE &b)
{
	return a.ino < b.ino;
}

// Whether every name of the file seen as st lies in the trees (the notes
// sorted): as many names of it were met as it has links, now and when the
// first pass met them (a name given a copy never makes the rest the trees').
static bool AllNamesInTheTrees(const NAME_NOTES *n, const struct stat *st)
{
	NAME_NOTE key = {st->st_ino, 0};
	auto range = std::equal_range(n->notes, n->notes + n->count, key, NoteBefore);
	nlink_t links = st->st_nlink;
	for (auto note = range.first; note != range.second; note++)
		links = note->links > links ? note->links : links;
	return (size_t)(range.second - range.first) >= (size_t)links;
}

// Whether the entry seen as st is the trees' own: a single name, every name
// of it in the trees, whoever owns it (the update's own tar may have linked
// its files), or root's alone already (nothing of it changes).
static bool TreesOwn(const NAME_NOTES *n, const struct stat *st)
{
	return st->st_nlink <= 1 || RootsAlone(st) || AllNamesInTheTrees(n, st);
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

// Removes the copies an earlier walk cut short left in the directory beside
// the top, and the note of the owner an earlier version kept there. Only
// root writes there.
static void ClearScratch(int fd)
{
	int dup = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	DIR *d = dup >= 0 ? fdopendir(dup) : nullptr;
	if (d == nullptr) {
		if (dup >= 0)
			close(dup);
		return;
	}
	char names[16][NAME_MAX + 1];
	bool more = true;
	// Removing while listing may skip names: the list is read again while a
	// full pass removed every name it found (one that cannot be removed, on
	// a file system gone read-only, ends it).
	while (more) {
		int count = 0, removed = 0;
		rewinddir(d);
		for (struct dirent *e = readdir(d); e != nullptr && count < 16; e = readdir(d))
			if (strncmp(e->d_name, kCopyPrefix, sizeof(kCopyPrefix) - 1) == 0)
				snprintf(names[count++], sizeof(names[0]), "%s", e->d_name);
		for (int i = 0; i < count; i++)
			removed += unlinkat(fd, names[i], 0) == 0;
		more = count == 16 && removed == count;
	}
	closedir(d);
	unlinkat(fd, kOldOwnerNote, 0);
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
	if (fd >= 0)
		ClearScratch(fd);
	o->scratchFd = fd;
	return fd >= 0 ? 0 : -1;
}

// Opens the directory beside the top when an earlier walk left it, to clear
// what that walk left there. Anything that cannot be opened is left to the
// claim, once a copy needs it.
static void OpenLeftScratch(OWNING *o)
{
	if (ScratchPath(o) != 0)
		return;
	int fd = OLIBCFileOpenTrustedDir(o->scratch);
	struct stat st;
	if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != o->dev)) {
		close(fd);
		fd = -1;
	}
	if (fd >= 0)
		ClearScratch(fd);
	o->scratchFd = fd;
}

// Opens the regular file name of the directory open at fd, seen as st, for
// reading: never through a link, never blocking on a device, and waiting a
// bounded time for a lease another process holds on it to be broken. The
// descriptor, or -1 with errno set.
static int OpenToCopy(int fd, const char *name, const struct stat *st)
{
	int src = OpenWaitingOutLease(fd, name, O_RDONLY);
	if (src < 0)
		return -1;
	struct stat now;
	if (fstat(src, &now) != 0) {
		CloseKeepingErrno(src);
		return -1;
	}
	if (now.st_dev != st->st_dev || now.st_ino != st->st_ino || !S_ISREG(now.st_mode)) {
		close(src);
		errno = EAGAIN;
		return -1;
	}
	return src;
}

// Copies the bytes from..until of src to the same place of dst: 0, or -1
// with errno set. A file that shrank meanwhile ends the copy where it ends
// (the caller sees the change and copies again).
static int CopyRange(int src, int dst, off_t from, off_t until, char *buf)
{
	while (from < until) {
		size_t want = (size_t)std::min<off_t>((off_t)kCopyChunk, until - from);
		ssize_t got = pread(src, buf, want, from);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			return got;
		if (OLIBCProcWriteFull(dst, buf, (size_t)got, from, nullptr) != got)
			return -1;
		from += got;
	}
	return 0;
}

// Copies the content of src (of size bytes) into the empty dst, keeping its
// holes: only the ranges the file system says hold data are read and
// written (all of it where it cannot tell). 0, or -1 with errno set.
static int CopyContent(int src, int dst, off_t size)
{
	char *buf = (char *)malloc(kCopyChunk);
	if (buf == nullptr) {
		errno = ENOMEM;
		return -1;
	}
	int ret = 0;
	for (off_t pos = 0; ret == 0 && pos < size;) {
		off_t data = lseek(src, pos, SEEK_DATA);
		off_t hole = size;
		if (data < 0 && errno == ENXIO)
			break; // a hole up to the end
		if (data < 0) {
			if (errno != EINVAL) {
				ret = -1;
				break;
			}
			data = pos; // no holes to tell
		} else {
			hole = lseek(src, data, SEEK_HOLE);
			if (hole < 0 || hole > size)
				hole = size;
		}
		if (data >= size)
			break;
		ret = CopyRange(src, dst, data, hole, buf);
		pos = hole;
	}
	free(buf);
	if (ret == 0 && ftruncate(dst, size) != 0)
		ret = -1;
	return ret;
}

// How often a copy is made again when the file changed while it was read.
static const int kCopyAttempts = 3;

// The file's change time moves with every write and cannot be set by its
// owner; the modification time and size are looked at too. As fine as the
// file system's clock.
static bool SameContentStat(const struct stat *a, const struct stat *b)
{
	return a->st_size == b->st_size && a->st_mtim.tv_sec == b->st_mtim.tv_sec &&
	       a->st_mtim.tv_nsec == b->st_mtim.tv_nsec && a->st_ctim.tv_sec == b->st_ctim.tv_sec &&
	       a->st_ctim.tv_nsec == b->st_ctim.tv_nsec;
}

// Copies src into the empty dst (its state when read into *now) until a
// copy was made while the file did not change (its size, modification and
// change times the same before and after): one that another process writes to
// meanwhile is never handed over torn. 0, or -1 with errno set (EAGAIN when
// it kept changing).
static int CopyUnchanged(int src, int dst, struct stat *now)
{
	for (int attempt = 0; attempt < kCopyAttempts; attempt++) {
		struct stat after;
		if (fstat(src, now) != 0 || ftruncate(dst, 0) != 0 || CopyContent(src, dst, now->st_size) != 0 ||
		    fstat(src, &after) != 0)
			return -1;
		if (SameContentStat(now, &after))
			return 0;
	}
	errno = EAGAIN;
	return -1;
}

// Makes, at the free name tmp of the directory open at at, root's own copy
// of the regular file open as src (seen as st): its content with its holes,
// its times, and its mode without group or other write and without
// set-user-ID or set-group-ID, written and synced. 0, or -1 with errno set
// (nothing left at tmp).
static int CopyRegular(int at, const char *tmp, int src, const struct stat *st)
{
	struct stat now;
	int dst = openat(at, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	int ret = dst >= 0 ? CopyUnchanged(src, dst, &now) : -1;
	if (ret == 0) {
		struct timespec times[2] = {now.st_atim, now.st_mtim};
		futimens(dst, times);
		if (fchown(dst, 0, 0) != 0 || fchmod(dst, st->st_mode & 0755) != 0 || fsync(dst) != 0)
			ret = -1;
	}
	int err = errno;
	if (dst >= 0 && close(dst) != 0 && ret == 0) {
		err = errno;
		ret = -1;
	}
	if (ret != 0 && dst >= 0)
		unlinkat(at, tmp, 0);
	errno = err;
	return ret;
}

// The same for an entry of another kind: a link naming what it names, a
// FIFO, socket or device of the same kind and number, root's.
static int CopySpecial(int at, const char *tmp, int fd, const char *name, const struct stat *st)
{
	int ret;
	if (S_ISLNK(st->st_mode)) {
		char target[PATH_MAX];
		ssize_t len = readlinkat(fd, name, target, sizeof(target) - 1);
		if (len < 0)
			return -1;
		target[len] = '\0';
		ret = symlinkat(target, at, tmp);
	} else {
		ret = mknodat(at, tmp, (st->st_mode & S_IFMT) | (st->st_mode & 0755), st->st_rdev);
	}
	if (ret != 0)
		return -1;
	if (fchownat(at, tmp, 0, 0, AT_SYMLINK_NOFOLLOW) != 0 ||
	    (!S_ISLNK(st->st_mode) && fchmodat(at, tmp, st->st_mode & 0755, 0) != 0)) {
		int err = errno;
		unlinkat(at, tmp, 0);
		errno = err;
		return -1;
	}
	return 0;
}

// A name beginning with prefix that nothing stands at in the directory
// beside the top: 0, or -1 with errno set.
static int FreeName(OWNING *o, const char *prefix, char *name, size_t size)
{
	struct stat there;
	do {
		snprintf(name, size, "%s%u", prefix, o->walk->made++);
	} while (fstatat(o->scratchFd, name, &there, AT_SYMLINK_NOFOLLOW) == 0);
	return errno == ENOENT ? 0 : -1;
}

// Root's copy of the file seen as st (its name name of the directory open
// at fd; a regular file read from src when that is open), made once in a
// walk: the note of it, or nullptr with errno set.
static const COPY_NOTE *CopyOf(OWNING *o, int fd, const char *name, int src, const struct stat *st)
{
	WALK *w = o->walk;
	for (size_t i = 0; i < w->copyCount; i++)
		if (w->copies[i].dev == st->st_dev && w->copies[i].ino == st->st_ino)
			return &w->copies[i];
	if (Grow((void **)&w->copies, w->copyCount, &w->copySize, sizeof(*w->copies)) != 0)
		return nullptr;
	COPY_NOTE *c = &w->copies[w->copyCount];
	c->dev = st->st_dev;
	c->ino = st->st_ino;
	c->dirFd = o->scratchFd;
	if (FreeName(o, kCopyPrefix, c->name, sizeof(c->name)) != 0)
		return nullptr;
	int ret;
	if (!S_ISREG(st->st_mode)) {
		ret = CopySpecial(o->scratchFd, c->name, fd, name, st);
	} else if (src >= 0) {
		ret = CopyRegular(o->scratchFd, c->name, src, st);
	} else {
		int opened = OpenToCopy(fd, name, st);
		ret = opened >= 0 ? CopyRegular(o->scratchFd, c->name, opened, st) : -1;
		if (opened >= 0)
			CloseKeepingErrno(opened);
	}
	if (ret != 0)
		return nullptr;
	w->copyCount++;
	return c;
}

// Links root's copy of the file seen as st (see CopyOf) at a free name of
// the directory beside the top, ready to be put at a name: 0, or -1 with
// errno set.
static int LinkCopy(OWNING *o, int fd, const char *name, int src, const struct stat *st, char *link, size_t size)
{
	if (OpenScratch(o) != 0)
		return -1;
	const COPY_NOTE *c = CopyOf(o, fd, name, src, st);
	if (c == nullptr || FreeName(o, kCopyPrefix, link, size) != 0)
		return -1;
	return linkat(c->dirFd, c->name, o->scratchFd, link, 0);
}

static void LogCopy(const OWNING *o, const char *name, const struct stat *st, int ret)
{
	if (ret == 0)
		syslog(LOG_INFO, "%s:%d %s/%s has a name outside (owner %u, %lu names): given root's own copy",
		       __FILE_NAME__, __LINE__, o->path, name, (unsigned)st->st_uid, (unsigned long)st->st_nlink);
	else
		syslog(LOG_ERR, "%s:%d cannot give %s/%s (owner %u, %lu names) root's own copy: %s", __FILE_NAME__,
		       __LINE__, o->path, name, (unsigned)st->st_uid, (unsigned long)st->st_nlink, strerror(errno));
}

// Gives the name name of the directory open at fd, which only root may
// write, a name of the file seen as st that is not the trees' own, root's
// own copy of that file in one step: the file itself is never changed and
// keeps every other name. 0, or -1 with errno set (logged with the name,
// which keeps the file).
static int GiveCopy(OWNING *o, int fd, const char *name, const struct stat *st)
{
	char link[32];
	int ret = LinkCopy(o, fd, name, -1, st, link, sizeof(link));
	if (ret == 0 && renameat(o->scratchFd, link, fd, name) != 0) {
		int err = errno;
		unlinkat(o->scratchFd, link, 0);
		errno = err;
		ret = -1;
	}
	int err = errno;
	LogCopy(o, name, st, ret);
	errno = err;
	return ret;
}

// Makes the object open at fd (seen as st) root's alone: group and other
// write go first, so that a walk cut short never leaves root's file that
// others may write, then owner and group 0, and the mode is looked at again
// (its owner may have changed it in between). The kernel clears
// set-user-ID and set-group-ID of a file whose owner changes; they stay
// cleared.
static int MakeFdRootsAlone(int fd, const struct stat *st)
{
	if ((st->st_mode & (S_IWGRP | S_IWOTH)) != 0 && fchmod(fd, OwnMode(st->st_mode)) != 0)
		return -1;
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
// followed. Group and other write go first, as above. 0, or -1 with errno
// set.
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
// and in the second made root's alone by its name when it is the trees'
// own, or else given root's own copy. 0, or -1 with errno set (EXDEV for an
// entry on another file system).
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
		return NoteName(&o->walk->names, &st);
	if (TreesOwn(&o->walk->names, &st))
		return MakeNameRootsAlone(fd, name, &st);
	return GiveCopy(o, fd, name, &st);
}

// One name given to the walk: its directory and itself, open, its last
// component, and how far it got (0, or the errno of its failure).
typedef struct {
	int parent, fd;
	struct stat st;
	const char *base;
	OWNING own;
	int err;
} TOP;

// Opens the name and the directory holding it, and takes the tree's first
// pass (a file's own name is noted). 0, or -1 with errno set.
static int FirstPass(TOP *t, const char *szPath, WALK *walk)
{
	size_t base = 0;
	struct stat up;
	if (BadDirPath(szPath))
		return -1;
	t->parent = OpenParent(szPath, &base);
	if (t->parent < 0 || fstat(t->parent, &up) != 0)
		return -1;
	t->base = szPath + base;
	t->fd = OpenChecked(szPath, O_RDONLY, FileOrDirStat);
	if (t->fd < 0 || fstat(t->fd, &t->st) != 0)
		return -1;
	if (t->st.st_dev != up.st_dev) {
		errno = EXDEV;
		return -1;
	}
	OWNING *o = &t->own;
	o->dev = up.st_dev;
	o->top = szPath;
	o->walk = walk;
	snprintf(o->path, sizeof(o->path), "%s", szPath);
	OpenLeftScratch(o);
	if (!S_ISDIR(t->st.st_mode))
		return NoteName(&walk->names, &t->st);
	o->counting = true;
	return OwnDir(o, t->fd, &t->st, kOwnDepth);
}

// Gives a file given as the name, not the trees' own, root's own copy at
// its name, in one step, in the directory holding it, which others may
// write: whatever stands there by then goes into the directory beside it,
// where the file's own name is dropped and anything else stays (logged).
static int GiveCopyAtTop(TOP *t)
{
	OWNING *o = &t->own;
	char link[32], aside[32];
	int ret = LinkCopy(o, t->parent, t->base, t->fd, &t->st, link, sizeof(link));
	int placed = -1;
	if (ret == 0 && FreeName(o, "planted-", aside, sizeof(aside)) == 0)
		placed = OLIBCFilePlaceAt(o->scratchFd, link, t->parent, t->base, aside);
	if (ret == 0 && placed < 0) {
		int err = errno;
		unlinkat(o->scratchFd, link, 0);
		errno = err;
		ret = -1;
	}
	int err = errno;
	if (t->base > o->top)
		snprintf(o->path, sizeof(o->path), "%.*s", (int)(t->base - o->top - 1), o->top);
	LogCopy(o, t->base, &t->st, ret);
	errno = err;
	if (placed != 1)
		return ret;
	struct stat st;
	if (fstatat(o->scratchFd, aside, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == t->st.st_dev &&
	    st.st_ino == t->st.st_ino)
		unlinkat(o->scratchFd, aside, 0);
	else
		syslog(LOG_ERR, "%s:%d %s was planted meanwhile: moved into %s/%s", __FILE_NAME__, __LINE__, o->top,
		       o->scratch, aside);
	return 0;
}

// The second pass of a name whose first completed: a file given as the name
// is made root's alone when it is the trees' own, else given root's own
// copy; a directory's tree as above.
static int SecondPass(TOP *t)
{
	OWNING *o = &t->own;
	if (fstat(t->fd, &t->st) != 0)
		return -1;
	if (!S_ISDIR(t->st.st_mode))
		return TreesOwn(&o->walk->names, &t->st) ? MakeFdRootsAlone(t->fd, &t->st) : GiveCopyAtTop(t);
	o->counting = false;
	return OwnDir(o, t->fd, &t->st, kOwnDepth);
}

// Lets go of the name: the copies go from the directory beside it (each is
// at its names by now, or is no part of the tree), and the directory goes
// when that leaves it empty and it still stands at its name.
static void CloseTop(TOP *t)
{
	OWNING *o = &t->own;
	struct stat st;
	if (o->scratchFd >= 0) {
		ClearScratch(o->scratchFd);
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
	WALK walk = {};
	for (int i = 0; i < count; i++) {
		tops[i].parent = tops[i].fd = tops[i].own.scratchFd = -1;
		tops[i].err = FirstPass(&tops[i], apszPaths[i], &walk) == 0 ? 0 : errno;
	}
	std::sort(walk.names.notes, walk.names.notes + walk.names.count, NoteBefore);
	// Every second pass before any top is let go: a copy made beside one
	// top is linked into the others that hold names of the same file.
	for (int i = 0; i < count; i++)
		if (tops[i].err == 0 && SecondPass(&tops[i]) != 0)
			tops[i].err = errno;
	int ret = 0;
	for (int i = 0; i < count; i++) {
		aErr[i] = tops[i].err;
		CloseTop(&tops[i]);
		ret = tops[i].err != 0 ? -1 : ret;
	}
	free(walk.names.notes);
	free(walk.copies);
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
