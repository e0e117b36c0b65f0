/*
 * Unit tests of SZLIST, a string list held in one block: a header, a slot array growing upward,
 * and strings packed downward from the end. The block's last byte is a shared empty string that
 * gap items point at. The tests check exact sizes and free accounting in units of kHeader and
 * kSlot, doubling growth in which the caller's pointer is updated through SZLIST**, and stored
 * empty strings kept distinct from gaps. They also cover sorted modes and finds, binary-search
 * insertion points, removal, clear, expand, dumping and union. Make builds lists, Items reads them
 * back, and ListHolder frees the current block.
 */
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "olibc_szlist.h"
#include "testmachine.h"

namespace
{

// Free-space expectations are written as the header size plus one pointer-sized slot per item.
const int kHeader = offsetof(SZLIST, slots);
const int kSlot = sizeof(char *);

std::vector<std::string> Items(const SZLIST *pList)
{
	std::vector<std::string> out;
	for (int i = 0; i < pList->count; i++) {
		// Reads through Get, so empty items come back as "".
		out.push_back(OLIBCSzListGet(pList, i));
	}
	return out;
}

// Items are pushed first and sorted at the end, so the sort sees them all.
SZLIST *Make(std::vector<std::string> items, int sortType = SZLIST_SORT_NONE)
{
	SZLIST *pList = OLIBCSzListAlloc(0);
	for (const auto &s : items) {
		EXPECT_GE(OLIBCSzListPush(&pList, s.c_str()), 0);
	}
	if (sortType != SZLIST_SORT_NONE) {
		OLIBCSzListSort(pList, sortType);
	}
	return pList;
}

// The layout holds: free is the gap between the slots and the strings, the
// last byte is the shared empty string, and every item lies in the block.
void ExpectLayout(const SZLIST *pList)
{
	const char *end = reinterpret_cast<const char *>(pList) + pList->size;
	EXPECT_EQ(pList->empty, end - 1);
	EXPECT_EQ(*pList->empty, '\0');
	// free is exactly the gap between the end of count slots and strTop.
	EXPECT_EQ(pList->free, pList->strTop - reinterpret_cast<const char *>(&pList->slots[pList->count]));
	for (int i = 0; i < pList->count; i++) {
		if (pList->slots[i] == pList->empty) {
			continue; // empty items point at the shared byte
		}
		EXPECT_GE(pList->slots[i], pList->strTop);
		EXPECT_LT(pList->slots[i], end);
	}
}

struct ListHolder {
	SZLIST *p;
	explicit ListHolder(SZLIST *list) : p(list)
	{
	}
	~ListHolder()
	{
		OLIBCSzListFree(p);
	}
};

} // namespace

TEST(SzListAlloc, Sizes)
{
	struct Case {
		int asked, size;
	} cases[] = {{0, 512}, {100, 512}, {-5, 512}, {512, 512}, {513, 513}, {4096, 4096}};
	for (const auto &c : cases) {
		ListHolder l(OLIBCSzListAlloc(c.asked));
		ASSERT_NE(l.p, nullptr);
		EXPECT_EQ(l.p->size, c.size);
		EXPECT_EQ(l.p->count, 0);
		EXPECT_EQ(l.p->free, c.size - kHeader);
		EXPECT_EQ(l.p->sortType, SZLIST_SORT_NONE);
		EXPECT_EQ(l.p->strTop, reinterpret_cast<char *>(l.p) + c.size);
		ExpectLayout(l.p);
	}
	OLIBCSzListFree(nullptr);
}

TEST(SzListPush, FirstStringEndsOnTheSharedByte)
{
	ListHolder l(OLIBCSzListAlloc(0));
	ASSERT_EQ(OLIBCSzListPush(&l.p, "abc"), 0);
	EXPECT_EQ(l.p->slots[0], l.p->empty - 3);
	// The first string costs its 4 bytes plus one slot.
	EXPECT_EQ(l.p->free, 512 - kHeader - 4 - kSlot);
	ASSERT_EQ(OLIBCSzListPush(&l.p, "de"), 1);
	// The next string sits right below the previous one: "de" and its terminator take the 3 bytes
	// under "abc".
	EXPECT_EQ(l.p->slots[1], l.p->empty - 6);
	ExpectLayout(l.p);
}

