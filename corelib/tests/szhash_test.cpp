/*
 * Unit tests of SZHASH, an open-addressing hash of string keys and values held in one block: a
 * bucket array followed by a string area filled upward. The tests cover allocation shapes, home
 * buckets and linear probing past deleted markers, in-place value replacement, and the points
 * where a store rebuilds the block with more buckets or a larger string area. They also cover
 * removal and key enumeration into an SZLIST. Stores take a pointer to the hash pointer because a
 * rebuild returns a new block. HashHolder frees whichever block is current when it goes out of
 * scope, and ExpectLayout checks the string-area bookkeeping and the live count after most tests.
 */
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "olibc_szhash.h"

namespace
{

// Set calls receive &p, so after any rebuild the holder still frees the current block.
struct HashHolder {
	SZHASH *p;
	explicit HashHolder(SZHASH *hash) : p(hash)
	{
	}
	~HashHolder()
	{
		OLIBCSzHashFree(p);
	}
};

const char *StrArea(const SZHASH *pHash)
{
	return reinterpret_cast<const char *>(&pHash->bucket[pHash->buckets]);
}

// strFree matches strNext, and every live entry lies in the string area.
void ExpectLayout(const SZHASH *pHash)
{
	// The bytes consumed from the string area are strNext minus its start, and strFree must
	// account for all the rest.
	EXPECT_EQ(pHash->strFree, pHash->strSize - (pHash->strNext - StrArea(pHash)));
	int live = 0;
	for (int i = 0; i < pHash->buckets; i++) {
		const SZHASH_BUCKET &b = pHash->bucket[i];
		if (b.key == nullptr) {
			continue;
		}
		live++;
		EXPECT_GE(b.key, StrArea(pHash));
		EXPECT_LT(b.value, pHash->strNext);
	}
	EXPECT_EQ(live, pHash->used);
}

std::string Key(int i)
{
	return "key-" + std::to_string(i);
}

} // namespace

TEST(SzHashAlloc, Shapes)
{
	struct Case {
		int asked, strSize;
	} cases[] = {{-5, 512}, {0, 512}, {100, 512}, {512, 512}, {1000, 1000}};
	for (const auto &c : cases) {
		HashHolder h(OLIBCSzHashAlloc(c.asked));
		ASSERT_NE(h.p, nullptr);
		EXPECT_EQ(h.p->buckets, 31);
		EXPECT_EQ(h.p->strSize, c.strSize);
		EXPECT_EQ(h.p->strFree, c.strSize);
		EXPECT_EQ(h.p->used, 0);
		EXPECT_EQ(h.p->strNext, StrArea(h.p));
		for (int i = 0; i < 31; i++) {
			EXPECT_EQ(h.p->bucket[i].key, nullptr);
			EXPECT_EQ(h.p->bucket[i].value, nullptr);
		}
	}
	// The allocator takes the bucket count and string size directly. Zero string bytes are
	// accepted, but zero buckets or a negative size give NULL.
	HashHolder odd(OLIBCSzHashAllocator(7, 0));
	ASSERT_NE(odd.p, nullptr);
	EXPECT_EQ(odd.p->buckets, 7);
	EXPECT_EQ(odd.p->strSize, 0);
	EXPECT_EQ(OLIBCSzHashAllocator(0, 10), nullptr);
	EXPECT_EQ(OLIBCSzHashAllocator(3, -1), nullptr);
	OLIBCSzHashFree(nullptr);
}

TEST(SzHashSetValue, HomeBucketsAndProbing)
{
	HashHolder h(OLIBCSzHashAlloc(0));
	struct Step {
		const char *op, *key;
		int want;
	} steps[] = {
	    {"set", "abcd", 13},                        // 0x64636261 mod 31
	    {"set", "ab", 14},                          // also home 13: the next bucket
	    {"set", "", 0},                             // the empty key hashes to 0
	    {"set", "abcd", 13},                        // the same key keeps its bucket
	    {"del", "abcd", 0},      {"get", "ab", 14}, // reachable over the deleted marker
	    {"set", "abcd", 15},                        // a deleted home bucket is not reused
	    {"set", "abcdabcd", 26},                    // two words: 0xC8C6C4C2 mod 31
	};
	// A set must return the bucket it used, a delete must return the removed value, and a get also
	// checks which bucket holds the key.
	for (const auto &s : steps) {
		if (strcmp(s.op, "set") == 0) {
			EXPECT_EQ(OLIBCSzHashSetValue(&h.p, s.key, "v"), s.want) << s.key;
		} else if (strcmp(s.op, "del") == 0) {
			EXPECT_STREQ(OLIBCSzHashRemoveKey(h.p, s.key), "v");
		} else {
			EXPECT_STREQ(OLIBCSzHashGetValue(h.p, s.key), "v");
			EXPECT_EQ(h.p->bucket[s.want].key, std::string(s.key));
		}
	}
	// After the delete, bucket 13 keeps a null key but a non-null value. A lookup uses that to
	// keep probing, and the re-stored "abcd" went past it to bucket 15.
	EXPECT_EQ(h.p->bucket[13].key, nullptr);
	EXPECT_NE(h.p->bucket[13].value, nullptr); // deleted marker
	ExpectLayout(h.p);
}

