// Syncing a directory, so that a name made, renamed or removed in it lasts
// a power cut.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "updater.h"

int UPDTSyncDir(const char *dir)
{
	int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	int ret = fsync(fd);
	int saved = errno;
	close(fd);
	errno = saved;
	return ret;
}
