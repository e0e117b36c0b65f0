// Removing an entry from a string hash: the bucket becomes a deleted marker.
#include "hash_internal.h"

extern "C" const char *OLIBCSzHashRemoveKey(SZHASH *pHash, const char *szKey)
{
	if (pHash == nullptr || szKey == nullptr) {
		return nullptr;
	}
	int i = olibcSzHashLookup(pHash, szKey);
	if (i < 0) {
		return nullptr;
	}
	pHash->bucket[i].key = nullptr;
	pHash->used--;
	return pHash->bucket[i].value;
}
