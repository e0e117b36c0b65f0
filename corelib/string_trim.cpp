// Trimming a string at both ends, in place or into a destination.
#include <string.h>

#include "olibc_string.h"

static const char kBlanks[] = " \t\n\r";

// Whether szDst starts inside sz: after its first byte, up to its NUL.
static bool StartsInside(const char *sz, const char *szDst)
{
	return szDst != nullptr && szDst > sz && szDst <= sz + strlen(sz);
}

// Strips the bytes of szSet at both ends (and one enclosing pair of double
// quotes when unquote is set), writes the result over sz or into szDst and
// returns its length.
static int TrimInto(char *sz, char *szDst, const char *szSet, bool unquote)
{
	char *target = szDst != nullptr ? szDst : sz;
	const char *start = sz + strspn(sz, szSet);
	size_t len = strlen(start);
	while (len > 0 && strchr(szSet, start[len - 1]) != nullptr) {
		len--;
	}
	if (unquote && len >= 2 && start[0] == '"' && start[len - 1] == '"') {
		start++;
		len -= 2;
	}
	memmove(target, start, len);
	target[len] = '\0';
	return static_cast<int>(len);
}

extern "C" int OLIBCStringTrimSpace(char *sz, char *szDst)
{
	if (sz == nullptr || StartsInside(sz, szDst)) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	return TrimInto(sz, szDst, kBlanks, true);
}

extern "C" int OLIBCStringTrim(char *sz, char *szDst, const char *szSet)
{
	if (sz == nullptr || StartsInside(sz, szDst)) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	return TrimInto(sz, szDst, szSet != nullptr ? szSet : kBlanks, false);
}
