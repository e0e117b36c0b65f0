// Port types, port enumeration, disk paths, indexes, slots and partitions
// over the fixture machine of disk_fixture.h.
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "disk_fixture.h"
#include "olibc_error.h"
#include "olibc_szlist.h"
#include "orva_disk.h"

class DiskPort : public ::testing::Test {
      protected:
	void SetUp() override { LayNas(); }
};

struct PortCase {
	const char *path;
	DISK_PORT_TYPE type;
};

// A partition takes its disk's port. sdf and the sdf-prefixed disks are unit ports, nvc3 is
// blocked, and letters outside every mask are OTHER. Names that are no known device, malformed or
// climbing give NONE.
TEST_F(DiskPort, PortTypeOfEachDisk)
{
	static const PortCase cases[] = {
	    {"sda", DISK_PORT_INTERNAL},     {"/dev/sda", DISK_PORT_INTERNAL},   {"/dev/sdc2", DISK_PORT_INTERNAL},
	    {"sde", DISK_PORT_ESATA},        {"/dev/sde1", DISK_PORT_ESATA},     {"sdfa", DISK_PORT_EUNIT},
	    {"/dev/sdfb3", DISK_PORT_EUNIT}, {"sdf", DISK_PORT_EUNIT},           {"sdq", DISK_PORT_USB},
	    {"/dev/orvaboot", DISK_PORT_BOOT}, {"/dev/orvaboot1", DISK_PORT_BOOT}, {"isda", DISK_PORT_ISD},
	    {"nvc1", DISK_PORT_CACHE},       {"/dev/nvc1p2", DISK_PORT_CACHE},   {"nvc2", DISK_PORT_CACHE},
	    {"nvc3", DISK_PORT_BLOCKED},     {"sdz", DISK_PORT_OTHER},           {"sdaz", DISK_PORT_OTHER},
	    {"mmcblk0p1", DISK_PORT_SD},     {"/dev/sysd0", DISK_PORT_SYSD},     {"nvme0n1", DISK_PORT_NONE},
	    {"loop0", DISK_PORT_NONE},       {"sd", DISK_PORT_NONE},             {"sd*", DISK_PORT_NONE},
	    {"../sda", DISK_PORT_NONE},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ORVADiskPortTypeGet(c.path), c.type) << c.path;
	EXPECT_EQ(ORVADiskPortTypeGet(nullptr), DISK_PORT_NONE);
}

// Each mask holds one bit per letter index (sda is bit 0), so sdb tests bit 1. The 0x3 internal
// mask and the 0x2 eSATA mask both have bit 1 set, and the 0x4 cache mask has sdc's bit 2. sdag
// has index 32, beyond the 32 bits tested, so it is OTHER. The child returns the enum value as its
// exit code.
TEST_F(DiskPort, MasksDecide)
{
	struct MaskCase {
		const char *info, *name;
		DISK_PORT_TYPE type;
	} cases[] = {
	    {"usbportcfg=\"0x1\"\ninternalportcfg=\"0x3\"\n", "sdb", DISK_PORT_INTERNAL},
	    {"usbportcfg=\"0x1\"\nesataportcfg=\"0x2\"\n", "sdb", DISK_PORT_ESATA},
	    {"usbportcfg=\"0x1\"\nesataportcfg=\"0x2\"\ninternalportcfg=\"0xffff\"\n", "sdba", DISK_PORT_EUNIT},
	    {"usbportcfg=\"0x1\"\n", "sdc", DISK_PORT_OTHER},
	    {"usbportcfg=\"0x1\"\ncacheportcfg=\"0x4\"\n", "sdc", DISK_PORT_CACHE},
	    // Bits above 31 are never tested.
	    {"usbportcfg=\"0x100000000\"\n", "sdag", DISK_PORT_OTHER},
	    // Without a USB mask nothing is classified.
	    {"internalportcfg=\"0x3\"\n", "sda", DISK_PORT_NONE},
	};
	TMMkdirP(EBOX_SCSI_HOST_DIR);
	// The masks stay with the process once read: each case asks in a
	// process of its own.
	for (const auto &c : cases) {
		LayOrvaInfo(c.info);
		pid_t pid = fork();
		if (pid == 0)
			_exit(DiskPortTypeByMask(c.name));
		int status = -1;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_EQ(WEXITSTATUS(status), c.type) << c.info << c.name;
	}
	EXPECT_NE(TMSyslog().find("Get usbportcfg key from /etc.defaults/orvainfo.conf Error"), std::string::npos);
}

