// A string list owned by a test, shared by the corelib tests.
#ifndef LIST_TEST_UTIL_H
#define LIST_TEST_UTIL_H

#include <algorithm>
#include <string>
#include <vector>

#include "olibc_szlist.h"

// The list is allocated with room for cInit items and freed with the value.
struct OwnedList {
	SZLIST *p;
	explicit OwnedList(int cInit) : p(OLIBCSzListAlloc(cInit))
	{
	}
	~OwnedList()
	{
		OLIBCSzListFree(p);
	}
	OwnedList(const OwnedList &) = delete;
	OwnedList &operator=(const OwnedList &) = delete;
	std::vector<std::string> Items() const
	{
		std::vector<std::string> out;
		for (int i = 0; i < p->count; i++)
			out.push_back(OLIBCSzListGet(p, i));
		return out;
	}
	std::vector<std::string> Sorted() const
	{
		auto out = Items();
		std::sort(out.begin(), out.end());
		return out;
	}
};

#endif
