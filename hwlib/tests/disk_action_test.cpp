// The disk action database: the XML reader (safe against entities), action
// names, build ranges, the vendor and adapter-card conditions, and the
// actions selected for a disk.
#include <errno.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk_fixture.h"
#include "olibc_error.h"
#include "orva_disk.h"
#include "orva_disk_action.h"
#include "orva_smart.h"
#include "tm_disk.h"

namespace
{

// Every parse test writes its document here, so each case overwrites the one before it.
const char kFile[] = "/run/actions.xml";

// Wraps body in an XML declaration and a root element, for example Xml("<a/>") gives "<?xml
// version=\"1.0\"?>\n<disk_control>\n<a/></disk_control>\n"; the custom file passes root
// "disk_control_custom" to suit DISK_ACTION_CUSTOM_XPATH.
std::string Xml(const std::string &body, const std::string &root = "disk_control")
{
	return "<?xml version=\"1.0\"?>\n<" + root + ">\n" + body + "</" + root + ">\n";
}

// A table read from one file, freed at the end of the scope.
struct Table {
	// Starts with count 0 and no records so the destructor has something valid to free even when
	// parsing never ran; in GoodFile the destructor runs again after an explicit free, when
	// records is already null.
	DISK_ACTION_TABLE t = {0, nullptr};
	~Table()
	{
		DiskParseEnumFree(&t);
	}
};

// An action name matches whatever its letter case and comes back in capitals with its code, e.g.
// "Sct_Off" gives 14 and "SCT_OFF"; surrounding whitespace, an empty text or a bare prefix such as
// "APM" is refused, and then code is set to 22 and name left empty.
TEST(DiskActionName, CodesAndCanonicalNames)
{
	static const struct {
		const char *text;
		int ret;
		int code;
		const char *name;
	} cases[] = {{"APM_255", 0, 0, "APM_255"},
	             {"apm_254", 0, 1, "APM_254"},
	             {"Sct_Off", 0, 14, "SCT_OFF"},
	             {"START_STOP", 0, 21, "START_STOP"},
	             {"WCACHE_OFF_DISABLE", 0, 15, "WCACHE_OFF_DISABLE"},
	             {"NCQ_ADJUST", 0, 19, "NCQ_ADJUST"},
	             {" NCQ_ON", -1, 22, ""},
	             {"NCQ_ON\n", -1, 22, ""},
	             {"", -1, 22, ""},
	             {"APM", -1, 22, ""}};
	for (const auto &c : cases) {
		// Starting at -1 shows that code is written with 22 even when the text is refused.
		int32_t code = -1;
		char name[32] = {0};
		EXPECT_EQ(DiskParseAction(c.text, &code, name, sizeof(name)), c.ret) << c.text;
		EXPECT_EQ(code, c.code) << c.text;
		EXPECT_STREQ(name, c.name) << c.text;
	}
	int32_t code;
	char name[4];
	// A name buffer of length 0 is refused like any null pointer.
	EXPECT_EQ(DiskParseAction("APM_255", &code, name, 0), -1);
	EXPECT_EQ(DiskParseAction(nullptr, &code, name, 4), -1);
	EXPECT_EQ(DiskParseAction("APM_255", nullptr, name, 4), -1);
	EXPECT_EQ(DiskParseAction("APM_255", &code, nullptr, 4), -1);
}

// Ranges are comma-separated and inclusive, "$" leaves the upper end open and the order of ranges
// does not matter; one bad piece ("x-9", "300-#" or an empty item after a trailing comma) makes
// the whole list false, so 300 is not in "300-$,".
TEST(DiskActionVersion, Ranges)
{
	static const struct {
		uint32_t build;
		const char *ranges;
		int in;
	} cases[] = {
	    {100, "100-200,300-$", 1},
	    {200, "100-200,300-$", 1},
	    {300, "100-200,300-$", 1},
	    {1000000, "100-200,300-$", 1},
	    {250, "100-200,300-$", 0},
	    {99, "100-200,300-$", 0},
	    {150, "300-$,100-200", 1},
	    {400, "300-$,100-200", 0},
	    {5, "5-5", 1},
	    {5, "1-4,6-9", 0},
	    {5, "x-9", 0},
	    {5, "", 0},
	    {300, "300-$,", 0},
	    {300, "300-#", 0},
	    {4000000000u, "100-$", 1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(DiskActionVersionInRange(c.build, c.ranges), c.in) << c.build << " in " << c.ranges;
	// A null range list is never a match.
	EXPECT_EQ(DiskActionVersionInRange(1, nullptr), 0);
}

// Of eight elements four become records: the upper-case DISK element is not selected, and " NCQ_ON
// ", an empty element and an unknown action are dropped, while attribute names match in any case
// and unknown attributes are ignored.
TEST(DiskActionParse, GoodFile)
{
	TMWriteFile(kFile,
	            Xml("<disk model=\"WDC WD40EFRX.*\" firmware=\"82.00A82\" version=\"100-200,300-$\" "
	                "vendor=\"Western\" extra_info=\"first\" serial=\"S1\">APM_255</disk>\n"
	                "<DISK model=\"x\">NCQ_OFF</DISK>\n"
	                "<disk MODEL=' \"ST.*\" ' Internal=\"\" EUnit=\"RXD\">sct_off</disk>\n"
	                "<disk model=\"a\"> NCQ_ON </disk>\n"
	                "<disk model=\"b\"/>\n"
	                "<disk model=\"c\">NOT_AN_ACTION</disk>\n"
	                "<disk><![CDATA[DUMMY]]></disk>\n"
	                "<disk model=\"0123456789012345678901234567890123456789\" adaptercard=\"M2D18\" "
	                "unknown=\"z\">TRIM_OFF</disk>\n"));
	Table table;
	ASSERT_EQ(DiskParseEnum(kFile, &table.t, DISK_ACTION_XPATH, 0), 0);
	ASSERT_EQ(table.t.count, 4);
	const DISK_ACTION_RECORD *r = table.t.records;
	EXPECT_STREQ(r[0].model, "WDC WD40EFRX.*");
	EXPECT_STREQ(r[0].firmware, "82.00A82");
	EXPECT_STREQ(r[0].version, "100-200,300-$");
	EXPECT_STREQ(r[0].vendor, "Western");
	EXPECT_STREQ(r[0].extraInfo, "first");
	EXPECT_STREQ(r[0].serial, "S1");
	EXPECT_STREQ(r[0].action, "APM_255");
	EXPECT_EQ(r[0].code, 0);
	EXPECT_EQ(r[0].internal, 0);
	// The MODEL value ' "ST.*" ' loses its surrounding spaces and double quotes.
	EXPECT_STREQ(r[1].model, "ST.*");
	EXPECT_STREQ(r[1].action, "SCT_OFF");
	EXPECT_STREQ(r[1].eunit, "RXD");
	// The internal attribute sets the flag merely by being present, even with an empty value.
	EXPECT_EQ(r[1].internal, 1);
	EXPECT_EQ(r[1].code, 14);
	// CDATA content is read as the action, and a missing model attribute gives an empty text.
	EXPECT_STREQ(r[2].action, "DUMMY");
	EXPECT_STREQ(r[2].model, "");
	// A longer model is cut to its first 31 characters.
	EXPECT_STREQ(r[3].model, "0123456789012345678901234567890");
	EXPECT_STREQ(r[3].adaptercard, "M2D18");
	EXPECT_EQ(r[3].code, 16);

	// A second file adds at the end.
	TMWriteFile("/run/more.xml", Xml("<disk model=\"m\">EPC_OFF</disk>", "disk_control_custom"));
	// The second file's record follows the four already held, which are left in place.
	ASSERT_EQ(DiskParseEnum("/run/more.xml", &table.t, DISK_ACTION_CUSTOM_XPATH, 1), 0);
	ASSERT_EQ(table.t.count, 5);
	EXPECT_STREQ(table.t.records[4].model, "m");
	EXPECT_EQ(table.t.records[4].code, 13);
	EXPECT_STREQ(table.t.records[0].model, "WDC WD40EFRX.*");

	// Freeing clears the records and keeps the count.
	EXPECT_EQ(DiskParseEnumFree(&table.t), 0);
	EXPECT_EQ(table.t.records, nullptr);
	EXPECT_EQ(table.t.count, 5);
	// A null table is refused.
	EXPECT_EQ(DiskParseEnumFree(nullptr), -1);
}

// Each bad input is read twice: with last argument 1 it returns 0 and leaves the table untouched,
// with 0 it returns -1 and frees the records.
TEST(DiskActionParse, EmptyMalformedAndMissingFiles)
{
	// The "directory" case gives a path that exists but is no file.
	TMMkdirP("/run/adir");
	static const struct {
		const char *what;
		const char *content; // nullptr: no file
		const char *path;
	} cases[] = {
	    {"empty file", "", kFile},
	    {"no disk element", "<?xml version=\"1.0\"?>\n<disk_control></disk_control>\n", kFile},
	    {"other root", "<?xml version=\"1.0\"?>\n<other><disk>APM_255</disk></other>\n", kFile},
	    {"malformed", "<?xml version=\"1.0\"?>\n<disk_control><disk>APM_255</disk_control>", kFile},
	    {"not XML", "APM_255\n", kFile},
	    {"missing", nullptr, "/run/none.xml"},
	    {"directory", nullptr, "/run/adir"},
	};
	for (const auto &c : cases) {
		if (c.content != nullptr)
			TMWriteFile(c.path, c.content);
		// Optional: nothing added, the table as it was.
		Table table;
		// A fresh one-record table is built for each case so both calls start from the same state.
		TMWriteFile("/run/base.xml", Xml("<disk model=\"m\">DUMMY</disk>"));
		ASSERT_EQ(DiskParseEnum("/run/base.xml", &table.t, DISK_ACTION_XPATH, 0), 0);
		EXPECT_EQ(DiskParseEnum(c.path, &table.t, DISK_ACTION_XPATH, 1), 0) << c.what;
		EXPECT_EQ(table.t.count, 1) << c.what;
		ASSERT_NE(table.t.records, nullptr) << c.what;
		EXPECT_STREQ(table.t.records[0].model, "m") << c.what;
		// Required: a failure that frees the table.
		EXPECT_EQ(DiskParseEnum(c.path, &table.t, DISK_ACTION_XPATH, 0), -1) << c.what;
		// After this failure records is null, so the Table destructor frees an empty table.
		EXPECT_EQ(table.t.records, nullptr) << c.what;
	}
	Table table;
	EXPECT_EQ(DiskParseEnum(kFile, nullptr, DISK_ACTION_XPATH, 0), -1);
	TMWriteFile("/run/base.xml", Xml("<disk model=\"m\">DUMMY</disk>"));
	ASSERT_EQ(DiskParseEnum("/run/base.xml", &table.t, DISK_ACTION_XPATH, 0), 0);
	// A null path is refused even when the file is optional, and unlike an optional bad file it
	// frees the records.
	EXPECT_EQ(DiskParseEnum(nullptr, &table.t, DISK_ACTION_XPATH, 1), -1);
	EXPECT_EQ(table.t.records, nullptr);
	// The missing-file case logs the path it could not parse.
	EXPECT_NE(TMSyslog().find("Error: unable to parse file [/run/none.xml]"), std::string::npos);
}

// Watches files for any open or read.
struct AccessWatch {
	// Non-blocking, so Touched returns at once when no event is queued.
	int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	void Add(const std::string &path)
	{
		// IN_OPEN counts a mere open without any read. Being an ASSERT in a helper, a failure ends
		// only Add, not the test.
		ASSERT_GE(inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_ACCESS), 0);
	}
	bool Touched()
	{
		char buf[4096];
		// With no event queued read fails with EAGAIN and returns -1, so only a positive count
		// means the file was touched.
		return read(fd, buf, sizeof(buf)) > 0;
	}
	~AccessWatch()
	{
		close(fd);
	}
};

// A listening TCP socket on the loopback address, to see whether anything
// connects.
struct Listener {
	// Non-blocking, so Connected returns at once when nobody has connected.
	int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	int port = 0;
	Listener()
	{
		// Port 0 lets the kernel pick a free port, which getsockname reads back; if any step fails
		// port stays 0 and the test stops at its ASSERT.
		sockaddr_in a = {};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t len = sizeof(a);
		if (fd >= 0 && bind(fd, (sockaddr *)&a, sizeof(a)) == 0 && listen(fd, 4) == 0 &&
		    getsockname(fd, (sockaddr *)&a, &len) == 0)
			port = ntohs(a.sin_port);
	}
	bool Connected()
	{
		return accept(fd, nullptr, nullptr) >= 0;
	}
	~Listener()
	{
		close(fd);
	}
};

// Entities are neither expanded nor loaded: no watched file is opened and nothing connects to the
// listener, and an external parameter entity makes the whole file refused.
TEST(DiskActionParse, EntitiesAreNeitherExpandedNorFetched)
{
	TMWriteFile("/run/ext_action", "SCT_OFF");
	TMWriteFile("/run/ext.dtd", "<!ENTITY act \"SCT_OFF\">\n");
	TMWriteFile("/run/ext_pe", "<!ENTITY act2 \"SCT_OFF\">\n");
	Listener net;
	ASSERT_GT(net.port, 0);
	// The network cases point at the listener, so any fetch would show up as a pending connection.
	std::string url = "http://127.0.0.1:" + std::to_string(net.port) + "/x";
	const std::string head = "<?xml version=\"1.0\"?>\n<!DOCTYPE disk_control ";
	const std::string plain = "<disk extra_info=\"x\">DUMMY</disk></disk_control>\n";
	const struct {
		std::string what, doc;
		int ret; // the file is read (0: only the plain entry counts) or refused (-1)
	} cases[] = {
	    {"internal entity",
	     head + "[<!ENTITY act \"SCT_OFF\">]>\n<disk_control><disk model=\"&act;\">&act;</disk>"
	            "<disk extra_info=\"&act;\">DUMMY</disk></disk_control>\n",
	     0},
	    {"external entity",
	     head + "[<!ENTITY ext SYSTEM \"file:///run/ext_action\">]>\n<disk_control><disk>&ext;</disk>" +
	         plain,
	     0},
	    {"external parameter entity",
	     head + "[<!ENTITY % pe SYSTEM \"/run/ext_pe\"> %pe;]>\n<disk_control><disk>&act2;</disk>" +
	         plain,
	     -1},
	    {"external DTD", head + "SYSTEM \"/run/ext.dtd\">\n<disk_control><disk>&act;</disk>" + plain, 0},
	    {"network DTD", head + "SYSTEM \"" + url + "\">\n<disk_control>" + plain, 0},
	    {"network entity",
	     head + "[<!ENTITY net SYSTEM \"" + url + "\">]>\n<disk_control><disk>&net;</disk>" + plain, 0},
	};
	for (const auto &c : cases) {
		// A new watch for each case keeps events from one case out of the next.
		AccessWatch watch;
		for (const char *f : {"/run/ext_action", "/run/ext.dtd", "/run/ext_pe"})
			watch.Add(f);
		TMWriteFile(kFile, c.doc);
		Table table;
		EXPECT_EQ(DiskParseEnum(kFile, &table.t, DISK_ACTION_XPATH, 0), c.ret) << c.what;
		EXPECT_FALSE(watch.Touched()) << c.what;
		EXPECT_FALSE(net.Connected()) << c.what;
		if (c.ret != 0) {
			EXPECT_EQ(table.t.records, nullptr) << c.what;
			continue;
		}
		// Only the plain entry counts; no record names SCT_OFF.
		ASSERT_EQ(table.t.count, 1) << c.what;
		EXPECT_EQ(table.t.records[0].code, DISK_ACTION_DUMMY) << c.what;
		// Only in the internal-entity case does the one record hold an extra_info of "&act;", so
		// accepting empty or "x" keeps any expanded SCT_OFF from passing.
		EXPECT_EQ(table.t.records[0].extraInfo[0] == '\0' ||
		              strcmp(table.t.records[0].extraInfo, "x") == 0,
		          true)
		    << c.what << ": " << table.t.records[0].extraInfo;
	}
}

// Two disks share the firmware 82.00A82 but differ in serial, and the build 42218 is what the
// version ranges of Entries are checked against.
class DiskActionDisk : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		LayNas();
		TMIdentify id;
		id.firmware = "82.00A82";
		TMLayDownDisk("sda", TMAtaDiskPages(id, {}));
		id.serial = "QXM0000002";
		TMLayDownDisk("sdfa", TMAtaDiskPages(id, {}));
		TMWriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\nbuildnumber=\"42218\"\n");
	}
};

