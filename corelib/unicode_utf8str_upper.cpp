// Upper-casing of a UTF-8 string with full Unicode case mapping.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <unicode/ustring.h>

#include "olibc_unicode.h"
#include "unicode_internal.h"

extern "C" int OLIBCUnicodeUTF8StrUpper(const char *szSrc, char *szDst, int cbDst)
{
	if (szSrc == nullptr || cbDst < 0 || (cbDst > 0 && szDst == nullptr)) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	// An empty source returns 0 without any conversion, and szDst is made empty when it has room.
	if (szSrc[0] == '\0') {
		if (cbDst != 0) {
			szDst[0] = '\0';
		}
		return 0;
	}
	UChar *upper = nullptr;
	int len16 = olibcUnicodeUTF8ToUpper16(szSrc, &upper);
	if (len16 < 0) {
		return -1;
	}
	// Up to three UTF-8 bytes per UTF-16 code unit; six leaves ample room.
	if (len16 > (INT32_MAX - 1) / 6) {
		free(upper);
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	// Room for six bytes per code unit plus the NUL, so an upper-cased text of 2 code units gets
	// 13 bytes.
	int32_t cbUtf8 = 6 * len16 + 1;
	char *utf8 = static_cast<char *>(malloc(cbUtf8));
	if (utf8 == nullptr) {
		free(upper);
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	UErrorCode status = U_ZERO_ERROR;
	int32_t len = 0;
	u_strToUTF8(utf8, cbUtf8, &len, upper, len16, &status);
	free(upper);
	if (U_FAILURE(status)) {
		free(utf8);
		OLIBC_ERR(ORVAERR_UNICODE);
		return -1;
	}
	// The text is copied only when it and its NUL fit. Otherwise szDst is made empty, but the full
	// length is still returned, so a caller can pass cbDst 0 to measure and then call again with
	// len + 1.
	if (cbDst > 0) {
		if (len < cbDst) {
			memcpy(szDst, utf8, static_cast<size_t>(len) + 1);
		} else {
			szDst[0] = '\0';
		}
	}
	free(utf8);
	return len;
}
