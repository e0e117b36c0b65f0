/* Comparison ignoring case and upper-casing of UTF-8 and UTF-16 strings:
 * full Unicode case mapping and a collator of the root locale (ICU). */
#ifndef OLIBC_UNICODE_H
#define OLIBC_UNICODE_H

#include "olibc_export.h"

#include <unicode/ucol.h>
#include <unicode/umachine.h>

#include "olibc_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* -1 (a before b), 0 (equal ignoring case), 1 (a after b), or -2 on error. */
QXM_EXPORT int OLIBCUnicodeUTF8StrCaseCmp(const char *szA, const char *szB);

/* Upper-cases szSrc into szDst (may be null when cbDst is 0). Returns the
 * byte length of the upper-cased text, or -1; a result not below cbDst did
 * not fit and leaves szDst empty (cbDst 0 only measures). */
QXM_EXPORT int OLIBCUnicodeUTF8StrUpper(const char *szSrc, char *szDst, int cbDst);

/* Upper-cases the NUL-terminated szSrc into *ppBuf, a heap buffer of cchBuf
 * code units that is grown with realloc when the result does not fit.
 * Returns the result's length in code units, or -1. */
QXM_EXPORT int OLIBCUnicodeUTF16StrUpper(const UChar *szSrc, UChar **ppBuf, int cchBuf);

/* The process-wide collator of the root locale, opened on first use; NULL
 * when it cannot be opened. */
QXM_EXPORT UCollator *OLIBCUnicodeOpenCollator(void);

#ifdef __cplusplus
}
#endif

#endif
