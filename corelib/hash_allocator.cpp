// Allocating a zeroed string hash of a given shape.
#include <stdlib.h>

#include "hash_internal.h"

extern "C" SZHASH *OLIBCSzHashAllocator(int buckets, int cbStr)
{
	if (buckets <= 0 || cbStr < 0) {
		return nullptr;
	}
	// Header, buckets and string area form one block, sized in 64 bits and refused above SIZE_MAX.
	uint64_t cb = sizeof(SZHASH) + (uint64_t)buckets * sizeof(SZHASH_BUCKET) + (uint64_t)cbStr;
	// calloc leaves every bucket never-used, with key and value both null.
	SZHASH *pHash = cb > SIZE_MAX ? nullptr : static_cast<SZHASH *>(calloc(1, static_cast<size_t>(cb)));
	if (pHash == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return nullptr;
	}
	pHash->strSize = cbStr;
	pHash->strFree = cbStr;
	pHash->buckets = buckets;
	pHash->used = 0;
	// The string area begins just past the last bucket.
	pHash->strNext = reinterpret_cast<char *>(&pHash->bucket[buckets]);
	return pHash;
}