TEST(SzHashSetValue, ReplacesInPlaceWhenNotLonger)
{
	HashHolder h(OLIBCSzHashAlloc(0));
	ASSERT_GE(OLIBCSzHashSetValue(&h.p, "a", "long value"), 0);
	// A value no longer than the old one overwrites it in place: no string bytes are consumed and
	// the pointer stays the same.
	int strFree = h.p->strFree;
	const char *where = OLIBCSzHashGetValue(h.p, "a");
	ASSERT_GE(OLIBCSzHashSetValue(&h.p, "a", "x"), 0);
	EXPECT_EQ(h.p->strFree, strFree);
	EXPECT_EQ(OLIBCSzHashGetValue(h.p, "a"), where);
	EXPECT_STREQ(where, "x");
	ASSERT_GE(OLIBCSzHashSetValue(&h.p, "a", "a longer value"), 0);
	// A longer value takes fresh bytes: 14 characters plus the terminator is 15. The key is not
	// stored again.
	EXPECT_EQ(h.p->strFree, strFree - 15);
	EXPECT_STREQ(OLIBCSzHashGetValue(h.p, "a"), "a longer value");
	// Its own value again, from inside the block.
	ASSERT_GE(OLIBCSzHashSetValue(&h.p, "a", OLIBCSzHashGetValue(h.p, "a")), 0);
	EXPECT_STREQ(OLIBCSzHashGetValue(h.p, "a"), "a longer value");
	EXPECT_EQ(h.p->used, 1);
	ExpectLayout(h.p);
}

TEST(SzHashSetValue, BucketGrowthPoints)
{
	// With ample string area only the bucket rule rebuilds: under a
	// quarter of the buckets free before a store means buckets x 4 - 5.
	struct Case {
		// fits is the count stored before the rebuild. With 24 of 31 buckets used, 7 are free and
		// 7 x 4 = 28 < 31, so the 25th store rebuilds. At 23 used, 8 x 4 = 32 is not below 31.
		// Likewise 119 - 90 = 29 with 116 < 119, and 471 - 354 = 117 with 468 < 471.
		int buckets, fits, next;
	} cases[] = {{31, 24, 119}, {119, 90, 471}, {471, 354, 1879}};
	// A 1 MiB string area keeps the string-room rule from triggering. A rebuild keeps strSize, as
	// checked below.
	HashHolder h(OLIBCSzHashAlloc(1 << 20));
	int stored = 0;
	for (const auto &c : cases) {
		for (; stored < c.fits; stored++) {
			ASSERT_GE(OLIBCSzHashSetValue(&h.p, Key(stored).c_str(), "v"), 0);
			ASSERT_EQ(h.p->buckets, c.buckets) << stored;
		}
		SZHASH *before = h.p;
		ASSERT_GE(OLIBCSzHashSetValue(&h.p, Key(stored).c_str(), "v"), 0);
		stored++;
		EXPECT_EQ(h.p->buckets, c.next);
		EXPECT_NE(h.p, before);
		EXPECT_EQ(h.p->strSize, 1 << 20);
		for (int i = 0; i < stored; i++) {
			ASSERT_STREQ(OLIBCSzHashGetValue(h.p, Key(i).c_str()), "v") << i;
		}
	}
	EXPECT_EQ(h.p->used, stored);
	ExpectLayout(h.p);
}

