// Whether a secure erase runs on a disk: the erase tool's registry names the
// disk with the pid of a live eraser.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "olibc_error.h"
#include "olibc_file.h"
#include "olibc_proc.h"
#include "orva_disk.h"

extern "C" int ORVADiskIsSecureErasing(const char *szDevPath)
{
	if (szDevPath == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	// The registry lies in /tmp, where anyone may create files: it counts
	// only as a file root trusts, read through /proc/self/fd so that the
	// file read is the file checked.
	int fd = OLIBCFileOpenTrusted(DISK_ERASING_PID_FILE, O_RDONLY);
	if (fd < 0)
		return 0;
	char self[64], value[1024] = {0};
	snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
	int found = OLIBCFileGetKeyValue(self, szDevPath, value, sizeof(value), 0);
	close(fd);
	if (found <= 0)
		return 0;
	// Only a whole decimal number above 0 is a process id.
	char *end = nullptr;
	errno = 0;
	long pid = strtol(value, &end, 10);
	if (errno != 0 || end == value || *end != '\0' || pid <= 0 || pid != (long)(pid_t)pid)
		return 0;
	return OLIBCProcAlive((pid_t)pid) ? 1 : 0;
}
