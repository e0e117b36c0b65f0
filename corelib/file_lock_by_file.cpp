// Locks any file by path and hands the descriptor to the caller.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "olibc_error.h"
#include "olibc_lock.h"

#define RETRY_USEC 50000 // pause between two attempts
#define RETRY_STEP 5     // counter steps per attempt: 20 attempts a second
#define WAIT_FOREVER (-100)

extern "C" int OLIBCFileLockTimeByFile(const char *path, int exclusive, int timeout, int *fd)
{
	if (path == nullptr || fd == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	*fd = open(path, O_RDWR | O_CREAT | O_NONBLOCK, 0644);
	if (*fd < 0) {
		OLIBC_ERR(ORVAERR_OPEN);
		return 0;
	}
	int op = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
	long long limit = (long long)timeout * 100;
	for (long long counter = 0; counter <= limit || limit == WAIT_FOREVER; counter += RETRY_STEP) {
		if (flock(*fd, op) == 0)
			return 1;
		if (limit == 0)
			break;
		usleep(RETRY_USEC);
	}
	// The descriptor stays open: the caller closes it with OLIBCFileUnlockByFile.
	OLIBC_ERR(ORVAERR_LOCK_TIMEOUT);
	return 0;
}

extern "C" int OLIBCFileUnlockByFile(int fd)
{
	if (fd < 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	if (flock(fd, LOCK_UN) != 0) {
		OLIBC_ERR(ORVAERR_UNLOCK);
		return 0;
	}
	if (close(fd) != 0) {
		OLIBC_ERR(ORVAERR_CLOSE);
		return 0;
	}
	return 1;
}
