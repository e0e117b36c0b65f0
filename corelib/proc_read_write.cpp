// read and write that survive interrupted system calls.
#include <errno.h>
#include <unistd.h>

#include "olibc_error.h"
#include "olibc_proc_util.h"

// After three interrupted calls in a row, the last -1 is returned.
#define RW_ATTEMPTS 3

// Up to RW_ATTEMPTS calls while interrupted; errno is left as it was at
// entry on every path, as OLIBCProcFgets does.
template <typename Buf, typename Call> static ssize_t Retry(int fd, Buf buf, size_t len, Call call)
{
	int savedErrno = errno;
	ssize_t ret = -1;
	// A zero length is rejected too, giving -1 without any call.
	if (buf == nullptr || len == 0 || fd < 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
	} else {
		for (int i = 0; i < RW_ATTEMPTS; i++) {
			errno = 0;
			ret = call(fd, buf, len);
			// Short counts end the loop as well and are returned as they are; the caller handles
			// the rest.
			if (ret != -1 || errno != EINTR)
				break;
		}
	}
	errno = savedErrno;
	return ret;
}

extern "C" ssize_t OLIBCProcRead(int fd, void *buf, size_t len)
{
	return Retry(fd, buf, len, read);
}

extern "C" ssize_t OLIBCProcWrite(int fd, const void *buf, size_t len)
{
	return Retry(fd, buf, len, write);
}

extern "C" ssize_t OLIBCProcReadFull(int fd, void *buf, size_t len, off_t off, OLIBC_READ_AT readAt)
{
	if (readAt == nullptr)
		readAt = pread;
	size_t done = 0;
	while (done < len) {
		char *at = (char *)buf + done;
		// A negative off reads from the current position with read and ignores readAt; otherwise
		// each chunk reads at off + done, so off 100 with 40 bytes done reads at 140.
		ssize_t n = off < 0 ? read(fd, at, len - done) : readAt(fd, at, len - done, off + (off_t)done);
		// Interrupted calls are retried here without limit, unlike Retry.
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		// End of file ends the loop early, so the result can be less than len.
		if (n == 0)
			break;
		done += (size_t)n;
	}
	return (ssize_t)done;
}

extern "C" ssize_t OLIBCProcWriteFull(int fd, const void *buf, size_t len, off_t off, OLIBC_WRITE_AT writeAt)
{
	if (writeAt == nullptr)
		writeAt = pwrite;
	size_t done = 0;
	while (done < len) {
		const char *at = (const char *)buf + done;
		ssize_t n = off < 0 ? write(fd, at, len - done) : writeAt(fd, at, len - done, off + (off_t)done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return -1;
		// A zero-byte write would make the loop spin forever, so it is reported as an EIO failure
		// instead.
		if (n == 0) {
			errno = EIO;
			return -1;
		}
		done += (size_t)n;
	}
	return (ssize_t)done;
}
