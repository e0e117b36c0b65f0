// Union of a second string list into the first one or into a new list.
#include "list_internal.h"
#include "olibc_unicode.h"

// -1, 0 or 1 by byte order or ignoring case; -2 when the case-insensitive
// comparison fails (strcmp itself may return any negative value).
static int Compare(const char *a, const char *b, bool caseless)
{
	if (caseless) {
		return OLIBCUnicodeUTF8StrCaseCmp(a, b);
	}
	int cmp = strcmp(a, b);
	return (cmp > 0) - (cmp < 0);
}

// Index of an item equal to sz (ignoring case when caseless), -1 when none,
// -2 when a comparison fails; empty items are skipped.
static int LinearFind(const SZLIST *pList, const char *sz, bool caseless)
{
	for (int i = 0; i < pList->count; i++) {
		if (olibcSzListIsEmptyItem(pList, i)) {
			continue;
		}
		int cmp = Compare(pList->slots[i], sz, caseless);
		if (cmp == -2) {
			return -2;
		}
		if (cmp == 0) {
			return i;
		}
	}
	return -1;
}

// Whether the sorted list pSorted holds sz, by its own order.
static bool SortedHolds(const SZLIST *pSorted, const char *sz)
{
	if (pSorted->sortType == SZLIST_SORT_CASE) {
		return OLIBCSzListCaseFind(pSorted, sz) >= 0;
	}
	return OLIBCSzListFind(pSorted, sz) >= 0;
}

// Pushes the non-empty items of pFrom onto *ppTo in order, onto an unsorted
// list (the place is the end). 0, or -1.
static int PushAll(SZLIST **ppTo, const SZLIST *pFrom)
{
	for (int i = 0; i < pFrom->count; i++) {
		if (!olibcSzListIsEmptyItem(pFrom, i) && OLIBCSzListPush(ppTo, pFrom->slots[i]) < 0) {
			return -1;
		}
	}
	return 0;
}

// Appends each non-empty item of pOther that pSearch does not hold (linear
// search; pSearch null: the result list itself). 0, or -1.
static int AddMissing(SZLIST **ppResult, const SZLIST *pSearch, const SZLIST *pOther, bool caseless)
{
	for (int i = 0; i < pOther->count; i++) {
		if (olibcSzListIsEmptyItem(pOther, i)) {
			continue;
		}
		int found = LinearFind(pSearch != nullptr ? pSearch : *ppResult, pOther->slots[i], caseless);
		if (found == -2) {
			return -1;
		}
		if (found < 0 && OLIBCSzListPush(ppResult, pOther->slots[i]) < 0) {
			return -1;
		}
	}
	return 0;
}

// Merge walk of two lists sorted alike into the unsorted *ppResult, which
// already holds the first list's items (inPlace) or nothing. Equal items are
// taken once, from the first list. 0, or -1.
static int Merge(SZLIST **ppResult, const SZLIST *pFirst, const SZLIST *pOther, bool inPlace, bool caseless)
{
	int i = 0, j = 0, nFirst = pFirst->count;
	while (i < (inPlace ? (*ppResult)->count : nFirst) && j < pOther->count) {
		if (olibcSzListIsEmptyItem(pOther, j)) {
			j++;
			continue;
		}
		if (!inPlace && olibcSzListIsEmptyItem(pFirst, i)) {
			i++;
			continue;
		}
		const char *a = inPlace ? (*ppResult)->slots[i] : pFirst->slots[i];
		const char *b = pOther->slots[j];
		int cmp = Compare(a, b, caseless);
		if (cmp == -2) {
			return -1;
		}
		if (cmp > 0) {
			// The second list's item comes first.
			if (OLIBCSzListInsert(ppResult, inPlace ? i : (*ppResult)->count, b) < 0) {
				return -1;
			}
			j++;
			if (inPlace) {
				i++;
			}
			continue;
		}
		if (!inPlace && OLIBCSzListPush(ppResult, a) < 0) {
			return -1;
		}
		i++;
		if (cmp == 0) {
			j++;
		}
	}
	for (; !inPlace && i < nFirst; i++) {
		if (!olibcSzListIsEmptyItem(pFirst, i) && OLIBCSzListPush(ppResult, pFirst->slots[i]) < 0) {
			return -1;
		}
	}
	for (; j < pOther->count; j++) {
		if (!olibcSzListIsEmptyItem(pOther, j) && OLIBCSzListPush(ppResult, pOther->slots[j]) < 0) {
			return -1;
		}
	}
	return 0;
}