// The vendor pattern is an unanchored regex; an empty pattern matches even the unknown sdx, while
// "." on sdx does not.
TEST_F(DiskActionDisk, VendorMatch)
{
	static const struct {
		const char *pattern;
		int match;
	} cases[] = {{"", 1}, {"Western", 1}, {"Digital$", 0}, {"^Digital", 0}, {"Seagate", 0}, {"W.*D", 1}};
	for (const auto &c : cases)
		EXPECT_EQ(ORVADiskVendorMatch("/dev/sda", c.pattern), c.match) << c.pattern;
	EXPECT_EQ(ORVADiskVendorMatch(nullptr, ""), 0);
	EXPECT_EQ(ORVADiskVendorMatch("/dev/sda", nullptr), 0);
	EXPECT_EQ(ORVADiskVendorMatch("/dev/sdx", "."), 0);
	EXPECT_EQ(ORVADiskVendorMatch("/dev/sdx", ""), 1);
	// The end of the vendor text is not a line end for "$".
	// The maker's own drives are found by the same test.
	EXPECT_EQ(ORVADiskIsOrvantix("/dev/sda"), 0);
	// The cached vendor text decides the maker check; a null path gives -1 rather than 0.
	LayCache("sda", "vendor", "Orvantix\n");
	EXPECT_EQ(ORVADiskIsOrvantix("/dev/sda"), 1);
	EXPECT_EQ(ORVADiskIsOrvantix(nullptr), -1);
}

