// Device-mapper devices, the physical disks behind a device and whether a
// disk runs, over device-mapper trees laid into the fixture NAS's "/sys";
// and the port enumeration when the caller's list cannot take a name.
#include <limits.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "disk_fixture.h"
#include "olibc_error.h"
#include "orva_disk.h"

namespace {

const char kProcDevices[] = "Character devices:\n  1 mem\n  4 tty\n\nBlock devices:\n  8 sd\n"
			    "253 device-mapper\n254 mdp\n";

// Lays a fixture text over "/proc/devices" (a bind mount, gone with the
// machine); a second call replaces the first.
void LayProcDevices(const std::string &content)
{
	static int n = 0;
	std::string fixture = "/run/devices-fixture" + std::to_string(n++);
	TMWriteFile(fixture, content);
	umount("/proc/devices");
	ASSERT_EQ(mount(fixture.c_str(), "/proc/devices", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
}

// The "/sys/devices" part of a block device's directory.
std::string BlockDirOf(const std::string &name)
{
	char target[PATH_MAX] = {0};
	if (readlink(("/sys/block/" + name).c_str(), target, sizeof(target) - 1) < 0)
		return "";
	return std::string(target).substr(strlen("../devices/"));
}

// A slave link of a mapping, as the kernel makes it, to the block device
// whose directory is /sys/devices/<blockDir>.
void LaySlave(const std::string &dm, const std::string &slave, const std::string &blockDir)
{
	DiskLink("../../../../" + blockDir, "/sys/devices/virtual/block/" + dm + "/slaves/" + slave);
}

// A mapping dm-<minor> with the given slaves (by name of block devices);
// withSlaves false leaves out the slaves directory.
void LayDm(int minor, const std::vector<std::string> &slaves, bool withSlaves = true)
{
	std::string name = "dm-" + std::to_string(minor);
	std::string dir = "/sys/devices/virtual/block/" + name;
	TMMkdirP(dir);
	TMWriteFile(dir + "/dev", "253:" + std::to_string(minor) + "\n");
	DiskLink("../devices/virtual/block/" + name, "/sys/block/" + name);
	if (withSlaves)
		TMMkdirP(dir + "/slaves");
	for (const auto &s : slaves)
		LaySlave(name, s, BlockDirOf(s));
}

// The fixture NAS with the kernel's device numbers and these mappings:
// dm-0 over sda and sdb (two paths of a multipath disk), dm-1 stacked over
// dm-0, dm-2 over sdc, dm-3 over three disks, dm-4 without a slaves
// directory, dm-6 whose slaves have not appeared yet.
void LayDmNas(bool multipath)
{
	LayNas();
	if (multipath)
		LayOrvaInfo(TMReadFile("/etc.defaults/orvainfo.conf") + "support_multipath=\"yes\"\n");
	int minor = 0;
	for (const char *disk : {"sda", "sdb", "sdc", "sde"}) {
		TMWriteFile(std::string("/sys/block/") + disk + "/dev", "8:" + std::to_string(minor) + "\n");
		minor += 16;
	}
	LayDm(0, {"sda", "sdb"});
	LayDm(1, {"dm-0"});
	LayDm(2, {"sdc"});
	LayDm(3, {"sda", "sdb", "sde"});
	LayDm(4, {}, false);
	LayDm(6, {});
	LayProcDevices(kProcDevices);
}

// The list a call returned, sorted (slaves come in directory order), or
// {"failed"}.
std::vector<std::string> Sorted(int ret, SZLIST *list)
{
	if (ret != 0)
		return {"failed"};
	std::vector<std::string> v = ListItems(list);
	OLIBCSzListFree(list);
	std::sort(v.begin(), v.end());
	return v;
}

std::vector<std::string> Physical(const char *device)
{
	SZLIST *list = nullptr;
	int ret = ORVADiskPhysicalListGet(device, &list);
	if (ret != 0) {
		EXPECT_EQ(list, nullptr) << device;
	}
	return Sorted(ret, list);
}

std::string FirstPhysical(const char *device, int cb = 64)
{
	char name[64];
	memset(name, 'x', sizeof(name));
	if (ORVADiskDmPhysicalNameGet(device, name, cb) != 0)
		return "failed";
	return name;
}

} // namespace

TEST(DiskDm, DeviceMapperTest)
{
	LayDmNas(false);
	TMWriteFile("/sys/block/sde/dev", "eight\n");
	TMWriteFile("/sys/block/sdf/dev", "");
	static const struct {
		const char *device;
		int dm;
	} cases[] = {{"/dev/dm-0", 1}, {"dm-1", 1},  {"/dev/dm-4", 1},  {"/dev/sda", 0}, {"/dev/sdc2", 0},
		     {"sdq", 0},       {"dm-9", 0},  {"/dev/sde", 0},   {"sdf", 0},      {"/dev/..", 0},
		     {"/dev/dm*", 0},  {"/dev/aVeryLongDeviceNameOfThirtyTwoBytesOrMore", 0}};
	for (const auto &c : cases)
		EXPECT_EQ(ORVADiskIsDmDevice(c.device), c.dm) << c.device;
	EXPECT_NE(TMSyslog().find("content is not major:minor : eight"), std::string::npos);
	EXPECT_NE(TMSyslog().find("Failed to read from /sys/block/sdf/dev"), std::string::npos);
	EXPECT_EQ(ORVADiskIsDmDevice(nullptr), 0);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

// The device-mapper major is looked up again while "/proc/devices" names
// none, and kept once found.
TEST(DiskDm, MajorLookedUpUntilKnown)
{
	LayDmNas(true);
	LayProcDevices("Block devices:\n  8 sd\n254 mdp\n");
	EXPECT_EQ(ORVADiskIsDmDevice("dm-0"), 0);
	// Without a device-mapper major every device stands for itself.
	EXPECT_EQ(Physical("/dev/dm-0"), std::vector<std::string>{"dm-0"});
	LayProcDevices(kProcDevices);
	EXPECT_EQ(ORVADiskIsDmDevice("dm-0"), 1);
	EXPECT_EQ(Physical("/dev/dm-0"), (std::vector<std::string>{"sda", "sdb"}));
	LayProcDevices("Block devices:\n  8 sd\n254 mdp\n252 device-mapper\n");
	EXPECT_EQ(ORVADiskIsDmDevice("dm-0"), 1); // 253 is kept
	EXPECT_EQ(ORVADiskIsDmDevice("/dev/sda"), 0);
}

TEST(DiskDm, PhysicalListWithoutMultipath)
{
	LayDmNas(false);
	using V = std::vector<std::string>;
	static const struct {
		const char *device;
		V names;
	} cases[] = {{"/dev/sdb3", {"sdb"}},  {"sda", {"sda"}},         {"/dev/dm-0", {"dm-0"}},
		     {"/dev/nvme0n1p2", {"nvme0n1"}}, {"/dev/..", {"failed"}}, {"/dev/sd*", {"failed"}},
		     {"/dev/p1", {"failed"}}};
	for (const auto &c : cases) {
		EXPECT_EQ(Physical(c.device), c.names) << c.device;
		EXPECT_EQ(FirstPhysical(c.device), c.names[0]) << c.device;
	}
	SZLIST *list = nullptr;
	EXPECT_EQ(ORVADiskPhysicalListGet(nullptr, &list), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(ORVADiskPhysicalListGet("sda", nullptr), -1);
	char name[8];
	EXPECT_EQ(ORVADiskDmPhysicalNameGet("sda", name, 0), -1);
	EXPECT_EQ(ORVADiskDmPhysicalNameGet("sda", nullptr, 8), -1);
	EXPECT_EQ(ORVADiskDmPhysicalNameGet(nullptr, name, 8), -1);
	EXPECT_NE(TMSyslog().find("Invaild Argument ((0 < cbDiskName))=[0]"), std::string::npos);
}

TEST(DiskDm, PhysicalListWithMultipath)
{
	LayDmNas(true);
	// A hostile slave beside a good one, and one alone.
	LayDm(5, {"sda"});
	LaySlave("dm-5", "sd*", BlockDirOf("sdb"));
	LayDm(7, {});
	LaySlave("dm-7", "..sdb", BlockDirOf("sdb"));
	using V = std::vector<std::string>;
	static const struct {
		const char *device;
		V names;
	} cases[] = {{"/dev/sda", {"sda"}},       {"/dev/sdb3", {"sdb"}},   {"/dev/dm-0", {"sda", "sdb"}},
		     {"dm-1", {"dm-0"}},          {"/dev/dm-2", {"sdc"}},   {"/dev/dm-4", {"failed"}},
		     {"/dev/dm-5", {"failed"}},   {"/dev/dm-7", {"failed"}}, {"/dev/..", {"failed"}},
		     {"/dev/sdq", {"sdq"}}};
	for (const auto &c : cases) {
		EXPECT_EQ(Physical(c.device), c.names) << c.device;
		SZLIST *list = nullptr;
		int ret = DmSlaveListGet(c.device, &list);
		EXPECT_EQ(Sorted(ret, list), c.names) << c.device;
	}
	EXPECT_NE(TMSyslog().find("slave path is not existed: /sys/block/dm-4/slaves/"), std::string::npos);
	EXPECT_NE(TMSyslog().find("refused device name [sd*]"), std::string::npos);
	EXPECT_NE(TMSyslog().find("refused device name [..sdb]"), std::string::npos);

	EXPECT_EQ(FirstPhysical("/dev/dm-2"), "sdc");
	// A name cut to the buffer would name another disk (sdc -> sd, sdaa ->
	// sda): a buffer too small fails.
	EXPECT_EQ(FirstPhysical("/dev/dm-2", 4), "sdc");
	EXPECT_EQ(FirstPhysical("/dev/dm-2", 3), "failed");
	EXPECT_NE(TMSyslog().find("Disk name buffer of 3 bytes too small for sdc"), std::string::npos);
	EXPECT_EQ(FirstPhysical("/dev/sdb3"), "sdb");
	std::string first = FirstPhysical("dm-0");
	EXPECT_TRUE(first == "sda" || first == "sdb") << first;
	EXPECT_EQ(FirstPhysical("dm-4"), "failed");
	EXPECT_NE(TMSyslog().find("Failed to disk list from multipath device dm-4"), std::string::npos);
	SZLIST *list = nullptr;
	EXPECT_EQ(DmSlaveListGet("sda", nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_NE(TMSyslog().find("Invaild Argument ((NULL != ppslDiskList))=[0]"), std::string::npos);
	EXPECT_EQ(DmSlaveListGet(nullptr, &list), -1);
}

// Slaves that appear while the mapping is being listed end the wait.
TEST(DiskDm, SlavesAppearWhileWaiting)
{
	LayDmNas(true);
	std::string sda = BlockDirOf("sda");
	std::thread late([&] {
		std::this_thread::sleep_for(std::chrono::milliseconds(1500));
		LaySlave("dm-6", "sda", sda);
	});
	auto start = std::chrono::steady_clock::now();
	std::vector<std::string> got = Physical("/dev/dm-6");
	auto waited = std::chrono::steady_clock::now() - start;
	late.join();
	EXPECT_EQ(got, std::vector<std::string>{"sda"});
	EXPECT_GE(waited, std::chrono::seconds(1));
	EXPECT_LT(waited, std::chrono::seconds(10));
}

// A mapping with three slaves never settles: it fails after the listings of
// 21 seconds.
TEST(DiskDm, ThreeSlavesFailAfterWaiting)
{
	LayDmNas(true);
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(Physical("/dev/dm-3"), std::vector<std::string>{"failed"});
	auto waited = std::chrono::steady_clock::now() - start;
	EXPECT_GE(waited, std::chrono::seconds(20));
	EXPECT_LT(waited, std::chrono::seconds(40));
	EXPECT_NE(TMSyslog().find("Failed to opendir /sys/block/dm-3/slaves/"), std::string::npos);
}

TEST(DiskDm, RunningWithMultipath)
{
	LayDmNas(true);
	LayDm(5, {"sda"});
	LaySlave("dm-5", "sd*", BlockDirOf("sdb"));
	// The two paths of dm-0 in the order they are asked.
	SZLIST *list = nullptr;
	ASSERT_EQ(ORVADiskPhysicalListGet("dm-0", &list), 0);
	const std::string first = OLIBCSzListGet(list, 0), second = OLIBCSzListGet(list, 1);
	OLIBCSzListFree(list);
	// "" leaves the state file out.
	static const struct {
		const char *device;
		const char *first, *second, *sdc;
		int running;
	} cases[] = {
	    {"/dev/dm-0", "offline", "running", "running", 1}, {"/dev/dm-0", "", "running", "running", 0},
	    {"/dev/dm-0", "running", "", "running", 1},        {"/dev/dm-0", "offline", "blocked", "running", 0},
	    {"/dev/dm-0", "blocked", "", "running", 0},        {"/dev/dm-0", "running-ish", "offline", "offline", 1},
	    {"/dev/dm-2", "offline", "offline", "running", 1}, {"/dev/dm-2", "running", "running", "offline", 0},
	    {"/dev/sdc2", "offline", "offline", "running", 1}, {"/dev/dm-1", "running", "running", "running", 0},
	    {"/dev/dm-4", "running", "running", "running", 0}, {"/dev/dm-5", "running", "running", "running", 0},
	};
	for (const auto &c : cases) {
		const std::pair<std::string, const char *> states[] = {
		    {first, c.first}, {second, c.second}, {"sdc", c.sdc}};
		for (const auto &s : states) {
			std::string file = "/sys/block/" + s.first + "/device/state";
			unlink(file.c_str());
			if (*s.second != '\0')
				TMWriteFile(file, std::string(s.second) + "\n");
		}
		EXPECT_EQ(ORVADiskIsRunning(c.device), c.running)
		    << c.device << " " << c.first << "/" << c.second << "/" << c.sdc;
	}
	EXPECT_NE(TMSyslog().find("Failed to get physical disk list from /dev/dm-4"), std::string::npos);
	EXPECT_EQ(ORVADiskIsRunning(nullptr), 0);
}

TEST(DiskDm, RunningWithoutMultipath)
{
	LayDmNas(false);
	// "/sys/block/../device/state" would be this file.
	TMWriteFile("/sys/device/state", "running\n");
	TMWriteFile("/sys/block/sdb/device/state", "offline\n");
	static const struct {
		const char *device;
		int running;
	} cases[] = {{"/dev/sda", 1}, {"/dev/sda3", 1}, {"sdb", 0},     {"/dev/dm-0", 0},
		     {"/dev/sdq", 1}, {"/dev/..", 0},   {"/dev/sd*", 0}, {"/dev/sdx", 0}};
	for (const auto &c : cases)
		EXPECT_EQ(ORVADiskIsRunning(c.device), c.running) << c.device;
}

// A caller's list that cannot take another name: full, and at the largest
// size a list may have, so that it cannot grow.
struct FullList {
	SZLIST *list = OLIBCSzListAlloc(512);
	int32_t size = 0, free = 0;
	FullList()
	{
		size = list->size, free = list->free;
		list->size = INT32_MAX, list->free = 0;
	}
	~FullList()
	{
		list->size = size, list->free = free;
		OLIBCSzListFree(list);
	}
};

TEST(DiskEnumAppend, FailedAppendFailsTheCall)
{
	LayNas();
	{
		FullList full;
		SZLIST *patterns = OLIBCSzListAlloc(512);
		ASSERT_GE(OLIBCSzListPush(&patterns, "/sys/block/sd*"), 0);
		EXPECT_EQ(ORVADiskPathGlobAndPortCheck(patterns, nullptr, 0, &full.list), -1);
		EXPECT_EQ(full.list->count, 0);
		OLIBCSzListFree(patterns);
	}
	{
		FullList full;
		EXPECT_EQ(ORVADiskPortEnum(DISK_PORT_INTERNAL, &full.list), -1);
	}
	{
		FullList full;
		EXPECT_EQ(ORVADiskInternalEnum(&full.list), -1);
		EXPECT_EQ(full.list->count, 0);
	}
	EXPECT_NE(TMSyslog().find("Failed to append sd"), std::string::npos);
	// With room, the same calls answer the internal bays.
	SZLIST *list = OLIBCSzListAlloc(512);
	ASSERT_EQ(ORVADiskInternalEnum(&list), 0);
	EXPECT_EQ(ListItems(list), (std::vector<std::string>{"sda", "sdb", "sdc"}));
	OLIBCSzListFree(list);
}
