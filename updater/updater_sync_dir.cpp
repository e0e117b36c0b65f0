// Syncing a directory, so that a name made, renamed or removed in it lasts
// a power cut.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "updater.h"

// fsync of what path names, opened with flags: 0, or -1 with errno set.
static int SyncOpened(const char *path, int flags)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC | flags);
	if (fd < 0)
		return -1;
	int ret = fsync(fd);
	int saved = errno;
	close(fd);
	errno = saved;
	return ret;
}

int UPDTSyncDir(const char *dir)
{
	return SyncOpened(dir, O_DIRECTORY);
}