// With an empty platform file the boot name is still recognised, and no usbportcfg error is
// logged. The boot check therefore comes before any mask is read.
TEST_F(DiskPort, BootDeviceBeforeAnyMask)
{
	TMWriteFile("/etc.defaults/orvainfo.conf", "");
	EXPECT_EQ(ORVADiskPortTypeGet("/dev/orvaboot1"), DISK_PORT_BOOT);
	EXPECT_EQ(TMSyslog().find("usbportcfg"), std::string::npos);
}

// Each port type lists its disks by name. ISD has none on this machine. OTHER and NONE are
// refused, as is a null list or a pointer to one.
TEST_F(DiskPort, EnumerationByPortType)
{
	struct EnumCase {
		DISK_PORT_TYPE type;
		std::vector<std::string> names;
	} cases[] = {
	    {DISK_PORT_INTERNAL, {"sda", "sdb", "sdc"}},
	    {DISK_PORT_ESATA, {"sde"}},
	    {DISK_PORT_EUNIT, {"sdf", "sdfa", "sdfb"}},
	    {DISK_PORT_USB, {"sdq"}},
	    {DISK_PORT_BOOT, {"orvaboot"}},
	    {DISK_PORT_CACHE, {"nvc1", "nvc2"}},
	    {DISK_PORT_SYSD, {"sysd0"}},
	    {DISK_PORT_ISD, {}},
	};
	for (const auto &c : cases) {
		SZLIST *out = OLIBCSzListAlloc(1024);
		EXPECT_EQ(ORVADiskPortEnum(c.type, &out), 0) << c.type;
		EXPECT_EQ(ListItems(out), c.names) << c.type;
		OLIBCSzListFree(out);
	}
	SZLIST *out = OLIBCSzListAlloc(1024);
	EXPECT_EQ(ORVADiskPortEnum(DISK_PORT_OTHER, &out), -1);
	EXPECT_EQ(ORVADiskPortEnum(DISK_PORT_NONE, &out), -1);
	SZLIST *none = nullptr;
	EXPECT_EQ(ORVADiskPortEnum(DISK_PORT_INTERNAL, &none), -1);
	EXPECT_EQ(ORVADiskPortEnum(DISK_PORT_INTERNAL, nullptr), -1);
	OLIBCSzListFree(out);
}

TEST_F(DiskPort, BlockedDisksAndM2Lists)
{
	SZLIST *patterns = OLIBCSzListAlloc(512);
	OLIBCSzListPush(&patterns, "/sys/block/nvc*");
	SZLIST *out = OLIBCSzListAlloc(512);
	// Without a type list the glob keeps only the usable card disks, leaving out the blocked nvc3.
	EXPECT_EQ(ORVADiskPathGlobAndPortCheck(patterns, nullptr, 0, &out), 0);
	EXPECT_EQ(ListItems(out), (std::vector<std::string>{"nvc1", "nvc2"}));
	// The list is cleared between calls so each result holds that call's names alone.
	OLIBCSzListClear(out);
	int blocked[] = {DISK_PORT_BLOCKED};
	EXPECT_EQ(ORVADiskPathGlobAndPortCheck(patterns, blocked, 1, &out), 0);
	EXPECT_EQ(ListItems(out), (std::vector<std::string>{"nvc3"}));
	// The type array and its count must agree: an array with count 0, or a count without an array,
	// is refused.
	EXPECT_EQ(ORVADiskPathGlobAndPortCheck(patterns, blocked, 0, &out), -1);
	EXPECT_EQ(ORVADiskPathGlobAndPortCheck(patterns, nullptr, 1, &out), -1);
	EXPECT_EQ(ORVADiskPathGlobAndPortCheck(nullptr, nullptr, 0, &out), -1);
	OLIBCSzListFree(patterns);
	OLIBCSzListClear(out);

	// The M.2 SATA list holds the card disks, and the internal list holds sda to sdc.
	EXPECT_EQ(ORVADiskM2SataEnum(&out), 0);
	EXPECT_EQ(ListItems(out), (std::vector<std::string>{"nvc1", "nvc2"}));
	OLIBCSzListClear(out);
	EXPECT_EQ(ORVADiskInternalEnum(&out), 0);
	EXPECT_EQ(ListItems(out), (std::vector<std::string>{"sda", "sdb", "sdc"}));
	OLIBCSzListFree(out);
}

