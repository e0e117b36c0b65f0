// fgets that retries a read interrupted by a signal.
#include <errno.h>
#include <stdio.h>

#include "olibc_error.h"
#include "olibc_proc.h"

#define FGETS_ATTEMPTS 3

// errno is left as it was at entry: callers see end of file and read errors
// through feof and ferror.
extern "C" char *OLIBCProcFgets(char *buf, int len, FILE *fp)
{
	int savedErrno = errno;
	char *ret = nullptr;
	if (len <= 0 || fp == nullptr || buf == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
	} else {
		for (int i = 0; i < FGETS_ATTEMPTS; i++) {
			errno = 0;
			ret = fgets(buf, len, fp);
			if (ret != nullptr || errno != EINTR)
				break;
		}
	}
	errno = savedErrno;
	return ret;
}