TEST(SzListPush, DoublesAtTheExactGrowthPoint)
{
	// Each "item-NNN" costs 9 bytes of string area and one slot.
	ListHolder l(OLIBCSzListAlloc(0));
	std::vector<std::string> want;
	int expectSize = 512;
	long budget = 512 - kHeader;
	std::vector<int> sizes;
	for (int i = 0; i < 400; i++) {
		char item[16];
		snprintf(item, sizeof(item), "item-%03d", i);
		// Each item costs 9 bytes of string area plus one slot. A push that finds less than that
		// budget doubles the block, and the budget is recomputed because all items are repacked.
		int cost = 9 + kSlot;
		if (budget < cost) {
			// Doubling repacks all items: the new block's budget.
			expectSize *= 2;
			budget = expectSize - kHeader - (long)want.size() * cost;
		}
		SZLIST *before = l.p;
		ASSERT_EQ(OLIBCSzListPush(&l.p, item), i);
		budget -= cost;
		want.push_back(item);
		ASSERT_EQ(l.p->size, expectSize) << "push " << i;
		if (sizes.empty() || sizes.back() != l.p->size) {
			sizes.push_back(l.p->size);
			if (sizes.size() > 1) {
				// Whenever the size changes, the caller's pointer must name the new block.
				EXPECT_NE(l.p, before); // the caller's pointer followed
			}
		}
		ASSERT_EQ(l.p->free, budget);
	}
	EXPECT_EQ(sizes, (std::vector<int>{512, 1024, 2048, 4096, 8192}));
	EXPECT_EQ(Items(l.p), want);
	ExpectLayout(l.p);
}

TEST(SzListInsert, BeyondCountLeavesEmptyItems)
{
	ListHolder l(OLIBCSzListAlloc(0));
	// An insert at 3 into an empty list leaves three empty items. Free counts four slots but only
	// the 2 bytes of "x".
	ASSERT_EQ(OLIBCSzListInsert(&l.p, 3, "x"), 3);
	EXPECT_EQ(l.p->count, 4);
	EXPECT_EQ(l.p->free, 512 - kHeader - 2 - 4 * kSlot);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"", "", "", "x"}));
	// Find skips empty items, so "" is not found among the gaps.
	EXPECT_EQ(OLIBCSzListFind(l.p, ""), -1);
	EXPECT_EQ(OLIBCSzListCaseFind(l.p, ""), -1);
	EXPECT_EQ(OLIBCSzListFind(l.p, "x"), 3);
	OLIBCSzListCompact(l.p);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"x"}));
	// Compaction returns the three slots to free. The string bytes stay used.
	EXPECT_EQ(l.p->free, 512 - kHeader - 2 - kSlot);
	ExpectLayout(l.p);
}

TEST(SzListInsert, InTheMiddleAndAtTheHead)
{
	ListHolder l(Make({"a", "c"}));
	EXPECT_EQ(OLIBCSzListInsert(&l.p, 1, "b"), 1);
	EXPECT_EQ(OLIBCSzListPushHead(&l.p, "0"), 0);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"0", "a", "b", "c"}));
	ExpectLayout(l.p);
}

TEST(SzListInsert, StoredEmptyStringsStayItems)
{
	// First in a new block, first after a clear, and after every growth.
	ListHolder l(OLIBCSzListAlloc(0));
	// A pushed "" takes 2 bytes of string area and its own pointer, so Find sees it at 0.
	ASSERT_EQ(OLIBCSzListPush(&l.p, ""), 0);
	EXPECT_NE(l.p->slots[0], l.p->empty);
	EXPECT_EQ(l.p->free, 512 - kHeader - 2 - kSlot);
	EXPECT_EQ(OLIBCSzListFind(l.p, ""), 0);
	for (int i = 0; i < 200; i++) {
		ASSERT_GE(OLIBCSzListPush(&l.p, i % 3 ? "filler" : ""), 0);
	}
	// 201 items of "filler" or "" push the block to at least 2048 bytes. Compaction and sorting
	// keep every stored "", and byte order puts one first.
	EXPECT_GE(l.p->size, 2048);
	EXPECT_EQ(OLIBCSzListFind(l.p, ""), 0);
	OLIBCSzListCompact(l.p);
	EXPECT_EQ(l.p->count, 201);
	OLIBCSzListSort(l.p, SZLIST_SORT_BYTE);
	EXPECT_EQ(l.p->count, 201);
	EXPECT_STREQ(OLIBCSzListGet(l.p, 0), "");
	ExpectLayout(l.p);

	OLIBCSzListClear(l.p);
	// Clear keeps the sort type, so the list is set back to unsorted before the push. Expand must
	// then keep the stored "" off the shared byte.
	OLIBCSzListSort(l.p, SZLIST_SORT_NONE);
	ASSERT_EQ(OLIBCSzListPush(&l.p, ""), 0);
	EXPECT_NE(l.p->slots[0], l.p->empty);
	SZLIST *grown = OLIBCSzListExpand(l.p);
	ASSERT_NE(grown, nullptr);
	l.p = grown;
	EXPECT_NE(l.p->slots[0], l.p->empty);
	EXPECT_EQ(OLIBCSzListFind(l.p, ""), 0);
	ExpectLayout(l.p);
}

