// Comparison of two UTF-8 strings ignoring case: both upper-cased with full
// case mapping, then ordered by the root-locale collator.
#include <stdlib.h>

#include <unicode/ucol.h>

#include "olibc_unicode.h"
#include "unicode_internal.h"

extern "C" int OLIBCUnicodeUTF8StrCaseCmp(const char *szA, const char *szB)
{
	if (szA == nullptr || szB == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -2;
	}
	UCollator *collator = OLIBCUnicodeOpenCollator();
	if (collator == nullptr) {
		return -2;
	}
	UChar *upperA = nullptr, *upperB = nullptr;
	int ret = -2;
	if (olibcUnicodeUTF8ToUpper16(szA, &upperA) >= 0 && olibcUnicodeUTF8ToUpper16(szB, &upperB) >= 0) {
		switch (ucol_strcoll(collator, upperA, -1, upperB, -1)) {
		case UCOL_LESS:
			ret = -1;
			break;
		case UCOL_EQUAL:
			ret = 0;
			break;
		default:
			ret = 1;
			break;
		}
	}
	free(upperA);
	free(upperB);
	return ret;
}
