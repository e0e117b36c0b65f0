// Syncing a directory, so that a name made, renamed or removed in it lasts
// a power cut, or the whole file system that holds one.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "updater.h"

// sync (fsync or syncfs) of what path names, opened with flags: 0, or -1
// with errno set.
static int SyncOpened(const char *path, int flags, int (*sync)(int))
{
	int fd = open(path, O_RDONLY | O_CLOEXEC | flags);
	if (fd < 0)
		return -1;
	int ret = sync(fd);
	int saved = errno;
	close(fd);
	errno = saved;
	return ret;
}

int UPDTSyncDir(const char *dir)
{
	return SyncOpened(dir, O_DIRECTORY, fsync);
}

int UPDTSyncFs(const char *dir)
{
	return SyncOpened(dir, O_DIRECTORY, syncfs);
}
