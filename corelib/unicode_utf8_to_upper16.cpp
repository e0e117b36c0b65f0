// UTF-8 to upper-cased UTF-16, the common first step of the UTF-8 functions.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <unicode/ustring.h>

#include "olibc_unicode.h"
#include "unicode_internal.h"

int olibcUnicodeUTF8ToUpper16(const char *szUtf8, UChar **ppUpper)
{
	*ppUpper = nullptr;
	size_t cb = strlen(szUtf8);
	// ICU lengths are 32-bit; a text beyond that cannot be buffered.
	if (cb > (INT32_MAX - 1) / 4) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	// A UTF-16 form never has more code units than the UTF-8 form has bytes.
	int32_t cch16 = 2 * (static_cast<int32_t>(cb) + 1) - 1;
	UChar *buf16 = static_cast<UChar *>(malloc(cch16 * sizeof(UChar)));
	if (buf16 == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	UErrorCode status = U_ZERO_ERROR;
	int32_t len16 = 0;
	u_strFromUTF8(buf16, cch16, &len16, szUtf8, -1, &status);
	if (U_FAILURE(status)) {
		free(buf16);
		OLIBC_ERR(ORVAERR_UNICODE);
		return -1;
	}
	int32_t cchUpper = 2 * len16 + 1;
	UChar *upper = static_cast<UChar *>(malloc(cchUpper * sizeof(UChar)));
	if (upper == nullptr) {
		free(buf16);
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	int len = OLIBCUnicodeUTF16StrUpper(buf16, &upper, cchUpper);
	free(buf16);
	if (len < 0) {
		free(upper);
		return -1;
	}
	*ppUpper = upper;
	return len;
}
