// Cost of the one-block string list and string hash beside the standard
// containers: list push, find and sort, hash set, get and remove, at 10,
// 1,000 and 100,000 entries. Figures are per entry (items_per_second).
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "olibc_szhash.h"
#include "olibc_szlist.h"

namespace
{

// N distinct names of 8 to 15 random lower-case letters and digits, like
// configuration keys.
std::vector<std::string> Names(int n)
{
	// The fixed seed gives every call with the same n the same list, so each benchmark at a given
	// size works on the same names.
	std::mt19937 rng(42);
	std::vector<std::string> out;
	std::unordered_map<std::string, int> seen;
	while (static_cast<int>(out.size()) < n) {
		// The length is 8 plus 0 to 7, so 8 to 15 characters.
		std::string s(8 + rng() % 8, ' ');
		for (auto &c : s) {
			// Modulo 37 picks one of the 37 characters of the string literal.
			c = "abcdefghijklmnopqrstuvwxyz_0123456789"[rng() % 37];
		}
		// emplace reports false for a name already drawn, so duplicates are dropped and the loop
		// keeps drawing until n distinct names exist.
		if (seen.emplace(s, 0).second) {
			out.push_back(s);
		}
	}
	return out;
}

// N names that differ only in a decimal number ("item-0000123"): the hash
// sums their words, so such keys share few home buckets.
std::vector<std::string> NumberedNames(int n)
{
	std::vector<std::string> out;
	for (int i = 0; i < n; i++) {
		char buf[32];
		// %07d pads to seven digits, so i = 123 gives "item-0000123"; at 100,000 names the longest
		// is 13 bytes with the terminator, well inside buf.
		snprintf(buf, sizeof(buf), "item-%07d", i);
		out.push_back(buf);
	}
	return out;
}

// A list of every name in order. The push gets &l so it can hand back a different block; a failed
// push is not checked and only shortens the list.
SZLIST *ListOf(const std::vector<std::string> &names)
{
	SZLIST *l = OLIBCSzListAlloc(0);
	for (const auto &s : names) {
		OLIBCSzListPush(&l, s.c_str());
	}
	return l;
}

// A hash holding every name, each with the value "value".
SZHASH *HashOf(const std::vector<std::string> &names)
{
	SZHASH *h = OLIBCSzHashAlloc(0);
	for (const auto &s : names) {
		OLIBCSzHashSetValue(&h, s.c_str(), "value");
	}
	return h;
}

// Each benchmark given Apply(Sizes) runs once per size, with state.range(0) set to 10, 1,000 and
// 100,000.
void Sizes(benchmark::internal::Benchmark *b)
{
	b->Arg(10)->Arg(1000)->Arg(100000);
}

// ---- list push: one growing list against a growing vector ----

void SzListPush(benchmark::State &state)
{
	auto names = Names(state.range(0));
	for (auto _ : state) {
		// The list is made and freed inside the loop, so every iteration grows it from empty, and
		// the free is timed too.
		SZLIST *l = OLIBCSzListAlloc(0);
		for (const auto &s : names) {
			OLIBCSzListPush(&l, s.c_str());
		}
		benchmark::DoNotOptimize(l);
		OLIBCSzListFree(l);
	}
	// Items are iterations times names, so the reported rate is per pushed entry, not per whole
	// list.
	state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK(SzListPush)->Apply(Sizes);

void VectorPush(benchmark::State &state)
{
	auto names = Names(state.range(0));
	for (auto _ : state) {
		// No reserve, so the vector's regrowth is timed like the list's; its destruction at the
		// end of the iteration is timed as well.
		std::vector<std::string> v;
		for (const auto &s : names) {
			v.push_back(s);
		}
		benchmark::DoNotOptimize(v.data());
	}
	state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK(VectorPush)->Apply(Sizes);

// ---- find: linear in an unsorted list, binary in a sorted one ----

void SzListFindIn(benchmark::State &state, bool sorted)
{
	auto names = Names(state.range(0));
	// The list is built once outside the timed loop; only the lookups are measured.
	SZLIST *l = ListOf(names);
	if (sorted) {
		OLIBCSzListSort(l, SZLIST_SORT_BYTE);
	}
	size_t i = 0;
	for (auto _ : state) {
		// i walks the names in insertion order and wraps with modulo, so every lookup is for a key
		// that is present; at 10 names the same keys repeat every 10 lookups.
		benchmark::DoNotOptimize(OLIBCSzListFind(l, names[i++ % names.size()].c_str()));
	}
	state.SetItemsProcessed(state.iterations());
	OLIBCSzListFree(l);
}

void SzListFindUnsorted(benchmark::State &state)
{
	SzListFindIn(state, false);
}
BENCHMARK(SzListFindUnsorted)->Apply(Sizes);

void VectorFindUnsorted(benchmark::State &state)
{
	auto names = Names(state.range(0));
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(std::find(names.begin(), names.end(), names[i++ % names.size()]));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(VectorFindUnsorted)->Apply(Sizes);

void SzListFindSorted(benchmark::State &state)
{
	SzListFindIn(state, true);
}
BENCHMARK(SzListFindSorted)->Apply(Sizes);

void VectorFindSorted(benchmark::State &state)
{
	auto names = Names(state.range(0));
	// Lookups take keys from the unsorted names so their order matches the unsorted benchmark,
	// while the search runs in the sorted copy.
	auto sorted = names;
	std::sort(sorted.begin(), sorted.end());
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(
		    std::lower_bound(sorted.begin(), sorted.end(), names[i++ % names.size()]));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(VectorFindSorted)->Apply(Sizes);

// ---- sort: the unsorted order is restored (O(n)) before every sort ----

void SzListSortWith(benchmark::State &state, int sortType)
{
	auto names = Names(state.range(0));
	SZLIST *l = ListOf(names);
	// Only the slot pointers are copied; the strings stay owned by the list, so putting the
	// pointers back restores the unsorted order.
	std::vector<char *> unsorted(l->slots, l->slots + l->count);
	for (auto _ : state) {
		memcpy(l->slots, unsorted.data(), unsorted.size() * sizeof(char *));
		// After the slots are put back, sortType would still record the previous sort, so it is
		// reset to match the restored order.
		l->sortType = SZLIST_SORT_NONE;
		OLIBCSzListSort(l, sortType);
		// Reading the first slot keeps the sort from being optimized away.
		benchmark::DoNotOptimize(l->slots[0]);
	}
	state.SetItemsProcessed(state.iterations() * names.size());
	OLIBCSzListFree(l);
}

void SzListSortByte(benchmark::State &state)
{
	SzListSortWith(state, SZLIST_SORT_BYTE);
}
BENCHMARK(SzListSortByte)->Apply(Sizes);

void SzListSortCase(benchmark::State &state)
{
	SzListSortWith(state, SZLIST_SORT_CASE);
}
BENCHMARK(SzListSortCase)->Apply(Sizes);

void VectorSort(benchmark::State &state)
{
	auto names = Names(state.range(0));
	std::vector<std::string> v;
	for (auto _ : state) {
		// Assigning copies every string each iteration, and that copy is inside the timing.
		v = names;
		std::sort(v.begin(), v.end());
		benchmark::DoNotOptimize(v.data());
	}
	state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK(VectorSort)->Apply(Sizes);

// ---- hash set, get, remove ----

void SzHashSetAll(benchmark::State &state, const std::vector<std::string> &names)
{
	for (auto _ : state) {
		// The hash is built from empty each iteration, so its growth is timed, and so is the free.
		SZHASH *h = HashOf(names);
		benchmark::DoNotOptimize(h);
		OLIBCSzHashFree(h);
	}
	state.SetItemsProcessed(state.iterations() * names.size());
}

void SzHashSet(benchmark::State &state)
{
	// The temporary list from Names lives until SzHashSetAll returns.
	SzHashSetAll(state, Names(state.range(0)));
}
BENCHMARK(SzHashSet)->Apply(Sizes);

void MapSet(benchmark::State &state)
{
	auto names = Names(state.range(0));
	for (auto _ : state) {
		std::unordered_map<std::string, std::string> m;
		for (const auto &s : names) {
			// operator[] inserts an empty value when the key is new, then assigns "value".
			m[s] = "value";
		}
		benchmark::DoNotOptimize(m.size());
	}
	state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK(MapSet)->Apply(Sizes);

void SzHashGet(benchmark::State &state)
{
	auto names = Names(state.range(0));
	// Built once outside the timing; only the lookups are measured.
	SZHASH *h = HashOf(names);
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(OLIBCSzHashGetValue(h, names[i++ % names.size()].c_str()));
	}
	state.SetItemsProcessed(state.iterations());
	OLIBCSzHashFree(h);
}
BENCHMARK(SzHashGet)->Apply(Sizes);

void MapGet(benchmark::State &state)
{
	auto names = Names(state.range(0));
	std::unordered_map<std::string, std::string> m;
	for (const auto &s : names) {
		m[s] = "value";
	}
	size_t i = 0;
	for (auto _ : state) {
		benchmark::DoNotOptimize(m.find(names[i++ % names.size()]));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(MapGet)->Apply(Sizes);

void SzHashSetNumbered(benchmark::State &state)
{
	// Same work as SzHashSet with numbered keys in place of random ones, so the two rows differ
	// only in the shape of the keys.
	SzHashSetAll(state, NumberedNames(state.range(0)));
}
BENCHMARK(SzHashSetNumbered)->Apply(Sizes);

// Removal of every key; the filled containers are made in batches outside
// the timing so that pausing the clock costs little per entry.
int Batch(size_t n)
{
	// Worked sizes: 10 names give 10,000 containers, 1,000 give 100 and 100,000 give 1, so each
	// timed pass removes about 100,000 entries.
	return n >= 100000 ? 1 : static_cast<int>(100000 / n);
}

void SzHashRemove(benchmark::State &state)
{
	auto names = Names(state.range(0));
	std::vector<SZHASH *> hashes(Batch(names.size()));
	for (auto _ : state) {
		state.PauseTiming();
		for (auto &h : hashes) {
			h = HashOf(names);
		}
		state.ResumeTiming();
		// Every key is present when removed, so each call takes the found path.
		for (auto *h : hashes) {
			for (const auto &s : names) {
				benchmark::DoNotOptimize(OLIBCSzHashRemoveKey(h, s.c_str()));
			}
		}
		state.PauseTiming();
		for (auto *h : hashes) {
			OLIBCSzHashFree(h);
		}
		state.ResumeTiming();
	}
	// Each iteration removes batch times names entries: 10 names times 10,000 hashes is 100,000
	// items.
	state.SetItemsProcessed(state.iterations() * hashes.size() * names.size());
}
BENCHMARK(SzHashRemove)->Apply(Sizes);

void MapRemove(benchmark::State &state)
{
	auto names = Names(state.range(0));
	// The maps are reused: after the timed erases each one is empty, so the paused loop refills
	// them next iteration, and they are destroyed only when the benchmark ends.
	std::vector<std::unordered_map<std::string, std::string>> maps(Batch(names.size()));
	for (auto _ : state) {
		state.PauseTiming();
		for (auto &m : maps) {
			for (const auto &s : names) {
				m[s] = "value";
			}
		}
		state.ResumeTiming();
		for (auto &m : maps) {
			for (const auto &s : names) {
				benchmark::DoNotOptimize(m.erase(s));
			}
		}
	}
	state.SetItemsProcessed(state.iterations() * maps.size() * names.size());
}
BENCHMARK(MapRemove)->Apply(Sizes);

} // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark at each
// size.
BENCHMARK_MAIN();
