// End-to-end runs of the real updater for the post-action's choices: the
// archive's decompression forced with -x, the system-migration copy by
// model and options (-r, -i, -g, the USB model line), and a failed copy on
// a dual-head machine, which fails the update and rolls the flash back.
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash_fixture.h"
#include "run_fixture.h"

namespace
{

using RunOption = RunTest;

const std::string kUpdate = kUpdateDir;
// The system partition ("/dev/sda1") stays mounted at kSystem; a bind mount
// of it waits on "/tmpRoot", where the copy finds it mounted already.
const std::string kSystem = "/sysdisk";
const std::string kCopy = kSystem + "/.orva/patch";

void MountSystemPartition()
{
	TMMkdirP(kSystem);
	TMMkdirP("/tmpRoot");
	ASSERT_EQ(mount("/dev/sda1", kSystem.c_str(), "tmpfs", 0, "size=256m"), 0);
	ASSERT_EQ(mount(kSystem.c_str(), "/tmpRoot", nullptr, MS_BIND, nullptr), 0);
}

// An update without firmware whose every patch file has its checksum line.
void LayDownListedUpdate(const UpdateVersion &v = {})
{
	LayDownUpdate(kUpdate, v);
	TMWriteFile(kUpdate + "/noflashupdate", "");
	std::string list;
	for (const char *name : {"VERSION", "updater", "noflashupdate"})
		list += ListLine(kUpdate, name);
	TMWriteFile(kUpdate + "/checksum.orva", list);
}

// Adds a line to the installed system information.
void AddSystemInfo(const std::string &line)
{
	TMWriteFile("/etc.defaults/orvainfo.conf", TMReadFile("/etc.defaults/orvainfo.conf") + line);
}

// Forgets what one run left: its files, the volume's content, the dual-head
// markers and the mounts of the system partition.
void ClearRun()
{
	while (Mounted("/tmpRoot"))
		TMUnmount("/tmpRoot");
	while (Mounted(kSystem))
		TMUnmount(kSystem);
	TMRun({"/bin/sh", "-c",
	       "rm -rf /tmp/update.* /var/log/orvaupdate.log /tmp/.dualhead /tmp/.not.dualhead "
	       "/tmp/checksum.orva.recover /volume1/* " +
	           kUpdate});
}

} // namespace

// -x decompresses the system archive onto the volume even when the sizes
// would have it moved; a group update hands no archive over at all.
TEST_F(RunOption, DecompressOption)
{
	struct Case {
		const char *name;
		std::vector<std::string> args;
		const char *onVolume; // the archive's name on the volume; null: none
	} cases[] = {
	    {"moved by default", {}, "OrvaUpgrade.tar.gz"},
	    {"-x decompresses", {"-x"}, "OrvaUpgrade.tar"},
	    {"-x before -v", {"-x", "-v", "/volume1"}, "OrvaUpgrade.tar"},
	    {"-x in a group update", {"-g", "-x"}, nullptr},
	};
	LayDownSystem(6, 2, 7400);
	RoomySystemPartition();
	TMAddVolume("/volume1", 32 << 20);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Sizes that sum to 0 leave the choice to -x.
		UpdateVersion v;
		v.extractKB = v.packageKB = 0;
		LayDownListedUpdate(v);
		TMResult xz = TMRun(
		    {"/bin/sh", "-c", "printf 'system archive' | /usr/bin/xz > " + kUpdate + "/hda1.tgz"});
		ASSERT_EQ(xz.status, 0) << xz.err;
		const std::string archive = TMReadFile(kUpdate + "/hda1.tgz");

		TMResult r = RunUpdater(kUpdate, c.args);
		EXPECT_EQ(r.status, 0);
		ExpectProgress('R', 0);
		const bool moved = c.onVolume != nullptr && std::string(c.onVolume) == "OrvaUpgrade.tar.gz";
		const bool decompressed = c.onVolume != nullptr && !moved;
		EXPECT_EQ(TMExists("/volume1/OrvaUpgrade.tar.gz"), moved);
		EXPECT_EQ(TMExists("/volume1/OrvaUpgrade.tar"), decompressed);
		if (moved) {
			EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), archive);
		}
		if (decompressed) {
			EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar"), "system archive");
		}
		// Only a move takes the archive out of the update directory.
		EXPECT_EQ(TMExists(kUpdate + "/hda1.tgz"), !moved);
		ClearRun();
	}
}