TEST(SzListInsert, StringFromInsideTheListSurvivesGrowth)
{
	ListHolder l(OLIBCSzListAlloc(0));
	std::string big(300, 'q');
	ASSERT_EQ(OLIBCSzListPush(&l.p, big.c_str()), 0);
	// The copy's source is item 0 of the block that the push frees.
	ASSERT_EQ(OLIBCSzListPush(&l.p, OLIBCSzListGet(l.p, 0)), 1);
	// The first 300-byte item leaves too little of 512 for a second, so the block doubles to 1024.
	EXPECT_EQ(l.p->size, 1024);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{big, big}));
}

TEST(SzListInsert, Failures)
{
	ListHolder l(OLIBCSzListAlloc(0));
	SZLIST *nullList = nullptr;
	struct Case {
		SZLIST **pp;
		int idx;
		const char *sz;
	} cases[] = {{nullptr, 0, "a"}, {&nullList, 0, "a"}, {&l.p, 0, nullptr}, {&l.p, -1, "a"}};
	for (const auto &c : cases) {
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCSzListInsert(c.pp, c.idx, c.sz), -1);
		EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	}
	EXPECT_EQ(OLIBCSzListPush(nullptr, "a"), -1);
	EXPECT_EQ(OLIBCSzListPushHead(&nullList, "a"), -1);
	EXPECT_EQ(l.p->count, 0);
}

TEST(SzListSorted, InsertFindsItsPlace)
{
	ListHolder l(OLIBCSzListAlloc(0));
	OLIBCSzListSort(l.p, SZLIST_SORT_BYTE);
	// A byte-sorted list ignores index 0 and places each string in order, keeping duplicates.
	for (const char *s : {"b", "a", "c", "a"}) {
		ASSERT_GE(OLIBCSzListInsert(&l.p, 0, s), 0);
	}
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"a", "a", "b", "c"}));
	EXPECT_EQ(OLIBCSzListFind(l.p, "b"), 2);
	EXPECT_EQ(OLIBCSzListFind(l.p, "bb"), -1);
	OLIBCErrSet(0, nullptr, 0);
	// CaseFind on a byte-sorted list is a parameter error, not a search.
	EXPECT_EQ(OLIBCSzListCaseFind(l.p, "B"), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	// Index 9 is ignored: no gap in a sorted list.
	EXPECT_EQ(OLIBCSzListInsert(&l.p, 9, "ab"), 2);
	EXPECT_EQ(l.p->count, 5);
}

