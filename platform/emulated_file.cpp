// Helpers of the device emulation on regular files (BIOS and MTD).
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "emulated_file.h"

ssize_t EmulReadUpTo(int fd, void *buf, size_t len, off_t off)
{
	size_t done = 0;
	while (done < len) {
		ssize_t n = pread(fd, (char *)buf + done, len - done, off + (off_t)done);
		// Retries after signals and after short reads; a zero-byte read means end of file, so
		// fewer than len bytes can come back.
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		if (n == 0)
			break;
		done += (size_t)n;
	}
	return (ssize_t)done;
}

int EmulReadAt(int fd, void *buf, size_t len, off_t off)
{
	ssize_t done = EmulReadUpTo(fd, buf, len, off);
	if (done < 0)
		return -1;
	// Bytes past the end of the file are zeroed, so a short file reads as if padded.
	memset((char *)buf + done, 0, len - (size_t)done);
	return 0;
}

int EmulWriteAt(int fd, const void *buf, size_t len, off_t off)
{
	size_t done = 0;
	while (done < len) {
		ssize_t n = pwrite(fd, (const char *)buf + done, len - done, off + (off_t)done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		// A zero-byte write would make this loop spin forever, so it is reported as EIO.
		if (n == 0) {
			errno = EIO;
			return -1;
		}
		done += (size_t)n;
	}
	return 0;
}

bool EmulInjectedFailure(uint64_t mask, int32_t err, uint32_t request)
{
	uint32_t nr = request & 0xFF;
	// The low byte indexes the mask, so numbers 64 to 255 never fail; for example, 0xC0074B05
	// tests bit 5.
	if (nr >= 64 || !((mask >> nr) & 1))
		return false;
	errno = err != 0 ? err : EIO;
	return true;
}

bool EmulIsRegularFile(int fd)
{
	struct stat st;
	return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}
