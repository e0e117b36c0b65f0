// Storing a key and value in a string hash, rebuilding it larger when its
// buckets or its string area run short.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "hash_internal.h"

// Bucket for storing szKey: its live bucket, else the first key-less bucket
// met after the home bucket (a never-used home bucket is taken at once), or
// -1 when the probe comes round without one.
static int StoreSlot(const SZHASH *pHash, const char *szKey)
{
	int home = olibcSzHashHome(szKey, pHash->buckets);
	const SZHASH_BUCKET *b = &pHash->bucket[home];
	if (b->key == nullptr ? b->value == nullptr : strcmp(b->key, szKey) == 0) {
		return home;
	}
	int remembered = -1;
	for (int i = (home + 1) % pHash->buckets; i != home; i = (i + 1) % pHash->buckets) {
		b = &pHash->bucket[i];
		if (b->key != nullptr) {
			if (strcmp(b->key, szKey) == 0) {
				return i;
			}
			continue;
		}
		if (remembered < 0) {
			remembered = i;
		}
		if (b->value == nullptr) {
			break;
		}
	}
	return remembered;
}

// Appends cb bytes (NUL included) to the string area; the room is there.
static char *Append(SZHASH *pHash, const char *sz, size_t cb)
{
	char *copy = pHash->strNext;
	memcpy(copy, sz, cb);
	pHash->strNext += cb;
	pHash->strFree -= static_cast<int32_t>(cb);
	return copy;
}

// Places a live entry in a fresh hash that has room for it.
static void PlaceEntry(SZHASH *pHash, const char *szKey, const char *szValue)
{
	int i = StoreSlot(pHash, szKey);
	pHash->bucket[i].key = Append(pHash, szKey, strlen(szKey) + 1);
	pHash->bucket[i].value = Append(pHash, szValue, strlen(szValue) + 1);
	pHash->used++;
}

// A hash with room for cb more string bytes: pHash itself, or a rebuilt
// copy (pHash is left for the caller to free); NULL when allocation fails.
static SZHASH *MakeRoom(SZHASH *pHash, int64_t cb)
{
	int64_t buckets = pHash->buckets;
	// Deleted buckets count as free; under a quarter free means more buckets.
	if (4 * (pHash->buckets - pHash->used) < pHash->buckets) {
		buckets = 4 * buckets - 5;
	}
	int64_t strSize = pHash->strSize;
	if (pHash->strFree > cb) {
		if (buckets == pHash->buckets) {
			return pHash;
		}
	} else {
		int64_t perEntry = pHash->used > 0 ? pHash->strSize / pHash->used : cb;
		strSize += cb + perEntry * (pHash->buckets - pHash->used);
	}
	if (buckets > INT32_MAX || strSize > INT32_MAX) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return nullptr;
	}
	SZHASH *pNew = OLIBCSzHashAllocator(static_cast<int>(buckets), static_cast<int>(strSize));
	if (pNew == nullptr) {
		return nullptr;
	}
	for (int i = 0; i < pHash->buckets; i++) {
		if (pHash->bucket[i].key != nullptr) {
			PlaceEntry(pNew, pHash->bucket[i].key, pHash->bucket[i].value);
		}
	}
	return pNew;
}

extern "C" int OLIBCSzHashSetValue(SZHASH **ppHash, const char *szKey, const char *szValue)
{
	if (ppHash == nullptr || *ppHash == nullptr || szKey == nullptr || szValue == nullptr) {
		return -1;
	}
	SZHASH *pHash = *ppHash;
	int i = StoreSlot(pHash, szKey);
	if (i < 0) {
		return -1;
	}
	size_t cbKey = strlen(szKey) + 1, cbValue = strlen(szValue) + 1;
	bool live = pHash->bucket[i].key != nullptr;
	if (live && cbValue <= strlen(pHash->bucket[i].value) + 1) {
		// Not longer: over the old value, in place (it may be the same text).
		memmove(pHash->bucket[i].value, szValue, cbValue);
		return i;
	}
	int64_t cb = (int64_t)cbValue + (live ? 0 : (int64_t)cbKey);
	if (cb > INT32_MAX) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	// Key and value may lie inside the old block: it is freed only after
	// they have been copied.
	SZHASH *pNew = MakeRoom(pHash, cb);
	if (pNew == nullptr) {
		return -1;
	}
	if (pNew != pHash) {
		i = StoreSlot(pNew, szKey);
	}
	SZHASH_BUCKET *b = &pNew->bucket[i];
	if (b->key == nullptr) {
		b->key = Append(pNew, szKey, cbKey);
		pNew->used++;
	}
	b->value = Append(pNew, szValue, cbValue);
	if (pNew != pHash) {
		OLIBCSzHashFree(pHash);
		*ppHash = pNew;
	}
	return i;
}