TEST(SzListSorted, IgnoringCaseWithUnicode)
{
	ListHolder l(OLIBCSzListAlloc(0));
	OLIBCSzListSort(l.p, SZLIST_SORT_CASE);
	// Sorting ignoring case handles multi-byte UTF-8. The relative order of Ä and ä, and of B and
	// b, is left open.
	for (const char *s : {"b", "Ä", "a", "Z", "ä", "STRASSE", "straße", "B"}) {
		ASSERT_GE(OLIBCSzListPush(&l.p, s), 0);
	}
	std::vector<std::string> got = Items(l.p);
	// A, then Ä and ä (the accent counts after the letter), B and b, the
	// two spellings of STRASSE, Z.
	ASSERT_EQ(got.size(), 8u);
	EXPECT_EQ(got[0], "a");
	EXPECT_TRUE((got[1] == "Ä" && got[2] == "ä") || (got[1] == "ä" && got[2] == "Ä"));
	EXPECT_EQ(strcasecmp(got[3].c_str(), "b"), 0);
	EXPECT_EQ(strcasecmp(got[4].c_str(), "b"), 0);
	EXPECT_EQ(got[7], "Z");
	EXPECT_EQ(OLIBCSzListCaseFind(l.p, "abc"), -1);
	EXPECT_EQ(OLIBCSzListCaseFind(l.p, "z"), 7);
	int strasse = OLIBCSzListCaseFind(l.p, "Strasse");
	// "Strasse" matches either spelling, so either of their two indices is accepted.
	EXPECT_TRUE(strasse == 5 || strasse == 6);
	OLIBCErrSet(0, nullptr, 0);
	// Find on a list sorted ignoring case is a parameter error.
	EXPECT_EQ(OLIBCSzListFind(l.p, "Z"), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(SzListFind, UnsortedScans)
{
	ListHolder l(Make({"ABC", "x", "abc"}));
	EXPECT_EQ(OLIBCSzListFind(l.p, "abc"), 2);
	// Unsorted finds scan from the front. Exact matching gives the later "abc", and caseless
	// matching gives "ABC" at 0.
	EXPECT_EQ(OLIBCSzListCaseFind(l.p, "abc"), 0);
	EXPECT_EQ(OLIBCSzListCaseFind(l.p, "a\xff"), -1); // a compare error is no match
	EXPECT_EQ(OLIBCSzListFind(l.p, "y"), -1);
	EXPECT_EQ(OLIBCSzListFind(nullptr, "y"), -1);
	EXPECT_EQ(OLIBCSzListFind(l.p, nullptr), -1);
	EXPECT_EQ(OLIBCSzListCaseFind(nullptr, "y"), -1);
}

TEST(SzListBSearch, InsertionPoints)
{
	ListHolder l(Make({"b", "d", "f"}, SZLIST_SORT_BYTE));
	struct Case {
		const char *sz;
		// A hit returns its index. A miss returns -(insertion point) - 1 within [low, high]. For
		// example, "c" among b, d, f goes in at 1, giving -2; "g" gives -4; "f" with high 1
		// searches only b and d, giving -3; "b" with low 1 gives -2. A high of -1 is an empty
		// range, giving -1.
		int high, low, ignoreCase, want;
	} cases[] = {
	    {"a", 2, 0, 0, -1}, {"b", 2, 0, 0, 0},   {"c", 2, 0, 0, -2},    {"d", 2, 0, 0, 1},
	    {"e", 2, 0, 0, -3}, {"g", 2, 0, 0, -4},  {"f", 1, 0, 0, -3},    {"b", 2, 1, 0, -2},
	    {"D", 2, 0, 1, 1},  {"x", -1, 0, 0, -1}, {"\xff", 2, 0, 1, -1}, // a compare error ends the search
	                                                                    // at once
	};
	for (const auto &c : cases) {
		EXPECT_EQ(OLIBCSzListBSearch(l.p, c.high, c.low, c.sz, c.ignoreCase), c.want) << c.sz;
	}
	OLIBCErrSet(0, nullptr, 0);
	// high must not pass the last index, which is 2 here.
	EXPECT_EQ(OLIBCSzListBSearch(l.p, 3, 0, "a", 0), -1); // high beyond the list
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(SzListSort, Types)
{
	struct Case {
		std::vector<std::string> items;
		int first, second; // sort calls
		std::vector<std::string> want;
		int type;
	} cases[] = {
	    {{"b", "C", "a"}, 1, -1, {"C", "a", "b"}, 1},
	    {{"b", "C", "a"}, 16, -1, {"a", "b", "C"}, 16},
	    {{"b", "C", "a"}, 1, 16, {"C", "a", "b"}, 16},      // already sorted: only the type
	    {{"b", "C", "a"}, 1, 0, {"C", "a", "b"}, 0},        // marked unsorted, order kept
	    {{"b", "C", "a"}, 0x11, -1, {"C", "a", "b"}, 0x11}, // bit 0x1 wins
	    {{"b", "C", "a"}, 2, -1, {"b", "C", "a"}, 2},       // neither bit: no reordering
	};
	// Type 1 orders by bytes, so "C" comes before lowercase, and 16 ignores case. An already
	// sorted list only takes the new type. 0x11 sorts as 1 but records 0x11, and 2 records 2
	// without reordering.
	for (const auto &c : cases) {
		ListHolder l(Make(c.items));
		OLIBCSzListSort(l.p, c.first);
		if (c.second >= 0) {
			OLIBCSzListSort(l.p, c.second);
		}
		EXPECT_EQ(Items(l.p), c.want) << c.first << "," << c.second;
		EXPECT_EQ(l.p->sortType, c.type);
	}
	// Sorting a null list is accepted and does nothing.
	OLIBCSzListSort(nullptr, 1);
}

TEST(SzListSort, CompactsAndSurvivesInvalidUtf8)
{
	ListHolder l(OLIBCSzListAlloc(0));
	// Items at 2 and 5 leave gaps, which the sort removes.
	ASSERT_EQ(OLIBCSzListInsert(&l.p, 2, "b"), 2);
	ASSERT_EQ(OLIBCSzListInsert(&l.p, 5, "a"), 5);
	OLIBCSzListSort(l.p, SZLIST_SORT_BYTE);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"a", "b"}));
	ExpectLayout(l.p);

	// A comparison error sorts as less-than in both directions: whatever
	// the order, the items all stay.
	ListHolder bad(OLIBCSzListAlloc(0));
	std::vector<std::string> items;
	for (int i = 0; i < 40; i++) {
		// Every fourth item starts with byte 0xff, so comparing it ignoring case fails.
		items.push_back(i % 4 ? std::string(1, 'a' + i % 26)
		                      : std::string("\xff") + char('a' + i % 26));
		ASSERT_GE(OLIBCSzListPush(&bad.p, items.back().c_str()), 0);
	}
	OLIBCSzListSort(bad.p, SZLIST_SORT_CASE);
	std::vector<std::string> got = Items(bad.p);
	// The order is undefined here, so only the set of items is compared.
	std::sort(got.begin(), got.end());
	std::sort(items.begin(), items.end());
	EXPECT_EQ(got, items);
}

