// Growing a string list into a block twice the size.
#include <limits.h>
#include <stdlib.h>

#include "list_internal.h"

SZLIST *olibcSzListGrow(const SZLIST *pList)
{
	if (pList->size > INT32_MAX / 2) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return nullptr;
	}
	SZLIST *pNew = OLIBCSzListAlloc(pList->size * 2);
	if (pNew == nullptr) {
		return nullptr;
	}
	pNew->sortType = pList->sortType;
	pNew->count = pList->count;
	pNew->free -= pList->count * SZLIST_SLOT_SIZE;
	// Repack the items in order from the new block's end; the bytes of
	// removed items stay behind.
	for (int i = 0; i < pList->count; i++) {
		if (olibcSzListIsEmptyItem(pList, i)) {
			pNew->slots[i] = pNew->empty;
			continue;
		}
		size_t cb = strlen(pList->slots[i]);
		pNew->free -= olibcSzListStrCost(pNew, cb);
		pNew->slots[i] = olibcSzListStoreStr(pNew, pList->slots[i], cb);
	}
	return pNew;
}

extern "C" SZLIST *OLIBCSzListExpand(SZLIST *pList)
{
	if (pList == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	SZLIST *pNew = olibcSzListGrow(pList);
	if (pNew != nullptr) {
		free(pList);
	}
	return pNew;
}
