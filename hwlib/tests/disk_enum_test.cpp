// The disk enumeration: directly over the fixture machine of
// disk_fixture.h, from the monitor daemon's cache while the daemon runs,
// and the daemon's save of that cache.
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk_fixture.h"
#include "olibc_proc_util.h"
#include "orva_disk.h"
#include "tm_disk.h"

namespace {

const char kCache[] = "/tmp/enumlist_det";
const char kCacheTmp[] = "/tmp/enumlist_det.tmp";
const uint64_t kFixtureBytes = 7814037168ull * 512;

// Every disk of the fixture that has a record, in the direct enumeration's
// order: internal, expansion unit, cache, USB, eSATA, sysd (nvc2 has no
// slot and is left out).
const std::vector<std::string> kAllDisks = {"/dev/sda",  "/dev/sdb", "/dev/sdc", "/dev/sdf",
					    "/dev/sdfa", "/dev/sdfb", "/dev/nvc1", "/dev/sdq",
					    "/dev/sde",  "/dev/sysd0"};

std::vector<std::string> Paths(const DISK_LIST *list)
{
	std::vector<std::string> v;
	for (; list != nullptr; list = list->next)
		v.push_back(list->info->path);
	return v;
}

const DISK_INFO *Find(const DISK_LIST *list, const std::string &path)
{
	for (; list != nullptr; list = list->next)
		if (path == list->info->path)
			return list->info;
	return nullptr;
}

// The monitor daemon's stand-in, running as root until the test ends or
// StopDaemon.
pid_t StartDaemon()
{
	TMInstallStandin("tolvand", "/usr/sbin/tolvand");
	pid_t pid = fork();
	if (pid == 0) {
		execl("/usr/sbin/tolvand", "/usr/sbin/tolvand", (char *)nullptr);
		_exit(127);
	}
	for (int i = 0; i < 500 && !OLIBCProcIsProcAlive("tolvand"); i++)
		usleep(10000);
	EXPECT_EQ(OLIBCProcIsProcAlive("tolvand"), 1);
	return pid;
}

void StopDaemon(pid_t pid)
{
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}

// ---- The cache's bytes, built here independently of the library ----

void PutLe(std::string &s, uint64_t v, int width)
{
	for (int i = 0; i < width; i++)
		s += char((v >> (8 * i)) & 0xFF);
}

// A text field: the text cut to width, padded with NUL bytes.
void PutText(std::string &s, const std::string &text, size_t width)
{
	std::string t = text.substr(0, width);
	t.resize(width, '\0');
	s += t;
}

struct CacheRecord {
	int32_t index, slot, container, unit, partition;
	std::string name, path, model;
	uint64_t size;
	int32_t temperature, blocksize;
};

std::string Bytes(const CacheRecord &r)
{
	std::string s;
	PutLe(s, (uint32_t)r.index, 4);
	PutLe(s, (uint32_t)r.slot, 4);
	PutLe(s, (uint32_t)r.container, 4);
	PutLe(s, (uint32_t)r.unit, 4);
	PutLe(s, (uint32_t)r.partition, 4);
	PutText(s, r.name, 16);
	PutText(s, r.path, 128);
	PutText(s, r.model, 128);
	PutLe(s, r.size, 8);
	PutLe(s, (uint32_t)r.temperature, 4);
	PutLe(s, (uint32_t)r.blocksize, 4);
	return s;
}

// The cache as root's file with the mode (and owner).
void LayCacheFile(const std::string &content, mode_t mode = 0644, uid_t owner = 0)
{
	unlink(kCache);
	TMWriteFile(kCache, content, mode);
	ASSERT_EQ(chmod(kCache, mode), 0);
	ASSERT_EQ(chown(kCache, owner, 0), 0);
}

// Records that the direct enumeration of the fixture never makes.
const CacheRecord kCachedSda = {1, -1, 1, 0, 0, "sda", "/dev/sda", "CACHED MODEL A", 1ull << 40, 37, 4096};
const CacheRecord kCachedUsb = {17, -1, 4, 0, 0, "sdq", "/dev/sdq", "CACHED USB", 123456789, 0, 512};
const CacheRecord kCachedSdb = {2, 3, 1, 0, 0, "sdb", "/dev/sdb", "CACHED MODEL B", 5ull << 32, -1, 512};

class DiskEnum : public ::testing::Test {
      protected:
	void SetUp() override { LayNas(); }
	void TearDown() override
	{
		if (daemon_ > 0)
			StopDaemon(daemon_);
	}
	pid_t daemon_ = 0;
};

// ---- Direct enumeration ----

TEST_F(DiskEnum, DirectByPortMask)
{
	struct Case {
		int32_t mask; // -1: no mask
		std::vector<std::string> paths;
	} cases[] = {
	    {-1, kAllDisks},
	    {0xFF, kAllDisks},
	    {DISK_CONTAINER_INTERNAL, {"/dev/sda", "/dev/sdb", "/dev/sdc"}},
	    // The order is the enumeration's, not the mask's.
	    {DISK_CONTAINER_SYSD | DISK_CONTAINER_ESATA | DISK_CONTAINER_USB, {"/dev/sdq", "/dev/sde", "/dev/sysd0"}},
	    {DISK_CONTAINER_EUNIT | DISK_CONTAINER_CACHE, {"/dev/sdf", "/dev/sdfa", "/dev/sdfb", "/dev/nvc1"}},
	    {0, {}},
	};
	for (const auto &c : cases) {
		int32_t mask = c.mask;
		DISK_ENUM_FILTER filter = {c.mask < 0 ? nullptr : &mask};
		DISK_LIST *list = (DISK_LIST *)&filter; // must be replaced
		EXPECT_EQ(DiskInfoEnum(&filter, &list), (int32_t)c.paths.size()) << c.mask;
		if (c.paths.empty()) {
			EXPECT_EQ(list, nullptr);
		} else {
			EXPECT_EQ(Paths(list), c.paths) << c.mask;
		}
		if (list != (DISK_LIST *)&filter)
			ORVADiskListFree(list);
	}
	DISK_LIST *list = nullptr;
	EXPECT_EQ(DiskInfoEnum(nullptr, &list), (int32_t)kAllDisks.size());
	EXPECT_EQ(Paths(list), kAllDisks);
	ORVADiskListFree(list);
	EXPECT_EQ(DiskInfoEnum(nullptr, nullptr), -1);
	EXPECT_NE(TMSyslog().find("Failed to get disk information nvc2"), std::string::npos);
}

TEST_F(DiskEnum, DirectRecordsAndTemperatures)
{
	// sda is a modelled disk reading 41 degrees; USB disks are never read.
	TMLayDownDisk("sda", TMAtaDiskPages(TMIdentify(), {{194, 0x22, 100, 100, 41}}));
	TMLayDownDisk("sdq", TMAtaDiskPages(TMIdentify(), {{194, 0x22, 100, 100, 30}}));
	DISK_LIST *list = nullptr;
	ASSERT_EQ(DiskInfoEnum(nullptr, &list), (int32_t)kAllDisks.size());
	const DISK_INFO *sda = Find(list, "/dev/sda");
	ASSERT_NE(sda, nullptr);
	EXPECT_EQ(sda->index, 1);
	EXPECT_EQ(sda->container, DISK_CONTAINER_INTERNAL);
	EXPECT_STREQ(sda->name, "sda");
	EXPECT_STREQ(sda->model, "WDC WD40EFRX-68N32N0");
	EXPECT_EQ(sda->size, kFixtureBytes);
	EXPECT_EQ(sda->blocksize, 512);
	EXPECT_EQ(sda->temperature, 41);
	EXPECT_EQ(Find(list, "/dev/sdq")->temperature, 0);
	// A disk whose reading fails says so.
	EXPECT_EQ(Find(list, "/dev/sdb")->temperature, -1);
	ORVADiskListFree(list);
	EXPECT_TRUE(TMDiskRequests("sdq").empty());
}

TEST_F(DiskEnum, VirtualPlatformReadsNoTemperature)
{
	TMLayDownDisk("sda", TMAtaDiskPages(TMIdentify(), {{194, 0x22, 100, 100, 41}}));
	TMWriteFile("/etc.defaults/orvainfo.conf", TMReadFile("/etc.defaults/orvainfo.conf") + "orvabios=\"qxmkvm\"\n");
	DISK_LIST *list = nullptr;
	ASSERT_EQ(DiskInfoEnum(nullptr, &list), (int32_t)kAllDisks.size());
	for (const DISK_LIST *n = list; n != nullptr; n = n->next)
		EXPECT_EQ(n->info->temperature, 0) << n->info->path;
	ORVADiskListFree(list);
	EXPECT_TRUE(TMDiskRequests("sda").empty());
}

// The result of the enumeration of internal disks on a machine without
// any, in a child of its own (the capabilities are read once per process;
// the dual-head answer is also kept in marker files).
int32_t EnumWithoutInternalDisks(const std::string &orvainfo)
{
	unlink("/tmp/.dualhead");
	unlink("/tmp/.not.dualhead");
	LayOrvaInfo("internalportcfg=\"0x0\"\nusbportcfg=\"0x30000\"\n" + orvainfo);
	pid_t pid = fork();
	if (pid == 0) {
		int32_t mask = DISK_CONTAINER_INTERNAL;
		DISK_ENUM_FILTER filter = {&mask};
		DISK_LIST *list = (DISK_LIST *)&mask;
		int32_t ret = DiskInfoEnum(&filter, &list);
		bool untouched = list == (DISK_LIST *)&mask;
		bool empty = list == nullptr;
		_exit(ret == -1 && untouched ? 10 : ret == 0 && empty ? 20 : 30);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DiskEnum, MachineWithoutInternalDisks)
{
	struct Case {
		const char *orvainfo;
		int32_t result; // 10: failed, out untouched; 20: no disks, success
	} cases[] = {
	    {"", 10},
	    {"velmora=\"yes\"\n", 20},
	    {"support_dual_head=\"yes\"\n", 20},
	    {"root_on_isolated_disk=\"yes\"\n", 20},
	};
	for (const auto &c : cases)
		EXPECT_EQ(EnumWithoutInternalDisks(c.orvainfo), c.result) << c.orvainfo;
}

// ---- From the cache ----

TEST_F(DiskEnum, CacheWhileTheDaemonRuns)
{
	daemon_ = StartDaemon();
	LayCacheFile(Bytes(kCachedSda) + Bytes(kCachedUsb) + Bytes(kCachedSdb));
	// Erasing is asked now, not taken from the cache.
	TMWriteFile(DISK_ERASING_PID_FILE, "/dev/sdb=" + std::to_string(getpid()) + "\n");

	DISK_LIST *list = nullptr;
	ASSERT_EQ(ORVADiskInfoEnum(nullptr, &list), 3);
	EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/sda", "/dev/sdq", "/dev/sdb"}));
	const DISK_INFO *a = list->info;
	EXPECT_EQ(a->index, 1);
	EXPECT_EQ(a->container, 1);
	EXPECT_EQ(a->unit, 0);
	EXPECT_EQ(a->partition, 0);
	EXPECT_EQ(a->slot, -1);
	EXPECT_STREQ(a->name, "sda");
	EXPECT_STREQ(a->model, "CACHED MODEL A");
	EXPECT_EQ(a->size, 1ull << 40);
	EXPECT_EQ(a->temperature, 37);
	EXPECT_EQ(a->blocksize, 4096);
	EXPECT_EQ(a->erasing, 0);
	const DISK_INFO *b = list->next->next->info;
	EXPECT_EQ(b->slot, 3);
	EXPECT_EQ(b->size, 5ull << 32);
	EXPECT_EQ(b->temperature, -1);
	EXPECT_EQ(b->erasing, 1);
	ORVADiskListFree(list);

	// Internal disks only: the USB record is skipped, the order kept.
	int32_t mask = DISK_CONTAINER_INTERNAL;
	DISK_ENUM_FILTER filter = {&mask};
	ASSERT_EQ(ORVADiskInfoEnum(&filter, &list), 2);
	EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
	ORVADiskListFree(list);
	DISK_ENUM_FILTER noMask = {nullptr};
	ASSERT_EQ(ORVADiskInfoEnum(&noMask, &list), 3);
	ORVADiskListFree(list);
	EXPECT_EQ(ORVADiskInfoEnum(nullptr, nullptr), -1);
	EXPECT_NE(TMSyslog().find("Bad parameters"), std::string::npos);
}

TEST_F(DiskEnum, CacheRecordsMadeSafe)
{
	daemon_ = StartDaemon();
	CacheRecord full = kCachedSda;
	full.name = std::string(16, 'n');  // no terminator in the field
	full.model = std::string(128, 'M'); // no terminator in the field
	std::string bytes = Bytes(full);
	// Paths that are not "/dev/" and a plain device name are skipped.
	for (const std::string &path : {std::string("/dev/../etc/passwd"), std::string("/dev/sd a"),
					std::string("/tmp/sda"), std::string("/dev/"), std::string("/dev/sda/x"),
					"/dev/" + std::string(123, 'a')}) {
		CacheRecord bad = kCachedUsb;
		bad.path = path;
		bytes += Bytes(bad);
	}
	bytes += Bytes(kCachedSdb);
	LayCacheFile(bytes);
	DISK_LIST *list = nullptr;
	ASSERT_EQ(ORVADiskInfoEnum(nullptr, &list), 2);
	EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
	EXPECT_EQ(std::string(list->info->name), std::string(15, 'n'));
	EXPECT_EQ(std::string(list->info->model), std::string(127, 'M'));
	ORVADiskListFree(list);
}

TEST_F(DiskEnum, TruncatedCache)
{
	daemon_ = StartDaemon();
	// 615 bytes: one record and a partial one, which is ignored.
	LayCacheFile(Bytes(kCachedSda) + Bytes(kCachedSdb).substr(0, 307));
	DISK_LIST *list = nullptr;
	ASSERT_EQ(ORVADiskInfoEnum(nullptr, &list), 1);
	EXPECT_EQ(Paths(list), (std::vector<std::string>{"/dev/sda"}));
	EXPECT_STREQ(list->info->model, "CACHED MODEL A");
	ORVADiskListFree(list);
}

// The enumeration the direct way: the fixture's disks, not the cache's.
void ExpectDirect(const std::string &why)
{
	DISK_LIST *list = nullptr;
	EXPECT_EQ(ORVADiskInfoEnum(nullptr, &list), (int32_t)kAllDisks.size()) << why;
	EXPECT_EQ(Paths(list), kAllDisks) << why;
	if (list != nullptr) {
		EXPECT_STREQ(list->info->model, "WDC WD40EFRX-68N32N0") << why;
	}
	ORVADiskListFree(list);
}

TEST_F(DiskEnum, DirectWhenTheDaemonIsNotRunning)
{
	LayCacheFile(Bytes(kCachedSda));
	ExpectDirect("no daemon");
	// A process whose name merely resembles the daemon's does not count.
	TMWriteFile("/usr/sbin/tolvan", TMReadFile("/bin/sleep"), 0755);
	pid_t pid = fork();
	if (pid == 0) {
		execl("/usr/sbin/tolvan", "/usr/sbin/tolvan", "30", (char *)nullptr);
		_exit(127);
	}
	ExpectDirect("another daemon");
	StopDaemon(pid);
	// The daemon's own program run by a user other than root does not count.
	TMInstallStandin("tolvand", "/usr/sbin/tolvand");
	pid = fork();
	if (pid == 0) {
		if (setresgid(4242, 4242, 4242) == 0 && setresuid(4242, 4242, 4242) == 0)
			execl("/usr/sbin/tolvand", "/usr/sbin/tolvand", (char *)nullptr);
		_exit(127);
	}
	// The stand-in is a shell loop: for a moment after it forks for its
	// sleep, the child still carries its command line, so two may be seen.
	int pids[2] = {0};
	for (int i = 0; i < 500 && OLIBCProcPsByName("tolvand", pids, 2) < 1; i++)
		usleep(10000);
	ASSERT_GE(OLIBCProcPsByName("tolvand", pids, 2), 1);
	ExpectDirect("daemon of another user");
	StopDaemon(pid);
}

TEST_F(DiskEnum, DirectWhenTheCacheGivesNothing)
{
	daemon_ = StartDaemon();
	struct Case {
		const char *why;
		std::string content; // "-": no cache
		int32_t mask;
	} cases[] = {
	    {"no cache", "-", -1},
	    {"empty cache", "", -1},
	    {"shorter than a record", Bytes(kCachedSda).substr(0, 307), -1},
	    {"no record in the mask", Bytes(kCachedUsb), DISK_CONTAINER_INTERNAL},
	};
	for (const auto &c : cases) {
		unlink(kCache);
		if (c.content != "-")
			LayCacheFile(c.content);
		int32_t mask = c.mask;
		DISK_ENUM_FILTER filter = {c.mask < 0 ? nullptr : &mask};
		DISK_LIST *list = nullptr;
		int32_t expected = c.mask < 0 ? (int32_t)kAllDisks.size() : 3;
		EXPECT_EQ(ORVADiskInfoEnum(&filter, &list), expected) << c.why;
		ASSERT_NE(list, nullptr) << c.why;
		EXPECT_STREQ(list->info->path, "/dev/sda") << c.why;
		EXPECT_STREQ(list->info->model, "WDC WD40EFRX-68N32N0") << c.why;
		ORVADiskListFree(list);
	}
}

TEST_F(DiskEnum, UntrustedCacheIgnored)
{
	daemon_ = StartDaemon();
	const std::string good = Bytes(kCachedSda);
	struct Case {
		const char *why;
		mode_t mode;
		uid_t owner;
	} cases[] = {
	    {"foreign-owned", 0644, 4242},
	    {"group-writable", 0664, 0},
	    {"writable by others", 0646, 0},
	};
	for (const auto &c : cases) {
		LayCacheFile(good, c.mode, c.owner);
		ExpectDirect(c.why);
	}
	// A link, even to a good cache.
	TMWriteFile("/run/enumlist_det", good, 0644);
	unlink(kCache);
	ASSERT_EQ(symlink("/run/enumlist_det", kCache), 0);
	ExpectDirect("symbolic link");
	// A FIFO: the enumeration must neither wait for a writer nor read it.
	unlink(kCache);
	ASSERT_EQ(mkfifo(kCache, 0600), 0);
	alarm(30);
	ExpectDirect("FIFO");
	alarm(0);
	EXPECT_NE(TMSyslog().find("refused untrusted /tmp/enumlist_det"), std::string::npos);
	// A directory.
	unlink(kCache);
	ASSERT_EQ(mkdir(kCache, 0755), 0);
	ExpectDirect("directory");
}

// ---- The daemon's save ----

// The expected bytes of the record of the fixture's sda at 41 degrees,
// written out byte by byte: the target's layout.
std::string ExpectedSdaRecord()
{
	static const unsigned char head[20] = {
	    0x01, 0x00, 0x00, 0x00, // index 1
	    0xFF, 0xFF, 0xFF, 0xFF, // slot -1
	    0x01, 0x00, 0x00, 0x00, // container: internal
	    0x00, 0x00, 0x00, 0x00, // unit 0
	    0x00, 0x00, 0x00, 0x00, // partition 0
	};
	static const unsigned char tail[16] = {
	    0x00, 0x60, 0x7D, 0x81, 0xA3, 0x03, 0x00, 0x00, // size 4000787030016 (0x3A3817D6000)
	    0x29, 0x00, 0x00, 0x00,                         // temperature 41
	    0x00, 0x02, 0x00, 0x00,                         // block size 512
	};
	std::string s((const char *)head, sizeof(head));
	s += std::string("sda") + std::string(13, '\0');
	s += std::string("/dev/sda") + std::string(120, '\0');
	s += std::string("WDC WD40EFRX-68N32N0") + std::string(108, '\0');
	s += std::string((const char *)tail, sizeof(tail));
	return s;
}

TEST_F(DiskEnum, SavedRecordBytes)
{
	ASSERT_EQ(ExpectedSdaRecord().size(), (size_t)ENUM_DETAIL_RECORD_SIZE);
	ASSERT_EQ(kFixtureBytes, 4000787030016ull);
	TMLayDownDisk("sda", TMAtaDiskPages(TMIdentify(), {{194, 0x22, 100, 100, 41}}));
	ASSERT_EQ(ORVADiskEnumDetailListSave(nullptr), 0);
	std::string cache = TMReadFile(kCache);
	// The save's order: internal, expansion unit, cache, sysd, USB, eSATA.
	const std::vector<std::string> order = {"/dev/sda",  "/dev/sdb",  "/dev/sdc", "/dev/sdf",
						"/dev/sdfa", "/dev/sdfb", "/dev/nvc1", "/dev/sysd0",
						"/dev/sdq",  "/dev/sde"};
	ASSERT_EQ(cache.size(), order.size() * ENUM_DETAIL_RECORD_SIZE);
	EXPECT_EQ(TMDiskHex(cache.substr(0, ENUM_DETAIL_RECORD_SIZE)), TMDiskHex(ExpectedSdaRecord()));
	for (size_t i = 0; i < order.size(); i++)
		EXPECT_EQ(cache.substr(i * ENUM_DETAIL_RECORD_SIZE + 36, order[i].size() + 1), order[i] + '\0');
	struct stat st;
	ASSERT_EQ(lstat(kCache, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_uid, 0u);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_FALSE(TMExists(kCacheTmp));

	// Read back while the daemon runs: the records of the direct
	// enumeration, in the save's order.
	daemon_ = StartDaemon();
	DISK_LIST *fromCache = nullptr, *direct = nullptr;
	ASSERT_EQ(ORVADiskInfoEnum(nullptr, &fromCache), (int32_t)order.size());
	ASSERT_EQ(DiskInfoEnum(nullptr, &direct), (int32_t)order.size());
	EXPECT_EQ(Paths(fromCache), order);
	for (const DISK_LIST *n = fromCache; n != nullptr; n = n->next) {
		const DISK_INFO *d = Find(direct, n->info->path);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(memcmp(n->info, d, sizeof(DISK_INFO)), 0) << n->info->path;
	}
	ORVADiskListFree(fromCache);
	ORVADiskListFree(direct);
}

TEST_F(DiskEnum, SleepingDisksKeepTheirTemperatureUnread)
{
	for (const char *name : {"sda", "sdfa", "sdfb"})
		TMLayDownDisk(name, TMAtaDiskPages(TMIdentify(), {{194, 0x22, 100, 100, 45}}));
	HIBERNATION_NODE usb = {nullptr, "/dev/sdq"};
	HIBERNATION_NODE sdfa = {nullptr, "/dev/sdfa"};
	HIBERNATION_NODE sda = {&sdfa, "/dev/sda"}; // not an expansion-unit disk: still read
	HIBERNATION_INFO sleeping = {0, &sda, &usb};
	ASSERT_EQ(ORVADiskEnumDetailListSave(&sleeping), 0);
	daemon_ = StartDaemon();
	DISK_LIST *list = nullptr;
	ASSERT_GT(ORVADiskInfoEnum(nullptr, &list), 0);
	EXPECT_EQ(Find(list, "/dev/sda")->temperature, 45);
	EXPECT_EQ(Find(list, "/dev/sdfa")->temperature, 0);
	EXPECT_EQ(Find(list, "/dev/sdfb")->temperature, 45);
	EXPECT_EQ(Find(list, "/dev/sdq")->temperature, 0);
	ORVADiskListFree(list);
	EXPECT_TRUE(TMDiskRequests("sdfa").empty());

	sleeping.allAsleep = 1;
	ASSERT_EQ(ORVADiskEnumDetailListSave(&sleeping), 0);
	ASSERT_GT(ORVADiskInfoEnum(nullptr, &list), 0);
	for (const DISK_LIST *n = list; n != nullptr; n = n->next)
		EXPECT_EQ(n->info->temperature, 0) << n->info->path;
	ORVADiskListFree(list);
}

// ORVADiskEnumDetailListSave in a child whose files may grow to at most
// limit bytes (a write beyond fails with EFBIG): its result.
int32_t SaveWithFileLimit(rlim_t limit)
{
	int fds[2];
	if (pipe(fds) != 0)
		return -100;
	pid_t pid = fork();
	if (pid == 0) {
		signal(SIGXFSZ, SIG_IGN);
		struct rlimit rl = {limit, limit};
		int32_t ret = setrlimit(RLIMIT_FSIZE, &rl) == 0 ? ORVADiskEnumDetailListSave(nullptr) : -100;
		(void)!write(fds[1], &ret, sizeof(ret));
		_exit(0);
	}
	close(fds[1]);
	int32_t ret = -100;
	if (read(fds[0], &ret, sizeof(ret)) != (ssize_t)sizeof(ret))
		ret = -100;
	close(fds[0]);
	waitpid(pid, nullptr, 0);
	return ret;
}

TEST_F(DiskEnum, FailedSaveKeepsTheOldCache)
{
	const std::string old = Bytes(kCachedSda) + Bytes(kCachedSdb);
	// A write that fails part of the way, and one that fails at once.
	for (rlim_t limit : {(rlim_t)(3 * ENUM_DETAIL_RECORD_SIZE + 100), (rlim_t)0}) {
		LayCacheFile(old);
		EXPECT_EQ(SaveWithFileLimit(limit), -1) << limit;
		EXPECT_EQ(TMReadFile(kCache), old) << limit;
		EXPECT_FALSE(TMExists(kCacheTmp)) << limit;
	}
	EXPECT_NE(TMSyslog().find("Failed to write /tmp/enumlist_det.tmp"), std::string::npos);

	// A rename that fails: the cache's name is taken by a directory.
	unlink(kCache);
	TMWriteFile(std::string(kCache) + "/keep", "x");
	EXPECT_EQ(ORVADiskEnumDetailListSave(nullptr), -1);
	EXPECT_EQ(TMReadFile(std::string(kCache) + "/keep"), "x");
	EXPECT_FALSE(TMExists(kCacheTmp));
	EXPECT_NE(TMSyslog().find("Failed to rename /tmp/enumlist_det.tmp into /tmp/enumlist_det."),
		  std::string::npos);
}

TEST_F(DiskEnum, SaveWithoutTemporaryFileFails)
{
	// The temporary name is taken by a directory that cannot be removed:
	// nothing is written, and the save says so rather than counting disks.
	const std::string old = Bytes(kCachedSda) + Bytes(kCachedSdb);
	LayCacheFile(old);
	TMWriteFile(std::string(kCacheTmp) + "/keep", "x");
	EXPECT_EQ(ORVADiskEnumDetailListSave(nullptr), -1);
	EXPECT_EQ(TMReadFile(kCache), old);
	EXPECT_EQ(TMReadFile(std::string(kCacheTmp) + "/keep"), "x");
	EXPECT_NE(TMSyslog().find("fail to save enumlist, device is busy"), std::string::npos);
}

TEST_F(DiskEnum, SaveFollowsNoLinkAtTheTemporaryName)
{
	TMWriteFile("/run/victim", "precious");
	ASSERT_EQ(symlink("/run/victim", kCacheTmp), 0);
	EXPECT_EQ(ORVADiskEnumDetailListSave(nullptr), 0);
	EXPECT_EQ(TMReadFile("/run/victim"), "precious");
	EXPECT_EQ(TMReadFile(kCache).size(), kAllDisks.size() * ENUM_DETAIL_RECORD_SIZE);
	struct stat st;
	ASSERT_EQ(lstat(kCache, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(DiskEnum, FailedEnumerationSavesNothing)
{
	const std::string old = Bytes(kCachedSda);
	LayCacheFile(old);
	// No internal disk on a machine that needs one.
	LayOrvaInfo("internalportcfg=\"0x0\"\nusbportcfg=\"0x30000\"\n");
	EXPECT_EQ(ORVADiskEnumDetailListSave(nullptr), -1);
	EXPECT_EQ(TMReadFile(kCache), old);
	EXPECT_FALSE(TMExists(kCacheTmp));
}

} // namespace