TEST(SzListRemove, SlotsGoStringsStay)
{
	ListHolder l(Make({"a", "b", "c", "d"}));
	int freeBefore = l.p->free;
	const char *b = OLIBCSzListRemove(l.p, 1);
	ASSERT_NE(b, nullptr);
	EXPECT_STREQ(b, "b");
	// Removing returns the slot's string and frees only the slot. The string bytes stay in the
	// block.
	EXPECT_EQ(l.p->free, freeBefore + kSlot);
	EXPECT_STREQ(OLIBCSzListPop(l.p), "d");
	EXPECT_STREQ(OLIBCSzListRemoveHead(l.p), "a");
	EXPECT_STREQ(b, "b"); // still readable: the list has not grown
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"c"}));
	ExpectLayout(l.p);

	struct Case {
		SZLIST *list;
		int idx;
	} cases[] = {{l.p, 1}, {l.p, -1}, {nullptr, 0}};
	for (const auto &c : cases) {
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCSzListRemove(c.list, c.idx), nullptr);
		EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	}
	EXPECT_STREQ(OLIBCSzListPop(l.p), "c");
	// Pop and RemoveHead on an empty list return NULL.
	EXPECT_EQ(OLIBCSzListPop(l.p), nullptr);
	EXPECT_EQ(OLIBCSzListRemoveHead(l.p), nullptr);
	EXPECT_EQ(OLIBCSzListPop(nullptr), nullptr);
}

TEST(SzListGet, Range)
{
	ListHolder l(Make({"a"}));
	EXPECT_STREQ(OLIBCSzListGet(l.p, 0), "a");
	for (int idx : {-1, 1}) {
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCSzListGet(l.p, idx), nullptr);
		EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	}
	EXPECT_EQ(OLIBCSzListGet(nullptr, 0), nullptr);
}

TEST(SzListClear, KeepsSizeAndSortType)
{
	ListHolder l(OLIBCSzListAlloc(0));
	OLIBCSzListSort(l.p, SZLIST_SORT_CASE);
	for (int i = 0; i < 100; i++) {
		OLIBCSzListPush(&l.p, "some text");
	}
	int size = l.p->size;
	// Clear works in place and returns the same block.
	EXPECT_EQ(OLIBCSzListClear(l.p), l.p);
	EXPECT_EQ(l.p->size, size);
	EXPECT_EQ(l.p->sortType, SZLIST_SORT_CASE);
	EXPECT_EQ(l.p->count, 0);
	EXPECT_EQ(l.p->free, size - kHeader);
	ExpectLayout(l.p);
	EXPECT_EQ(OLIBCSzListClear(nullptr), nullptr);
}

