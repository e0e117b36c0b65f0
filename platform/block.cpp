// Whether a block device is in use: its exclusive open, which the kernel
// refuses while a file system is mounted from it anywhere.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform_block.h"

extern "C" int PlatformBlockDeviceInUse(const char *szPath)
{
	// Without O_CREAT, O_EXCL on a block device asks for it alone; nothing
	// waits for media or on a planted FIFO.
	int fd = open(szPath, O_RDONLY | O_EXCL | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return errno == EBUSY ? 1 : -1;
	struct stat st;
	int ret = 0;
	if (fstat(fd, &st) != 0) {
		ret = -1;
	} else if (!S_ISBLK(st.st_mode)) {
		errno = ENOTBLK;
		ret = -1;
	}
	int saved = errno;
	close(fd);
	errno = saved;
	return ret;
}
