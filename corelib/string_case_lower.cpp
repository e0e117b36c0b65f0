// Lower-casing a byte string with the C library's tolower.
#include <ctype.h>
#include <string.h>

#include "olibc_string.h"

extern "C" char *OLIBCStringCaseLower(char *sz, char *szDst, int cbDst)
{
	if (sz == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	size_t len = strlen(sz);
	// A destination must hold the string and its terminator, so "ABC" needs a cbDst of at least 4;
	// without one, sz is lowered in place and cbDst is ignored.
	if (szDst != nullptr && (cbDst < 0 || len + 1 > static_cast<size_t>(cbDst))) {
		OLIBC_ERR(ORVAERR_BUFFER_TOO_SMALL);
		return nullptr;
	}
	char *target = szDst != nullptr ? szDst : sz;
	for (size_t i = 0; i < len; i++) {
		target[i] = static_cast<char>(tolower(static_cast<unsigned char>(sz[i])));
	}
	target[len] = '\0';
	return target;
}