// blockm2sata="yes" empties both the M.2 SATA list and the cache-port list.
TEST_F(DiskPort, M2SataBlockedByConfiguration)
{
	LayOrvaInfo("usbportcfg=\"0x30000\"\ninternalportcfg=\"0xf\"\nblockm2sata=\"yes\"\n");
	SZLIST *out = OLIBCSzListAlloc(512);
	EXPECT_EQ(ORVADiskM2SataEnum(&out), 0);
	EXPECT_EQ(out->count, 0);
	EXPECT_EQ(ORVADiskPortEnum(DISK_PORT_CACHE, &out), 0);
	EXPECT_EQ(out->count, 0);
	OLIBCSzListFree(out);
}

// System candidates come from the internal disks, highest letter first.
TEST_F(DiskPort, SystemCandidatesHighestFirst)
{
	SZLIST *out = OLIBCSzListAlloc(512);
	EXPECT_EQ(ORVADiskSysCandidateEnum(&out), 0);
	EXPECT_EQ(ListItems(out), (std::vector<std::string>{"sdc", "sdb", "sda"}));
	OLIBCSzListFree(out);
}

struct ParseCase {
	const char *path;
	DISK_PATH_INFO info;
};

// Every field is first filled with 0x55 bytes, so a field the parse forgets to set fails the
// comparison. The index counts letters from 1 (sdz gives 26), while unit disks count after "sdf"
// (sdfb gives 2, unit 6). sysd12 takes its number as the index.
TEST_F(DiskPort, PathParse)
{
	static const ParseCase cases[] = {
	    {"sda", {1, 1, 0, 0, -1}},          {"/dev/sdc2", {3, 1, 0, 2, -1}},
	    {"sde", {5, 8, 0, 0, -1}},          {"sdq", {17, 4, 0, 0, -1}},
	    {"sdz", {26, 4, 0, 0, -1}},         {"sdfa", {1, 2, 6, 0, -1}},
	    {"/dev/sdfb1", {2, 2, 6, 1, -1}},  {"sdf", {6, 2, 6, 0, -1}},
	    {"/dev/sysd0", {0, 128, 0, 0, -1}}, {"/dev/sysd12", {12, 128, 0, 0, -1}},
	    {"nvc1", {3, 32, 0, 0, 1}},         {"/dev/nvc1p1", {3, 32, 0, 1, 1}},
	};
	for (const auto &c : cases) {
		DISK_PATH_INFO info;
		memset(&info, 0x55, sizeof(info));
		ASSERT_EQ(ORVADiskPathParse(c.path, &info), 0) << c.path;
		EXPECT_EQ(info.index, c.info.index) << c.path;
		EXPECT_EQ(info.container, c.info.container) << c.path;
		EXPECT_EQ(info.unit, c.info.unit) << c.path;
		EXPECT_EQ(info.partition, c.info.partition) << c.path;
		EXPECT_EQ(info.slot, c.info.slot) << c.path;
	}
	DISK_PATH_INFO info;
	// A sysd name without a number, an unknown device, an on-board M.2 disk
	// (no remap row) and a blocked one all fail.
	for (const char *bad : {"/dev/sysd", "loop0", "nvc2", "/dev/../sda"}) {
		EXPECT_EQ(ORVADiskPathParse(bad, &info), -1) << bad;
	}
	EXPECT_EQ(ORVADiskPathParse(nullptr, &info), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	// This log line comes from the on-board nvc2.
	EXPECT_NE(TMSyslog().find("disk index and slot remap failed"), std::string::npos);
}

// The card disk's index and slot come from the slot table. Its partition nvc1p2 shares them, and
// the blocked nvc3 still has index 4 and slot 2. A name with no device fails with a glob log line.
TEST_F(DiskPort, IndexAndSlotOfCardDisks)
{
	int32_t index = 0, slot = 0;
	EXPECT_EQ(ORVADiskIndexAndSlotGet("/dev/nvc1p2", &index, &slot), 0);
	EXPECT_EQ(index, 3);
	EXPECT_EQ(slot, 1);
	EXPECT_EQ(ORVADiskIndexAndSlotGet("nvc3", &index, &slot), 0);
	EXPECT_EQ(index, 4);
	EXPECT_EQ(slot, 2);
	EXPECT_EQ(ORVADiskIndexAndSlotGet("nvc2", &index, &slot), -1);
	EXPECT_EQ(ORVADiskIndexAndSlotGet("nvc9", &index, &slot), -1);
	EXPECT_NE(TMSyslog().find("glob found nothing"), std::string::npos);
	// A slot table that names no slot of the disk's path.
	TMWriteFile("/etc.defaults/extensionPorts", "[pci]\npci4=0000:00:09.0\n");
	EXPECT_EQ(ORVADiskIndexAndSlotGet("nvc1", &index, &slot), -1);
	TMWriteFile("/etc.defaults/extensionPorts", "[other]\npci1=0000:00:01.0\n");
	EXPECT_EQ(ORVADiskIndexAndSlotGet("nvc1", &index, &slot), -1);
	EXPECT_NE(TMSyslog().find("fail to get all pci device Ids"), std::string::npos);
}

// A leading /dev/ and "sd" are skipped and trailing digits are ignored. The letters then read as
// base 26 with a=1, minus one: "aa" gives 1*26+1-1 = 26. mmcblk0 reads its letters m,m,c,b,l,k as
// 13,13,3,2,12,11, which gives 160452978. Twelve z's after "sd" would overflow an int, so the
// result is -1.
TEST(DiskPath, LetterIndex)
{
	static const struct {
		const char *path;
		int index;
	} cases[] = {{"sda", 0},  {"/dev/sdz", 25}, {"sdaa", 26}, {"sdaz", 51}, {"sdba", 52},
		     {"sdb3", 1}, {"sd", -1},       {"sd1", -1},  {"a", 0},     {"/dev/", -1},
		     // Long names count in full until the value would overflow.
		     {"mmcblk0", 160452978}, {"sdzzzzzzzzzzzz", -1}};
	for (const auto &c : cases)
		EXPECT_EQ(DiskLetterIndexGet(c.path), c.index) << c.path;
	EXPECT_EQ(DiskLetterIndexGet(nullptr), -1);
}

TEST(DiskPath, PortToContainer)
{
	static const int bits[] = {-1, 1, 8, 2, 4, -1, -1, 32, 4, 4, -1, 128, -1};
	// Types without a container return -1 and leave the bit at 77.
	for (int type = 0; type <= 12; type++) {
		int32_t bit = 77;
		EXPECT_EQ(ORVADiskPortToContainer(type, &bit), bits[type] < 0 ? -1 : 0) << type;
		EXPECT_EQ(bit, bits[type] < 0 ? 77 : bits[type]) << type;
	}
}

TEST(DiskPath, PartitionNumbers)
{
	static const struct {
		const char *name;
		int part;
		const char *disk;
	} cases[] = {{"sda10", 10, "sda"},          {"sda0", 0, "sda0"},       {"mmcblk0p2", 2, "mmcblk0"},
		     {"sda", 0, "sda"},              {"nvc1", 0, "nvc1"},       {"nvc1p3", 3, "nvc1"},
		     {"sysd0p1", 1, "sysd0"},        {"sdaa12", 12, "sdaa"}};
	// Trailing digits are a partition only when something else ends the disk name. "sda0" keeps
	// its 0 as part of the name, and nvc1 needs a p before the partition number.
	for (const auto &c : cases) {
		char disk[32];
		EXPECT_EQ(ORVADiskPartitionNumGet(c.name, disk, sizeof(disk)), c.part) << c.name;
		EXPECT_STREQ(disk, c.disk) << c.name;
	}
	char disk[32], tiny[1];
	EXPECT_EQ(ORVADiskPartitionNumGet("", disk, sizeof(disk)), -1);
	EXPECT_EQ(ORVADiskPartitionNumGet("sda1", tiny, sizeof(tiny)), -1);
	EXPECT_EQ(ORVADiskPartitionNumGet(nullptr, disk, sizeof(disk)), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	// The disk part is cut to the buffer.
	char four[4];
	// "sdabc1" fails in a 4-byte buffer, but the buffer still receives "sda", cut to fit.
	EXPECT_EQ(ORVADiskPartitionNumGet("sdabc1", four, sizeof(four)), -1);
	EXPECT_STREQ(four, "sda");

	static const struct {
		const char *path, *disk;
	} removes[] = {{"/dev/sda3", "/dev/sda"}, {"mmcblk0p1", "mmcblk0"}, {"nvc1", "nvc1"},
		       {"nvc1p2", "nvc1"},         {"sdaa12", "sdaa"},       {"/dev/sysd0p1", "/dev/sysd0"}};
	for (const auto &c : removes) {
		char out[32];
		// The /dev/ prefix is kept in the output.
		EXPECT_EQ(ORVADiskPartitionNumRemove(c.path, out, sizeof(out)), 0) << c.path;
		EXPECT_STREQ(out, c.disk) << c.path;
	}
	char small[5];
	// Five bytes cannot hold "/dev/sda" and its terminator.
	EXPECT_EQ(ORVADiskPartitionNumRemove("/dev/sda3", small, sizeof(small)), -1);
	EXPECT_EQ(ORVADiskPartitionNumRemove(nullptr, small, sizeof(small)), -1);
}

TEST(DiskPath, DevNameAndPartition)
{
	static const struct {
		const char *name;
		int part;
		const char *dev;
	} cases[] = {{"mmcblk0p2", 2, "mmcblk0"}, {"nvme0n1p3", 3, "nvme0n1"}, {"sda", 0, "sda"},
		     {"/dev/sdb5", 5, "sdb"},      {"isda2", 2, "isda"},        {"nvme0n1", 0, "nvme0n1"}};
	// The /dev/ prefix is dropped, and a p before the number is dropped as well; names without a
	// partition get 0.
	for (const auto &c : cases) {
		char dev[32];
		EXPECT_EQ(ORVADevPartitionGet(c.name, dev, sizeof(dev)), c.part) << c.name;
		EXPECT_STREQ(dev, c.dev) << c.name;
		char name[32];
		EXPECT_EQ(ORVADevNameGet(c.name, name, sizeof(name)), 0) << c.name;
		EXPECT_STREQ(name, c.dev) << c.name;
	}
	char dev[32], tiny[1];
	EXPECT_EQ(ORVADevPartitionGet("", dev, sizeof(dev)), -1);
	EXPECT_EQ(ORVADevPartitionGet(nullptr, dev, sizeof(dev)), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(ORVADevPartitionGet("sda1", tiny, sizeof(tiny)), -1);
	// The log text is matched as the library writes it.
	EXPECT_NE(TMSyslog().find("Invaild Argument (((void *)0) != szDevPartName)=[0]"), std::string::npos);
	char four[4];
	EXPECT_EQ(ORVADevNameGet("/dev/sdb5", four, sizeof(four)), -1);
	// A name whose device part scans empty (a persistent-memory disk pmem0
	// begins with the partition letter) has no device name.
	for (const char *empty : {"pmem0", "/dev/pmem0", "p1"}) {
		EXPECT_EQ(ORVADevPartitionGet(empty, dev, sizeof(dev)), -1) << empty;
		EXPECT_EQ(ORVADevNameGet(empty, dev, sizeof(dev)), -1) << empty;
	}
}

// Device names planted in the fixture that could reach outside it are
// refused, and nothing outside is read.
TEST_F(DiskPort, HostileNamesRefused)
{
	// Each planted name is a link under /sys/block to sda's virtual block directory.
	for (const char *name : {"sd*x", "sd..", "nvc..", "sdq?", "sd[ab]"})
		DiskLink("../devices/virtual/block/sda", std::string("/sys/block/") + name);
	// A rotational file waits outside the machine's tree, so any read that reached it would show
	// up as a wrong answer.
	TMWriteFile("/run/outside/queue/rotational", "0\n");
	SZLIST *patterns = OLIBCSzListAlloc(512);
	OLIBCSzListPush(&patterns, "/sys/block/*");
	SZLIST *out = OLIBCSzListAlloc(1024);
	// The glob still finds sda but keeps no name that contains a wildcard or a dot.
	EXPECT_EQ(ORVADiskPathGlobAndPortCheck(patterns, nullptr, 0, &out), 0);
	for (const auto &name : ListItems(out))
		EXPECT_EQ(name.find_first_of("*?[]."), std::string::npos) << name;
	EXPECT_NE(OLIBCSzListFind(out, "sda"), -1);
	OLIBCSzListFree(patterns);
	OLIBCSzListFree(out);
	int32_t index, slot;
	// A path that climbs out through "nvc.." is refused before any slot lookup.
	EXPECT_EQ(ORVADiskIndexAndSlotGet("/dev/nvc../../nvc1", &index, &slot), -1);
	EXPECT_EQ(ORVADiskPortTypeGet("/dev/sd*"), DISK_PORT_NONE);
	EXPECT_NE(TMSyslog().find("refused device name"), std::string::npos);
}
