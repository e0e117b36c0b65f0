// Joining the items of a string list into a caller's buffer.
#include <syslog.h>

#include "list_internal.h"

extern "C" int OLIBCSzListDump2Str(const SZLIST *pList, const char *szSep, char *szBuf, int cbBuf)
{
	if (pList == nullptr || szSep == nullptr || szBuf == nullptr || cbBuf <= 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		syslog(LOG_ERR, "%s:%d Parameter error", __FILE_NAME__, __LINE__);
		return -1;
	}
	// Zeroing the buffer first terminates the joined text without an explicit NUL. On failure, the
	// items copied so far stay in it.
	memset(szBuf, 0, cbBuf);
	size_t cbSep = strlen(szSep);
	int64_t total = 0;
	char *end = szBuf;
	for (int i = 0; i < pList->count; i++) {
		size_t cbItem = strlen(pList->slots[i]);
		total += cbItem + (i > 0 ? cbSep : 0);
		// One byte must remain for the terminator. For example, "ab" and "c" with "," total 4,
		// which needs cbBuf of at least 5.
		if (total >= cbBuf) {
			OLIBC_ERR(ORVAERR_LIST_TOO_LONG);
			return -1;
		}
		if (i > 0) {
			memcpy(end, szSep, cbSep);
			end += cbSep;
		}
		memcpy(end, pList->slots[i], cbItem);
		end += cbItem;
	}
	// The length excludes the NUL; an empty list gives 0 and an empty string.
	return static_cast<int>(total);
}