// An empty pattern matches any disk, but a disk on no card fails even ".*"; "^M2D20" matches
// nvme0n1 while "M2D20$" does not.
TEST_F(DiskActionDisk, AdapterCardMatch)
{
	static const struct {
		const char *path, *pattern;
		int match;
	} cases[] = {{"/dev/nvc1", "M2D1[78]", 1},  {"/dev/nvc1", "M2D20", 0},    {"/dev/nvc3", "M2D17", 1},
	             {"/dev/nvc2", "ON-BOARD", 1},  {"/dev/sda", "", 1},          {"/dev/sda", ".*", 0},
	             {"/dev/nvme0n1", "^M2D20", 1}, {"/dev/nvme0n1", "M2D20$", 0}};
	for (const auto &c : cases)
		EXPECT_EQ(DiskActionAdapterCardMatch(c.path, c.pattern), c.match)
		    << c.path << " " << c.pattern;
	EXPECT_EQ(DiskActionAdapterCardMatch(nullptr, ""), 0);
	EXPECT_EQ(DiskActionAdapterCardMatch("/dev/nvc1", nullptr), 0);
}

// The actions of a disk as "code:extraInfo" items, and its mask.
struct Selected {
	// The return value of ORVADiskConfigDiskActionGet.
	int ret;
	// One bit per selected code, 1 << code.
	uint32_t mask;
	// The list in its own order, as "code:extraInfo".
	std::vector<std::string> nodes;
};

