// Finding an item of a string list, byte for byte or ignoring case.
#include "list_internal.h"
#include "olibc_unicode.h"

extern "C" int OLIBCSzListFind(const SZLIST *pList, const char *sz)
{
	// A list sorted ignoring case is refused, since its order cannot guide a byte-for-byte search.
	if (pList == nullptr || sz == nullptr || pList->sortType == SZLIST_SORT_CASE) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	if (pList->sortType == SZLIST_SORT_BYTE) {
		// A negative insertion result from the binary search becomes plain -1. Empty items are not
		// skipped on this path.
		int idx = OLIBCSzListBSearch(pList, pList->count - 1, 0, sz, 0);
		return idx >= 0 ? idx : -1;
	}
	// On an unsorted list, the first non-empty item equal to sz wins.
	for (int i = 0; i < pList->count; i++) {
		if (!olibcSzListIsEmptyItem(pList, i) && strcmp(pList->slots[i], sz) == 0) {
			return i;
		}
	}
	return -1;
}

extern "C" int OLIBCSzListCaseFind(const SZLIST *pList, const char *sz)
{
	// A byte-sorted list is refused, since its order cannot guide a case-insensitive search.
	if (pList == nullptr || sz == nullptr || pList->sortType == SZLIST_SORT_BYTE) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	if (pList->sortType == SZLIST_SORT_CASE) {
		int idx = OLIBCSzListBSearch(pList, pList->count - 1, 0, sz, 1);
		return idx >= 0 ? idx : -1;
	}
	for (int i = 0; i < pList->count; i++) {
		// A failed comparison returns -2, which is not 0, so that item counts as no match.
		if (!olibcSzListIsEmptyItem(pList, i) &&
		    OLIBCUnicodeUTF8StrCaseCmp(pList->slots[i], sz) == 0) {
			return i;
		}
	}
	return -1;
}