TEST(SzHashSetValue, DeletedBucketsCountAsFree)
{
	HashHolder h(OLIBCSzHashAlloc(1 << 16));
	// After 10 removals and 10 new keys, used is 24 again without growth. The last of those stores
	// saw 23 live entries and 8 free-or-deleted buckets, so deleted buckets counted as free.
	for (int i = 0; i < 24; i++) {
		OLIBCSzHashSetValue(&h.p, Key(i).c_str(), "v");
	}
	for (int i = 0; i < 10; i++) {
		ASSERT_NE(OLIBCSzHashRemoveKey(h.p, Key(i).c_str()), nullptr);
	}
	for (int i = 100; i < 110; i++) {
		ASSERT_GE(OLIBCSzHashSetValue(&h.p, Key(i).c_str(), "w"), 0);
	}
	EXPECT_EQ(h.p->buckets, 31);
	EXPECT_EQ(h.p->used, 24);
	// A longer value at 24 live entries goes through the same room rule.
	ASSERT_GE(OLIBCSzHashSetValue(&h.p, Key(100).c_str(), "longer"), 0);
	EXPECT_EQ(h.p->buckets, 119);
	// The rebuild drops deleted entries, so a removed key stays absent.
	EXPECT_EQ(OLIBCSzHashGetValue(h.p, Key(0).c_str()), nullptr);
	EXPECT_STREQ(OLIBCSzHashGetValue(h.p, Key(100).c_str()), "longer");
	EXPECT_STREQ(OLIBCSzHashGetValue(h.p, Key(23).c_str()), "v");
	ExpectLayout(h.p);
}

TEST(SzHashSetValue, StringAreaGrowth)
{
	struct Case {
		int valueLen;  // key "k"
		bool rebuilds; // strFree must exceed the bytes needed
		int strSize;   // afterwards
	} cases[] = {
	    {508, false, 512},                 // 1 + 1 + 508 + 1 = 511 < 512
	    {509, true, 512 + 512 + 512 * 31}, // 512 bytes: not below strFree; a = n
	    {600, true, 512 + 603 + 603 * 31},
	};
	// A rebuild shows as a new block pointer. The bucket count stays 31 because only one entry
	// exists.
	for (const auto &c : cases) {
		HashHolder h(OLIBCSzHashAlloc(0));
		SZHASH *before = h.p;
		std::string value(c.valueLen, 'v');
		ASSERT_GE(OLIBCSzHashSetValue(&h.p, "k", value.c_str()), 0);
		EXPECT_EQ(h.p != before, c.rebuilds) << c.valueLen;
		EXPECT_EQ(h.p->strSize, c.strSize) << c.valueLen;
		EXPECT_EQ(h.p->buckets, 31);
		EXPECT_EQ(OLIBCSzHashGetValue(h.p, "k"), value);
		ExpectLayout(h.p);
	}

	// With entries: a = strSize / used of the old block.
	HashHolder h(OLIBCSzHashAlloc(0));
	for (int i = 0; i < 4; i++) {
		OLIBCSzHashSetValue(&h.p, Key(i).c_str(), "v");
	}
	int strFree = h.p->strFree;
	std::string big(strFree, 'b'); // "big" + big: 4 + strFree + 1 bytes
	ASSERT_GE(OLIBCSzHashSetValue(&h.p, "big", big.c_str()), 0);
	// The old 512 bytes, plus the bytes this store needs, plus 512 / 4 = 128 bytes for each of 31
	// - 4 buckets.
	EXPECT_EQ(h.p->strSize, 512 + (4 + strFree + 1) + (512 / 4) * (31 - 4));
	for (int i = 0; i < 4; i++) {
		EXPECT_STREQ(OLIBCSzHashGetValue(h.p, Key(i).c_str()), "v");
	}
	ExpectLayout(h.p);
}

TEST(SzHashSetValue, KeyAndValueFromInsideTheHashSurviveARebuild)
{
	HashHolder h(OLIBCSzHashAlloc(0));
	std::string value(400, 'x');
	// "first" and its value take 6 + 401 = 407 of 512 bytes, leaving 105. "second" needs 7 + 401,
	// so the next store rebuilds while reading its value from the old block.
	ASSERT_GE(OLIBCSzHashSetValue(&h.p, "first", value.c_str()), 0);
	SZHASH *before = h.p;
	// The source strings live in the block that this store replaces.
	ASSERT_GE(OLIBCSzHashSetValue(&h.p, "second", OLIBCSzHashGetValue(h.p, "first")), 0);
	EXPECT_NE(h.p, before);
	EXPECT_EQ(OLIBCSzHashGetValue(h.p, "second"), value);
}