// The list starts null because a non-null list is refused, and freeing it must set the pointer
// back to null.
Selected ActionsOf(const char *path)
{
	Selected s = {0, 0, {}};
	DISK_ACTION_LIST *list = nullptr;
	s.ret = ORVADiskConfigDiskActionGet(path, &s.mask, &list);
	for (const DISK_ACTION_LIST *n = list; n != nullptr; n = n->next)
		s.nodes.push_back(std::to_string(n->code) + ":" + n->extraInfo);
	ORVADiskActionListFree(&list);
	EXPECT_EQ(list, nullptr);
	return s;
}

// Twelve entries, each testing one condition; unitWord becomes the eunit of the DSL_OFF entry.
std::string Entries(const std::string &unitWord)
{
	return "<disk model=\"WD40EFRX\" firmware=\"00a8\" extra_info=\"one\">APM_255</disk>\n"
	       "<disk model=\"ALL\" internal=\"\" extra_info=\"two\">NCQ_OFF</disk>\n"
	       "<disk model=\"ALL\" version=\"1-100\">WCACHE_OFF</disk>\n"
	       "<disk model=\"ALL\" version=\"1-100,42000-$\" extra_info=\"four\">APM_255</disk>\n"
	       "<disk model=\"^ST\">TRIM_OFF</disk>\n"
	       "<disk model=\"ALL\" vendor=\"Seagate\">HIBERNATION_OFF</disk>\n"
	       "<disk model=\"ALL\" firmware=\"ZZ\">DSLEEP_OFF</disk>\n"
	       "<disk model=\"ALL\" eunit=\"ALL\" extra_info=\"unit\">SCT_OFF</disk>\n"
	       "<disk model=\"ALL\" adaptercard=\"M2D\">EPC_OFF</disk>\n"
	       "<disk model=\"WDC\" eunit=\"" +
	       unitWord +
	       "\" extra_info=\"named\">DSL_OFF</disk>\n"
	       "<disk model=\"ALL\" eunit=\"NoSuchUnit\">TIMEOUT_15</disk>\n"
	       "<disk model=\"ALL\" internal=\"1\" eunit=\"ALL\">TIMEOUT_23</disk>\n";
}

