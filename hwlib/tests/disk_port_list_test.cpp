// The port-list enumeration over the fixture machine of disk_fixture.h: it
// names no device of the machine and gives the caller's list back sorted.
#include <gtest/gtest.h>

#include "disk_fixture.h"
#include "olibc_szlist.h"
#include "orva_disk.h"

// ORVADiskPortListEnum adds none of the machine's devices to the list it is given. It sorts the
// list in byte order, so "Sdc" comes before "sda", keeps duplicates, and marks the list
// SZLIST_SORT_BYTE. An empty list stays empty.
TEST(DiskPortList, AddsNoDeviceAndSortsTheCallersList)
{
	LayNas();
	struct Case {
		const char *name;
		std::vector<std::string> given, back;
	} cases[] = {
	    {"empty list", {}, {}},
	    {"unsorted names",
	     {"sdc", "nvc1", "sdaa", "sda", "orvaboot"},
	     {"nvc1", "orvaboot", "sda", "sdaa", "sdc"}},
	    {"byte order, not case", {"sdb", "Sdc", "sda"}, {"Sdc", "sda", "sdb"}},
	    {"duplicates kept", {"sdb", "sda", "sdb"}, {"sda", "sdb", "sdb"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SZLIST *list = OLIBCSzListAlloc(1024);
		for (const auto &name : c.given)
			ASSERT_GE(OLIBCSzListPush(&list, name.c_str()), 0);
		EXPECT_EQ(ORVADiskPortListEnum(&list), 0);
		EXPECT_EQ(ListItems(list), c.back);
		EXPECT_EQ(list->sortType, SZLIST_SORT_BYTE);
		OLIBCSzListFree(list);
	}
}

// A list pointer that is null, or that points to null, is refused with -1 and a log line.
TEST(DiskPortList, NullOutputRefused)
{
	SZLIST *none = nullptr;
	EXPECT_EQ(ORVADiskPortListEnum(&none), -1);
	EXPECT_EQ(none, nullptr);
	EXPECT_EQ(ORVADiskPortListEnum(nullptr), -1);
	EXPECT_NE(TMSyslog().find("device name list can not be NULL"), std::string::npos);
}
