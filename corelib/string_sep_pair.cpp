// Splitting a key=value line into its trimmed key and value.
#include <stdlib.h>
#include <string.h>

#include "olibc_string.h"

// Pushes the key and value of the writable copy of a line: 0, or -1.
static int PushPair(char *copy, SZLIST **ppList)
{
	char *eq = strchr(copy, '=');
	if (eq == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	*eq = '\0';
	if (OLIBCStringTrimSpace(copy, nullptr) <= 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	if (OLIBCSzListPush(ppList, copy) < 0) {
		return -1;
	}
	char *value = eq + 1;
	if (OLIBCStringTrimSpace(value, nullptr) < 0 || OLIBCSzListPush(ppList, value) < 0) {
		return -1;
	}
	return 0;
}

extern "C" int OLIBCStringSepPair(const char *szLine, SZLIST **ppList)
{
	if (szLine == nullptr || ppList == nullptr || *ppList == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	char *copy = strdup(szLine);
	if (copy == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	int ret = PushPair(copy, ppList);
	free(copy);
	return ret;
}
