/* Byte-string helpers: trimming, tokenising into an SZLIST, key=value pair
 * splitting, lower-casing and replacing. */
#ifndef OLIBC_STRING_H
#define OLIBC_STRING_H

#include "olibc_export.h"

#include "olibc_error.h"
#include "olibc_szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Trims space, tab, "\n" and "\r" at both ends, then one enclosing pair of
 * double quotes. The result goes over sz (szDst null or sz) or into szDst,
 * which must not start inside sz. Returns its length, or -1. */
QXM_EXPORT int OLIBCStringTrimSpace(char *sz, char *szDst);
/* Trims the bytes of szSet (null: " \t\n\r") at both ends, same rules. */
QXM_EXPORT int OLIBCStringTrim(char *sz, char *szDst, const char *szSet);

/* Next non-empty token at *pszCursor (delimiters overwritten), or NULL. */
QXM_EXPORT char *OLIBCStringTokNext(char **pszCursor, const char *szDelim);
/* Pushes the non-empty tokens of sz; returns their number, or -1. */
QXM_EXPORT int OLIBCStringTok(const char *sz, const char *szDelim, SZLIST **ppList);
/* Pushes every token of sz, empty ones included; returns their number, or -1. */
QXM_EXPORT int OLIBCStringSep(const char *sz, const char *szDelim, SZLIST **ppList);
/* Pushes the trimmed key and value of a key=value line; 0, or -1. */
QXM_EXPORT int OLIBCStringSepPair(const char *szLine, SZLIST **ppList);

/* Lower-cases A-Z into szDst (size cbDst) or, without one, in place; returns
 * the result, or NULL. */
QXM_EXPORT char *OLIBCStringCaseLower(char *sz, char *szDst, int cbDst);

/* Replaces the first szSearch in szSrc with szReplace, into szDst or in place
 * (cbResult: size of the buffer receiving the result). 1 replaced, 0 not
 * found, -1. */
QXM_EXPORT int OLIBCStringReplace(char *szSrc, const char *szSearch, const char *szReplace, char *szDst,
                                  int cbResult);

#ifdef __cplusplus
}
#endif

#endif