TEST(SzHashSetValue, BadArguments)
{
	HashHolder h(OLIBCSzHashAlloc(0));
	SZHASH *nullHash = nullptr;
	// Clearing the error first lets the final check prove that no call below recorded one.
	OLIBCErrSet(0, nullptr, 0);
	EXPECT_EQ(OLIBCSzHashSetValue(nullptr, "k", "v"), -1);
	EXPECT_EQ(OLIBCSzHashSetValue(&nullHash, "k", "v"), -1);
	EXPECT_EQ(OLIBCSzHashSetValue(&h.p, nullptr, "v"), -1);
	EXPECT_EQ(OLIBCSzHashSetValue(&h.p, "k", nullptr), -1);
	EXPECT_EQ(OLIBCSzHashGetValue(nullptr, "k"), nullptr);
	EXPECT_EQ(OLIBCSzHashGetValue(h.p, nullptr), nullptr);
	EXPECT_EQ(OLIBCSzHashRemoveKey(nullptr, "k"), nullptr);
	EXPECT_EQ(OLIBCSzHashRemoveKey(h.p, nullptr), nullptr);
	EXPECT_EQ(OLIBCSzHashEnumKey(nullptr, nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), 0); // bad arguments record nothing
	EXPECT_EQ(h.p->used, 0);
}

TEST(SzHashRemoveKey, ValueStaysReadable)
{
	HashHolder h(OLIBCSzHashAlloc(0));
	OLIBCSzHashSetValue(&h.p, "a", "1");
	OLIBCSzHashSetValue(&h.p, "A", "2");
	int strFree = h.p->strFree;
	// The removed value is still readable, since removal frees no string bytes (strFree is
	// unchanged).
	EXPECT_STREQ(OLIBCSzHashRemoveKey(h.p, "a"), "1");
	EXPECT_EQ(OLIBCSzHashRemoveKey(h.p, "a"), nullptr);
	EXPECT_EQ(OLIBCSzHashRemoveKey(h.p, "never"), nullptr);
	EXPECT_EQ(h.p->used, 1);
	EXPECT_EQ(h.p->strFree, strFree);
	EXPECT_STREQ(OLIBCSzHashGetValue(h.p, "A"), "2"); // case matters
	EXPECT_EQ(OLIBCSzHashGetValue(h.p, "a"), nullptr);
}

TEST(SzHashEnumKey, BucketOrder)
{
	HashHolder h(OLIBCSzHashAlloc(0));
	SZLIST *list = OLIBCSzListAlloc(0);
	OLIBCSzListPush(&list, "kept");
	// Enumeration appends to the given list and keeps its items. An empty hash adds nothing and
	// returns 0.
	EXPECT_EQ(OLIBCSzHashEnumKey(h.p, &list), 0);
	EXPECT_EQ(list->count, 1);

	// Home buckets: "b" 98 mod 31 = 5, "a" 97 mod 31 = 4, "ab" 13, "" 0.
	for (const char *k : {"ab", "b", "", "a"}) {
		OLIBCSzHashSetValue(&h.p, k, "v");
	}
	EXPECT_EQ(OLIBCSzHashEnumKey(h.p, nullptr), 4);
	EXPECT_EQ(list->count, 1);
	EXPECT_EQ(OLIBCSzHashEnumKey(h.p, &list), 4);
	std::vector<std::string> got;
	for (int i = 0; i < list->count; i++) {
		got.push_back(OLIBCSzListGet(list, i));
	}
	// The keys follow the existing item in bucket order: 0, 4, 5, 13.
	EXPECT_EQ(got, (std::vector<std::string>{"kept", "", "a", "b", "ab"}));
	SZLIST *nullList = nullptr;
	// A pointer to a null list is rejected with -1.
	EXPECT_EQ(OLIBCSzHashEnumKey(h.p, &nullList), -1);
	OLIBCSzListFree(list);
}

TEST(SzHashEnumKey, ManyKeysGrowTheList)
{
	HashHolder h(OLIBCSzHashAlloc(0));
	// 500 keys pass the 24, 90 and 354 thresholds, so the buckets grow to 1879. The list given to
	// enumeration must also grow past its first block.
	for (int i = 0; i < 500; i++) {
		ASSERT_GE(OLIBCSzHashSetValue(&h.p, Key(i).c_str(), std::to_string(i).c_str()), 0);
	}
	SZLIST *list = OLIBCSzListAlloc(0);
	ASSERT_EQ(OLIBCSzHashEnumKey(h.p, &list), 500);
	std::vector<std::string> got, want;
	for (int i = 0; i < 500; i++) {
		got.push_back(OLIBCSzListGet(list, i));
		want.push_back(Key(i));
	}
	std::sort(got.begin(), got.end());
	std::sort(want.begin(), want.end());
	EXPECT_EQ(got, want);
	OLIBCSzListFree(list);
	ExpectLayout(h.p);
}
