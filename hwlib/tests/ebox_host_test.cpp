// The expansion-unit host list over fixture hosts (no registers are
// touched): numbering, the merge of chained chips into units, and the disk
// queries.
#include <sys/stat.h>

#include "ebox_fixture.h"
#include "olibc_error.h"

// Builds a fixture chip that touches no registers. SATA host and port default to ata1 and 1, so
// chips built without them sit behind the same port as any other default chip.
static EBoxChip Chip(int host, const std::string &unique, const std::string &emid, const std::string &devices,
		     const std::string &sataHost = "ata1", const std::string &portNo = "1")
{
	EBoxChip c;
	c.host = host;
	c.unique = unique;
	c.emid = emid;
	c.devices = devices;
	c.sataHost = sataHost;
	c.portNo = portNo;
	return c;
}

// Copies the record's merged device list in its stored order; a record with no list gives an empty
// vector.
static std::vector<std::string> Devices(const EBOX_HOST_INFO *r)
{
	std::vector<std::string> d;
	for (int i = 0; r->deviceList != nullptr && i < r->deviceList->count; i++)
		d.push_back(OLIBCSzListGet(r->deviceList, i));
	return d;
}

// Walks the chip handles linked from the unit handle's next, so the first host is the unit's head
// chip.
static std::vector<int> Chain(const EBOX_HOST_INFO *r)
{
	std::vector<int> hosts;
	for (const EBOX_HANDLE *h = r->handle.next; h != nullptr; h = h->next)
		hosts.push_back(h->hostNo);
	return hosts;
}

// SetUp lays BIOS value 1, which the NotSupported test shows counts as supported, and creates the
// SCSI host directory that enumeration scans. TearDown frees whatever list the test left in list.
class EBoxHost : public ::testing::Test {
      protected:
	EBOX_HOST_INFO *list = nullptr;
	void SetUp() override
	{
		EBoxLayBios(1);
		TMMkdirP(EBOX_SCSI_HOST_DIR);
	}
	void TearDown() override { ORVAEBoxHostInfoFree(list); }
};

TEST_F(EBoxHost, NoHosts)
{
	// A non-host entry such as target0 counts for nothing: the result is 0 and list stays null. A
	// null out pointer is -1.
	TMMkdirP(std::string(EBOX_SCSI_HOST_DIR) + "target0");
	EXPECT_EQ(ORVAEBoxHostInfoEnum(&list), 0);
	EXPECT_EQ(list, nullptr);
	EXPECT_EQ(ORVAEBoxHostInfoEnum(nullptr), -1);
}

TEST_F(EBoxHost, MergeAndOrder)
{
	// Host directories are visited in alphasort order: 1, 10, 12, 13, 2, 5.
	EBoxLayHost(Chip(1, "RXD1213", "0", "/dev/sdaa,/dev/sdab,/dev/sdac", "ata1", "1"));
	// Emid 2 is laid before emid 1, yet the chain comes out 1, 13, 12, and devices follow the same
	// order. Chips of one unit are ordered by emid, not by host number or visit order.
	EBoxLayHost(Chip(12, "RXD1213", "2", "/dev/sdag", "ata1", "1"));
	EBoxLayHost(Chip(13, "RXD1213", "1", "/dev/sdad,/dev/sdae", "ata1", "1"));
	EBoxLayHost(Chip(2, "DXD523", "0", "/dev/sdba", "ata2", "2"));
	EBoxLayHost(Chip(10, "DXD423", "0", "/dev/sdca", "ata3", "3"));
	// Behind a head by its port, not its SATA host.
	EBoxLayHost(Chip(5, "RXD918", "0", "/dev/sdda", "ata5", "5"));
	EBoxLayHost(Chip(6, "RXD918", "1", "/dev/sddb", "ata9", "5"));
	// Behind no head at all: dropped.
	EBoxLayHost(Chip(7, "RXD918", "1", "/dev/sdea", "ata8", "8"));
	// Behind a head, of a model that is not chained: no record.
	EBoxLayHost(Chip(8, "DXD523", "1", "/dev/sdfa", "ata2", "2"));
	// No disks: no record.
	EBoxLayHost(Chip(9, "DXD523", "0", "", "ata4", "4"));
	// The 4 records are the heads 1, 10, 2 and 5. Hosts 12, 13 and 6 are folded into units; hosts
	// 7, 8 and 9 give nothing.
	ASSERT_EQ(ORVAEBoxHostInfoEnum(&list), 4);
	std::vector<int> heads;
	for (EBOX_HOST_INFO *r = list; r != nullptr; r = r->next)
		heads.push_back(r->hostNo);
	EXPECT_EQ(heads, (std::vector<int>{1, 10, 2, 5}));
	// The fourth record is head 5, following the head order checked just above.
	EBOX_HOST_INFO *unit1 = list, *unit5 = list->next->next->next;
	EXPECT_EQ(Devices(unit1), (std::vector<std::string>{"/dev/sdaa", "/dev/sdab", "/dev/sdac", "/dev/sdad",
							     "/dev/sdae", "/dev/sdag"}));
	EXPECT_EQ(Chain(unit1), (std::vector<int>{1, 13, 12}));
	EXPECT_EQ(Devices(unit5), (std::vector<std::string>{"/dev/sdda", "/dev/sddb"}));
	EXPECT_EQ(Chain(unit5), (std::vector<int>{5, 6}));
	// Chip leaves deviceId at the fixture's default, and the record reports the head chip's
	// identity.
	EXPECT_STREQ(unit1->deviceId, "88SM9705");
	EXPECT_STREQ(unit1->vendorId, "0x1b4b");
	// With no sequence file the unit is numbered 1, as the Numbering rows also show.
	EXPECT_EQ(unit1->seq, 1);
	// 9 for three chained chips though only six disks are listed; two such chips give 6 in the
	// unit tests.
	EXPECT_EQ(unit1->handle.MaxDiskGet(&unit1->handle), 9);
}

