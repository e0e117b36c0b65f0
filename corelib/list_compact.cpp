// Dropping the empty items of a string list.
#include "list_internal.h"

extern "C" void OLIBCSzListCompact(SZLIST *pList)
{
	if (pList == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return;
	}
	int kept = 0;
	for (int i = 0; i < pList->count; i++) {
		if (!olibcSzListIsEmptyItem(pList, i)) {
			pList->slots[kept++] = pList->slots[i];
		}
	}
	pList->free += (pList->count - kept) * SZLIST_SLOT_SIZE;
	pList->count = kept;
}
