// Removing items from a string list: the slot goes, the string bytes stay.
#include "list_internal.h"

extern "C" const char *OLIBCSzListRemove(SZLIST *pList, int idx)
{
	if (pList == nullptr || idx < 0 || idx >= pList->count) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	// The string's bytes are not reclaimed, so the returned pointer stays readable only while this
	// block lives.
	const char *sz = pList->slots[idx];
	// Only the slot's bytes go back to free; the string area stays used.
	pList->free += SZLIST_SLOT_SIZE;
	pList->count--;
	// Later slots shift down one place, so order is kept. Removing the last item moves nothing.
	memmove(&pList->slots[idx], &pList->slots[idx + 1], (pList->count - idx) * sizeof(char *));
	return sz;
}

extern "C" const char *OLIBCSzListRemoveHead(SZLIST *pList)
{
	return OLIBCSzListRemove(pList, 0);
}

extern "C" const char *OLIBCSzListPop(SZLIST *pList)
{
	if (pList == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	// On an empty list, count - 1 is -1, which Remove rejects with a bad parameter and null.
	return OLIBCSzListRemove(pList, pList->count - 1);
}
