// The pieces of the update analysis: the partition rows of the partition
// tool, the layout rule of the system partition, and the volume space for
// the packages.
#include <sys/mount.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_fixture.h"
#include "updater.h"

TEST(RCPartitionConfigs, ReadsTheRow)
{
	struct Case {
		const char *row; // null: the tool prints nothing and fails
		int64_t size;
		uint64_t start;
		int id;
	} cases[] = {
	    {"/dev/sda3 4982528 9176831 4194304 fd Linux raid autodetect\n", 4194304, 4982528, 0xfd},
	    {"  /dev/sda3\t2048\t4982527\t4980480\t83\tLinux\n", 4980480, 2048, 0x83},
	    // The Id must be followed by a blank or a tab.
	    {"/dev/sda3 2048 4982527 4980480 fd\n", -1, 0, 0},
	    {"/dev/sda3 2048 4982527 4980480 fd", -1, 0, 0},
	    {"/dev/sda3 2048 4982527\n", -1, 0, 0},
	    {"\n", -1, 0, 0},
	    {nullptr, -1, 0, 0},
	};
	TMInstallStandin("sfdisk", "/sbin/sfdisk");
	for (const auto &c : cases) {
		unlink("/run/machine/sfdisk/sda3");
		if (c.row != nullptr)
			TMWriteFile("/run/machine/sfdisk/sda3", c.row);
		uint64_t start = 0;
		int id = 0;
		EXPECT_EQ(RCPartitionConfigs(3, "/dev/sda", &start, &id), c.size)
		    << (c.row ? c.row : "(none)");
		EXPECT_EQ(start, c.start);
		EXPECT_EQ(id, c.id);
	}
	// The device is named with or without "/dev/"; no partition, no call.
	EXPECT_EQ(RCPartitionConfigs(3, "sda", nullptr, nullptr), -1);
	EXPECT_EQ(RCPartitionConfigs(0, "/dev/sda", nullptr, nullptr), -1);
	EXPECT_EQ(RCPartitionConfigs(1, nullptr, nullptr, nullptr), -1);
	std::vector<std::string> calls = TMCalls();
	ASSERT_EQ(calls.size(), 8u);
	EXPECT_EQ(calls[0], "sfdisk -l -uS -N3 /dev/sda");
	EXPECT_EQ(calls[7], "sfdisk -l -uS -N3 /dev/sda");
}

TEST(SystemPartitionLayout, StandardSizesCountOnlyWhenGrowable)
{
	struct Case {
		unsigned long long checkStart;
		uint64_t sectors;
		int standard;
	} cases[] = {
	    {1333332, 273042, 1}, {1333332, 530082, 1},  {1333332, 530083, 0},
	    {1333331, 530082, 0}, {9000000, 4194304, 0},
	};
	for (const auto &c : cases) {
		PartitionRows({{3, PartitionRow(3, c.checkStart, 1000)}});
		EXPECT_EQ(UPDTIsSystemPartitionStandard(c.sectors), c.standard)
		    << c.checkStart << " " << c.sectors;
	}
	EXPECT_TRUE(Logged("System Partition is not resizeable. (1333331)"));
	unlink("/run/machine/sfdisk/sda3");
	EXPECT_EQ(UPDTIsSystemPartitionStandard(530082), 0);
	EXPECT_TRUE(Logged("RCPartitionConfigs(/dev/sda3) failed"));
}

// The partner edition's system partition is the fifth, its check
// partition the seventh.
TEST(SystemPartitionLayout, PartnerEdition)
{
	TMWriteFile("/etc.defaults/orvainfo.conf", "kavo_qxm=\"yes\"\n");
	PartitionRows({{5, PartitionRow(5, 2048, 530082)}, {7, PartitionRow(7, 1400000, 1000)}});
	EXPECT_EQ(UPDTCheckExtractSpace(361431 - 10240), 1);
	EXPECT_EQ(UPDTCheckExtractSpace(361431 - 10239), 0);
	EXPECT_EQ(TMCalls()[0], "sfdisk -l -uS -N5 /dev/sda");
	EXPECT_EQ(TMCalls()[1], "sfdisk -l -uS -N7 /dev/sda");
}

