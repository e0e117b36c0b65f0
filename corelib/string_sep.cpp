// Splitting a string into all its tokens, empty ones included.
#include <stdlib.h>
#include <string.h>

#include "olibc_string.h"

extern "C" int OLIBCStringSep(const char *sz, const char *szDelim, SZLIST **ppList)
{
	if (sz == nullptr || szDelim == nullptr || ppList == nullptr || *ppList == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	char *copy = strdup(sz);
	if (copy == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	int count = 0;
	char *cursor = copy;
	char *token;
	while ((token = strsep(&cursor, szDelim)) != nullptr) {
		if (OLIBCSzListPush(ppList, token) < 0) {
			count = -1;
			break;
		}
		count++;
	}
	free(copy);
	return count;
}
