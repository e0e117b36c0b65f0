// The claim of a name a directory of the caller's own stands at: root's
// own directory is opened or taken back, and anything else that stands
// there is moved aside for a new one.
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

// How often a claim looks at its name again when what stands there changed
// hands meanwhile (another user planting at it in a race).
static const int kClaimAttempts = 5;

// The directory that holds szPath, opened, and the offset of szPath's last
// component: the descriptor, or -1 with errno set.
int OpenParent(const char *szPath, size_t *pBase)
{
	char parent[PATH_MAX];
	int base = olibcFileDirOf(szPath, parent, sizeof(parent));
	if (base < 0)
		return -1;
	*pBase = (size_t)base;
	return open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Whether the directory open at at holds name as the object seen as st.
bool StandsThere(int at, const char *name, const struct stat *st)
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
int PutFreshDir(const char *szPath, mode_t mode, const char *why, const struct stat *expect, bool *pAside)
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
