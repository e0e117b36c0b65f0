// Sorting a string list by byte order or ignoring case.
#include <stdlib.h>

#include "list_internal.h"
#include "olibc_unicode.h"

typedef int (*ItemCmp)(const char *, const char *);

// The case-insensitive order; a comparison error sorts as less-than.
static int CaseCmp(const char *a, const char *b)
{
	int cmp = OLIBCUnicodeUTF8StrCaseCmp(a, b);
	return cmp == -2 ? -1 : cmp;
}

// Stable merge sort of the item pointers. Unlike qsort it stays within the
// array even when the order is not consistent, as with invalid UTF-8 under
// the case-insensitive order.
static void MergeSort(char **items, char **tmp, int n, ItemCmp cmp)
{
	for (int width = 1; width < n; width *= 2) {
		for (int lo = 0; lo < n - width; lo += 2 * width) {
			int mid = lo + width, hi = mid + width < n ? mid + width : n;
			int i = lo, j = mid, k = lo;
			while (i < mid && j < hi) {
				tmp[k++] = cmp(items[j], items[i]) < 0 ? items[j++] : items[i++];
			}
			while (i < mid) {
				tmp[k++] = items[i++];
			}
			while (j < hi) {
				tmp[k++] = items[j++];
			}
			memcpy(&items[lo], &tmp[lo], (hi - lo) * sizeof(char *));
		}
	}
}

// Insertion sort, for when no scratch array can be had.
static void InsertionSort(char **items, int n, ItemCmp cmp)
{
	for (int i = 1; i < n; i++) {
		char *item = items[i];
		int j = i;
		while (j > 0 && cmp(item, items[j - 1]) < 0) {
			items[j] = items[j - 1];
			j--;
		}
		items[j] = item;
	}
}

static void SortItems(SZLIST *pList, ItemCmp cmp)
{
	OLIBCSzListCompact(pList);
	if (pList->count < 2) {
		return;
	}
	char **tmp = static_cast<char **>(malloc(pList->count * sizeof(char *)));
	if (tmp == nullptr) {
		InsertionSort(pList->slots, pList->count, cmp);
		return;
	}
	MergeSort(pList->slots, tmp, pList->count, cmp);
	free(tmp);
}

extern "C" void OLIBCSzListSort(SZLIST *pList, int sortType)
{
	if (pList == nullptr) {
		return;
	}
	// A list that is marked sorted only takes the new type.
	if (pList->sortType == SZLIST_SORT_NONE) {
		if (sortType & SZLIST_SORT_BYTE) {
			SortItems(pList, strcmp);
		} else if (sortType & SZLIST_SORT_CASE) {
			SortItems(pList, CaseCmp);
		}
	}
	pList->sortType = sortType;
}
