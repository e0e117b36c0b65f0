// Replacing the first occurrence of a string, into a destination or in place.
#include <string.h>

#include "olibc_string.h"

// Checks that cbResult can hold the result and its NUL before searching, so a small buffer fails
// even when szSearch is absent. The tail is moved with memmove because source and target overlap.
// Example: "abcd" with "bc" replaced by "XYZ" needs 4 - 2 + 3 + 1 = 6 bytes and gives "aXYZd".
// Returns 1 after a replacement, 0 when there is no match, and -1 on error.
extern "C" int OLIBCStringReplace(char *szSrc, const char *szSearch, const char *szReplace, char *szDst,
                                  int cbResult)
{
	if (szSrc == nullptr || szSearch == nullptr || szReplace == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	size_t cbSrc = strlen(szSrc), cbSearch = strlen(szSearch), cbReplace = strlen(szReplace);
	int64_t cbNew = (int64_t)cbSrc - (int64_t)cbSearch + (int64_t)cbReplace;
	if (cbResult < cbNew + 1) {
		OLIBC_ERR(ORVAERR_BUFFER_TOO_SMALL);
		return -1;
	}
	char *found = strstr(szSrc, szSearch);
	if (found == nullptr) {
		return 0;
	}
	size_t cbPrefix = found - szSrc;
	const char *rest = found + cbSearch;
	size_t cbRest = cbSrc - cbPrefix - cbSearch;
	if (szDst == nullptr || szDst == szSrc) {
		memmove(found + cbReplace, rest, cbRest + 1);
		memcpy(found, szReplace, cbReplace);
		return 1;
	}
	memmove(szDst, szSrc, cbPrefix);
	memmove(szDst + cbPrefix + cbReplace, rest, cbRest + 1);
	memcpy(szDst + cbPrefix, szReplace, cbReplace);
	return 1;
}
