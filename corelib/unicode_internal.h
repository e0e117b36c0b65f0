// Shared step of the UTF-8 comparison and upper-casing: a UTF-8 string
// converted to UTF-16 and upper-cased into a fresh heap buffer.
#ifndef UNICODE_INTERNAL_H
#define UNICODE_INTERNAL_H

#include <unicode/umachine.h>

// *ppUpper receives a heap buffer (free it) holding the upper-cased UTF-16
// form of szUtf8; returns its length in code units, or -1 with the error
// recorded.
__attribute__((visibility("hidden"))) int olibcUnicodeUTF8ToUpper16(const char *szUtf8, UChar **ppUpper);

#endif