TEST_F(EBoxHost, DeepSleep)
{
	EBoxChip a = Chip(1, "DXD523", "0", "/dev/sdaa");
	a.extra = "deepsleep_support=yes\n";
	EBoxChip b = Chip(2, "DXD523", "0", "/dev/sdba", "ata2", "2");
	// Only the exact value yes turns the flag on; yes please gives 0.
	b.extra = "deepsleep_support=yes please\n";
	EBoxLayHost(a);
	EBoxLayHost(b);
	ASSERT_EQ(ORVAEBoxHostInfoEnum(&list), 2);
	EXPECT_EQ(list->deepSleepSupport, 1);
	EXPECT_EQ(list->next->deepSleepSupport, 0);
}

// Each eunitseq entry numbers the unit whose disks it names, counting from 1, and an empty entry
// still takes its position. A unit that is not named gets 0. When the file is missing or ignored,
// every unit gets 1.
TEST_F(EBoxHost, Numbering)
{
	struct {
		const char *name;
		const char *seqFile; // null: none
		mode_t mode;
		int seqA, seqB;
		bool secondName; // the file also has another name
	} rows[] = {
		{"no file", nullptr, 0644, 1, 1, false},
		{"second entry", "eunitseq=sdb,sda\n", 0644, 2, 1, false},
		{"not listed", "eunitseq=sdb\n", 0644, 0, 1, false},
		{"empty entries name nothing", "eunitseq=,sdb\n", 0644, 0, 2, false},
		{"writable by others: ignored", "eunitseq=sdb,sda\n", 0666, 1, 1, false},
		{"writable by the group: ignored", "eunitseq=sdb,sda\n", 0664, 1, 1, false},
		{"a second name of root's file: ignored", "eunitseq=sdb,sda\n", 0644, 1, 1, true},
	};
	// Unit A holds sdaa and sdab (named by sda), and unit B holds sdba (named by sdb).
	EBoxLayHost(Chip(1, "DXD523", "0", "/dev/sdaa,/dev/sdab", "ata1", "1"));
	EBoxLayHost(Chip(2, "DXD423", "0", "/dev/sdba", "ata2", "2"));
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		// Each row starts without the file and its second name; a link left from the last row
		// would mark every later file as linked.
		unlink(EBOX_SEQ_FILE);
		unlink("/tmp/.eunitseq-other");
		if (r.seqFile != nullptr) {
			TMWriteFile(EBOX_SEQ_FILE, r.seqFile, r.mode);
			// chmod sets the row's mode regardless of the process umask, so 0666 and 0664 really
			// reach the file.
			chmod(EBOX_SEQ_FILE, r.mode);
		}
		if (r.secondName) {
			ASSERT_EQ(link(EBOX_SEQ_FILE, "/tmp/.eunitseq-other"), 0);
		}
		// The previous row's list is freed and list is reset, so TearDown frees only the last one.
		ORVAEBoxHostInfoFree(list);
		list = nullptr;
		ASSERT_EQ(ORVAEBoxHostInfoEnum(&list), 2);
		EXPECT_EQ(list->seq, r.seqA);
		EXPECT_EQ(list->next->seq, r.seqB);
	}
}

