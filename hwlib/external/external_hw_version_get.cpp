// The hardware model string from the kernel entry "orva_hw_version".
#include <stdio.h>
#include <string.h>

#include "olibc_proc.h"
#include "orva_external.h"

#define HW_VERSION_ENTRY "/proc/sys/kernel/orva_hw_version"

// The line keeps its newline unless it is cut at "-j": callers compare model
// names by prefix.
extern "C" int ORVAHWVersionGet(char *szBuf, int cbBuf)
{
	if (szBuf == nullptr || cbBuf <= 0)
		return -1;
	FILE *fp = fopen(HW_VERSION_ENTRY, "r");
	if (fp == nullptr)
		return -1;
	memset(szBuf, 0, (size_t)cbBuf);
	int ret = -1;
	if (OLIBCProcFgets(szBuf, cbBuf, fp) != nullptr) {
		char *cut = strstr(szBuf, "-j");
		if (cut != nullptr)
			*cut = '\0';
		ret = 0;
	}
	fclose(fp);
	return ret;
}
