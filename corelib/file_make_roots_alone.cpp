// What root moved where others may reach is made root's alone.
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

// How deep a tree made root's alone may go: each level holds a directory
// open while its entries are walked.
static const int kOwnDepth = 128;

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