// Twice the packages must fit, strictly, on the first internal read-write
// volume that can take them; external volumes are counted and skipped.
TEST(CheckPackageSize, InternalVolumesOnly)
{
	struct Vol {
		const char *path;
		uint64_t bytes;
		bool readOnly;
	};
	struct Case {
		const char *name;
		std::vector<Vol> volumes;
		int64_t packageKB;
		int result;
		const char *log; // the count line, or null when every volume is external
	} cases[] = {
	    {"exactly twice",
	     {{"/volume1", 8 << 20, false}},
	     4096,
	     -1,
	     "[CheckPackageSize] Find [1] internal volume, external volume count= [0]"},
	    {"one KB more",
	     {{"/volume1", 8 << 20, false}},
	     4095,
	     0,
	     "[CheckPackageSize] Find [1] internal volume, external volume count= [0]"},
	    {"second internal volume",
	     {{"/volumeUSB1/usbshare", 64 << 20, false},
	      {"/volume1", 1 << 20, false},
	      {"/volume2", 16 << 20, false}},
	     4096,
	     0,
	     "[CheckPackageSize] Find [3] internal volume, external volume count= [1]"},
	    {"read-only volume",
	     {{"/volume1", 1 << 20, false}, {"/volume2", 64 << 20, true}},
	     4096,
	     -1,
	     "[CheckPackageSize] Find [1] internal volume, external volume count= [0]"},
	    {"external only", {{"/volumeUSB1/usbshare", 1 << 20, false}}, 4096, 0, nullptr},
	    {"no volume", {}, 4096, 0, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (const auto &v : c.volumes) {
			TMAddVolume(v.path, v.bytes);
			if (v.readOnly) {
				ASSERT_EQ(mount(nullptr, v.path, nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
				          0);
			}
		}
		unlink("/tmp/update.message");
		std::string before = TMSyslog();
		PATCHVERINFO patch = {};
		patch.packageextractsize = c.packageKB;
		EXPECT_EQ(CheckPackageSize(&patch), c.result);
		std::string log = TMSyslog().substr(before.size());
		EXPECT_EQ(log.find(c.log != nullptr ? c.log : "[CheckPackageSize] Find") != std::string::npos,
		          c.log != nullptr)
		    << log;
		EXPECT_NE(log.find(c.result == 0 ? "CheckPackageSize, err=0" : "CheckPackageSize, err=-1"),
		          std::string::npos);
		EXPECT_EQ(TMReadFile("/tmp/update.message"),
		          c.result == 0
		              ? ""
		              : UserText("Insufficient capacity for update. Please make sure the volume "
		                         "has at least 9.00 MB available."));
		for (auto v = c.volumes.rbegin(); v != c.volumes.rend(); ++v)
			TMUnmount(v->path);
	}
}

// A size that the reserve would carry past 64 bits fits no partition.
TEST(SystemPartitionLayout, SizeBeyondAnyPartition)
{
	RoomySystemPartition();
	struct Case {
		uint64_t extractKB;
		int fits;
	} cases[] = {
	    {2097152 - 10240, 1},
	    {2097152 - 10239, 0},
	    {UINT64_MAX - 5000, 0}, // a negative size taken unsigned
	    {(uint64_t)INT64_MAX, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(UPDTCheckExtractSpace(c.extractKB), c.fits) << c.extractKB;
}

using UpdateAnalysis = RunTest;

// The update's sizes from its VERSION, in the run of the real updater: a
// negative size, or sizes whose sum with the 10240 KB reserve or whose
// doubled packages do not fit 64 bits, make the record invalid (code 7)
// before anything is sized or moved.
TEST_F(UpdateAnalysis, SizesOfTheUpdateRecord)
{
	const std::string max = "9223372036854775807"; // INT64_MAX
	struct Case {
		const char *name;
		std::string extract, package, indexdb, img;
		int code;
	} cases[] = {
	    // 1000 + 100 + 0 + (INT64_MAX - 11340) + 10240 is INT64_MAX itself.
	    {"sum at the limit", "1000", "100", "0", "9223372036854764467", 0},
	    {"sum one past the limit", "1000", "100", "0", "9223372036854764468", 7},
	    {"largest packages", "1000", max, "0", "0", 7},
	    {"packages that only doubling overflows", "1000", "4611686018427387904", "0", "0", 7},
	    {"largest extract size", max, "100", "0", "0", 7},
	    {"beyond 64 bits", "1000", "100", "99999999999999999999", "0", 7},
	    {"negative extract size", "-1", "100", "0", "0", 7},
	    {"negative package size", "1000", "-100", "0", "0", 7},
	    {"negative index size", "1000", "100", "-1", "0", 7},
	    {"negative image size", "1000", "100", "0", "-9223372036854775808", 7},
	};
	LayDownSystem(6, 2, 7400);
	RoomySystemPartition();
	TMAddVolume("/volume1", 32 << 20);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDownUpdate(kUpdateDir);
		TMWriteFile(std::string(kUpdateDir) + "/noflashupdate", "");
		std::string version = "unique=\"" + std::string(kModel) +
		                      "\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
		                      "productversion=\"6.2\"\nbuildnumber=\"7500\"\nextractsize=\"" +
		                      c.extract + "\"\npackageextractsize=\"" + c.package +
		                      "\"\nindexdbextractsize=\"" + c.indexdb +
		                      "\"\norvahdpackimgextractsize=\"" + c.img + "\"\n";
		TMWriteFile(std::string(kUpdateDir) + "/VERSION", version);
		std::string before = TMSyslog();

		TMResult r = RunUpdater(kUpdateDir, {});
		EXPECT_EQ(r.status, c.code) << r.err;
		std::string log = TMSyslog().substr(before.size());
		if (c.code == 0) {
			ExpectProgress('R', 0);
			EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, kDoneLine}));
			EXPECT_EQ(log.find("bad sizes of patch"), std::string::npos) << log;
		} else {
			ExpectProgress('A', -7);
			EXPECT_EQ(Message(), "");
			EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, FailedLine(7)}));
			EXPECT_NE(log.find("bad sizes of patch in [/volume1/upd@te/VERSION]: " + c.extract +
			                   ", " + c.package + ", " + c.indexdb + ", " + c.img),
			          std::string::npos)
			    << log;
			// Refused before the system partition was sized.
			EXPECT_EQ(log.find("System Partition is not sufficient"), std::string::npos) << log;
			EXPECT_TRUE(TMCalls().empty());
		}
		TMRun({"/bin/sh", "-c",
		       "rm -rf /tmp/update.* /var/log/orvaupdate.log /volume1/upd@te /volume1/Orva* "
		       "/volume1/checksum.orva; : > /run/machine/calls"});
	}
}