// The copy of the patch files for system migration runs in a full update,
// and in a small update only with -i; never in a group update nor on a
// model of the USB line.
TEST_F(RunOption, MigrationCopyByModelAndOptions)
{
	struct Case {
		const char *name;
		const char *info; // a line of the system information
		std::vector<std::string> args;
		bool copied;
	} cases[] = {
	    {"full update", "", {}, true},
	    {"small update", "", {"-r", "/volume1"}, false},
	    {"small update with -i", "", {"-r", "/volume1", "-i"}, true},
	    {"-i before -r", "", {"-i", "-r", "/volume1"}, true},
	    {"group update with -i", "", {"-g", "-i"}, false},
	    {"USB model", "velmora=\"yes\"\n", {}, false},
	    {"USB model, small update with -i", "velmora=\"yes\"\n", {"-r", "/volume1", "-i"}, false},
	    {"not a USB model", "velmora=\"no\"\n", {}, true},
	};
	TMAddVolume("/volume1", 32 << 20);
	RoomySystemPartition();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDownSystem(6, 2, 7400, c.info);
		LayDownListedUpdate();
		MountSystemPartition();

		const std::string done =
		    "successfully backup image for System Migration in path (/tmpRoot/.orva/patch).";
		const size_t copiesBefore = LoggedTimes(done);
		TMResult r = RunUpdater(kUpdate, c.args);
		EXPECT_EQ(r.status, 0);
		ExpectProgress('R', 0);
		EXPECT_EQ(LoggedTimes(done) - copiesBefore, c.copied ? 1u : 0u);
		EXPECT_EQ(TMExists(kCopy + "/VERSION"), c.copied);
		EXPECT_EQ(TMExists(kCopy + "/updater"), c.copied);
		EXPECT_EQ(TMLines(c.copied ? TMReadFile(kCopy + "/checksum.orva") : "").size(),
		          c.copied ? 3u : 0u);
		// A copy that ran gave "/tmpRoot" back; one skipped never touched it.
		EXPECT_EQ(Mounted("/tmpRoot"), !c.copied);
		ClearRun();
		TMRun({"/bin/sh", "-c", ": > /run/machine/calls"});
	}
}

// A copy that fails is only logged, except on a dual-head machine: there
// the update fails at stage C with code 61 before the archive is handed
// over, and the flash written before is rolled back.
TEST_F(RunOption, MigrationCopyFailure)
{
	struct Case {
		const char *name;
		bool dualHead;
		int code;
	} cases[] = {
	    {"dual head", true, 61},
	    {"single head", false, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// No system partition can be mounted: the copy fails.
		FlashMachine();
		if (c.dualHead)
			AddSystemInfo("support_dual_head=\"yes\"\n");
		const std::string before = FlashFirmware();

		const size_t mountFailures = LoggedTimes("fail to mount root partition at /tmpRoot");
		const size_t refusals = LoggedTimes("Failed to backup image");
		TMResult r = RunUpdater(kUpdate, {});
		EXPECT_EQ(r.status, c.code);
		EXPECT_EQ(LoggedTimes("fail to mount root partition at /tmpRoot") - mountFailures, 1u);
		EXPECT_EQ(LoggedTimes("Failed to backup image") - refusals, c.dualHead ? 1u : 0u);
		if (c.code != 0) {
			ExpectProgress('C', -c.code);
			EXPECT_EQ(History(),
			          (std::vector<std::string>{kStartLine, kUpgradeLine, FailedLine(c.code)}));
			EXPECT_TRUE(FlashFirmware() == before) << "the flash is rolled back";
			EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");
			EXPECT_FALSE(TMExists("/volume1/OrvaUpgrade.tar.gz"));
		} else {
			ExpectProgress('R', 0);
			EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, kDoneLine}));
			EXPECT_FALSE(FlashFirmware() == before) << "the new firmware stays";
			EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), "system archive");
		}
		ClearFlashMachine();
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/.dualhead /tmp/.not.dualhead " + kUpdate});
	}
}