TEST_F(DiskActionDisk, ActionsOfEachDisk)
{
	char unit[32] = {0};
	// The enclosure name of sdfa.
	ASSERT_EQ(ORVADiskLocateHostGet("/dev/sdfa", unit, sizeof(unit), 0), 0);
	ASSERT_GT(strlen(unit), 2u);
	// A part of the enclosure's name, in other letter case.
	std::string word = std::string(unit).substr(1, strlen(unit) - 2);
	for (char &ch : word)
		ch = (char)(isupper((unsigned char)ch) ? tolower((unsigned char)ch)
		                                       : toupper((unsigned char)ch));
	TMWriteFile(DISK_ACTION_FILE, Xml(Entries(word)));
	TMWriteFile("/var/lib/diskaction/QX920+_diskaction_custom.xml",
	            Xml("<disk model=\"ALL\" extra_info=\"custom\">DUMMY</disk>\n", "disk_control_custom"));

	// sda gets APM_255 "one" (firmware "00a8" found inside 82.00A82), NCQ_OFF for internal bays
	// and APM_255 "four" because 42218 falls in 42000-$; the rest fail version, model, vendor,
	// firmware, card or unit, and the custom DUMMY comes last.
	Selected sda = ActionsOf("/dev/sda");
	EXPECT_EQ(sda.ret, 0);
	// The two APM_255 entries give two nodes but one mask bit.
	EXPECT_EQ(sda.mask, (1u << 0) | (1u << 2) | (1u << 20));
	EXPECT_EQ(sda.nodes, (std::vector<std::string>{"0:one", "2:two", "0:four", "20:custom"}));

	Selected sdfa = ActionsOf("/dev/sdfa");
	EXPECT_EQ(sdfa.ret, 0);
	// sdfa is not internal, so NCQ_OFF is gone, but eunit "ALL" and the case-swapped name select
	// SCT_OFF and DSL_OFF.
	EXPECT_EQ(sdfa.mask, (1u << 0) | (1u << 14) | (1u << 18) | (1u << 20));
	EXPECT_EQ(sdfa.nodes,
	          (std::vector<std::string>{"0:one", "0:four", "14:unit", "18:named", "20:custom"}));
	// Only sdfa has SCT_OFF selected.
	EXPECT_EQ(DiskSctOffActionGet("/dev/sdfa"), 1);
	EXPECT_EQ(DiskSctOffActionGet("/dev/sda"), 0);

	// A custom file that cannot be read changes nothing.
	TMWriteFile("/var/lib/diskaction/QX920+_diskaction_custom.xml", "<disk_control_custom><disk>");
	// A custom file that cannot be parsed drops only its own entry and still returns 0.
	Selected again = ActionsOf("/dev/sda");
	EXPECT_EQ(again.ret, 0);
	EXPECT_EQ(again.mask, (1u << 0) | (1u << 2));
	EXPECT_EQ(again.nodes, (std::vector<std::string>{"0:one", "2:two", "0:four"}));
}

