// Creating and releasing a string hash.
#include <stdlib.h>

#include "hash_internal.h"

extern "C" SZHASH *OLIBCSzHashAlloc(int cbStr)
{
	// cbStr below SZHASH_MIN_STR_SIZE, zero or negative included, is raised to that minimum; the
	// bucket count is fixed.
	return OLIBCSzHashAllocator(SZHASH_INIT_BUCKETS,
	                            cbStr < SZHASH_MIN_STR_SIZE ? SZHASH_MIN_STR_SIZE : cbStr);
}

extern "C" void OLIBCSzHashFree(SZHASH *pHash)
{
	free(pHash);
}
