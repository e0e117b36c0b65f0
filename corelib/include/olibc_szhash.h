/* SZHASH: a string-to-string hash in one heap block (header, buckets, then
 * the bytes of all keys and values). Open addressing with linear probing and
 * deleted markers; rebuilt into a larger block when its buckets or its string
 * area run short, so storing takes the address of the caller's pointer. */
#ifndef OLIBC_SZHASH_H
#define OLIBC_SZHASH_H

#include "olibc_export.h"

#include <stdint.h>

#include "olibc_error.h"
#include "olibc_szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Buckets of a new hash, and the smallest string area. */
#define SZHASH_INIT_BUCKETS 31
#define SZHASH_MIN_STR_SIZE 512

/* Never used: key and value null. Live: both point into the string area.
 * Deleted: key null, value still pointing at the old value. */
typedef struct {
	char *key;
	char *value;
} SZHASH_BUCKET;

typedef struct {
	int32_t strSize;        /* size of the string area in bytes */
	int32_t strFree;        /* bytes of the string area not yet handed out */
	int32_t buckets;        /* number of buckets */
	int32_t used;           /* number of live entries */
	char *strNext;          /* first free byte of the string area */
	SZHASH_BUCKET bucket[]; /* buckets entries, then the string area */
} SZHASH;

/* A new hash of 31 buckets and a string area of at least 512 bytes, or NULL. */
QXM_EXPORT SZHASH *OLIBCSzHashAlloc(int cbStr);
/* A new zeroed hash of that shape, or NULL. */
QXM_EXPORT SZHASH *OLIBCSzHashAllocator(int buckets, int cbStr);
QXM_EXPORT void OLIBCSzHashFree(SZHASH *pHash);

/* Stores a copy of key and value (may rebuild *ppHash); returns the entry's
 * bucket index, or -1. */
QXM_EXPORT int OLIBCSzHashSetValue(SZHASH **ppHash, const char *szKey, const char *szValue);
/* The value (inside the block), or NULL when absent. */
QXM_EXPORT const char *OLIBCSzHashGetValue(const SZHASH *pHash, const char *szKey);
/* Removes the entry; returns its value (still inside the block), or NULL. */
QXM_EXPORT const char *OLIBCSzHashRemoveKey(SZHASH *pHash, const char *szKey);
/* Pushes every live key onto *ppList in bucket order (only counts when
 * ppList is null); returns the number of live keys, or -1. */
QXM_EXPORT int OLIBCSzHashEnumKey(const SZHASH *pHash, SZLIST **ppList);

#ifdef __cplusplus
}
#endif

#endif
