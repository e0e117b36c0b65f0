// Differential driver of SZLIST and SZHASH: a byte stream chooses operations
// and their arguments, each operation runs on the real container and on a
// plain model (std::vector, std::map), and every answer and the containers'
// layout are compared. Shared by the differential test and the fuzz target.
#ifndef STRINGS_DIFF_DRIVER_H
#define STRINGS_DIFF_DRIVER_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "olibc_szhash.h"
#include "olibc_szlist.h"

namespace diff
{

// Reads the input one byte at a time. Past the end every read gives 0 instead of failing, so a
// truncated input still produces whole operations with zero arguments. Done lets the run loops
// stop once every byte has been consumed.
class Bytes
{
      public:
	Bytes(const uint8_t *data, size_t size) : data_(data), size_(size)
	{
	}
	bool Done() const
	{
		return pos_ >= size_;
	}
	unsigned Next()
	{
		return pos_ < size_ ? data_[pos_++] : 0;
	}
	// A string over a small alphabet, so that duplicates and shared home
	// buckets are common; now and then a long one that forces growth.
	std::string Text()
	{
		unsigned b = Next();
		// Inputs with b % 16 == 15 give a run of one letter, chosen from 'a', 'b' or 'c' by b % 3,
		// with length 100 to 610. For example, b = 31 followed by 5 gives 110 'b' characters.
		if (b % 16 == 15) {
			return std::string(100 + Next() * 2, static_cast<char>('a' + b % 3));
		}
		std::string s;
		// Otherwise the length is b % 6, from 0 to 5 characters drawn from "ab1". A byte with b %
		// 6 == 0 gives the empty string, so stored empty strings are exercised often.
		for (unsigned i = 0, n = b % 6; i < n; i++) {
			s += "ab1"[Next() % 3];
		}
		return s;
	}

