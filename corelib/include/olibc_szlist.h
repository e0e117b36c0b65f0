/* SZLIST: a list of strings in one heap block. The header and the item
 * pointers grow upward from the start, the strings are packed downward from
 * the end. Functions that may grow the list take the address of the caller's
 * pointer, because growing moves the whole list into a block twice the size. */
#ifndef OLIBC_SZLIST_H
#define OLIBC_SZLIST_H

#include "olibc_export.h"

#include <stdint.h>

#include "olibc_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sort types. */
#define SZLIST_SORT_NONE 0x0  /* unsorted */
#define SZLIST_SORT_BYTE 0x1  /* sorted by byte order (strcmp) */
#define SZLIST_SORT_CASE 0x10 /* sorted ignoring case (OLIBCUnicodeUTF8StrCaseCmp) */

/* OLIBCSzListOr flag: build the union in a new list, leave the first alone. */
#define SZLIST_OR_NEW_LIST 0x1000

/* Smallest block size. */
#define SZLIST_MIN_SIZE 512

typedef struct {
	int32_t size;     /* block size in bytes, at least 512 */
	int32_t count;    /* number of items */
	int32_t free;     /* bytes free between the end of slots and strTop */
	int32_t sortType; /* SZLIST_SORT_NONE, _BYTE or _CASE */
	char *strTop;     /* lowest byte in use by strings */
	char *empty;      /* the block's last byte, always 0: the shared empty string */
	char *slots[];    /* count item pointers */
} SZLIST;

/* A new empty list of cbSize bytes (at least 512), or NULL. */
QXM_EXPORT SZLIST *OLIBCSzListAlloc(int cbSize);
QXM_EXPORT void OLIBCSzListFree(SZLIST *pList);
/* Empties the list in place (size and sort type kept); returns it. */
QXM_EXPORT SZLIST *OLIBCSzListClear(SZLIST *pList);
/* Item idx, or NULL. Valid until the list changes shape or is freed. */
QXM_EXPORT const char *OLIBCSzListGet(const SZLIST *pList, int idx);

/* Inserts a copy of sz at idx (sorted lists choose the place themselves);
 * returns the index where the copy stands, or -1. */
QXM_EXPORT int OLIBCSzListInsert(SZLIST **ppList, int idx, const char *sz);
QXM_EXPORT int OLIBCSzListPush(SZLIST **ppList, const char *sz);
QXM_EXPORT int OLIBCSzListPushHead(SZLIST **ppList, const char *sz);

/* Removes item idx and returns its string (still inside the block), or NULL. */
QXM_EXPORT const char *OLIBCSzListRemove(SZLIST *pList, int idx);
QXM_EXPORT const char *OLIBCSzListRemoveHead(SZLIST *pList);
QXM_EXPORT const char *OLIBCSzListPop(SZLIST *pList);

/* Index of an item equal byte for byte / ignoring case, or -1. */
QXM_EXPORT int OLIBCSzListFind(const SZLIST *pList, const char *sz);
QXM_EXPORT int OLIBCSzListCaseFind(const SZLIST *pList, const char *sz);
/* Binary search over items low..high: index of an equal item, or
 * -(insertion point) - 1. */
QXM_EXPORT int OLIBCSzListBSearch(const SZLIST *pList, int high, int low, const char *sz, int ignoreCase);

QXM_EXPORT void OLIBCSzListSort(SZLIST *pList, int sortType);
/* Drops the empty items, keeping the order of the others. */
QXM_EXPORT void OLIBCSzListCompact(SZLIST *pList);
/* A copy of the list in a block twice the size (the old block is freed on
 * success only), or NULL. */
QXM_EXPORT SZLIST *OLIBCSzListExpand(SZLIST *pList);

/* Joins the items with szSep into szBuf; returns the text's length, or -1. */
QXM_EXPORT int OLIBCSzListDump2Str(const SZLIST *pList, const char *szSep, char *szBuf, int cbBuf);

/* Union of pOther into *ppList (flags 0) or into a new list
 * (SZLIST_OR_NEW_LIST); returns the result list, or NULL. */
QXM_EXPORT SZLIST *OLIBCSzListOr(SZLIST **ppList, const SZLIST *pOther, int flags);

#ifdef __cplusplus
}
#endif

#endif
