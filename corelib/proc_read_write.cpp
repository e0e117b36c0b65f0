// read and write that survive interrupted system calls.
#include <errno.h>
#include <unistd.h>

#include "olibc_error.h"
#include "olibc_proc_util.h"

#define RW_ATTEMPTS 3

// Up to RW_ATTEMPTS calls while interrupted; errno is left as it was at
// entry on every path, as OLIBCProcFgets does.
template <typename Buf, typename Call> static ssize_t Retry(int fd, Buf buf, size_t len, Call call)
{
	int savedErrno = errno;
	ssize_t ret = -1;
	if (buf == nullptr || len == 0 || fd < 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
	} else {
		for (int i = 0; i < RW_ATTEMPTS; i++) {
			errno = 0;
			ret = call(fd, buf, len);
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
