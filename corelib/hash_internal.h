// Layout helpers shared by the SZHASH functions.
#ifndef HASH_INTERNAL_H
#define HASH_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "olibc_szhash.h"

// Home bucket of a key: the sum of its bytes read as little-endian 32-bit
// words (the last one padded with zero bytes), modulo the bucket count.
static inline int olibcSzHashHome(const char *szKey, int buckets)
{
	const unsigned char *p = (const unsigned char *)szKey;
	uint32_t sum = 0;
	for (;;) {
		uint32_t word = 0;
		int n;
		for (n = 0; n < 4 && p[n] != '\0'; n++) {
			word |= (uint32_t)p[n] << (8 * n);
		}
		sum += word;
		if (n < 4) {
			break;
		}
		p += 4;
	}
	return (int)(sum % (uint32_t)buckets);
}

// Bucket of a live entry with key szKey, or -1.
__attribute__((visibility("hidden"))) int olibcSzHashLookup(const SZHASH *pHash, const char *szKey);

#endif
