// The regular-expression match of vendor and model patterns.
#include <regex.h>
#include <string.h>

#include "orva_disk.h"

extern "C" int ORVADiskRegexMatch(const char *szText, const char *szPattern, int cflags, int eflags, int whole)
{
	if (szPattern == nullptr)
		return 0;
	regex_t re;
	if (regcomp(&re, szPattern, cflags) != 0)
		return 0;
	int ret = 0;
	regmatch_t m[1];
	if (szText != nullptr && regexec(&re, szText, 1, m, eflags) == 0)
		ret = !whole || (m[0].rm_so == 0 && (size_t)m[0].rm_eo == strlen(szText));
	regfree(&re);
	return ret;
}