TEST(SzListExpand, RepacksAndRepointsEmptyItems)
{
	ListHolder l(OLIBCSzListAlloc(0));
	OLIBCSzListPush(&l.p, "keep1");
	OLIBCSzListPush(&l.p, "gone");
	// The list becomes keep1, gone, empty, keep2, and the removal leaves keep1, empty, keep2.
	OLIBCSzListInsert(&l.p, 3, "keep2");
	OLIBCSzListRemove(l.p, 1);
	SZLIST *grown = OLIBCSzListExpand(l.p);
	ASSERT_NE(grown, nullptr);
	l.p = grown;
	EXPECT_EQ(l.p->size, 1024);
	EXPECT_EQ(Items(l.p), (std::vector<std::string>{"keep1", "", "keep2"}));
	// After Expand doubles the block, the gap item points at the new block's shared byte.
	EXPECT_EQ(l.p->slots[1], l.p->empty);
	// The removed item's bytes stayed behind: 6 + 6 bytes of strings.
	EXPECT_EQ(l.p->free, 1024 - kHeader - 3 * kSlot - 12);
	ExpectLayout(l.p);
	OLIBCErrSet(0, nullptr, 0);
	EXPECT_EQ(OLIBCSzListExpand(nullptr), nullptr);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(SzListDump2Str, Table)
{
	ListHolder ab(Make({"a", "bb"}));
	struct Case {
		const SZLIST *list;
		const char *sep;
		int size, ret;
		const char *buf;
		int code;
	} cases[] = {
	    {ab.p, ", ", 7, 5, "a, bb", 0},
	    {ab.p, ", ", 6, 5, "a, bb", 0},
	    {ab.p, ", ", 5, -1, "a", ORVAERR_LIST_TOO_LONG},
	    {ab.p, ", ", 1, -1, "", ORVAERR_LIST_TOO_LONG},
	    {ab.p, "", 4, 3, "abb", 0},
	    {ab.p, ", ", 0, -1, "#", ORVAERR_BAD_PARAMETER},
	    {ab.p, nullptr, 7, -1, "#", ORVAERR_BAD_PARAMETER},
	    {nullptr, ",", 7, -1, "#", ORVAERR_BAD_PARAMETER},
	};
	for (const auto &c : cases) {
		char buf[16] = "#";
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCSzListDump2Str(c.list, c.sep, buf, c.size), c.ret) << c.size;
		EXPECT_STREQ(buf, c.buf) << c.size;
		EXPECT_EQ(OLIBCErrGet(), c.code) << c.size;
	}
	// A bad argument is also logged.
	EXPECT_NE(TMSyslog().find("list_dump2str.cpp:"), std::string::npos);
	EXPECT_NE(TMSyslog().find("Parameter error"), std::string::npos);

	ListHolder gaps(OLIBCSzListAlloc(0));
	OLIBCSzListInsert(&gaps.p, 2, "z");
	char buf[16];
	// Gap items dump as empty text between separators.
	EXPECT_EQ(OLIBCSzListDump2Str(gaps.p, "|", buf, sizeof(buf)), 3);
	EXPECT_STREQ(buf, "||z");
}

