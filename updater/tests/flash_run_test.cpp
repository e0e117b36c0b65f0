// End-to-end runs of the real updater on the RedBoot flash layout over the
// flash-chip model: a successful update whose adjustment moves partitions,
// the model and build gate of the boot loader, failures rolled back, and a
// rollback that itself fails.
#include <strings.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash_fixture.h"

namespace
{

using FlashRun = RunTest;

const std::string kUpdate = kUpdateDir;

std::string At(uint32_t base, size_t len)
{
	return TMFlashImage().substr(base, len);
}

// The directory entry of a part: {base, size, data length}.
std::vector<uint32_t> Entry(const std::string &name)
{
	std::string dir = At(22 * kFlashE, kFlashE);
	for (size_t at = 0; at + 256 <= dir.size() && dir[at] != '\xFF'; at += 256)
		if (strncasecmp(&dir[at], name.c_str(), name.size() + 1) == 0) {
			uint32_t v[3];
			memcpy(&v[0], &dir[at + 16], 4);
			memcpy(&v[1], &dir[at + 24], 4);
			memcpy(&v[2], &dir[at + 32], 4);
			return {v[0], v[1], v[2]};
		}
	return {};
}

} // namespace

// The ramdisk grew by one block: the kernel lends it, the ramdisk moves
// down and grows, both are written and registered; the boot loader, the
// vendor data and the configuration keep their bytes and places.
TEST_F(FlashRun, UpdateMovesTheRamdisk)
{
	const uint32_t E = kFlashE;
	FlashMachine();
	std::string old = TMFlashImage();
	TMResult r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 0);
	ExpectProgress('R', 0);
	EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, kDoneLine}));
	EXPECT_TRUE(Logged("NEED RESIZE THE PARTITION"));

	EXPECT_EQ(TMFlashPlacement("/dev/mtd1").offset, 4 * E);
	EXPECT_EQ(TMFlashPlacement("/dev/mtd1").size, 7 * E);
	EXPECT_EQ(TMFlashPlacement("/dev/mtd2").offset, 11 * E);
	EXPECT_EQ(TMFlashPlacement("/dev/mtd2").size, 9 * E);
	std::string kernel = NewFlashKernel(), ramdisk = NewFlashRamdisk();
	EXPECT_TRUE(At(4 * E, kernel.size()) == kernel);
	EXPECT_EQ(At(4 * E + kernel.size(), 7 * E - kernel.size()), std::string(7 * E - kernel.size(), '\xFF'));
	EXPECT_TRUE(At(11 * E, ramdisk.size()) == ramdisk);
	EXPECT_EQ(Entry("zImage"), (std::vector<uint32_t>{4 * E, 7 * E, (uint32_t)kernel.size()}));
	EXPECT_EQ(Entry("rd.gz"), (std::vector<uint32_t>{11 * E, 9 * E, (uint32_t)ramdisk.size()}));
	EXPECT_TRUE(TMFlashImage().substr(0, 4 * E) == old.substr(0, 4 * E));
	EXPECT_TRUE(TMFlashImage().substr(20 * E, 2 * E) == old.substr(20 * E, 2 * E));
	EXPECT_EQ(Entry("RedBoot"), (std::vector<uint32_t>{0, 4 * E, 3 * E + 5}));
	EXPECT_FALSE(TMExists(kUpdate + "/b@ckup"));
	EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), "system archive");
	EXPECT_FALSE(Logged("Boot loader is upgraded"));
}

