// Looking a key up in a string hash.
#include <string.h>

#include "hash_internal.h"

int olibcSzHashLookup(const SZHASH *pHash, const char *szKey)
{
	int home = olibcSzHashHome(szKey, pHash->buckets);
	int i = home;
	do {
		const SZHASH_BUCKET *b = &pHash->bucket[i];
		if (b->key == nullptr && b->value == nullptr) {
			return -1; // never used: the probe ends here
		}
		if (b->key != nullptr && strcmp(b->key, szKey) == 0) {
			return i;
		}
		i = (i + 1) % pHash->buckets;
	} while (i != home);
	return -1;
}

extern "C" const char *OLIBCSzHashGetValue(const SZHASH *pHash, const char *szKey)
{
	if (pHash == nullptr || szKey == nullptr) {
		return nullptr;
	}
	int i = olibcSzHashLookup(pHash, szKey);
	return i < 0 ? nullptr : pHash->bucket[i].value;
}