TEST_F(EBoxHost, NameOfADisk)
{
	EBoxLayHost(Chip(1, "RXD1213", "0", "/dev/sdaa,/dev/sdab", "ata1", "1"));
	EBoxLayHost(Chip(3, "RXD1213", "1", "/dev/sdac", "ata1", "1"));
	EBoxLayHost(Chip(2, "ZZ9", "0", "/dev/sdba", "ata2", "2"));
	TMWriteFile(EBOX_SEQ_FILE, "eunitseq=sda,sdb\n");
	char name[32];
	// The name is the unit's model and its number: RXD1213's unit is sda in the file, so it is 1.
	EXPECT_EQ(ORVAEUnitNameGet("/dev/sdac", name, sizeof(name)), 2);
	EXPECT_STREQ(name, "RXD1213-1");
	// A model the library does not know still gets a name, Unknown, with the unit's number 2.
	EXPECT_EQ(ORVAEUnitNameGet("/dev/sdba", name, sizeof(name)), 0);
	EXPECT_STREQ(name, "Unknown-2");
	EXPECT_EQ(ORVAEUnitNameGetDirect("/dev/sdab", name, sizeof(name)), 1);
	// A disk in no unit and a name without the /dev/ prefix are both -1.
	EXPECT_EQ(ORVAEUnitNameGet("/dev/sdzz", name, sizeof(name)), -1);
	EXPECT_EQ(ORVAEUnitNameGet("sdaa", name, sizeof(name)), -1);
	// A short buffer gets the name truncated to size minus one: 3 characters and the terminator.
	char tiny[4];
	EXPECT_EQ(ORVAEUnitNameGet("/dev/sdaa", tiny, sizeof(tiny)), 0);
	EXPECT_STREQ(tiny, "RXD");
}

TEST_F(EBoxHost, NotSupported)
{
	// BIOS values 0 and 3 mean no expansion units. Every query refuses, and no handle is made even
	// for a well-formed host.
	for (uint32_t value : {0u, 3u}) {
		SCOPED_TRACE(value);
		EBoxLayBios(value);
		EBoxLayHost(Chip(1, "DXD523", "0", "/dev/sdaa"));
		EXPECT_EQ(ORVAEUnitIsSupported(), 0);
		char name[32];
		EXPECT_EQ(ORVAEUnitNameGet("/dev/sdaa", name, sizeof(name)), -1);
		EXPECT_EQ(ORVAEUnitNameGetDirect("/dev/sdaa", name, sizeof(name)), -1);
		EXPECT_EQ(ORVAEBoxHostInfoEnum(&list), 0);
		EBOX_HANDLE h;
		EXPECT_EQ(ORVAEBoxHandleGet(EBoxHostDir(1).c_str(), &h, 1), 0);
	}
	// Asked again: a later positive answer is seen, and kept.
	EBoxLayBios(2);
	EXPECT_EQ(ORVAEUnitIsSupported(), 1);
	EBoxLayBios(0);
	EXPECT_EQ(ORVAEUnitIsSupported(), 1);
}

TEST_F(EBoxHost, UnknownFamilyRefused)
{
	EBoxChip c = Chip(1, "DXD523", "0", "/dev/sdaa");
	// A chip family the library does not handle yields neither a chip handle nor a unit handle, so
	// nothing enumerates.
	c.deviceId = "88SE9235";
	EBoxLayHost(c);
	EBOX_HANDLE h;
	EXPECT_EQ(ORVAEBoxHandleGet(EBoxHostDir(1).c_str(), &h, 1), 0);
	EXPECT_EQ(ORVAEBoxUnitHandleGet(EBoxHostDir(1).c_str(), &h, 1), 0);
	EXPECT_EQ(ORVAEBoxHostInfoEnum(&list), 0);
}

TEST_F(EBoxHost, DeviceList)
{
	EBoxLayHost(Chip(2, "DXD523", "0", "/dev/sdba"));
	// Hosts are visited as host10, host11, host2 in alphasort order, which is the order of the
	// joined list.
	EBoxLayHost(Chip(10, "DXD523", "0", "/dev/sdaa,/dev/sdab"));
	// Only commas separate entries: sdcb, after the space, never appears.
	EBoxLayHost(Chip(11, "DXD523", "0", "/dev/sdca /dev/sdcb"));
	char buf[64];
	// The list is 20 characters, each name without /dev/ and followed by a space, so 21 bytes are
	// needed with the terminator.
	EXPECT_EQ(ORVAEUnitDeviceListGet(0, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "sdaa sdab sdca sdba ");
	// Exactly enough room, and one byte less.
	EXPECT_EQ(ORVAEUnitDeviceListGet(0, buf, 21), 0);
	EXPECT_STREQ(buf, "sdaa sdab sdca sdba ");
	OLIBCErrSet(0, nullptr, 0);
	EXPECT_EQ(ORVAEUnitDeviceListGet(0, buf, 20), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_PORT_LIST_TOO_LONG);
	EXPECT_EQ(ORVAEUnitDeviceListGet(0, nullptr, 20), -1);
	// A negative size is a bad parameter, as is a null buffer.
	EXPECT_EQ(ORVAEUnitDeviceListGet(0, buf, -1), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	// With the open check only the devices that open read-write are listed.
	TMWriteFile("/dev/sdab", "");
	TMWriteFile("/dev/sdba", "");
	chmod("/dev/sdba", 0444);
	// Only sdab and sdba now exist as files. sdba's 0444 mode does not drop it, since root may
	// still open it read-write.
	EXPECT_EQ(ORVAEUnitDeviceListGet(1, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "sdab sdba ");
}
