// Whether a disk is a solid-state drive (the block queue's rotational flag).
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "disk_internal.h"
#include "olibc_error.h"
#include "orva_disk.h"

// Returns 1 when the first byte of the rotational flag is '0', and 0 for any other byte. Returns
// -1 on a null path, a path without "/dev/", an unsafe name, or a file that cannot be opened or
// read.
extern "C" int ORVADiskIsSSD(const char *szDevPath)
{
	if (szDevPath == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	char name[64], file[128];
	if (sscanf(szDevPath, "/dev/%63s", name) != 1 || !DiskNameIsSafe(name)) {
		DISKLOG("Can't parse Node name from %s", szDevPath);
		return -1;
	}
	snprintf(file, sizeof(file), "/sys/block/%s/queue/rotational", name);
	int fd = open(file, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		DISKLOG("Can't open file %s", file);
		return -1;
	}
	// c starts as '0', so an empty file (read returning 0) counts as solid-state.
	char c = '0';
	ssize_t n = read(fd, &c, 1);
	close(fd);
	if (n < 0) {
		DISKLOG("Can't read file %s", file);
		return -1;
	}
	return c == '0' ? 1 : 0;
}
