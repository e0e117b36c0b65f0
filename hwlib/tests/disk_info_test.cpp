// The information record of one disk and the list of records, over the
// fixture machine of disk_fixture.h.
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk_fixture.h"
#include "orva_disk.h"
#include "orva_smart.h"
#include "tm_disk.h"

namespace {

// Each test starts from the machine LayNas() lays down.
class DiskInfo : public ::testing::Test {
      protected:
	void SetUp() override { LayNas(); }
};

// The size and queue files that ORVADiskInfoGet reads live in sda's block directory under the ATA
// host path.
const std::string kSdaBlock = "/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda";

// 7814037168 sectors of 512 bytes: beyond 32 bits.
const uint64_t kFixtureBytes = 7814037168ull * 512;

// The where values are listed as index, container, unit, partition, slot, in the order the tests
// compare them.
struct InfoCase {
	const char *path;
	DISK_PATH_INFO where;
	const char *name, *devPath, *model;
};

// A partition resolves to its whole disk's name and path, and the index counts letters from 1 (sdq
// gives 17). The card disk nvc1 gets index 3 and slot 1, and the system disk sysd0 has an empty
// model. Every record reports the fixture size and 512-byte blocks. The temperature stays 0
// because this call never reads it.
TEST_F(DiskInfo, RecordOfDisksAndPartitions)
{
	static const InfoCase cases[] = {
	    {"sda", {1, 1, 0, 0, -1}, "sda", "/dev/sda", "WDC WD40EFRX-68N32N0"},
	    {"/dev/sda", {1, 1, 0, 0, -1}, "sda", "/dev/sda", "WDC WD40EFRX-68N32N0"},
	    {"/dev/sdc2", {3, 1, 0, 2, -1}, "sdc", "/dev/sdc", "WDC WD40EFRX-68N32N0"},
	    {"sdb", {2, 1, 0, 0, -1}, "sdb", "/dev/sdb", "ST1000EX"},
	    {"/dev/sdfb1", {2, 2, 6, 1, -1}, "sdfb", "/dev/sdfb", "WDC WD40EFRX-68N32N0"},
	    {"sdq", {17, 4, 0, 0, -1}, "sdq", "/dev/sdq", "WDC WD40EFRX-68N32N0"},
	    {"/dev/nvc1", {3, 32, 0, 0, 1}, "nvc1", "/dev/nvc1", "WDC WD40EFRX-68N32N0"},
	    {"/dev/sysd0", {0, 128, 0, 0, -1}, "sysd0", "/dev/sysd0", ""},
	};
	for (const auto &c : cases) {
		DISK_INFO *info = nullptr;
		// Success is 1, and the record it hands back is released with ORVADiskInfoFree.
		ASSERT_EQ(ORVADiskInfoGet(c.path, &info), 1) << c.path;
		ASSERT_NE(info, nullptr);
		EXPECT_EQ(info->index, c.where.index) << c.path;
		EXPECT_EQ(info->container, c.where.container) << c.path;
		EXPECT_EQ(info->unit, c.where.unit) << c.path;
		EXPECT_EQ(info->partition, c.where.partition) << c.path;
		EXPECT_EQ(info->slot, c.where.slot) << c.path;
		EXPECT_STREQ(info->name, c.name) << c.path;
		EXPECT_STREQ(info->path, c.devPath) << c.path;
		EXPECT_STREQ(info->model, c.model) << c.path;
		EXPECT_EQ(info->size, kFixtureBytes) << c.path;
		EXPECT_EQ(info->temperature, 0) << c.path;
		EXPECT_EQ(info->erasing, 0) << c.path;
		EXPECT_EQ(info->blocksize, 512) << c.path;
		ORVADiskInfoFree(info);
	}
}

// The size file counts 512-byte sectors, so "1" gives 512 bytes. A size that does not parse still
// succeeds, with size 0. An empty or missing file fails and leaves the record null. A logical
// block size of 4096 changes blocksize only; the size is still sectors times 512.
TEST_F(DiskInfo, SysfsFiles)
{
	struct Case {
		const char *file, *content; // content null: the file is removed
		int ret;
		uint64_t size;
		int32_t blocksize;
	} cases[] = {
	    {"size", "1\n", 1, 512, 512},
	    {"size", "no number\n", 1, 0, 512}, // only the end of the file fails
	    {"size", "", -1, 0, 0},
	    {"size", nullptr, -1, 0, 0},
	    {"queue/logical_block_size", "4096\n", 1, kFixtureBytes, 4096},
	    {"queue/logical_block_size", "", -1, 0, 0},
	    {"queue/logical_block_size", nullptr, -1, 0, 0},
	};
	for (const auto &c : cases) {
		std::string file = kSdaBlock + "/" + c.file;
		std::string old = TMReadFile(file);
		if (c.content != nullptr)
			TMWriteFile(file, c.content);
		else
			unlink(file.c_str());
		DISK_INFO *info = nullptr;
		EXPECT_EQ(ORVADiskInfoGet("sda", &info), c.ret) << c.file << " " << (c.content ? c.content : "-");
		if (c.ret == 1 && info != nullptr) {
			EXPECT_EQ(info->size, c.size) << c.file;
			EXPECT_EQ(info->blocksize, c.blocksize) << c.file;
		} else {
			EXPECT_EQ(info, nullptr) << c.file;
		}
		ORVADiskInfoFree(info);
		// Writing the saved content back also recreates a file a case removed.
		TMWriteFile(file, old);
	}
	EXPECT_NE(TMSyslog().find("Failed to get size"), std::string::npos);
	EXPECT_NE(TMSyslog().find("Fail to get disk logical block size"), std::string::npos);

	// A model that cannot be read leaves the text empty.
	unlink("/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/model");
	DISK_INFO *info = nullptr;
	ASSERT_EQ(ORVADiskInfoGet("sda", &info), 1);
	EXPECT_STREQ(info->model, "");
	ORVADiskInfoFree(info);
}

TEST_F(DiskInfo, DiskUnderSecureErase)
{
	// The erase registry names the test's own live PID for /dev/sda.
	TMWriteFile(DISK_ERASING_PID_FILE, "/dev/sda=" + std::to_string(getpid()) + "\n");
	// No block size is asked of a disk being erased.
	unlink((kSdaBlock + "/queue/logical_block_size").c_str());
	// The partition sda1 is reported as erasing too, since its record is the whole disk's.
	for (const char *path : {"sda", "/dev/sda1"}) {
		DISK_INFO *info = nullptr;
		ASSERT_EQ(ORVADiskInfoGet(path, &info), 1) << path;
		EXPECT_EQ(info->erasing, 1) << path;
		// The call succeeds without the removed file, and blocksize stays 0, which shows the file
		// is never read.
		EXPECT_EQ(info->blocksize, 0) << path;
		EXPECT_EQ(info->size, kFixtureBytes) << path;
		ORVADiskInfoFree(info);
	}
	DISK_INFO *info = nullptr;
	// sdb is not in the registry, so it is read in full.
	ASSERT_EQ(ORVADiskInfoGet("sdb", &info), 1);
	EXPECT_EQ(info->erasing, 0);
	EXPECT_EQ(info->blocksize, 512);
	ORVADiskInfoFree(info);
}

TEST_F(DiskInfo, Failures)
{
	DISK_INFO *info = nullptr;
	// Unknown devices, a path that leaves /dev, an on-board M.2 disk
	// without slot, and a name that is longer than any device path.
	const std::string longName = "sd" + std::string(200, 'a');
	for (const char *bad : {"loop0", "/dev/../sda", "nvc2", "sdx", longName.c_str()}) {
		EXPECT_EQ(ORVADiskInfoGet(bad, &info), -1) << bad;
		EXPECT_EQ(info, nullptr) << bad;
	}
	EXPECT_EQ(ORVADiskInfoGet(nullptr, &info), -1);
	EXPECT_EQ(ORVADiskInfoGet("sda", nullptr), -1);
	EXPECT_EQ(ORVADiskInfoGetEx(nullptr, &info), -1);
	EXPECT_EQ(ORVADiskInfoGetEx("sda", nullptr), -1);
	EXPECT_EQ(ORVADiskInfoGetEx("loop0", &info), -1);
	EXPECT_EQ(info, nullptr);
	std::string log = TMSyslog();
	EXPECT_NE(log.find("bad paramters"), std::string::npos);
	EXPECT_NE(log.find("Failed to parse disk path loop0"), std::string::npos);
	EXPECT_NE(log.find("fail to get disk information"), std::string::npos);
	// Freeing null is accepted.
	ORVADiskInfoFree(nullptr);
}

// The temperature of ORVADiskInfoGetEx, in a child of its own (the platform
// kind is read once per process), from a modelled sda reading 41 degrees.
int32_t TemperatureOfGetEx(const char *orvabios)
{
	// The port masks are fixed and only orvabios varies between the two calls.
	LayOrvaInfo(std::string("usbportcfg=\"0x30000\"\nesataportcfg=\"0x30\"\ninternalportcfg=\"0xf\"\n") +
		    "orvabios=\"" + orvabios + "\"\n");
	// sda's SMART data is laid down with the temperature attribute reading 41.
	TMLayDownDisk("sda", TMAtaDiskPages(TMIdentify(), {{194, 0x22, 100, 100, 41}}));
	// The child's answer comes back through the pipe. -100 marks a failed call, a failed pipe or a
	// short read, and no temperature the test expects is ever -100.
	int fds[2];
	if (pipe(fds) != 0)
		return -100;
	pid_t pid = fork();
	if (pid == 0) {
		DISK_INFO *info = nullptr;
		int32_t t = ORVADiskInfoGetEx("sda", &info) == 1 ? info->temperature : -100;
		ORVADiskInfoFree(info);
		(void)!write(fds[1], &t, sizeof(t));
		_exit(0);
	}
	close(fds[1]);
	int32_t t = -100;
	if (read(fds[0], &t, sizeof(t)) != (ssize_t)sizeof(t))
		t = -100;
	close(fds[0]);
	waitpid(pid, nullptr, 0);
	return t;
}

TEST_F(DiskInfo, TemperatureOnlyOutsideVirtualPlatforms)
{
	// On the qxmvm platform ORVADiskInfoGetEx leaves the temperature at 0; on "none" it reads 41.
	EXPECT_EQ(TemperatureOfGetEx("qxmvm"), 0);
	EXPECT_EQ(TemperatureOfGetEx("none"), 41);
	// The direct temperature call reads the same SMART data in this process.
	EXPECT_EQ(ORVADiskTemperatureGet("/dev/sda"), 41);
	// ORVADiskInfoGet itself never reads it.
	DISK_INFO *info = nullptr;
	ASSERT_EQ(ORVADiskInfoGet("sda", &info), 1);
	EXPECT_EQ(info->temperature, 0);
	ORVADiskInfoFree(info);
}

// ---- The list ----

DISK_INFO *Record(const char *path, int32_t container)
{
	// The record is zeroed, so every field but path and container is 0.
	DISK_INFO *info = (DISK_INFO *)calloc(1, sizeof(DISK_INFO));
	snprintf(info->path, sizeof(info->path), "%s", path);
	info->container = container;
	return info;
}

std::vector<std::string> Paths(const DISK_LIST *list)
{
	std::vector<std::string> v;
	for (; list != nullptr; list = list->next)
		v.push_back(list->info->path);
	return v;
}

// For ORVADiskListFilter a non-zero answer drops the node.
int DropUsb(const DISK_LIST *node)
{
	return node->info->container == DISK_CONTAINER_USB;
}

int DropAll(const DISK_LIST *)
{
	return 1;
}

// Push appends at the tail and returns the new node; the first push also sets the head. A null
// list pointer or a null record gives null and leaves the list as it was. The refused record is
// still the caller's and is freed at the end.
TEST(DiskList, PushAtTheTail)
{
	DISK_LIST *list = nullptr;
	DISK_LIST *first = ORVADiskListPush(&list, Record("/dev/sda", 1));
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(list, first);
	DISK_LIST *second = ORVADiskListPush(&list, Record("/dev/sdb", 1));
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(first->next, second);
	EXPECT_EQ(second->next, nullptr);
	EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
	DISK_INFO *kept = Record("/dev/sdc", 1);
	EXPECT_EQ(ORVADiskListPush(nullptr, kept), nullptr);
	EXPECT_EQ(ORVADiskListPush(&list, nullptr), nullptr);
	EXPECT_EQ(Paths(list).size(), 2u);
	ORVADiskInfoFree(kept);
	ORVADiskListFree(list);
	ORVADiskListFree(nullptr);
}

// Filter returns how many nodes it kept. When leading nodes are dropped the head moves to the
// first kept one, and dropping every node leaves the list null.
TEST(DiskList, Filter)
{
	struct Case {
		std::vector<std::pair<const char *, int32_t>> records;
		int (*drop)(const DISK_LIST *);
		int32_t kept;
		std::vector<std::string> paths;
	} cases[] = {
	    // The first nodes go: the head moves.
	    {{{"/dev/sdq", 4}, {"/dev/sdr", 4}, {"/dev/sda", 1}, {"/dev/sds", 4}, {"/dev/sdb", 1}},
	     DropUsb,
	     2,
	     {"/dev/sda", "/dev/sdb"}},
	    {{{"/dev/sda", 1}, {"/dev/sdq", 4}}, DropUsb, 1, {"/dev/sda"}},
	    {{{"/dev/sda", 1}, {"/dev/sdb", 1}}, DropUsb, 2, {"/dev/sda", "/dev/sdb"}},
	    {{{"/dev/sda", 1}, {"/dev/sdq", 4}}, DropAll, 0, {}},
	    {{}, DropAll, 0, {}},
	};
	for (const auto &c : cases) {
		DISK_LIST *list = nullptr;
		for (const auto &r : c.records)
			ORVADiskListPush(&list, Record(r.first, r.second));
		EXPECT_EQ(ORVADiskListFilter(&list, c.drop), c.kept);
		EXPECT_EQ(Paths(list), c.paths);
		if (c.kept == 0) {
			EXPECT_EQ(list, nullptr);
		}
		ORVADiskListFree(list);
	}
	DISK_LIST *list = nullptr;
	ORVADiskListPush(&list, Record("/dev/sda", 1));
	// A null predicate or a null list pointer gives 0 and changes nothing.
	EXPECT_EQ(ORVADiskListFilter(&list, nullptr), 0);
	EXPECT_EQ(ORVADiskListFilter(nullptr, DropAll), 0);
	EXPECT_EQ(Paths(list).size(), 1u);
	// The sysd predicate of the drive list drops the system disks.
	ORVADiskListPush(&list, Record("/dev/sysd0", 128));
	// The system disk is dropped and one node is kept.
	EXPECT_EQ(ORVADiskListFilter(&list, DiskListNodeIsSysd), 1);
	EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/sda"}));
	ORVADiskListFree(list);
}

} // namespace
