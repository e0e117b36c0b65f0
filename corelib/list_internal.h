// Layout helpers shared by the SZLIST functions.
#ifndef LIST_INTERNAL_H
#define LIST_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "olibc_szlist.h"

// Bytes of the header, and of one item pointer.
#define SZLIST_HEADER_SIZE ((int32_t)offsetof(SZLIST, slots))
#define SZLIST_SLOT_SIZE ((int32_t)sizeof(char *))

static inline char *olibcSzListEnd(const SZLIST *pList)
{
	return (char *)pList + pList->size;
}

// An empty item: a slot that points at the block's shared empty byte.
static inline bool olibcSzListIsEmptyItem(const SZLIST *pList, int idx)
{
	return pList->slots[idx] == pList->empty;
}

// String-area bytes that storing a string of cb bytes costs now. A string
// stored first ends on the block's last byte, so its NUL is the shared empty
// byte; an empty string stored there would become an empty item, so it takes
// the byte below instead and costs one byte more.
static inline int64_t olibcSzListStrCost(const SZLIST *pList, size_t cb)
{
	return (int64_t)cb + 1 + ((cb == 0 && pList->strTop == olibcSzListEnd(pList)) ? 1 : 0);
}

// Copies sz (cb bytes and its NUL) below strTop and moves strTop down by its
// cost; free is left to the caller. Returns the copy.
static inline char *olibcSzListStoreStr(SZLIST *pList, const char *sz, size_t cb)
{
	pList->strTop -= olibcSzListStrCost(pList, cb);
	memmove(pList->strTop, sz, cb + 1);
	return pList->strTop;
}

// A copy of the list in a block twice the size; the old block is left alone.
__attribute__((visibility("hidden"))) SZLIST *olibcSzListGrow(const SZLIST *pList);

#endif
