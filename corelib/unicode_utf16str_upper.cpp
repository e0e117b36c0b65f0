// Upper-casing of a UTF-16 string into a growable heap buffer.
#include <stdlib.h>

#include <unicode/ustring.h>

#include "olibc_unicode.h"

extern "C" int OLIBCUnicodeUTF16StrUpper(const UChar *szSrc, UChar **ppBuf, int cchBuf)
{
	if (ppBuf == nullptr || cchBuf <= 0 || szSrc == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	UErrorCode status = U_ZERO_ERROR;
	int32_t len = u_strToUpper(*ppBuf, cchBuf, szSrc, -1, "", &status);
	if (status == U_BUFFER_OVERFLOW_ERROR || (U_SUCCESS(status) && len >= cchBuf)) {
		// The result and its NUL do not fit: grow to the measured length.
		UChar *grown =
		    static_cast<UChar *>(realloc(*ppBuf, (static_cast<size_t>(len) + 1) * sizeof(UChar)));
		if (grown == nullptr) {
			OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
			return -1;
		}
		*ppBuf = grown;
		status = U_ZERO_ERROR;
		len = u_strToUpper(*ppBuf, len + 1, szSrc, -1, "", &status);
	}
	if (U_FAILURE(status)) {
		OLIBC_ERR(ORVAERR_UNICODE);
		return -1;
	}
	return len;
}
