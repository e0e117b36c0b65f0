// Creating, emptying and releasing a string list.
#include <stdlib.h>

#include "list_internal.h"

// A request below SZLIST_MIN_SIZE, zero or negative included, is raised to that minimum instead of
// being refused.
extern "C" SZLIST *OLIBCSzListAlloc(int cbSize)
{
	if (cbSize < SZLIST_MIN_SIZE) {
		cbSize = SZLIST_MIN_SIZE;
	}
	SZLIST *pList = static_cast<SZLIST *>(malloc(cbSize));
	if (pList == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return nullptr;
	}
	pList->size = cbSize;
	pList->sortType = SZLIST_SORT_NONE;
	// The block's last byte is the shared empty byte; every empty item's slot points at it.
	pList->empty = olibcSzListEnd(pList) - 1;
	*pList->empty = '\0';
	// Clear sets count, free and strTop, so a new list and an emptied one start alike.
	OLIBCSzListClear(pList);
	return pList;
}

extern "C" void OLIBCSzListFree(SZLIST *pList)
{
	free(pList);
}

extern "C" SZLIST *OLIBCSzListClear(SZLIST *pList)
{
	if (pList == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	pList->count = 0;
	// Strings are stored down from the block's end, and slots are added up from the header.
	pList->free = pList->size - SZLIST_HEADER_SIZE;
	pList->strTop = olibcSzListEnd(pList);
	return pList;
}
