// The disk status debug overrides: values from the override file's section
// of the disk's serial number, read only from a trusted file on machines
// that enable them.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk_fixture.h"
#include "olibc_error.h"
#include "orva_smart.h"
#include "tm_disk.h"

namespace
{

// Each getter takes the device path, reads that disk's serial and uses it to pick the section of
// the override file.
const char kDisk[] = "/dev/sda";
// Matches the "[DBG0001X]" section headers below, so the sections in these tests apply only while
// sda reports this serial.
const char kSerial[] = "DBG0001X";

// The machine of the disk tests with sda modelled (serial kSerial); with
// enabled, the system information enables the overrides.
void LayDebugMachine(bool enabled)
{
	LayNas();
	// Appending the key to the default system information is what turns the overrides on; without
	// it, every getter answers 0 (see DiskDebugDisabled).
	if (enabled)
		LayOrvaInfo(TMReadFile("/etc.defaults/orvainfo.conf") +
		            "support_disk_status_debug=\"yes\"\n");
	TMIdentify id;
	id.serial = kSerial;
	// The disk carries its own SMART attribute 194, so an override value read back can be told
	// apart from what the disk itself reports.
	TMLayDownDisk("sda", TMAtaDiskPages(id, {{194, 0x22, 100, 100, 36}}));
}

void LayDebugFile(const std::string &section, mode_t mode = 0644)
{
	TMWriteFile(DISK_STATUS_DEBUG_FILE, section, mode);
	// Sets exactly the requested mode, since the getters refuse a file that is group or others
	// writable.
	ASSERT_EQ(chmod(DISK_STATUS_DEBUG_FILE, mode), 0);
}

// The number getters by key.
struct NumberGetter {
	const char *key;
	// Returns 1 when the disk's section has the key and the value is stored, 0 when there is no
	// override, and -1 on bad arguments or an unreadable serial.
	int (*get)(const char *, int32_t *);
};
// The order unc, life, temp is relied on by index in ValuesOfTheDisksSection's expect array.
const NumberGetter kNumbers[] = {{"unc", ORVADiskStatusDebugUncGet},
                                 {"life", ORVADiskStatusDebugLifeGet},
                                 {"temp", ORVADiskStatusDebugTempGet}};

// Every getter on kDisk: their results in the order smart_info, smart_test,
// adv_code, unc, life, temp.
std::vector<int> AllGetters()
{
	std::vector<int> results;
	SMART_INFO_NODE *list = nullptr;
	results.push_back(ORVADiskStatusDebugSmartInfoGet(kDisk, &list));
	// The list is freed whatever the getter returned, so a node list from an override does not
	// leak between calls.
	SmartInfoListFree(list);
	int32_t status = -5;
	results.push_back(ORVADiskStatusDebugSmartTestGet(kDisk, &status));
	char code[128];
	results.push_back(ORVADiskStatusDebugAdvCodeGet(kDisk, code, sizeof(code)));
	for (const auto &n : kNumbers) {
		int32_t value = -5;
		results.push_back(n.get(kDisk, &value));
	}
	return results;
}

// The [OTHER] section comes first with temp=11, so reading 55 shows that only the section named by
// the disk's serial is used; smart_info entries are separated by ";;".
const char kFullSection[] = "[OTHER]\ntemp=11\n[DBG0001X]\nsmart_info=#1, Raw_Read_Error_Rate, 100, 0;;#194, "
                            "Temperature_Celsius, 36, 40\nsmart_test=aborted\nadv_code=sector_warning\n"
                            "unc=3\nlife=97\ntemp=55\n";

class DiskDebug : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		// Every DiskDebug test runs on a machine with the overrides enabled.
		LayDebugMachine(true);
	}
};

TEST_F(DiskDebug, ValuesOfTheDisksSection)
{
	LayDebugFile(kFullSection);
	const int32_t expect[] = {3, 97, 55};
	for (size_t i = 0; i < 3; i++) {
		int32_t value = -5;
		EXPECT_EQ(kNumbers[i].get(kDisk, &value), 1) << kNumbers[i].key;
		EXPECT_EQ(value, expect[i]) << kNumbers[i].key;
	}
	int32_t status = 0;
	EXPECT_EQ(ORVADiskStatusDebugSmartTestGet(kDisk, &status), 1);
	// "aborted" maps to status 2; the full text-to-status table is in ValueConversions.
	EXPECT_EQ(status, 2);
	char code[128];
	EXPECT_EQ(ORVADiskStatusDebugAdvCodeGet(kDisk, code, sizeof(code)), 1);
	EXPECT_STREQ(code, "sector_warning");
	char small[7];
	// A buffer of 7 takes 6 characters plus the terminator: "sector_warning" becomes "sector", and
	// the cut still counts as an override (1).
	EXPECT_EQ(ORVADiskStatusDebugAdvCodeGet(kDisk, small, sizeof(small)), 1);
	EXPECT_STREQ(small, "sector");

	// Two entries separated by two semicolons: two nodes, the four texts
	// in texts 1, 2, 3 and 5.
	SMART_INFO_NODE *list = nullptr;
	ASSERT_EQ(ORVADiskStatusDebugSmartInfoGet(kDisk, &list), 1);
	ASSERT_NE(list, nullptr);
	ASSERT_NE(list->next, nullptr);
	EXPECT_EQ(list->next->next, nullptr);
	const SMART_INFO_NODE *second = list->next;
	EXPECT_STREQ(list->attrText1, "1");
	EXPECT_STREQ(list->attrText2, "Raw_Read_Error_Rate");
	EXPECT_STREQ(list->attrText3, "100");
	EXPECT_STREQ(list->attrText5, "0");
	EXPECT_STREQ(second->attrText1, "194");
	EXPECT_STREQ(second->attrText5, "40");
	// Texts 0 and 4 and the value field are never filled from an entry.
	EXPECT_EQ(list->attrText0, nullptr);
	EXPECT_EQ(list->attrText4, nullptr);
	EXPECT_EQ(list->value, 0);
	SmartInfoListFree(list);
}

