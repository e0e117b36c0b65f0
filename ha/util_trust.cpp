// Trust checks and creation of the library's files at fixed names in /tmp,
// where any user may plant a file, a link or a directory first, and the
// checks of text that goes into files, XPath expressions and arguments.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ha_internal.h"
#include "ha_util.h"
#include "olibc_file.h"

int haTrustedOpen(const char *path)
{
	return OLIBCFileOpenTrusted(path, O_RDONLY);
}

int haTrustedFile(const char *path)
{
	int fd = haTrustedOpen(path);
	if (fd < 0)
		return 0;
	close(fd);
	return 1;
}

void haFdPath(int fd, char path[HA_FD_PATH_SIZE])
{
	snprintf(path, HA_FD_PATH_SIZE, "/proc/self/fd/%d", fd);
}

// A directory root trusts: its own, that neither group nor others may write.
int haTrustedDir(const char *path)
{
	return OLIBCFileIsTrustedDir(path);
}

// Without its final "/": a trailing slash would make lstat follow a link.
#define LOCK_DIR_NAME "/tmp/ha"

int haTrustedLockDirOpen(const char *path)
{
	return haTrustedDir(LOCK_DIR_NAME) ? haTrustedOpen(path) : -1;
}

int haLockDirPrepare(void)
{
	if (mkdir(LOCK_DIR_NAME, 0755) != 0 && errno != EEXIST)
		HA_ERR("mkdir failed %s", strerror(errno));
	if (haTrustedDir(LOCK_DIR_NAME))
		return 0;
	HA_ERR("Untrusted directory %s", LOCK_DIR_NAME);
	return -1;
}

int haFileCreate(const char *path)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd < 0)
		return errno == EEXIST && haTrustedFile(path) ? 0 : -1;
	// The mode must not depend on the caller's umask: a file that others
	// may write is not trusted afterwards.
	int ret = fchmod(fd, 0644) == 0 ? 0 : -1;
	close(fd);
	if (ret != 0)
		unlink(path);
	return ret;
}

int haOwnFilePrepare(const char *path)
{
	struct stat st;
	if (lstat(path, &st) == 0 && !haTrustedFile(path) && unlink(path) != 0)
		return -1;
	return haFileCreate(path);
}

int haHostNameValid(const char *name)
{
	if (name == nullptr || name[0] == '\0' || strlen(name) >= HA_HOSTNAME_SIZE)
		return 0;
	size_t label = 0;
	for (const char *p = name; *p != '\0'; p++) {
		if (*p == '.') {
			if (label == 0)
				return 0;
			label = 0;
		} else if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-') {
			label++;
		} else {
			return 0;
		}
	}
	return label > 0 ? 1 : 0;
}

int haValueValid(const char *value)
{
	if (value == nullptr)
		return 0;
	for (const unsigned char *p = (const unsigned char *)value; *p != '\0'; p++) {
		if (*p < 0x20 || *p == 0x7f || *p == '"')
			return 0;
	}
	return 1;
}