      private:
	const uint8_t *data_;
	size_t size_;
	size_t pos_ = 0;
};

using Item = std::optional<std::string>; // nullopt: an empty item

inline std::string Show(const std::string &s)
{
	// Used only in mismatch messages. Strings over 12 characters are cut to 12 plus their length;
	// shorter ones are quoted.
	return s.size() > 12 ? s.substr(0, 12) + "...(" + std::to_string(s.size()) + ")" : "'" + s + "'";
}

// Compares the list with the model and checks its layout; "" when they agree.
inline std::string CheckList(const SZLIST *l, const std::vector<Item> &model, int sortType)
{
	// end is one past the last byte of the block, so the shared empty byte must be the block's
	// very last byte.
	const char *end = reinterpret_cast<const char *>(l) + l->size;
	if (l->empty != end - 1 || *l->empty != '\0') {
		return "shared empty byte moved or overwritten";
	}
	// free must equal exactly the gap between the end of count slots and strTop, the lowest
	// string.
	if (l->free != l->strTop - reinterpret_cast<const char *>(&l->slots[l->count])) {
		return "free does not match the gap between slots and strings";
	}
	if (l->sortType != sortType) {
		return "sort type " + std::to_string(l->sortType) + ", model " + std::to_string(sortType);
	}
	if (l->count != static_cast<int>(model.size())) {
		return "count " + std::to_string(l->count) + ", model " + std::to_string(model.size());
	}
	for (int i = 0; i < l->count; i++) {
		const char *s = l->slots[i];
		// Non-empty items must point between strTop and the end of the block. Empty items are
		// exempt because they point at the shared byte.
		if (s != l->empty && (s < l->strTop || s >= end)) {
			return "item " + std::to_string(i) + " outside the string area";
		}
		// A nullopt in the model stands for a slot on the shared byte. A stored "" has a value, so
		// its slot must not alias the shared byte.
		if ((s == l->empty) != !model[i].has_value()) {
			return "item " + std::to_string(i) +
			       (model[i] ? " became an empty item" : " should be empty");
		}
		if (model[i] && *model[i] != s) {
			return "item " + std::to_string(i) + " " + Show(s) + ", model " + Show(*model[i]);
		}
	}
	return "";
}

inline void Compact(std::vector<Item> &model)
{
	// Removes every nullopt and keeps the remaining order, as compaction of the list is expected
	// to do.
	model.erase(std::remove(model.begin(), model.end(), std::nullopt), model.end());
}

// Index range [lo, hi) of the items equal to s in a sorted model.
inline std::pair<int, int> EqualRange(const std::vector<Item> &model, const std::string &s)
{
	// Relies on the model being sorted. The sorted paths compact it first, so no nullopt lies in
	// the range searched.
	auto lo = std::lower_bound(model.begin(), model.end(), Item(s));
	auto hi = std::upper_bound(model.begin(), model.end(), Item(s));
	return {static_cast<int>(lo - model.begin()), static_cast<int>(hi - model.begin())};
}

// A find answer: the first equal non-empty item of an unsorted list, any
// equal item of a sorted one.
inline bool FindAgrees(const std::vector<Item> &model, bool sorted, const std::string &s, int got)
{
	// A binary search may land on any duplicate, so any index in [lo, hi) is accepted. An absent
	// string must give -1.
	if (sorted) {
		auto [lo, hi] = EqualRange(model, s);
		return lo == hi ? got == -1 : (got >= lo && got < hi);
	}
	// Item(s) never equals nullopt, so gaps are skipped and the first real match from the front is
	// required.
	auto it = std::find(model.begin(), model.end(), Item(s));
	return got == (it == model.end() ? -1 : static_cast<int>(it - model.begin()));
}

// Runs list operations; "" when every answer agreed, else the first mismatch.
inline std::string RunList(const uint8_t *data, size_t size)
{
	Bytes in(data, size);
	// The first byte picks a requested size of 0, 400 or 800.
	SZLIST *l = OLIBCSzListAlloc(static_cast<int>(in.Next() % 3) * 400);
	std::vector<Item> model;
	int sortType = SZLIST_SORT_NONE;
	std::string why;
	// Each iteration reads the kind, a text and an index even when the operation ignores them, so
	// the consumption of bytes stays the same for every kind. The loop ends at the first mismatch.
	for (int op = 0; why.empty() && !in.Done(); op++) {
		bool sorted = sortType == SZLIST_SORT_BYTE || sortType == SZLIST_SORT_CASE;
		unsigned kind = in.Next() % 14;
		std::string s = in.Text();
		// idx runs from -1 to model.size() + 2. It covers one negative index, every valid one, the
		// end, and two past it. For example, with 2 items it is Next() % 6 - 1, which gives -1 to
		// 4.
		int idx = static_cast<int>(in.Next() % (model.size() + 4)) - 1;
		std::string at = "op " + std::to_string(op) + " kind " + std::to_string(kind) + ": ";
		switch (kind) {
		case 0:
		case 1:
		case 2: {
			int want = kind == 0   ? static_cast<int>(model.size())
			           : kind == 1 ? 0
			                       : std::max(idx, 0);
			int got = kind == 0   ? OLIBCSzListPush(&l, s.c_str())
			          : kind == 1 ? OLIBCSzListPushHead(&l, s.c_str())
			                      : OLIBCSzListInsert(&l, want, s.c_str());
			// A sorted list ignores the requested position. Any result in [lo, hi], including hi,
			// keeps the order, and the model then inserts at the returned index.
			if (sorted) {
				auto [lo, hi] = EqualRange(model, s);
				if (got < lo || got > hi) {
					why = at + "sorted insert at " + std::to_string(got);
					break;
				}
				want = got;
			} else if (got != want) {
				why = at + "insert returned " + std::to_string(got);
				break;
			}
			// An insert past the end pads with nullopt, matching the empty items the list leaves
			// in the gap. For example, size 1 and want 3 give [x, nullopt, nullopt, s].
			if (want < static_cast<int>(model.size())) {
				model.insert(model.begin() + want, s);
			} else {
				model.resize(want);
				model.push_back(s);
			}
			break;
		}
		case 3:
		case 4:
		case 5: {
			// kind 3 uses the raw idx, which may be -1 or past the end. kind 5 yields -1 on an
			// empty model. Both then take the out-of-range branch.
			int want = kind == 3 ? idx : kind == 4 ? 0 : static_cast<int>(model.size()) - 1;
			const char *got = kind == 3   ? OLIBCSzListRemove(l, idx)
			                  : kind == 4 ? OLIBCSzListRemoveHead(l)
			                              : OLIBCSzListPop(l);
			if (want < 0 || want >= static_cast<int>(model.size())) {
				// A removal out of range must return NULL and record ORVAERR_BAD_PARAMETER.
				if (got != nullptr || OLIBCErrGet() != ORVAERR_BAD_PARAMETER) {
					why = at + "removal outside the list";
				}
				break;
			}
			// Removing an empty item must return "", hence value_or.
			std::string wantStr = model[want].value_or("");
			if (got == nullptr || wantStr != got) {
				why =
				    at + "removed " + (got ? Show(got) : "NULL") + ", model " + Show(wantStr);
			}
			model.erase(model.begin() + want);
			break;
		}
		case 6: {
			const char *got = OLIBCSzListGet(l, idx);
			bool inRange = idx >= 0 && idx < static_cast<int>(model.size());
			// An in-range get must return the item's text, and an empty item reads as "". Out of
			// range it must return NULL.
			if (inRange != (got != nullptr) || (inRange && model[idx].value_or("") != got)) {
				why = at + "get " + std::to_string(idx);
			}
			break;
		}
		case 7: {
			int got = OLIBCSzListFind(l, s.c_str());
			// Find on a list sorted ignoring case is expected to fail with -1, and so is CaseFind
			// on a byte-sorted list. In every other state both behave as FindAgrees describes.
			if (sortType == SZLIST_SORT_CASE ? got != -1 : !FindAgrees(model, sorted, s, got)) {
				why = at + "find " + Show(s) + " gave " + std::to_string(got);
			}
			// The alphabet has no capitals: equal ignoring case is equal.
			got = OLIBCSzListCaseFind(l, s.c_str());
			if (sortType == SZLIST_SORT_BYTE ? got != -1 : !FindAgrees(model, sorted, s, got)) {
				why = at + "case find " + Show(s) + " gave " + std::to_string(got);
			}
			break;
		}
		case 8:
			OLIBCSzListCompact(l);
			Compact(model);
			break;
		case 9: {
			static const int types[] = {SZLIST_SORT_NONE, SZLIST_SORT_BYTE, SZLIST_SORT_CASE};
			int type = types[in.Next() % 3];
			OLIBCSzListSort(l, type);
			// Only leaving the unsorted state reorders the list, compacting it first. Switching
			// between sorted types, or back to none, keeps the current order and changes only the
			// recorded type.
			if (sortType == SZLIST_SORT_NONE && type != SZLIST_SORT_NONE) {
				Compact(model);
				std::stable_sort(model.begin(), model.end());
			}
			sortType = type;
			break;
		}
		case 10:
			// Explicit doubling only while the block is small.
			if (in.Next() % 4 == 0 || l->size >= (1 << 16)) {
				// Clear is chosen on one input in four or once the block reaches 64 KiB. Expand
				// returns a new block, so l must be replaced by its result.
				OLIBCSzListClear(l);
				model.clear();
			} else {
				SZLIST *grown = OLIBCSzListExpand(l);
				if (grown == nullptr) {
					why = at + "expand failed";
					break;
				}
				l = grown;
			}
			break;
		case 11: {
			char buf[64];
			// The buffer size runs from 1 to 64, so both fitting and overflowing joins occur.
			int cb = 1 + static_cast<int>(in.Next() % sizeof(buf));
			int got = OLIBCSzListDump2Str(l, ",", buf, cb);
			std::string joined, fits;
			bool over = false;
			// Builds the expected join and stops at the first item after which the text no longer
			// leaves room for the terminator. fits keeps the longest prefix of whole items that
			// did fit, which must be left in buf on failure. For example, "a" and "bb" with cb 4
			// give "a,bb" (size 4, not below 4), so the dump must fail with buf "a".
			for (size_t i = 0; i < model.size() && !over; i++) {
				std::string next = joined + (i ? "," : "") + model[i].value_or("");
				over = static_cast<int>(next.size()) >= cb;
				joined = next;
				if (!over) {
					fits = joined;
				}
			}
			if (over ? (got != -1 || OLIBCErrGet() != ORVAERR_LIST_TOO_LONG || fits != buf)
			         : (got != static_cast<int>(joined.size()) || joined != buf)) {
				why = at + "dump into " + std::to_string(cb) + " gave " + std::to_string(got);
			}
			break;
		}
		default: {
			// Union with a small unsorted list, in place or into a new one.
			if (sortType != SZLIST_SORT_NONE) {
				break;
			}
			SZLIST *other = OLIBCSzListAlloc(0);
			std::vector<std::string> otherItems;
			for (unsigned i = 0, n = in.Next() % 5; i < n; i++) {
				otherItems.push_back(in.Text());
				OLIBCSzListPush(&other, otherItems.back().c_str());
			}
			// An index of count + 1 leaves one empty item before the final string. otherItems
			// omits that gap, so the union is expected to skip the second list's empty items.
			OLIBCSzListInsert(&other, other->count + 1, "gap-then-this");
			otherItems.push_back("gap-then-this");
			std::vector<Item> want = model;
			Compact(want);
			const std::vector<Item> base = want;
			for (const auto &o : otherItems) {
				// In place, each candidate is checked against the growing result, so duplicates
				// within the second list collapse. Into a new list, candidates are checked only
				// against the compacted first list, so every copy of a second-list duplicate
				// appears.
				const auto &search = kind == 12 ? want : base;
				if (std::find(search.begin(), search.end(), Item(o)) == search.end()) {
					want.push_back(o);
				}
			}
			if (kind == 12) {
				if (OLIBCSzListOr(&l, other, 0) != l) {
					why = at + "union in place failed";
				}
				// An in-place union also compacts the first list, so the model becomes the
				// expected result.
				model = want;
			} else {
				SZLIST *fresh = OLIBCSzListOr(&l, other, SZLIST_OR_NEW_LIST);
				// The new list is checked on its own, while the first list must stay as the model
				// has it. The check after the switch confirms that.
				why = fresh ? CheckList(fresh, want, SZLIST_SORT_NONE)
				            : "union into a new list failed";
				if (!why.empty()) {
					why = at + why;
				}
				OLIBCSzListFree(fresh);
			}
			OLIBCSzListFree(other);
			break;
		}
		}
		if (why.empty()) {
			// Every operation that agreed is followed by a full layout and content check.
			why = CheckList(l, model, sortType);
			if (!why.empty()) {
				why = at + why;
			}
		}
	}
	OLIBCSzListFree(l);
	return why;
}

// Compares the hash with the model and checks its layout.
inline std::string CheckHash(const SZHASH *h, const std::map<std::string, std::string> &model)
{
	// The string area starts right after the last bucket, and strings are packed upward from there
	// to strNext.
	const char *area = reinterpret_cast<const char *>(&h->bucket[h->buckets]);
	if (h->strFree != h->strSize - (h->strNext - area) || h->strFree < 0) {
		return "strFree does not match strNext";
	}
	if (h->used != static_cast<int>(model.size())) {
		return "used " + std::to_string(h->used) + ", model " + std::to_string(model.size());
	}
	// The growth sequence is 31, 119, 471, 1879, and so on (b becomes 4b - 5). The loop stops at
	// the first member not below buckets, which equals it only when buckets is in the sequence.
	int b = 31;
	while (b < h->buckets) {
		b = 4 * b - 5;
	}
	if (b != h->buckets) {
		return "bucket count " + std::to_string(h->buckets) + " not in the growth sequence";
	}
	int live = 0;
	for (int i = 0; i < h->buckets; i++) {
		const SZHASH_BUCKET &bk = h->bucket[i];
		if (bk.key == nullptr) {
			continue;
		}
		live++;
		// Both the key and the value must lie in the used part of the string area.
		if (bk.key < area || bk.value < area || bk.key >= h->strNext || bk.value >= h->strNext) {
			return "entry outside the string area";
		}
	}
	if (live != h->used) {
		return "live buckets do not match used";
	}
	// Every model key must read back its value. Extra keys in the hash are caught by comparing
	// used with the model size and the live buckets with used.
	for (const auto &[k, v] : model) {
		const char *got = OLIBCSzHashGetValue(h, k.c_str());
		if (got == nullptr || v != got) {
			return "key " + Show(k) + " reads " + (got ? Show(got) : "NULL") + ", model " +
			       Show(v);
		}
	}
	return "";
}

// Runs hash operations; "" when every answer agreed, else the first mismatch.
inline std::string RunHash(const uint8_t *data, size_t size)
{
	Bytes in(data, size);
	// The first byte picks a requested string area of 0, 600 or 1200 bytes.
	SZHASH *h = OLIBCSzHashAlloc(static_cast<int>(in.Next() % 3) * 600);
	std::map<std::string, std::string> model;
	std::string why;
	for (int op = 0; why.empty() && !in.Done(); op++) {
		unsigned kind = in.Next() % 8;
		std::string key = in.Text(), value = in.Text();
		std::string at = "op " + std::to_string(op) + " kind " + std::to_string(kind) + ": ";
		switch (kind) {
		case 0:
		case 1:
		case 2:
		case 3: {
			// Now and then the value is another entry's, from inside the block.
			const char *src = value.c_str();
			// With kind 3 the value pointer points into the hash block, which a rebuilding store
			// frees. The model's copy is taken first, so the comparison does not depend on the old
			// block.
			if (kind == 3 && !model.empty()) {
				auto it = model.begin();
				std::advance(it, in.Next() % model.size());
				value = it->second;
				src = OLIBCSzHashGetValue(h, it->first.c_str());
			}
			int got = OLIBCSzHashSetValue(&h, key.c_str(), src);
			// The returned index must name a live bucket that holds exactly this key and value.
			if (got < 0 || got >= h->buckets || h->bucket[got].key == nullptr ||
			    key != h->bucket[got].key || value != h->bucket[got].value) {
				why = at + "set " + Show(key) + " gave bucket " + std::to_string(got);
			}
			model[key] = value;
			break;
		}
		case 4:
		case 5: {
			const char *got = OLIBCSzHashRemoveKey(h, key.c_str());
			auto it = model.find(key);
			// Removing a present key must return its value. Removing an absent key must return
			// NULL.
			if (it == model.end() ? got != nullptr : (got == nullptr || it->second != got)) {
				why = at + "remove " + Show(key);
			}
			if (it != model.end()) {
				model.erase(it);
			}
			break;
		}
		case 6: {
			const char *got = OLIBCSzHashGetValue(h, key.c_str());
			auto it = model.find(key);
			if (it == model.end() ? got != nullptr : (got == nullptr || it->second != got)) {
				why = at + "get " + Show(key);
			}
			break;
		}
		default: {
			// A null list asks only for the count.
			if (OLIBCSzHashEnumKey(h, nullptr) != static_cast<int>(model.size())) {
				why = at + "key count";
				break;
			}
			SZLIST *keys = OLIBCSzListAlloc(0);
			int n = OLIBCSzHashEnumKey(h, &keys);
			std::vector<std::string> got, want;
			// The keys come in bucket order, so they are sorted before comparison. std::map
			// already iterates in sorted order.
			for (int i = 0; i < keys->count; i++) {
				got.push_back(OLIBCSzListGet(keys, i));
			}
			for (const auto &kv : model) {
				want.push_back(kv.first);
			}
			std::sort(got.begin(), got.end());
			if (n != static_cast<int>(want.size()) || got != want) {
				why = at + "key list";
			}
			OLIBCSzListFree(keys);
			break;
		}
		}
		if (why.empty()) {
			why = CheckHash(h, model);
			if (!why.empty()) {
				why = at + why;
			}
		}
	}
	OLIBCSzHashFree(h);
	return why;
}

} // namespace diff

#endif