// The union into the first list itself: 0, or -1.
static int OrInPlace(SZLIST **ppList, const SZLIST *pOther)
{
	int typeFirst = (*ppList)->sortType, typeOther = pOther->sortType;
	OLIBCSzListCompact(*ppList);
	if (typeFirst == SZLIST_SORT_NONE && typeOther == SZLIST_SORT_NONE) {
		return AddMissing(ppList, nullptr, pOther, false);
	}
	if (typeFirst == SZLIST_SORT_NONE) {
		// Keep the first list's items that the second one lacks, then
		// append the whole second list.
		SZLIST *pList = *ppList;
		int kept = 0;
		for (int i = 0; i < pList->count; i++) {
			if (!SortedHolds(pOther, pList->slots[i])) {
				pList->slots[kept++] = pList->slots[i];
			}
		}
		pList->free += (pList->count - kept) * SZLIST_SLOT_SIZE;
		pList->count = kept;
		return PushAll(ppList, pOther);
	}
	bool caseless = typeFirst == SZLIST_SORT_CASE;
	// Items go in at chosen places: the list counts as unsorted until done.
	(*ppList)->sortType = SZLIST_SORT_NONE;
	if (typeOther == SZLIST_SORT_NONE) {
		if (AddMissing(ppList, nullptr, pOther, caseless) < 0) {
			return -1;
		}
		OLIBCSzListSort(*ppList, typeFirst);
		return 0;
	}
	if (Merge(ppList, *ppList, pOther, true, caseless) < 0) {
		return -1;
	}
	(*ppList)->sortType = typeFirst;
	return 0;
}

// The union into pNew, a new unsorted list: 0, or -1.
static int OrNew(SZLIST **ppNew, const SZLIST *pFirst, const SZLIST *pOther)
{
	int typeFirst = pFirst->sortType, typeOther = pOther->sortType;
	if (typeFirst == SZLIST_SORT_NONE && typeOther == SZLIST_SORT_NONE) {
		if (PushAll(ppNew, pFirst) < 0) {
			return -1;
		}
		return AddMissing(ppNew, pFirst, pOther, false);
	}
	if (typeFirst == SZLIST_SORT_NONE) {
		if (PushAll(ppNew, pOther) < 0) {
			return -1;
		}
		for (int i = 0; i < pFirst->count; i++) {
			if (olibcSzListIsEmptyItem(pFirst, i) || SortedHolds(pOther, pFirst->slots[i])) {
				continue;
			}
			if (OLIBCSzListPush(ppNew, pFirst->slots[i]) < 0) {
				return -1;
			}
		}
		return 0;
	}
	bool caseless = typeFirst == SZLIST_SORT_CASE;
	if (typeOther == SZLIST_SORT_NONE) {
		if (PushAll(ppNew, pFirst) < 0) {
			return -1;
		}
		return AddMissing(ppNew, nullptr, pOther, caseless);
	}
	if (Merge(ppNew, pFirst, pOther, false, caseless) < 0) {
		return -1;
	}
	(*ppNew)->sortType = typeFirst;
	return 0;
}

static bool KnownSortType(int sortType)
{
	return sortType == SZLIST_SORT_NONE || sortType == SZLIST_SORT_BYTE || sortType == SZLIST_SORT_CASE;
}

extern "C" SZLIST *OLIBCSzListOr(SZLIST **ppList, const SZLIST *pOther, int flags)
{
	if (ppList == nullptr || *ppList == nullptr || pOther == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	const SZLIST *pFirst = *ppList;
	if (pFirst->sortType != SZLIST_SORT_NONE && pOther->sortType != SZLIST_SORT_NONE &&
	    pFirst->sortType != pOther->sortType) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	if (!KnownSortType(pFirst->sortType) || !KnownSortType(pOther->sortType)) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	if (!(flags & SZLIST_OR_NEW_LIST)) {
		return OrInPlace(ppList, pOther) < 0 ? nullptr : *ppList;
	}
	int64_t used = (int64_t)pFirst->size - pFirst->free + pOther->size - pOther->free;
	SZLIST *pNew = OLIBCSzListAlloc(used > INT32_MAX ? INT32_MAX : static_cast<int>(used));
	if (pNew == nullptr) {
		return nullptr;
	}
	if (OrNew(&pNew, pFirst, pOther) < 0) {
		OLIBCSzListFree(pNew);
		return nullptr;
	}
	return pNew;
}
