// Whether two open files hold the same bytes.
#include <string.h>

#include "olibc_proc_util.h"
#include "updater.h"

bool UPDTSameBytes(int a, int b)
{
	static char bufA[65536], bufB[65536];
	off_t at = 0;
	for (;;) {
		ssize_t na = OLIBCProcReadFull(a, bufA, sizeof(bufA), at, nullptr);
		ssize_t nb = OLIBCProcReadFull(b, bufB, sizeof(bufB), at, nullptr);
		if (na < 0 || na != nb || memcmp(bufA, bufB, (size_t)na) != 0)
			return false;
		// A read that fills less than the buffer has reached the end.
		if (na < (ssize_t)sizeof(bufA))
			return true;
		at += na;
	}
}
