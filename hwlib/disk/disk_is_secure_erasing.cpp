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

// The registry lies in /tmp, where anyone may create files: it counts only
// as a regular file of root's that group and others cannot write. Returns a
// descriptor of the file checked (read through /proc/self/fd, so that the
// file read is the file checked), or -1.
static int TrustedRegistryOpen(void)
{
	struct stat st;
	if (lstat(DISK_ERASING_PID_FILE, &st) != 0 || !S_ISREG(st.st_mode))
		return -1;
	int fd = open(DISK_ERASING_PID_FILE, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return -1;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
		close(fd);
		return -1;
	}
	return fd;
}

extern "C" int ORVADiskIsSecureErasing(const char *szDevPath)
{
	if (szDevPath == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	int fd = TrustedRegistryOpen();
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
