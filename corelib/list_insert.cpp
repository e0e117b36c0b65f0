// Inserting a copy of a string into a string list.
#include <stdlib.h>

#include "list_internal.h"

// Bytes that inserting a string of cb bytes at idx takes from free.
static int64_t InsertCost(const SZLIST *pList, int idx, size_t cb)
{
	int64_t slots = idx < pList->count ? 1 : (int64_t)idx - pList->count + 1;
	return olibcSzListStrCost(pList, cb) + slots * SZLIST_SLOT_SIZE;
}

extern "C" int OLIBCSzListInsert(SZLIST **ppList, int idx, const char *sz)
{
	if (ppList == nullptr || *ppList == nullptr || sz == nullptr || idx < 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	SZLIST *pList = *ppList;
	if (pList->sortType == SZLIST_SORT_BYTE || pList->sortType == SZLIST_SORT_CASE) {
		// A sorted list places the copy itself, before an equal item.
		int found =
		    OLIBCSzListBSearch(pList, pList->count - 1, 0, sz, pList->sortType == SZLIST_SORT_CASE);
		idx = found >= 0 ? found : -found - 1;
	}
	size_t cb = strlen(sz);
	// sz may lie inside the list itself: the first block is kept until the
	// copy is made.
	SZLIST *pOrig = pList;
	while (pList->free < InsertCost(pList, idx, cb)) {
		SZLIST *pNew = olibcSzListGrow(pList);
		if (pNew == nullptr) {
			OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
			if (pList != pOrig) {
				free(pOrig);
			}
			return -1;
		}
		if (pList != pOrig) {
			free(pList);
		}
		pList = pNew;
		*ppList = pList;
	}
	int64_t cost = InsertCost(pList, idx, cb);
	char *copy = olibcSzListStoreStr(pList, sz, cb);
	if (idx < pList->count) {
		memmove(&pList->slots[idx + 1], &pList->slots[idx], (pList->count - idx) * sizeof(char *));
		pList->count++;
	} else {
		for (int i = pList->count; i < idx; i++) {
			pList->slots[i] = pList->empty;
		}
		pList->count = idx + 1;
	}
	pList->slots[idx] = copy;
	pList->free -= static_cast<int32_t>(cost);
	if (pList != pOrig) {
		free(pOrig);
	}
	return idx;
}

extern "C" int OLIBCSzListPush(SZLIST **ppList, const char *sz)
{
	if (ppList == nullptr || *ppList == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	return OLIBCSzListInsert(ppList, (*ppList)->count, sz);
}

extern "C" int OLIBCSzListPushHead(SZLIST **ppList, const char *sz)
{
	return OLIBCSzListInsert(ppList, 0, sz);
}
