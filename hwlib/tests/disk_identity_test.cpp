// The disk identity and kind tests, and the storage tool's attribute cache
// with the serial-mask recomputation under its lock.
#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "disk_fixture.h"
#include "olibc_error.h"
#include "orva_disk.h"

// Every test in this fixture starts from the machine that LayNas() lays down, then edits single
// files of it to steer one answer.
class DiskIdentity : public ::testing::Test {
      protected:
	void SetUp() override { LayNas(); }
};

// ORVADiskIsSSD answers 0 for the rotating sda and 1 for sdb. It answers -1 for anything that is
// not a whole disk under /dev: a partition, a bare name, an unknown letter and "..".
TEST_F(DiskIdentity, SolidState)
{
	static const struct {
		const char *path;
		int ssd;
	} cases[] = {{"/dev/sda", 0}, {"/dev/sdb", 1}, {"/dev/sdc2", -1}, {"sda", -1}, {"/dev/sdx", -1}, {"/dev/..", -1}};
	for (const auto &c : cases)
		EXPECT_EQ(ORVADiskIsSSD(c.path), c.ssd) << c.path;
	// An empty rotational file does not read as rotating, so sda then counts as solid state.
	TMWriteFile("/sys/block/sda/queue/rotational", "");
	EXPECT_EQ(ORVADiskIsSSD("/dev/sda"), 1);
	EXPECT_EQ(ORVADiskIsSSD(nullptr), -1);
	// A null path sets ORVAERR_BAD_PARAMETER as well as returning -1.
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

// With no cached vendor, the vendor is derived from the sysfs model text. The cases show that the
// match ignores case and need not start the text ("xwd1", "my fireball2"). A model that matches no
// known pattern keeps the generic eight-character ATA vendor text.
TEST_F(DiskIdentity, VendorBehindAta)
{
	static const struct {
		const char *model, *vendor;
	} cases[] = {{"WDC EXAMPLE1", "Western Digital"}, {"ST1000EX", "Seagate"}, {"xwd1", "Western Digital"},
		     {"XYZ-123", "ATA     "},              {"HTS541010", "Hitachi"}, {"my fireball2", "Quantum"},
		     {"DT01-ACA", "IBM"}};
	// The sda model attribute sits under the fixture's ATA host path.
	const std::string model = "/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/model";
	for (const auto &c : cases) {
		// The trailing newline is written as sysfs writes it, so the matching must cope with it.
		TMWriteFile(model, std::string(c.model) + "\n");
		char vendor[64];
		EXPECT_EQ(ORVALnxDiskGetVendor("/dev/sda", vendor, sizeof(vendor)), 0) << c.model;
		EXPECT_STREQ(vendor, c.vendor) << c.model;
	}
	// An unreadable model keeps the text as read, blanks and all.
	unlink(model.c_str());
	char vendor[64], out[64];
	// The vendor call still succeeds with the generic text after the model file is gone, while the
	// model call itself fails.
	EXPECT_EQ(ORVALnxDiskGetVendor("/dev/sda", vendor, sizeof(vendor)), 0);
	EXPECT_STREQ(vendor, "ATA     ");
	EXPECT_EQ(ORVALnxDiskGetModel("/dev/sda", out, sizeof(out)), -1);
	// The storage tool's cached vendor comes first, as stored.
	LayCache("sda", "vendor", "HGST\n");
	EXPECT_EQ(ORVALnxDiskGetVendor("/dev/sda", vendor, sizeof(vendor)), 0);
	EXPECT_STREQ(vendor, "HGST\n");
	// An nvme device is not handled by the vendor reader. The lower-level reader reports
	// ORVAERR_NOT_EXIST for it.
	EXPECT_EQ(ORVALnxDiskGetVendor("/dev/nvme0n1", vendor, sizeof(vendor)), -1);
	EXPECT_EQ(LnxDiskVendorRead("/dev/nvme0n1", vendor, sizeof(vendor)), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_NOT_EXIST);
	EXPECT_EQ(ORVALnxDiskGetVendor(nullptr, vendor, sizeof(vendor)), -1);
}

// ORVADiskGetModel accepts a bare name or a /dev path and trims blanks and the newline from both
// ends. With a 4-byte buffer the first line "  SPACED" is cut to "  S" (three bytes plus
// terminator) and only then trimmed, giving "S". A zero-sized buffer is refused.
TEST_F(DiskIdentity, Model)
{
	char model[128];
	EXPECT_EQ(ORVALnxDiskGetModel("/dev/sda", model, sizeof(model)), 0);
	EXPECT_STREQ(model, "WDC WD40EFRX-68N32N0");
	TMWriteFile("/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/model", "  SPACED  \n");
	EXPECT_EQ(ORVALnxDiskGetModel("sda", model, sizeof(model)), 0);
	EXPECT_STREQ(model, "SPACED");
	char four[4];
	// The first line is cut to the buffer before it is trimmed.
	EXPECT_EQ(ORVALnxDiskGetModel("/dev/sda", four, sizeof(four)), 0);
	EXPECT_STREQ(four, "S");
	// A zero size leaves no room for even the terminator, so the call fails.
	EXPECT_EQ(ORVALnxDiskGetModel("/dev/sda", model, 0), -1);
	// ".." as a device name would read /sys/device/model.
	TMWriteFile("/sys/device/model", "OUTSIDE\n");
	// The name ".." is refused before any path is built, so the planted file is never read.
	EXPECT_EQ(ORVALnxDiskGetModel("/dev/..", model, sizeof(model)), -1);
}

// Only a cached vendor equal to the maker's name in exactly this case gives 1; the upper-case
// spelling gives 0. With no cache entry the answer is 0. An nvme device also gives 0, not an
// error, and only null gives -1.
TEST_F(DiskIdentity, MakerDrive)
{
	EXPECT_EQ(ORVADiskIsOrvantix("/dev/sda"), 0);
	LayCache("sda", "vendor", "Orvantix\n");
	EXPECT_EQ(ORVADiskIsOrvantix("/dev/sda"), 1);
	LayCache("sda", "vendor", "ORVANTIX\n");
	EXPECT_EQ(ORVADiskIsOrvantix("/dev/sda"), 0);
	EXPECT_EQ(ORVADiskIsOrvantix("/dev/nvme0n1"), 0);
	EXPECT_EQ(ORVADiskIsOrvantix(nullptr), -1);
}

TEST_F(DiskIdentity, HostDriver)
{
	// proc_name of the SCSI host that sda hangs under names the host driver.
	const std::string proc = "/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/scsi_host/host0/proc_name";
	EXPECT_EQ(ORVADiskIsMvSocDriver("/dev/sda"), 0);
	TMWriteFile(proc, "mvSata\n");
	EXPECT_EQ(ORVADiskIsMvSocDriver("/dev/sda"), 1);
	EXPECT_EQ(ORVADiskIsMv1475Driver("/dev/sda"), 0);
	TMWriteFile(proc, "mv14xx\n");
	// The comparison includes the trailing newline: "mv14xx\n" matches, while "mv14xx" without it
	// does not.
	EXPECT_EQ(ORVADiskIsMv1475Driver("/dev/sda"), 1);
	TMWriteFile(proc, "mv14xx");
	EXPECT_EQ(ORVADiskIsMv1475Driver("/dev/sda"), 0);
	EXPECT_EQ(ORVADiskIsMvSocDriver("/dev/nvme0n1"), -1);
	// A wildcard in the device name is refused, giving -1 rather than 0.
	EXPECT_EQ(ORVADiskIsMvSocDriver("/dev/sd*"), -1);
	EXPECT_EQ(ORVADiskIsMvSocDriver(nullptr), -1);
}

// Writes the erase registry as root's file with the mode, naming /dev/sda.
static void LayErasing(const std::string &value, mode_t mode = 0644, uid_t owner = 0)
{
	// Removing first makes each case begin from a new file rather than a left-over file or link.
	unlink(DISK_ERASING_PID_FILE);
	TMWriteFile(DISK_ERASING_PID_FILE, "/dev/sda=" + value + "\n", mode);
	// The mode is set again so the case's exact bits hold, whatever the umask cut when the file
	// was created.
	ASSERT_EQ(chmod(DISK_ERASING_PID_FILE, mode), 0);
	// The owner changes only while the test runs as root; the assertion stops the case otherwise.
	ASSERT_EQ(chown(DISK_ERASING_PID_FILE, owner, 0), 0);
}

TEST_F(DiskIdentity, SecureErasing)
{
	// The child exits at once and is reaped, which gives a PID whose process has ended.
	pid_t ended = fork();
	if (ended == 0)
		_exit(0);
	waitpid(ended, nullptr, 0);
	std::string self = std::to_string(getpid());
	static const struct {
		std::string value;
		mode_t mode;
		uid_t owner;
		int erasing;
	} cases[] = {
	    {self, 0644, 0, 1},           {std::to_string(ended), 0644, 0, 0}, {self + "abc", 0644, 0, 0},
	    {"0", 0644, 0, 0},            {"-" + self, 0644, 0, 0},            {"", 0644, 0, 0},
	    {self, 0666, 0, 0},           {self, 0664, 0, 0},                  {self, 0644, 1000, 0},
	    {"99999999999999999999", 0644, 0, 0},
	};
	for (const auto &c : cases) {
		LayErasing(c.value, c.mode, c.owner);
		EXPECT_EQ(ORVADiskIsSecureErasing("/dev/sda"), c.erasing) << c.value << " " << c.mode << " " << c.owner;
	}
	LayErasing(self);
	// The registry names /dev/sda only, so another disk or the bare name "sda" is not erasing.
	EXPECT_EQ(ORVADiskIsSecureErasing("/dev/sdb"), 0);
	EXPECT_EQ(ORVADiskIsSecureErasing("sda"), 0);
	// A link in /tmp counts for nothing, even to a good registry.
	TMWriteFile("/run/registry", "/dev/sda=" + self + "\n", 0644);
	unlink(DISK_ERASING_PID_FILE);
	// The registry path becomes a link to a well-formed file, and the answer must still be 0.
	ASSERT_EQ(symlink("/run/registry", DISK_ERASING_PID_FILE), 0);
	EXPECT_EQ(ORVADiskIsSecureErasing("/dev/sda"), 0);
	EXPECT_EQ(ORVADiskIsSecureErasing(nullptr), 0);
}

// ORVADiskIsSysd answers 1 for a system disk and 2 for any other disk. DiskListNodeIsSysd answers
// 1 for a system-disk node, and also for a node without info and for null, so used as a drop
// predicate it removes those too.
TEST_F(DiskIdentity, KindTests)
{
	EXPECT_EQ(ORVADiskIsSysd("/dev/sysd0"), 1);
	EXPECT_EQ(ORVADiskIsSysd("/dev/sda"), 2);
	EXPECT_EQ(ORVADiskIsSysd(nullptr), 0);
	DISK_INFO sysd{}, sda{};
	snprintf(sysd.path, sizeof(sysd.path), "/dev/sysd0");
	snprintf(sda.path, sizeof(sda.path), "/dev/sda");
	DISK_LIST n1{&sysd, nullptr}, n2{&sda, nullptr}, empty{nullptr, nullptr};
	EXPECT_EQ(DiskListNodeIsSysd(&n1), 1);
	EXPECT_EQ(DiskListNodeIsSysd(&n2), 0);
	EXPECT_EQ(DiskListNodeIsSysd(&empty), 1);
	EXPECT_EQ(DiskListNodeIsSysd(nullptr), 1);

	static const struct {
		const char *path;
		int ret, container;
	} containers[] = {{"/dev/sda", 0, 1}, {"sdq", 0, 4}, {"sdfa", 0, 2}, {"nvc1", 0, 32},
			  {"sysd0", 0, 128}, {"sdz", 0, 4}, {"orvaboot", -1, 0}, {"nvc3", -1, 0}};
	for (const auto &c : containers) {
		// The bit starts at 0, and a failing call must leave it there.
		int32_t bit = 0;
		EXPECT_EQ(ORVADiskContainerGet(c.path, &bit), c.ret) << c.path;
		EXPECT_EQ(bit, c.container) << c.path;
	}
	EXPECT_EQ(ORVADiskContainerGet(nullptr, nullptr), -1);

	static const struct {
		const char *path;
		int valid;
	} valid[] = {{"sda", 1}, {"nvc1", 1}, {"nvc3", 0}, {"nvc2", 1}, {"nvc..", 0}};
	for (const auto &c : valid)
		EXPECT_EQ(ORVADiskCheckValid(c.path), c.valid) << c.path;
	EXPECT_EQ(ORVADiskCheckValid(nullptr), -1);
}

// Each case asks in a child that packs both answers into its exit code as protocol times ten plus
// the SATA answer. For example, protocol 2 and SATA 0 exit with 20. An empty platform file gives
// protocol 0 and a SATA disk; supportsas="yes" makes the disk not SATA; the orvabios value in the
// third case gives protocol 2.
TEST_F(DiskIdentity, Protocol)
{
	static const struct {
		const char *info;
		int protocol, sata;
	} cases[] = {{"", 0, 1}, {"supportsas=\"yes\"\n", 0, 0}, {"orvabios=\"qxmvm\"\n", 2, 0}};
	for (const auto &c : cases) {
		LayOrvaInfo(c.info);
		pid_t pid = fork();
		if (pid == 0)
			_exit(ORVADiskScsiProtocolGet("/dev/sda") * 10 + ORVADiskIsSataDisk("/dev/sda"));
		int status = -1;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_EQ(WEXITSTATUS(status), c.protocol * 10 + c.sata) << c.info;
	}
	EXPECT_EQ(ORVADiskIsSataDisk(nullptr), 0);
	EXPECT_EQ(ORVADiskScsiProtocolGet(nullptr), 0);
}

// With whole set, the match must start at the text's first byte and reach its end: "a" finds a
// match in "ab" only without whole, and "a.*" covers it with whole. "ab" in "xab" fails with whole
// because the match starts at offset 1. A pattern that does not compile ("(") gives 0, the same as
// no match.
TEST(DiskRegex, Match)
{
	static const struct {
		const char *text, *pattern;
		int whole, match;
	} cases[] = {{"ab", "a", 0, 1}, {"ab", "a", 1, 0}, {"ab", "a.*", 1, 1}, {"xab", "ab", 1, 0},
		     {"ab", "(", 0, 0}, {"ab", "c", 0, 0}};
	for (const auto &c : cases)
		EXPECT_EQ(ORVADiskRegexMatch(c.text, c.pattern, REG_EXTENDED, 0, c.whole), c.match)
		    << c.text << " " << c.pattern << " " << c.whole;
	EXPECT_EQ(ORVADiskRegexMatch(nullptr, "a", REG_EXTENDED, 0, 0), 0);
}

// The string reader returns the cached file as stored, newline included, while the integer readers
// parse it. Unparsable content gives ORVAERR_READ. A bare name and a disk without a cache give
// ORVAERR_NOT_EXIST, and a null attribute name gives ORVAERR_BAD_PARAMETER.
TEST_F(DiskIdentity, CacheReaders)
{
	LayCache("sda", "vendor", "ABCD\n");
	LayCache("sda", "temperature", "41\n");
	LayCache("sda", "type", "garbage\n");
	LayCache("sda", "serial", "Z1234567\n");
	char text[64];
	EXPECT_EQ(ORVADiskGetCacheFileStr("/dev/sda", "vendor", text, sizeof(text)), 0);
	EXPECT_STREQ(text, "ABCD\n");
	int32_t value = 0;
	int64_t wide = 0;
	EXPECT_EQ(ORVADiskGetCacheFileInt("/dev/sda", "temperature", &value), 0);
	EXPECT_EQ(value, 41);
	EXPECT_EQ(ORVADiskGetCacheFileInt64("/dev/sda", "temperature", &wide), 0);
	EXPECT_EQ(wide, 41);
	EXPECT_EQ(ORVADiskGetCacheFileInt("/dev/sda", "type", &value), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_READ);
	EXPECT_EQ(ORVADiskGetCacheFileInt("sda", "temperature", &value), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_NOT_EXIST);
	EXPECT_EQ(ORVADiskGetCacheFileInt("/dev/sdb", "temperature", &value), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_NOT_EXIST);
	EXPECT_EQ(ORVADiskGetCacheFileInt("/dev/sda", nullptr, &value), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);

	// The attribute reader keeps the newline too. A 4-byte buffer cuts "Z1234567\n" to "Z12".
	EXPECT_EQ(ORVADiskGetAttrStrFromCache("/dev/sda", DISK_CACHE_ATTR_SERIAL, text, sizeof(text)), 0);
	EXPECT_STREQ(text, "Z1234567\n");
	char four[4];
	EXPECT_EQ(ORVADiskGetAttrStrFromCache("/dev/sda", DISK_CACHE_ATTR_SERIAL, four, sizeof(four)), 0);
	EXPECT_STREQ(four, "Z12");
	// An absent attribute is not an error: it returns 1 with empty text, unlike -1 for a bad type
	// or name.
	EXPECT_EQ(ORVADiskGetAttrStrFromCache("/dev/sda", DISK_CACHE_ATTR_MODEL, text, sizeof(text)), 1);
	EXPECT_STREQ(text, "");
	EXPECT_EQ(ORVADiskGetAttrStrFromCache("/dev/sda", 4, text, sizeof(text)), -1);
	// An unknown attribute type is logged with its number.
	EXPECT_NE(TMSyslog().find("Unknown cache file type: 4"), std::string::npos);
	EXPECT_EQ(ORVADiskGetAttrStrFromCache("sda", DISK_CACHE_ATTR_SERIAL, text, sizeof(text)), -1);

	// Names that would leave the cache directory.
	TMWriteFile("/run/outside/vendor", "OUTSIDE\n");
	TMWriteFile("/run/outside/serial", "OUTSIDE\n");
	EXPECT_EQ(ORVADiskGetCacheFileStr("/dev/../../../run/outside", "vendor", text, sizeof(text)), -1);
	EXPECT_EQ(ORVADiskGetCacheFileStr("/dev/sda", "../../../outside/vendor", text, sizeof(text)), -1);
	EXPECT_EQ(ORVADiskGetAttrStrFromCache("/dev/../../outside", DISK_CACHE_ATTR_SERIAL, text, sizeof(text)), -1);
	TMWriteFile("/run/outside/queue/rotational", "0\n");
	// The SSD test refuses the same kind of climbing path, though a rotational file exists
	// outside.
	EXPECT_EQ(ORVADiskIsSSD("/dev/../../run/outside"), -1);
}

// The unit disks sdfb and sdfa1 get their enclosure unit's name. For an internal disk the buffer
// is left as it was unless the last argument is 1, which fills in the host's own name. A loop
// device fails.
TEST_F(DiskIdentity, LocateHost)
{
	char name[32] = "untouched";
	EXPECT_EQ(ORVADiskLocateHostGet("/dev/sdfb", name, sizeof(name), 0), 0);
	EXPECT_STREQ(name, "RXD1213-1");
	EXPECT_EQ(ORVADiskLocateHostGetDirect("/dev/sdfa1", name, sizeof(name), 0), 0);
	EXPECT_STREQ(name, "RXD1213-1");
	snprintf(name, sizeof(name), "untouched");
	EXPECT_EQ(ORVADiskLocateHostGet("/dev/sda", name, sizeof(name), 0), 0);
	EXPECT_STREQ(name, "untouched");
	EXPECT_EQ(ORVADiskLocateHostGet("/dev/sda", name, sizeof(name), 1), 0);
	EXPECT_STREQ(name, "QX920+");
	EXPECT_EQ(ORVADiskLocateHostGet("loop0", name, sizeof(name), 0), -1);
	// A unit whose name cannot be read.
	unlink((EBoxHostDir(9) + EBOX_INFO_FILE).c_str());
	EXPECT_EQ(ORVADiskLocateHostGet("/dev/sdfb", name, sizeof(name), 0), 0);
	EXPECT_STREQ(name, "Enclosure-6");
}

// Open descriptors of this process.
static int OpenDescriptors()
{
	// The count includes ".", ".." and the descriptor opendir holds, so only the difference
	// between two counts means anything.
	int n = 0;
	if (DIR *d = opendir("/proc/self/fd")) {
		while (readdir(d) != nullptr)
			n++;
		closedir(d);
	}
	return n;
}

// The fixture installs the orvastorage program at DISK_STORAGE_TOOL. The tool records its calls,
// and its answers come from /run/machine/orvastorage. sda's cached vendor is the maker's, since
// other vendors are never recomputed.
class MaskSerial : public DiskIdentity {
      protected:
	void SetUp() override
	{
		DiskIdentity::SetUp();
		TMInstallStandin("orvastorage", DISK_STORAGE_TOOL);
		TMMkdirP("/run/machine/orvastorage");
		LayCache("sda", "vendor", "Orvantix\n");
		// The syslog connection is opened by the first message: open it
		// before descriptors are counted.
		syslog(LOG_INFO, "mask serial test");
	}
	// Calls are kept only if they begin with "orvastorage", which is 11 characters long.
	static std::vector<std::string> ToolCalls()
	{
		std::vector<std::string> calls;
		for (const auto &c : TMCalls())
			if (c.compare(0, 11, "orvastorage") == 0)
				calls.push_back(c);
		return calls;
	}
};

// A cached value always wins and the tool is not run: "1" masks, while "0" and "2" do not. With no
// cached value on the maker's rotating disk, the tool is asked once to reset the attribute, and
// what it writes decides the answer. If it writes nothing, the answer is 0 and the failure is
// logged. Another vendor or the SSD sdb is never asked.
TEST_F(MaskSerial, AnswersAndRecomputation)
{
	const std::vector<std::string> call = {"orvastorage --reset-disk-attr sda serial-mask"};
	static const struct {
		const char *cached;   // nullptr: absent
		const char *computed; // what the tool computes, nullptr: nothing
		const char *vendor;
		const char *disk;
		int masked;
		bool asked;
	} cases[] = {
	    {"1\n", nullptr, "Orvantix\n", "/dev/sda", 1, false},
	    {"0\n", "1\n", "Orvantix\n", "/dev/sda", 0, false},
	    {"2\n", nullptr, "Orvantix\n", "/dev/sda", 0, false},
	    {nullptr, "1\n", "Orvantix\n", "/dev/sda", 1, true},
	    {nullptr, "0\n", "Orvantix\n", "/dev/sda", 0, true},
	    {nullptr, nullptr, "Orvantix\n", "/dev/sda", 0, true},
	    {nullptr, "1\n", "Seagate\n", "/dev/sda", 0, false},
	    {nullptr, "1\n", "Orvantix\n", "/dev/sdb", 0, false}, // an SSD
	};
	for (const auto &c : cases) {
		// Skipping the five characters of "/dev/" turns "/dev/sda" into "sda".
		std::string disk = c.disk + 5;
		// The cached value, the tool's prepared answer and the call log are cleared so that no
		// case sees an earlier one.
		unlink(("/run/orvastorage/disks/" + disk + "/mask_serial").c_str());
		unlink(("/run/machine/orvastorage/" + disk + ".mask_serial").c_str());
		unlink("/run/machine/calls");
		LayCache(disk, "vendor", c.vendor);
		if (c.cached != nullptr)
			LayCache(disk, "mask_serial", c.cached);
		if (c.computed != nullptr)
			TMWriteFile("/run/machine/orvastorage/" + disk + ".mask_serial", c.computed);
		// Equal counts before and after show that no lock or file descriptor stays open.
		int fds = OpenDescriptors();
		EXPECT_EQ(ORVADiskIsMaskSerial(c.disk), c.masked) << c.disk << " " << (c.cached ? c.cached : "-");
		EXPECT_EQ(OpenDescriptors(), fds);
		EXPECT_EQ(ToolCalls().size(), c.asked ? 1u : 0u) << c.disk << " " << (c.cached ? c.cached : "-");
		if (c.asked) {
			EXPECT_EQ(ToolCalls(), call);
		}
	}
	EXPECT_EQ(ORVADiskIsMaskSerial(nullptr), 0);
	// This log line comes from the case where the tool wrote nothing.
	EXPECT_NE(TMSyslog().find("Failed to re-get mask_serial status of /dev/sda"), std::string::npos);
}

// Another process holds the disk's lock past the 3 s time-out: the tool is
// not run, the answer is what the cache holds then, and no descriptor is
// left behind.
TEST_F(MaskSerial, LockHeldElsewhere)
{
	// The lock file sits in the disk's cache directory, beside the mask_serial value.
	const std::string lock = "/run/orvastorage/disks/sda/.lock.mask_serial";
	// The pipe holds the parent back until the child owns the lock.
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	pid_t holder = fork();
	if (holder == 0) {
		int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0600);
		// A child that cannot take the lock exits with 1, which the final status check catches.
		if (fd < 0 || flock(fd, LOCK_EX) != 0)
			_exit(1);
		(void)!write(ready[1], "x", 1);
		// The holder's recomputation lands while it holds the lock.
		usleep(1000 * 1000);
		// One second in, the holder writes "1" into the cache while it still holds the lock.
		int v = open("/run/orvastorage/disks/sda/mask_serial", O_WRONLY | O_CREAT | O_TRUNC, 0644);
		(void)!write(v, "1\n", 2);
		close(v);
		// The holder keeps the lock 4.5 s in all, past the 3 s wait, so the parent's call times
		// out and then reads the "1" now cached.
		usleep(3500 * 1000);
		_exit(0);
	}
	char c;
	ASSERT_EQ(read(ready[0], &c, 1), 1);
	int fds = OpenDescriptors();
	EXPECT_EQ(ORVADiskIsMaskSerial("/dev/sda"), 1);
	EXPECT_EQ(OpenDescriptors(), fds);
	EXPECT_TRUE(ToolCalls().empty());
	int status = -1;
	// Exit status 0 shows the holder really took the lock and wrote the value.
	waitpid(holder, &status, 0);
	EXPECT_EQ(WEXITSTATUS(status), 0);
}
