// Helpers shared by the string splitters.
#ifndef STRING_INTERNAL_H
#define STRING_INTERNAL_H

#include "olibc_string.h"

// Takes the next token from *pszCursor (as strsep does), or null at the end.
typedef char *(*OLIBC_STRING_NEXT)(char **pszCursor, const char *szDelim);

// Pushes every token that next() takes from a copy of sz onto *ppList.
// Returns how many were pushed, or -1. On -1, *pErr holds the code the
// caller records (ORVAERR_BAD_PARAMETER, ORVAERR_OUT_OF_MEMORY), or 0 when
// a failing push recorded its own.
int olibcStringSplit(const char *sz, const char *szDelim, SZLIST **ppList, OLIBC_STRING_NEXT next,
                     int *pErr);

#endif
