// Pattern test of one line (directory names, among others): prefix, suffix
// or substring, optionally on the Unicode upper-cased forms.
#include <stdlib.h>
#include <string.h>

#include "file_internal.h"
#include "olibc_unicode.h"

// A heap copy of sz upper-cased, or null. The copy is sized by measuring
// first: an upper case longer than its source (the sharp s becomes "SS")
// must not be cut, nor become the empty pattern that matches every line.
static char *UpperCopy(const char *sz)
{
	int cb = OLIBCUnicodeUTF8StrUpper(sz, nullptr, 0);
	if (cb < 0)
		return nullptr;
	char *copy = static_cast<char *>(malloc((size_t)cb + 1));
	if (copy == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return nullptr;
	}
	if (OLIBCUnicodeUTF8StrUpper(sz, copy, cb + 1) != cb) {
		free(copy);
		return nullptr;
	}
	return copy;
}

static int Match(const char *szLine, const char *szPattern, int flags)
{
	size_t cbPattern = strlen(szPattern);
	if (flags & OLIBC_FILE_MATCH_PREFIX)
		return strncmp(szLine, szPattern, cbPattern) == 0;
	if (flags & OLIBC_FILE_MATCH_SUFFIX) {
		const char *newline = strrchr(szLine, '\n');
		size_t end = newline != nullptr ? (size_t)(newline - szLine) : strlen(szLine);
		return end >= cbPattern && memcmp(szLine + end - cbPattern, szPattern, cbPattern) == 0;
	}
	return strstr(szLine, szPattern) != nullptr;
}

extern "C" int OLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags)
{
	if (szLine == nullptr || szPattern == nullptr || flags < 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	if (olibcFileIsComment(szLine))
		return 0;
	if (!(flags & OLIBC_FILE_MATCH_UPPER))
		return Match(szLine, szPattern, flags);
	char *line = UpperCopy(szLine);
	char *pattern = line != nullptr ? UpperCopy(szPattern) : nullptr;
	int match = pattern != nullptr ? Match(line, pattern, flags) : 0;
	free(line);
	free(pattern);
	return match;
}
