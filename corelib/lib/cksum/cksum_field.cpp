// Fields and numbers of a checksum-list line.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "cksum_internal.h"

static bool FieldEnd(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\0';
}

const char *CksumNextField(const char *p, char *out, size_t width)
{
	while (*p == ' ' || *p == '\t')
		p++;
	if (FieldEnd(*p))
		return nullptr;
	size_t n = 0;
	while (n < width && !FieldEnd(p[n])) {
		out[n] = p[n];
		n++;
	}
	// out needs width + 1 bytes; a 20-character field with width 15 yields 15 bytes here, and the
	// next call returns the remaining 5.
	out[n] = '\0';
	return p + n;
}

int CksumParseNumber(const char *text, long long *value)
{
	// Only the digits are checked; strtoll still reads the sign, so "-5" passes while "-" or "5a"
	// fail.
	const char *digits = (*text == '-' || *text == '+') ? text + 1 : text;
	if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits))
		return 0;
	errno = 0;
	long long v = strtoll(text, nullptr, 10);
	// Digits beyond the range of long long set ERANGE and are refused.
	if (errno == ERANGE)
		return 0;
	*value = v;
	return 1;
}