// The boot loader is written only on its model up to build 4479 ; then the updater replaces
// the reboot program. Elsewhere it is skipped, is no donor, and keeps its
// bytes. A model or installed build that cannot be read (no model entry, no
// version file) skips it the same way, and the run completes, plain or
// group. The old system is updated as a group update, which the version
// rule does not judge.
TEST_F(FlashRun, BootLoaderGate)
{
	struct Case {
		const char *model; // null: the machine has no model entry
		int build;
		bool versionFile; // the installed version file is there
		bool written;
		const char *logged; // why it was not written, when it could not be told
	} cases[] = {
	    {"ORVA-RB01-j1\n", 4400, true, true, nullptr},
	    {"ORVA-RB01\n", 7400, true, false, nullptr},
	    {"ORVA-XX01\n", 4400, true, false, nullptr},
	    {nullptr, 7400, true, false, "Failed to get model"},
	    {nullptr, 4400, true, false, "Failed to get model"},
	    {"ORVA-RB01-j1\n", 4400, false, false, "Failed to get build number"},
	};
	size_t upgraded = 0, skipped = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(std::string(c.model != nullptr ? c.model : "no model") + std::to_string(c.build) +
		             (c.versionFile ? "" : " without its version file"));
		FlashMachine(c.build);
		if (c.model != nullptr)
			TMSetKernelEntry("orva_hw_version", c.model);
		else
			TMRun({"/bin/rm", "-f", "/proc/sys/kernel/orva_hw_version"});
		if (!c.versionFile)
			TMRun({"/bin/rm", "-f", "/etc.defaults/VERSION"});
		std::string loader = FlashBytes(3 * kFlashE, 9);
		TMWriteFile(kUpdate + "/RedBoot.msys", loader);
		std::string old = TMFlashImage();
		size_t reasons = c.logged != nullptr ? LoggedTimes(c.logged) : 0;
		TMResult r = RunUpdater(kUpdate, c.build < 7320 ? std::vector<std::string>{"-g"}
		                                                : std::vector<std::string>{});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_TRUE(TMFlashImage().substr(0, loader.size()) == (c.written ? loader : old.substr(0, loader.size())));
		if (r.status != 0)
			ADD_FAILURE() << TMSyslog();
		ExpectProgress('R', 0);
		EXPECT_EQ(TMFlashPlacement("/dev/mtd0").size, 4 * kFlashE);
		EXPECT_TRUE(At(4 * kFlashE, NewFlashKernel().size()) == NewFlashKernel());
		// The machine's log holds the earlier cases too.
		upgraded += c.written;
		skipped += !c.written;
		EXPECT_EQ(LoggedTimes("Boot loader is upgraded"), upgraded);
		EXPECT_EQ(LoggedTimes("Skipping RedBoot.msys"), skipped);
		if (c.logged != nullptr) {
			EXPECT_EQ(LoggedTimes(c.logged), reasons + 1);
		}
		ClearFlashMachine();
	}
}

