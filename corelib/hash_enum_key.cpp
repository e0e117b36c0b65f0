// Listing the keys of a string hash in bucket order.
#include "hash_internal.h"

extern "C" int OLIBCSzHashEnumKey(const SZHASH *pHash, SZLIST **ppList)
{
	if (pHash == nullptr) {
		return -1;
	}
	if (pHash->used == 0) {
		return 0;
	}
	int count = 0;
	for (int i = 0; i < pHash->buckets; i++) {
		const char *key = pHash->bucket[i].key;
		if (key == nullptr) {
			continue;
		}
		if (ppList != nullptr && OLIBCSzListPush(ppList, key) < 0) {
			return -1;
		}
		count++;
	}
	return count;
}
