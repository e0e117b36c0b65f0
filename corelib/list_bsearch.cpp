// Binary search over a sorted string list.
#include "list_internal.h"
#include "olibc_unicode.h"

extern "C" int OLIBCSzListBSearch(const SZLIST *pList, int high, int low, const char *sz, int ignoreCase)
{
	// An empty list searched as count - 1 arrives here: -1 is the same as "not found, insert at
	// 0".
	if (high == -1) {
		return -1;
	}
	if (pList == nullptr || sz == nullptr || low < 0 || high >= pList->count) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	while (low <= high) {
		int mid = low + (high - low) / 2;
		int cmp;
		if (ignoreCase) {
			cmp = OLIBCUnicodeUTF8StrCaseCmp(sz, pList->slots[mid]);
			// A failed case-insensitive comparison stops the search, and the current low is
			// reported as the insertion point.
			if (cmp == -2) {
				break;
			}
		} else {
			cmp = strcmp(sz, pList->slots[mid]);
		}
		if (cmp == 0) {
			return mid;
		}
		if (cmp < 0) {
			high = mid - 1;
		} else {
			low = mid + 1;
		}
	}
	// Not found gives -(insertion point) - 1. For example, low 2 gives -3, and callers recover 2
	// as -r - 1.
	return -low - 1;
}