TEST_F(DiskActionDisk, Failures)
{
	// No action file, or one without a "disk" element.
	Selected s = ActionsOf("/dev/sda");
	// Unlike the custom file, the main action file is required: without it the call fails with
	// ORVAERR_XML.
	EXPECT_EQ(s.ret, -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_XML);
	EXPECT_TRUE(s.nodes.empty());
	TMWriteFile(DISK_ACTION_FILE, Xml(""));
	EXPECT_EQ(ActionsOf("/dev/sda").ret, -1);

	TMWriteFile(DISK_ACTION_FILE, Xml("<disk model=\"ALL\">DUMMY</disk>\n"));
	// A single DUMMY entry gives only bit 20.
	EXPECT_EQ(ActionsOf("/dev/sda").mask, 1u << 20);
	// A list that is not empty on entry is freed and refused.
	uint32_t mask = 0;
	DISK_ACTION_LIST *list = static_cast<DISK_ACTION_LIST *>(calloc(1, sizeof(DISK_ACTION_LIST)));
	// The list given in is freed and set to null even though the call fails.
	EXPECT_EQ(ORVADiskConfigDiskActionGet("/dev/sda", &mask, &list), -1);
	EXPECT_EQ(list, nullptr);
	EXPECT_EQ(ORVADiskConfigDiskActionGet(nullptr, &mask, &list), -1);
	EXPECT_EQ(ORVADiskConfigDiskActionGet("/dev/sda", nullptr, &list), -1);
	EXPECT_EQ(ORVADiskConfigDiskActionGet("/dev/sda", &mask, nullptr), -1);
	// Facts that cannot be read: the build, the serial, the model.
	TMWriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\n");
	EXPECT_EQ(ActionsOf("/dev/sda").ret, -1);
	TMWriteFile("/etc.defaults/VERSION", "buildnumber=\"x\"\n");
	EXPECT_EQ(ActionsOf("/dev/sda").ret, -1);
	TMWriteFile("/etc.defaults/VERSION", "buildnumber=\"42218\"\n");
	// The disk's open failing with errno 5, or an unknown disk, also gives -1.
	TMDiskFailErrno("sda", "open", 5);
	EXPECT_EQ(ActionsOf("/dev/sda").ret, -1);
	EXPECT_EQ(ActionsOf("/dev/sdx").ret, -1);
	// The free accepts a null handle; the log check holds if any of the invalid calls in this test
	// logged it.
	ORVADiskActionListFree(nullptr);
	EXPECT_NE(TMSyslog().find("ERROR: Invalid argument"), std::string::npos);
}

} // namespace