// Failures of the flash write: the flash comes back byte for byte (chip
// and windows) and b@ckup goes; a rollback that fails keeps b@ckup and
// says so in the history.
TEST_F(FlashRun, FailuresAreRolledBack)
{
	struct Case {
		const char *what;
		uint32_t kind, nth;     // chip failure (kind may carry PLATFORM_MTD_FAIL_ONWARD)
		const char *failMaskOn; // device whose state fails the resize always
		int code;
		bool restored;
	} cases[] = {
	    {"second resize fails", PLATFORM_MTD_KIND_RESIZE, 2, nullptr, 20, true},
	    {"directory entry change fails", PLATFORM_MTD_KIND_FIS_ENTRY, 2, nullptr, 20, true},
	    // The kernel goes back to its place; the ramdisk never left it.
	    {"ramdisk never resizes", 0, 0, "/dev/mtd2", 20, true},
	    {"every resize from the second on fails", PLATFORM_MTD_KIND_RESIZE | PLATFORM_MTD_FAIL_ONWARD, 2,
	     nullptr, 20, false},
	    {"directory unreadable", PLATFORM_MTD_KIND_READ, 1, nullptr, 18, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		FlashMachine();
		std::string old = FlashFirmware();
		if (c.nth != 0)
			TMFlashFail(c.kind & ~PLATFORM_MTD_FAIL_ONWARD, c.nth, 0,
			            (c.kind & PLATFORM_MTD_FAIL_ONWARD) != 0);
		if (c.failMaskOn != nullptr) {
			std::string state = TMReadFile(std::string(c.failMaskOn) + ".state");
			uint64_t mask = 1ull << 0x16;
			state.replace(0, 8, std::string((const char *)&mask, 8));
			TMWriteFile(std::string(c.failMaskOn) + ".state", state);
		}
		TMResult r = RunUpdater(kUpdate, {});
		EXPECT_EQ(r.status, c.code);
		ExpectProgress('P', -c.code);
		std::vector<std::string> history = {kStartLine, kUpgradeLine, FailedLine(c.code)};
		if (!c.restored)
			history.insert(history.begin() + 2, "Failed to restore the flash partitions; their backup is kept in " +
			                                        kUpdate + "/b@ckup");
		EXPECT_EQ(History(), history);
		if (c.restored) {
			EXPECT_TRUE(FlashFirmware() == old);
		}
		EXPECT_EQ(TMExists(kUpdate + "/b@ckup/mtd_rd.gz"), !c.restored);
		EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");
		ClearFlashMachine();
	}
}

// A partition pulled in only because the adjustment moves it is written
// from its dump with its old data length, whatever the case of its
// directory name.
TEST_F(FlashRun, MovedPartitionIsWrittenFromItsDump)
{
	const uint32_t E = kFlashE;
	for (const char *name : {"zImage", "ZIMAGE"}) {
		SCOPED_TRACE(name);
		FlashMachine();
		std::vector<TMFlashPart> parts = OldFlashParts();
		parts[1].name = name;
		TMLayDownFlash(23 * E, E, parts);
		TMRun({"/bin/rm", "-f", kUpdate + "/zImage"});
		std::string oldKernel = parts[1].content;
		TMResult r = RunUpdater(kUpdate, {});
		EXPECT_EQ(r.status, 0) << TMSyslog();
		EXPECT_EQ(TMFlashPlacement("/dev/mtd1").offset, 4 * E);
		EXPECT_EQ(TMFlashPlacement("/dev/mtd1").size, 7 * E);
		EXPECT_TRUE(At(4 * E, oldKernel.size()) == oldKernel);
		EXPECT_EQ(At(4 * E + oldKernel.size(), 7 * E - oldKernel.size()),
		          std::string(7 * E - oldKernel.size(), '\xFF'));
		EXPECT_EQ(Entry(name), (std::vector<uint32_t>{4 * E, 7 * E, (uint32_t)oldKernel.size()}));
		EXPECT_TRUE(At(11 * E, NewFlashRamdisk().size()) == NewFlashRamdisk());
		ClearFlashMachine();
	}
}

// A flash update refused by its plan leaves the flash untouched: no
// placement, erase, write or entry change, not even by the rollback.
TEST_F(FlashRun, RefusedPlanTouchesNothing)
{
	const uint32_t E = kFlashE;
	struct Case {
		const char *what, *file;
		size_t size;
	} cases[] = {
	    {"vendor image larger than its fixed partition", "vendor", 2 * E},
	    {"ramdisk that no donor can make room for", "rd.bin", 13 * E},
	    {"the update's directory while the ramdisk moves", "FIS directory", E},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		FlashMachine();
		TMWriteFile(kUpdate + "/" + c.file, FlashBytes(c.size, 21));
		std::string old = FlashFirmware();
		TMResult r = RunUpdater(kUpdate, {});
		EXPECT_EQ(r.status, 20);
		ExpectProgress('P', -20);
		EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, FailedLine(20)}));
		EXPECT_TRUE(FlashFirmware() == old);
		PLATFORM_MTD_FAULTS f = TMFlashFaults();
		for (uint32_t kind : {PLATFORM_MTD_KIND_RESIZE, PLATFORM_MTD_KIND_UNLOCK, PLATFORM_MTD_KIND_ERASE,
		                      PLATFORM_MTD_KIND_WRITE, PLATFORM_MTD_KIND_FIS_ENTRY})
			EXPECT_EQ(f.count[kind], 0u) << kind;
		EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");
		ClearFlashMachine();
	}
}

// A group update makes no dumps: a partition that would only move has no
// source, even when dumps of an earlier run lie in b@ckup, and the flash
// stays untouched.
TEST_F(FlashRun, GroupUpdateNeverWritesAnEarlierRunsDump)
{
	FlashMachine(4400);
	TMRun({"/bin/rm", "-f", kUpdate + "/zImage"});
	TMMkdirP(kUpdate + "/b@ckup");
	TMWriteFile(kUpdate + "/b@ckup/mtd_zImage", FlashBytes(8 * kFlashE, 30));
	std::string old = FlashFirmware();
	TMResult r = RunUpdater(kUpdate, {"-g"});
	EXPECT_NE(r.status, 0);
	EXPECT_TRUE(FlashFirmware() == old);
	EXPECT_EQ(TMFlashFaults().count[PLATFORM_MTD_KIND_WRITE], 0u);
}
