// Tests of what a path is, and the creation of empty marker files.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "file_internal.h"

extern "C" int OLIBCFileExist(const char *szPath)
{
	struct stat st;
	if (szPath == nullptr || stat(szPath, &st) != 0)
		return 0;
	return S_ISREG(st.st_mode) ? 1 : 0;
}

extern "C" int OLIBCFileLookup(const char *szPath, int flags, struct stat *pst)
{
	if (szPath == nullptr) {
		errno = EINVAL;
		return -1;
	}
	struct stat st;
	int ret = (flags & OLIBC_LOOKUP_NOFOLLOW) ? lstat(szPath, &st) : stat(szPath, &st);
	if (ret != 0)
		return errno == ENOENT ? 0 : -1;
	if (pst != nullptr)
		*pst = st;
	return 1;
}

extern "C" int OLIBCFileCheckDir(const char *szPath)
{
	if (szPath == nullptr || strlen(szPath) < 2 || szPath[0] != '/') {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	struct stat st;
	if (stat(szPath, &st) != 0) {
		if (errno != ENOENT)
			OLIBC_ERR(ORVAERR_STAT);
		return 0;
	}
	return S_ISDIR(st.st_mode) ? 1 : 0;
}

// Markers live in world-writable directories such as /tmp and are made by
// root: the file is opened without following a symbolic link and without
// blocking (a FIFO planted at the name must not hang the caller), and
// anything that turns out not to be a regular file is refused. A new marker
// is writable by its owner only, whatever the caller's umask, so that the
// readers' rule for files root trusts counts it.
extern "C" int OLIBCFileTouch(const char *szPath)
{
	if (szPath == nullptr) {
		syslog(LOG_ERR, "%s:%d Bad parameters", __FILE_NAME__, __LINE__);
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	if (OLIBCFileExist(szPath))
		return 0;
	int fd = open(szPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
	if (fd >= 0) {
		struct stat st;
		bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
		close(fd);
		if (regular)
			return 0;
		errno = EEXIST;
	}
	syslog(LOG_ERR, "%s:%d file exist: %s, errno=%m", __FILE_NAME__, __LINE__, szPath);
	return -1;
}
