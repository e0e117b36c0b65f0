// The kernel's host name up to its first ".", read under the system-wide
// "host" lock shared with every other reader and writer of the host name.
#include <stdio.h>
#include <unistd.h>

#include "ha_internal.h"
#include "ha_util.h"
#include "olibc_error.h"
#include "olibc_lock.h"

#define HOST_LOCK_TIMEOUT 5

extern "C" int HANetLnxGetHostname(char buf[HA_HOSTNAME_SIZE])
{
	if (buf == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	if (OLIBCFileLock(FILE_LOCK_HOST | FILE_LOCK_SHARED | FILE_LOCK_NONBLOCK, HOST_LOCK_TIMEOUT) != 0) {
		OLIBC_ERR(ORVAERR_LOCK_TIMEOUT);
		return -1;
	}
	char name[HA_HOSTNAME_SIZE] = {0};
	int ret;
	errno = 0;
	if (gethostname(name, sizeof(name)) != 0 || errno == ENAMETOOLONG) {
		OLIBC_ERR(ORVAERR_SYSCALL);
		ret = -1;
	} else {
		name[sizeof(name) - 1] = '\0';
		name[strcspn(name, ".")] = '\0';
		snprintf(buf, HA_HOSTNAME_SIZE, "%s", name);
		ret = name[0] == '\0' ? 0 : 1;
	}
	OLIBCFileUnlock(FILE_LOCK_HOST);
	return ret;
}
