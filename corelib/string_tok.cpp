// Splitting a string into its non-empty tokens.
#include <stdlib.h>
#include <string.h>

#include "olibc_string.h"
#include "string_internal.h"

// Skips the empty tokens that strsep returns for runs of delimiters. Returns null on bad arguments
// or once strsep has used up the cursor.
extern "C" char *OLIBCStringTokNext(char **pszCursor, const char *szDelim)
{
	if (pszCursor == nullptr || *pszCursor == nullptr || szDelim == nullptr) {
		return nullptr;
	}
	char *token;
	while ((token = strsep(pszCursor, szDelim)) != nullptr) {
		if (token[0] != '\0') {
			return token;
		}
	}
	return nullptr;
}

extern "C" int OLIBCStringTok(const char *sz, const char *szDelim, SZLIST **ppList)
{
	int err;
	// With this step, "a,,b" and "," push only "a" and "b", and the result is 2.
	int count = olibcStringSplit(sz, szDelim, ppList, OLIBCStringTokNext, &err);
	if (err != 0)
		OLIBC_ERR(err);
	return count;
}