TEST_F(DiskDebug, OnlyTheSerialIsReadFromTheDisk)
{
	LayDebugFile("[DBG0001X]\ntemp=55\n");
	char firm[32], serial[32];
	// Clears the record so that serialRead holds only the requests a plain serial read sends.
	TMDiskClearRequests("sda");
	ASSERT_EQ(SmartFirmAndSerialRead(kDisk, firm, sizeof(firm), serial, sizeof(serial)), 0);
	EXPECT_STREQ(serial, kSerial);
	std::vector<std::string> serialRead = TMDiskRequests("sda");
	ASSERT_FALSE(serialRead.empty());
	TMDiskClearRequests("sda");
	int32_t temp = 0;
	EXPECT_EQ(ORVADiskStatusDebugTempGet(kDisk, &temp), 1);
	EXPECT_EQ(temp, 55);
	// The getter sent exactly the serial read's requests, so the override is answered without
	// reading anything else from the disk.
	EXPECT_EQ(TMDiskRequests("sda"), serialRead);
}

TEST_F(DiskDebug, NoOverride)
{
	// No file, a file without the disk's section, a section without the key.
	EXPECT_EQ(AllGetters(), std::vector<int>(6, 0));
	// A section for another serial only: no override for sda.
	LayDebugFile("[OTHER]\ntemp=55\nunc=1\n");
	EXPECT_EQ(AllGetters(), std::vector<int>(6, 0));
	// The disk's own section, but with an unknown key.
	LayDebugFile("[DBG0001X]\nfoo=1\n");
	EXPECT_EQ(AllGetters(), std::vector<int>(6, 0));
}

TEST_F(DiskDebug, UntrustedFileIsNotRead)
{
	// The target for the symbolic and hard link cases, kept outside the override file's path.
	const std::string trusted = "/tmp/.debug_source";
	static const struct {
		const char *what;
		mode_t mode;
		uid_t uid;
		bool link;
		bool secondName; // a hard link to a trusted file
	} cases[] = {{"foreign owner", 0644, 1000, false, false},
	             {"group writable", 0664, 0, false, false},
	             {"others writable", 0646, 0, false, false},
	             {"link to a trusted file", 0644, 0, true, false},
	             {"second name of a trusted file", 0644, 0, false, true}};
	for (const auto &c : cases) {
		// Both names are removed each round: link, symlink and the file writes would otherwise
		// meet what the previous case left.
		unlink(DISK_STATUS_DEBUG_FILE);
		unlink(trusted.c_str());
		if (c.secondName) {
			TMWriteFile(trusted, kFullSection);
			// A hard link gives the override file a second name for the same inode, which the
			// getters reject like a foreign file.
			ASSERT_EQ(link(trusted.c_str(), DISK_STATUS_DEBUG_FILE), 0);
		} else if (c.link) {
			TMWriteFile(trusted, kFullSection);
			ASSERT_EQ(symlink(trusted.c_str(), DISK_STATUS_DEBUG_FILE), 0);
		} else {
			LayDebugFile(kFullSection, c.mode);
			// Sets both owner and group to c.uid; uid 1000 is the foreign-owner case, 0 leaves
			// only the mode or link kind to reject the file.
			ASSERT_EQ(lchown(DISK_STATUS_DEBUG_FILE, c.uid, c.uid), 0);
		}
		int32_t temp = -5;
		EXPECT_EQ(ORVADiskStatusDebugTempGet(kDisk, &temp), 0) << c.what;
		// A rejected file leaves the output untouched, so the sentinel -5 survives.
		EXPECT_EQ(temp, -5) << c.what;
		EXPECT_EQ(AllGetters(), std::vector<int>(6, 0)) << c.what;
	}
	// A FIFO is not a file to read either (and is never opened to block).
	unlink(DISK_STATUS_DEBUG_FILE);
	// mkfifo fails on an existing path, hence the unlink before it.
	ASSERT_EQ(mkfifo(DISK_STATUS_DEBUG_FILE, 0600), 0);
	EXPECT_EQ(AllGetters(), std::vector<int>(6, 0));
}

