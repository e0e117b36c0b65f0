// The process-wide collator of the root locale.
#include <unicode/ucol.h>

#include "olibc_unicode.h"

// Opened on first use and kept for the life of the process.
static UCollator *gCollator = nullptr;

extern "C" UCollator *OLIBCUnicodeOpenCollator(void)
{
	if (gCollator != nullptr) {
		return gCollator;
	}
	UErrorCode status = U_ZERO_ERROR;
	UCollator *collator = ucol_open("", &status);
	if (collator == nullptr || U_FAILURE(status)) {
		if (collator != nullptr) {
			ucol_close(collator);
		}
		OLIBC_ERR(ORVAERR_OPEN);
		return nullptr;
	}
	gCollator = collator;
	return gCollator;
}
