// Splitting a string into all its tokens, empty ones included.
#include <stdlib.h>
#include <string.h>

#include "olibc_string.h"
#include "string_internal.h"

// Works on a strdup copy so sz stays untouched, and advances one cursor through it by calling next
// until that returns null. Returns how many tokens were pushed. A push failure returns -1 while
// *pErr stays 0.
int olibcStringSplit(const char *sz, const char *szDelim, SZLIST **ppList, OLIBC_STRING_NEXT next,
                     int *pErr)
{
	*pErr = 0;
	if (sz == nullptr || szDelim == nullptr || ppList == nullptr || *ppList == nullptr) {
		*pErr = ORVAERR_BAD_PARAMETER;
		return -1;
	}
	char *copy = strdup(sz);
	if (copy == nullptr) {
		*pErr = ORVAERR_OUT_OF_MEMORY;
		return -1;
	}
	int count = 0;
	char *cursor = copy;
	char *token;
	while ((token = next(&cursor, szDelim)) != nullptr) {
		if (OLIBCSzListPush(ppList, token) < 0) {
			count = -1;
			break;
		}
		count++;
	}
	free(copy);
	return count;
}

extern "C" int OLIBCStringSep(const char *sz, const char *szDelim, SZLIST **ppList)
{
	int err;
	// strsep yields an empty token between adjacent delimiters, so "a,,b" with "," pushes "a", "",
	// "b" and returns 3.
	int count = olibcStringSplit(sz, szDelim, ppList, strsep, &err);
	// A push failure leaves err at 0, so no error is recorded here.
	if (err != 0)
		OLIBC_ERR(err);
	return count;
}