TEST_F(DiskDebug, LongFieldsAreCut)
{
	std::string longText(300, 'a');
	std::string longAttr(40, 'b');
	// The smart_info value is 1+40+2+40+2+40+2+40 = 167 characters; the 127-character cut ends
	// right after the third ", ", leaving one entry.
	LayDebugFile("[DBG0001X]\nadv_code=" + longText + "\nsmart_info=#" + longAttr + ", " + longAttr +
	             ", " + longAttr + ", " + longAttr + "\n");
	char code[512];
	// The 'x' fill makes the comparison pass only if a terminator ends the copy at 127 characters,
	// even though the buffer holds 512.
	memset(code, 'x', sizeof(code));
	EXPECT_EQ(ORVADiskStatusDebugAdvCodeGet(kDisk, code, sizeof(code)), 1);
	EXPECT_EQ(std::string(code), std::string(127, 'a'));
	// The value is cut to 127 characters before the entries are scanned;
	// each text is cut to 31.
	SMART_INFO_NODE *list = nullptr;
	ASSERT_EQ(ORVADiskStatusDebugSmartInfoGet(kDisk, &list), 1);
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(std::string(list->attrText1), std::string(31, 'b'));
	EXPECT_EQ(list->next, nullptr);
	SmartInfoListFree(list);
}

TEST_F(DiskDebug, ValueConversions)
{
	static const struct {
		const char *text;
		int ret;
		int32_t value;
	} cases[] = {{"42", 1, 42},
	             {"-7", 1, -7},
	             {"12abc", 1, 12},
	             {"abc", 1, 0},
	             {"2147483647", 1, INT32_MAX},
	             {"2147483648", 0, -5},
	             {"-2147483649", 0, -5},
	             {"99999999999999999999", 0, -5}};
	for (const auto &c : cases) {
		LayDebugFile(std::string("[DBG0001X]\nunc=") + c.text + "\n");
		int32_t value = -5;
		EXPECT_EQ(ORVADiskStatusDebugUncGet(kDisk, &value), c.ret) << c.text;
		EXPECT_EQ(value, c.value) << c.text;
	}
	static const struct {
		const char *text;
		int ret;
		int32_t status;
	} tests[] = {{"completed", 1, 1}, {"aborted", 1, 2}, {"interrupted", 1, 3}, {"damage", 1, 4},
	             {"none", 1, 6},      {"passed", 0, 0},  {"Completed", 0, 0}};
	for (const auto &t : tests) {
		LayDebugFile(std::string("[DBG0001X]\nsmart_test=") + t.text + "\n");
		int32_t status = -5;
		EXPECT_EQ(ORVADiskStatusDebugSmartTestGet(kDisk, &status), t.ret) << t.text;
		EXPECT_EQ(status, t.status) << t.text;
	}
	// An empty list of entries is an override with no node.
	LayDebugFile("[DBG0001X]\nsmart_info=;;\n");
	// A non-null preset shows that the getter writes nullptr for an empty entry list instead of
	// leaving the pointer as it was.
	SMART_INFO_NODE *list = (SMART_INFO_NODE *)1;
	EXPECT_EQ(ORVADiskStatusDebugSmartInfoGet(kDisk, &list), 1);
	EXPECT_EQ(list, nullptr);
}

TEST_F(DiskDebug, BadArgumentsAndUnreadableSerial)
{
	LayDebugFile(kFullSection);
	int32_t value;
	char code[8];
	SMART_INFO_NODE *list = nullptr;
	// Each null pointer or zero buffer size gives -1 before any file is read.
	EXPECT_EQ(ORVADiskStatusDebugTempGet(nullptr, &value), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(ORVADiskStatusDebugUncGet(kDisk, nullptr), -1);
	EXPECT_EQ(ORVADiskStatusDebugSmartTestGet(kDisk, nullptr), -1);
	EXPECT_EQ(ORVADiskStatusDebugAdvCodeGet(kDisk, code, 0), -1);
	EXPECT_EQ(ORVADiskStatusDebugSmartInfoGet(kDisk, nullptr), -1);
	EXPECT_EQ(ORVADiskStatusDebugSmartInfoGet(nullptr, &list), -1);
	// A disk whose serial cannot be read has no override.
	TMDiskFailErrno("sda", "open", 5);
	EXPECT_EQ(ORVADiskStatusDebugTempGet(kDisk, &value), -1);
	// An unreadable serial is an error (-1, ORVAERR_EXEC), unlike a missing section, which is 0.
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_EXEC);
}

TEST(DiskDebugDisabled, NothingReadWithoutTheCapability)
{
	LayDebugMachine(false);
	LayDebugFile(kFullSection);
	TMDiskClearRequests("sda");
	EXPECT_EQ(AllGetters(), std::vector<int>(6, 0));
	// With the capability off, the getters never query the disk, not even for its serial.
	EXPECT_EQ(TMDiskRequests("sda"), std::vector<std::string>());
}

} // namespace