TEST(SzListOr, Table)
{
	using V = std::vector<std::string>;
	struct Case {
		V first;
		int firstType;
		V second;
		int secondType;
		V inPlace; // result with flags 0
		int inPlaceType;
		V fresh; // result with the new-list flag
		int freshType;
	} cases[] = {
	    {{"a", "b"}, 0, {"b", "c", "c"}, 0, {"a", "b", "c"}, 0, {"a", "b", "c", "c"}, 0},
	    {{"a", "c"}, 1, {"b", "c"}, 1, {"a", "b", "c"}, 1, {"a", "b", "c"}, 1},
	    {{"c", "a", "x"}, 0, {"b", "c"}, 1, {"a", "x", "b", "c"}, 0, {"b", "c", "a", "x"}, 0},
	    {{"a", "c"}, 1, {"d", "b", "a", "b"}, 0, {"a", "b", "c", "d"}, 1, {"a", "c", "d", "b"}, 0},
	    {{"a", "C"}, 16, {"b", "c", "D"}, 16, {"a", "b", "C", "D"}, 16, {"a", "b", "C", "D"}, 16},
	    {{"A", "x"}, 0, {"a", "b"}, 16, {"x", "a", "b"}, 0, {"a", "b", "x"}, 0},
	    {{"a", "C"}, 16, {"c", "B"}, 0, {"a", "B", "C"}, 16, {"a", "C", "B"}, 0},
	    {{}, 0, {"q"}, 0, {"q"}, 0, {"q"}, 0},
	    // Byte comparisons that come out as -2 must not read as failures.
	    {{"a", "e"}, 0, {"c"}, 0, {"a", "e", "c"}, 0, {"a", "e", "c"}, 0},
	    {{"a", "e"}, 1, {"c"}, 1, {"a", "c", "e"}, 1, {"a", "c", "e"}, 1},
	    {{"a", "a"}, 1, {"a", "b", "b"}, 1, {"a", "a", "b", "b"}, 1, {"a", "a", "b", "b"}, 1},
	};
	for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); n++) {
		const auto &c = cases[n];
		ListHolder second(Make(c.second, c.secondType));
		ListHolder first(Make(c.first, c.firstType));
		V firstBefore = Items(first.p);
		// The new-list union runs first and must leave the first list unchanged, so the in-place
		// call below still sees the original.
		SZLIST *fresh = OLIBCSzListOr(&first.p, second.p, SZLIST_OR_NEW_LIST);
		ASSERT_NE(fresh, nullptr) << n;
		EXPECT_EQ(Items(fresh), c.fresh) << n;
		EXPECT_EQ(fresh->sortType, c.freshType) << n;
		OLIBCSzListFree(fresh);
		EXPECT_EQ(Items(first.p), firstBefore) << n;

		// In place, the result is the first list's current block.
		EXPECT_EQ(OLIBCSzListOr(&first.p, second.p, 0), first.p) << n;
		EXPECT_EQ(Items(first.p), c.inPlace) << n;
		EXPECT_EQ(first.p->sortType, c.inPlaceType) << n;
		ExpectLayout(first.p);
	}
}

TEST(SzListOr, GrowsAndCompactsTheFirstList)
{
	ListHolder first(OLIBCSzListAlloc(0));
	// The first list starts with two gap items. The union compacts them, and 101 more items force
	// the first list to grow.
	OLIBCSzListInsert(&first.p, 2, "a");
	ListHolder second(OLIBCSzListAlloc(0));
	std::vector<std::string> want{"a"};
	for (int i = 0; i < 100; i++) {
		want.push_back("second-" + std::to_string(i));
		OLIBCSzListPush(&second.p, want.back().c_str());
	}
	// Inserting at 150 into 100 items leaves 50 gaps before "last", and none of them may reach the
	// result.
	OLIBCSzListInsert(&second.p, 150, "last");
	want.push_back("last");
	SZLIST *before = first.p;
	SZLIST *got = OLIBCSzListOr(&first.p, second.p, 0);
	EXPECT_NE(first.p, before);
	EXPECT_EQ(got, first.p);
	EXPECT_EQ(Items(first.p), want);
}

TEST(SzListOr, Failures)
{
	ListHolder byte(Make({"a"}, SZLIST_SORT_BYTE));
	ListHolder caseless(Make({"a"}, SZLIST_SORT_CASE));
	ListHolder odd(Make({"a"}, 2));
	ListHolder plain(Make({"a"}));
	SZLIST *nullList = nullptr;
	struct Case {
		SZLIST **pp;
		const SZLIST *second;
	} cases[] = {
	    {&byte.p, caseless.p}, {&caseless.p, byte.p}, {&odd.p, plain.p},   {&plain.p, odd.p},
	    {nullptr, plain.p},    {&nullList, plain.p},  {&plain.p, nullptr},
	};
	for (const auto &c : cases) {
		for (int flags : {0, SZLIST_OR_NEW_LIST}) {
			OLIBCErrSet(0, nullptr, 0);
			EXPECT_EQ(OLIBCSzListOr(c.pp, c.second, flags), nullptr);
			EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
		}
	}
	// A compare error while merging lists sorted ignoring case.
	ListHolder bad(OLIBCSzListAlloc(0));
	OLIBCSzListSort(bad.p, SZLIST_SORT_CASE);
	OLIBCSzListPush(&bad.p, "\xff");
	// Merging with a caseless list whose item cannot be compared returns NULL in both modes.
	EXPECT_EQ(OLIBCSzListOr(&caseless.p, bad.p, SZLIST_OR_NEW_LIST), nullptr);
	EXPECT_EQ(OLIBCSzListOr(&caseless.p, bad.p, 0), nullptr);
}
