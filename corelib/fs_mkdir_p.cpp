// "mkdir -p" that can own the directories it creates and replace a
// non-directory that stands in the way.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs_internal.h"

// Owner given to created directories.
typedef struct {
	bool change;
	uid_t uid;
	gid_t gid;
} MKDIR_OWNER;

static bool IsDir(const char *szPath)
{
	struct stat st;
	return stat(szPath, &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the one directory szPrefix (a prefix of the whole path); isLast
// tells whether it is the path's last component. 0, or -1 with errno and the
// error code set.
static int MakeOne(const char *szPrefix, bool isLast, int replaceNonDir, mode_t mode,
                   const MKDIR_OWNER *owner)
{
	struct stat st;
	if (stat(szPrefix, &st) == 0) {
		if (S_ISDIR(st.st_mode))
			return 0;
		if (!replaceNonDir) {
			errno = isLast ? EEXIST : ENOTDIR;
			OLIBC_ERR(isLast ? ORVAERR_EXIST : ORVAERR_NOT_DIRECTORY);
			return -1;
		}
		unlink(szPrefix); // a failure shows at the mkdir below
	}
	if (mkdir(szPrefix, mode) != 0) {
		// Another process may have made it meanwhile.
		if (errno == EEXIST && IsDir(szPrefix))
			return 0;
		int err = errno;
		OLIBC_ERR(ORVAERR_MKDIR);
		errno = err;
		return -1;
	}
	if (owner->change) {
		// The directory stands whatever chown answers.
		int ignored = chown(szPrefix, owner->uid, owner->gid);
		(void)ignored;
	}
	return 0;
}

// Walks the components of szCopy (a copy of the path). Returns 0, or -1
// with *pEnd the offset just behind the failing component; on success *pEnd
// is the offset of the path's last character when it ends with "/", else of
// its terminating NUL.
static int Walk(char *szCopy, int replaceNonDir, mode_t mode, const MKDIR_OWNER *owner, size_t *pEnd)
{
	size_t len = strlen(szCopy);
	size_t pos = szCopy[0] == '/' ? 1 : 0;
	*pEnd = len > 0 && szCopy[len - 1] == '/' ? len - 1 : len;
	while (pos < len) {
		size_t end = pos;
		while (end < len && szCopy[end] != '/')
			end++;
		bool isLast = end == len || end + 1 == len;
		char saved = szCopy[end];
		szCopy[end] = '\0';
		int ret = MakeOne(szCopy, isLast, replaceNonDir, mode, owner);
		szCopy[end] = saved;
		*pEnd = end;
		if (ret != 0)
			return -1;
		pos = end + 1;
	}
	return 0;
}

extern "C" int ORVAFSMkdirP(const char *path, const char **failedComponent, int replaceNonDir, uid_t uid,
                            gid_t gid, int mode)
{
	bool bad = OLIBC_ARG_FAILED(path != nullptr, "((void *)0) != szPath");
	bad = bad || OLIBC_ARG_FAILED(*path != '\0', "0 != *szPath");
	if (bad) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	char *copy = strdup(path);
	if (copy == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	MKDIR_OWNER owner = {false, uid, gid};
	if (uid != (uid_t)-1 || gid != (gid_t)-1) {
		owner.change = true;
		if (uid == (uid_t)-1)
			owner.uid = geteuid();
		if (gid == (gid_t)-1)
			owner.gid = getegid();
	}
	// An explicit mode is given exactly: the umask is lifted for the call.
	bool setMask = mode != -1;
	mode_t oldMask = setMask ? umask(0) : 0;
	size_t end = 0;
	int ret = Walk(copy, replaceNonDir, setMask ? (mode_t)mode : 0777, &owner, &end);
	int err = errno;
	if (setMask)
		umask(oldMask);
	free(copy);
	if (failedComponent != nullptr)
		*failedComponent = path + end;
	errno = err;
	return ret;
}
