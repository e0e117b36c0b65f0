// Failures of the RedBoot flash update against what the update carries: a
// directory image that must describe the flash as the run leaves it, a
// rollback that undoes only what the run changed (the directory first) and
// reports only what does not match the dumps, and a backup kept by a failed
// restore that a later run puts back before anything else.
#include <errno.h>
#include <strings.h>

#include <algorithm>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash_fixture.h"

namespace
{

using FlashRecovery = RunTest;

const std::string kUpdate = kUpdateDir;

struct Placement {
	const char *name;
	uint32_t base, size, dataLength;
};

// A directory image of one erase block: the entries, the end marker, erased.
std::string DirectoryImage(const std::vector<Placement> &entries)
{
	std::string dir;
	for (const Placement &p : entries)
		dir += TMFisEntry(p.name, p.base, p.size, p.dataLength);
	dir += std::string(256, '\xFF');
	return dir + std::string(kFlashE - dir.size(), '\xFF');
}

// The placements an update of kernel and ramdisk of the fixture leaves (the
// ramdisk moved down one block and grew), the directory's own data length
// the image's.
std::vector<Placement> MovedPlacements()
{
	const uint32_t E = kFlashE;
	return {{"RedBoot", 0, 4 * E, 3 * E + 5},
	        {"zImage", 4 * E, 7 * E, (uint32_t)NewFlashKernel().size()},
	        {"rd.gz", 11 * E, 9 * E, (uint32_t)NewFlashRamdisk().size()},
	        {"vendor", 20 * E, E, 100},
	        {"RedBoot Config", 21 * E, E, 200},
	        {"FIS directory", 22 * E, E, E}};
}

// The machine's partitions after an earlier update moved the ramdisk.
std::vector<TMFlashPart> MovedFlashParts()
{
	const uint32_t E = kFlashE;
	std::vector<TMFlashPart> parts = OldFlashParts();
	parts[1] = {"zImage", "/dev/mtd1", 4 * E, 7 * E, NewFlashKernel()};
	parts[2] = {"rd.gz", "/dev/mtd2", 11 * E, 9 * E, NewFlashRamdisk()};
	return parts;
}

TMResult RunUpdaterUnder(const std::vector<std::string> &ioFault)
{
	if (ioFault.empty())
		return RunUpdater(kUpdate, {});
	std::vector<std::string> argv = {TMToolPath("io_fault"), "-s"};
	argv.insert(argv.end(), ioFault.begin(), ioFault.end());
	argv.push_back("--");
	argv.push_back(kUpdate + "/updater");
	return TMRun(argv, "/");
}

} // namespace

// Which files the update carries × which fault: the run ends with the old
// firmware (byte for byte, windows included) or the new, and the history
// says which; a restore is reported failed only when the flash is not as
// the dumps say.
TEST_F(FlashRecovery, FilesAndFaults)
{
	enum Dir { kNoImage, kAgreeing, kFactory, kOneByteOff };
	struct Case {
		const char *what;
		bool movedBefore; // an earlier update moved the ramdisk
		bool kernel, ramdisk;
		Dir dir;
		uint32_t chipKind, chipNth;       // one failing chip request (0: none)
		std::vector<std::string> ioFault; // io_fault options (empty: none)
		int code;
		bool touched; // whether the flash may be written at all
	} cases[] = {
	    {"factory directory image on a moved layout, nothing moves",
	     true,
	     false,
	     false,
	     kFactory,
	     0,
	     0,
	     {},
	     20,
	     false},
	    {"directory image off by one byte of the ramdisk's length",
	     false,
	     true,
	     true,
	     kOneByteOff,
	     0,
	     0,
	     {},
	     20,
	     false},
	    {"directory image that agrees with the moves", false, true, true, kAgreeing, 0, 0, {}, 0, true},
	    {"first resize fails, the ramdisk's dump unreadable",
	     false,
	     true,
	     true,
	     kNoImage,
	     PLATFORM_MTD_KIND_RESIZE,
	     1,
	     {"-k", "read", "-n", "1+", "-p", kFlashBackup + "/mtd_rd.gz"},
	     20,
	     false},
	    // The check before the first erase reads the image once; every later
	    // read of it fails, so the directory partition is left erased.
	    {"directory image unreadable when it is written",
	     false,
	     true,
	     false,
	     kAgreeing,
	     0,
	     0,
	     {"-k", "read", "-n", "2+", "-p", kUpdate + "/FIS directory"},
	     20,
	     true},
	    {"directory entry change of the ramdisk fails",
	     false,
	     true,
	     true,
	     kAgreeing,
	     PLATFORM_MTD_KIND_FIS_ENTRY,
	     2,
	     {},
	     20,
	     true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		FlashMachine();
		if (c.movedBefore)
			TMLayDownFlash(23 * kFlashE, kFlashE, MovedFlashParts());
		if (!c.kernel)
			TMRun({"/bin/rm", "-f", kUpdate + "/zImage"});
		if (!c.ramdisk)
			TMRun({"/bin/rm", "-f", kUpdate + "/rd.bin"});
		std::vector<Placement> planned = MovedPlacements();
		if (!c.ramdisk) // the kernel fits where it is: nothing moves
			planned[1] = {"zImage", 4 * kFlashE, 8 * kFlashE, (uint32_t)NewFlashKernel().size()},
			planned[2] = {"rd.gz", 12 * kFlashE, 8 * kFlashE, 7 * kFlashE + 13};
		if (c.dir == kFactory)
			planned[1] = {"zImage", 4 * kFlashE, 8 * kFlashE, 6 * kFlashE + 11},
			planned[2] = {"rd.gz", 12 * kFlashE, 8 * kFlashE, 7 * kFlashE + 13};
		if (c.dir == kOneByteOff)
			planned[2].dataLength++;
		if (c.dir != kNoImage)
			TMWriteFile(kUpdate + "/FIS directory", DirectoryImage(planned));
		std::string old = FlashFirmware();
		if (c.chipNth != 0)
			TMFlashFail(c.chipKind, c.chipNth);
		TMResult r = RunUpdaterUnder(c.ioFault);
		EXPECT_EQ(r.status, c.code) << TMSyslog();
		if (c.code == 0) {
			ExpectProgress('R', 0);
			EXPECT_EQ(History().back(), kDoneLine);
			EXPECT_TRUE(TMFlashImage().substr(22 * kFlashE, kFlashE) == DirectoryImage(planned));
			EXPECT_TRUE(TMFlashImage().substr(11 * kFlashE, NewFlashRamdisk().size()) ==
			            NewFlashRamdisk());
		} else {
			ExpectProgress('P', -c.code);
			EXPECT_EQ(History(),
			          (std::vector<std::string>{kStartLine, kUpgradeLine, FailedLine(c.code)}));
			EXPECT_TRUE(FlashFirmware() == old);
			EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");
		}
		if (!c.touched) {
			PLATFORM_MTD_FAULTS f = TMFlashFaults();
			for (uint32_t kind :
			     {PLATFORM_MTD_KIND_ERASE, PLATFORM_MTD_KIND_WRITE, PLATFORM_MTD_KIND_FIS_ENTRY})
				EXPECT_EQ(f.count[kind], 0u) << kind;
		}
		EXPECT_FALSE(TMExists(kFlashBackup));
		ClearFlashMachine();
	}
}

// A restore that fails keeps the dumps, marked; the retry (with a chip whose
// erases fail) puts nothing over them and stops with 15, the history saying
// the old firmware is still in the backup; the next run puts the flash back
// from them, takes a fresh backup and completes.
TEST_F(FlashRecovery, KeptBackupSurvivesTheRetries)
{
	FlashMachine();
	const std::string oldImage = TMFlashImage(), old = FlashFirmware();
	TMFlashFail(PLATFORM_MTD_KIND_WRITE, 1, 0, true);
	TMResult r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 20);
	EXPECT_EQ(History(),
	          (std::vector<std::string>{kStartLine, kUpgradeLine, kFlashKept, FailedLine(20)}));
	EXPECT_NE(FlashFirmware(), old);
	ExpectDumpsHold(oldImage);
	EXPECT_TRUE(TMExists(kFlashBackup + "/.restore_failed"));

	TMFlashFail(PLATFORM_MTD_KIND_ERASE, 1, 0, true);
	r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 15);
	ExpectProgress('P', -15);
	std::vector<std::string> history = History();
	ASSERT_GE(history.size(), 2u);
	EXPECT_EQ(history[history.size() - 2], kKeptStillThere);
	EXPECT_EQ(history.back(), FailedLine(15));
	ExpectDumpsHold(oldImage);
	EXPECT_TRUE(TMExists(kFlashBackup + "/.restore_failed"));
	EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");

	TMFlashFail(0, 0);
	r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 0) << TMSyslog();
	history = History();
	EXPECT_EQ(std::count(history.begin(), history.end(), kKeptRestored), 1);
	EXPECT_EQ(history.back(), kDoneLine);
	EXPECT_TRUE(TMFlashImage().substr(11 * kFlashE, NewFlashRamdisk().size()) == NewFlashRamdisk());
	EXPECT_FALSE(TMExists(kFlashBackup));
	EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), "system archive");
}

// A failing read of the update's own file is logged with its own errno.
TEST_F(FlashRecovery, ReadErrorNamesItsErrno)
{
	FlashMachine();
	TMResult r = RunUpdaterUnder({"-k", "read", "-n", "1", "-p", kUpdate + "/zImage"});
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(Logged("read file [" + kUpdate + "/zImage] error: (5) Input/output error")) << TMSyslog();
}

// A group update takes no dumps: after it has put the flash back from a kept
// backup, that backup stays kept until its own writing has succeeded. A
// group write that fails leaves the dumps, still kept, for the next run,
// which puts the old firmware back and completes; one that succeeds leaves
// no backup that a later run would put over the new firmware.
TEST_F(FlashRecovery, GroupRunKeepsTheKeptBackupUntilItsWriteSucceeds)
{
	struct Case {
		const char *what;
		bool kernelUnreadable; // every read of the update's kernel fails
		int code;
	} cases[] = {
	    {"the group write fails", true, 20},
	    {"the group write succeeds", false, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		FlashMachine();
		const std::string oldImage = TMFlashImage(), old = FlashFirmware();
		TMFlashFail(PLATFORM_MTD_KIND_WRITE, 1, 0, true);
		ASSERT_EQ(RunUpdater(kUpdate, {}).status, 20);
		ASSERT_TRUE(TMExists(kFlashBackup + "/.restore_failed"));
		TMFlashFail(0, 0);
		// Only the kernel: a group update moves no partition.
		TMRun({"/bin/rm", "-f", kUpdate + "/rd.bin"});
		std::vector<std::string> argv = {kUpdate + "/updater", "-g"};
		if (c.kernelUnreadable)
			argv = {TMToolPath("io_fault"), "-s", "-k", "read", "-n", "1+", "-p", kUpdate + "/zImage", "--",
			        kUpdate + "/updater", "-g"};
		TMResult r = TMRun(argv, "/");
		EXPECT_EQ(r.status, c.code) << TMSyslog();
		std::vector<std::string> history = History();
		EXPECT_EQ(std::count(history.begin(), history.end(), kKeptRestored), 1);
		if (c.code == 0) {
			EXPECT_FALSE(TMExists(kFlashBackup));
			EXPECT_TRUE(TMFlashImage().substr(4 * kFlashE, NewFlashKernel().size()) == NewFlashKernel());
		} else {
			EXPECT_NE(FlashFirmware(), old);
			EXPECT_TRUE(TMExists(kFlashBackup + "/.restore_failed"));
			ExpectDumpsHold(oldImage);
			// The next run puts the old firmware back before anything else.
			TMFlashFail(PLATFORM_MTD_KIND_ERASE, 1, 0, true);
			EXPECT_EQ(RunUpdater(kUpdate, {"-g"}).status, 15);
			EXPECT_EQ(History()[History().size() - 2], kKeptStillThere);
			TMFlashFail(0, 0);
			TMRun({"/bin/rm", "-f", kUpdate + "/zImage"});
			EXPECT_EQ(RunUpdater(kUpdate, {}).status, 0) << TMSyslog();
			EXPECT_TRUE(FlashFirmware() == old);
			EXPECT_FALSE(TMExists(kFlashBackup));
		}
		ClearFlashMachine();
	}
}

// An update that skips the flash never reports success over a flash that a
// failed restore left mixed: it stops with 15, the kept backup untouched,
// and the next flash update puts the old firmware back first.
TEST_F(FlashRecovery, SkippedFlashUpdateNeverHidesAKeptBackup)
{
	FlashMachine();
	const std::string oldImage = TMFlashImage(), old = FlashFirmware();
	TMFlashFail(PLATFORM_MTD_KIND_WRITE, 1, 0, true);
	ASSERT_EQ(RunUpdater(kUpdate, {}).status, 20);
	TMFlashFail(0, 0);
	const std::string mixed = FlashFirmware();
	TMWriteFile(kUpdate + "/noflashupdate", "");
	TMResult r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 15) << TMSyslog();
	ExpectProgress('P', -15);
	std::vector<std::string> history = History();
	ASSERT_GE(history.size(), 2u);
	EXPECT_EQ(history[history.size() - 2], kKeptStillThere);
	EXPECT_EQ(history.back(), FailedLine(15));
	EXPECT_TRUE(FlashFirmware() == mixed);
	EXPECT_TRUE(TMExists(kFlashBackup + "/.restore_failed"));
	ExpectDumpsHold(oldImage);
	EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");

	TMRun({"/bin/rm", "-f", kUpdate + "/noflashupdate", kUpdate + "/zImage", kUpdate + "/rd.bin"});
	EXPECT_EQ(RunUpdater(kUpdate, {}).status, 0) << TMSyslog();
	EXPECT_TRUE(FlashFirmware() == old);
	EXPECT_FALSE(TMExists(kFlashBackup));
}

// The marker of a kept backup cannot be looked at (an I/O error, or no
// descriptor left): whether the dumps are the only copy of the old firmware
// cannot be told, so the run stops with 15 before it touches them or the
// flash, whether it would write the flash, skip it or take no dumps of its
// own. A later run that can read the marker puts the old firmware back.
TEST_F(FlashRecovery, KeptMarkThatCannotBeReadTouchesNothing)
{
	FlashMachine();
	const std::string old = FlashFirmware();
	TMFlashFail(PLATFORM_MTD_KIND_WRITE, 1, 0, true);
	ASSERT_EQ(RunUpdater(kUpdate, {}).status, 20);
	TMFlashFail(0, 0);
	const std::string mixed = FlashFirmware(), dumps = FilesUnder(kFlashBackup);
	const struct {
		const char *what;
		int err;
		bool skipFlash; // "noflashupdate"
		const char *option;
	} cases[] = {
	    {"flash update, I/O error", EIO, false, nullptr},
	    {"flash update, no descriptor left", EMFILE, false, nullptr},
	    {"group update", EIO, false, "-g"},
	    {"skipped flash update", EIO, true, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.skipFlash)
			TMWriteFile(kUpdate + "/noflashupdate", "");
		std::vector<std::string> faults = {"-k", "lookup", "-n", "1+", "-e", std::to_string(c.err), "-p",
		                                   kFlashBackup + "/.restore_failed"};
		std::vector<std::string> argv = {TMToolPath("io_fault"), "-s"};
		argv.insert(argv.end(), faults.begin(), faults.end());
		argv.push_back("--");
		argv.push_back(kUpdate + "/updater");
		if (c.option != nullptr)
			argv.push_back(c.option);
		TMResult r = TMRun(argv, "/");
		EXPECT_EQ(r.status, 15) << TMSyslog();
		ExpectProgress('P', -15);
		EXPECT_EQ(History().back(), FailedLine(15));
		EXPECT_TRUE(FlashFirmware() == mixed);
		EXPECT_EQ(FilesUnder(kFlashBackup), dumps);
		EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");
		TMRun({"/bin/rm", "-f", kUpdate + "/noflashupdate"});
	}
	TMRun({"/bin/rm", "-f", kUpdate + "/zImage", kUpdate + "/rd.bin"});
	EXPECT_EQ(RunUpdater(kUpdate, {}).status, 0) << TMSyslog();
	EXPECT_TRUE(FlashFirmware() == old);
}

// The look-up of an image of the update fails otherwise than by its absence:
// the image may well be in the update, so the update is refused before the
// flash or its dumps are touched, instead of leaving that partition old
// beside the new ones.
TEST_F(FlashRecovery, ImageWhoseLookupFailsRefusesTheUpdate)
{
	for (const char *image : {"zImage", "rd.bin"}) {
		SCOPED_TRACE(image);
		FlashMachine();
		const std::string old = FlashFirmware();
		TMResult r = RunUpdaterUnder({"-k", "lookup", "-n", "1+", "-e", std::to_string(EIO), "-p",
		                              kUpdate + "/" + image});
		EXPECT_EQ(r.status, 19) << TMSyslog();
		EXPECT_TRUE(Logged("fail to stat file [" + std::string(image) +
		                   "] of the patch package [Input/output error]"))
		    << TMSyslog();
		EXPECT_TRUE(FlashFirmware() == old);
		EXPECT_FALSE(TMExists(kFlashBackup));
		EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");
		ClearFlashMachine();
	}
}

// The local user (uid 1000) owns the flash's "b@ckup" and has put a kernel
// dump of their own in it: a backup kept by a failed restore, or a bare
// directory; or a kept backup lies in root's "b@ckup" that an earlier run
// made under a umask of 0, where the user has put that dump. A run whose
// hand-over fails (so that the rollback would write back whatever the dumps
// hold) uses none of them: it stops with the backup code before the flash
// or the directory is touched, and the user's kernel never reaches the
// flash. Where a backup is kept, the history says why it is not restored
// from.
TEST_F(FlashRecovery, PlantedBackupDirectoryIsNeverUsed)
{
	const uid_t user = 1000;
	const std::string userKernel = FlashBytes(8 * kFlashE, 99), kernelDump = kFlashBackup + "/mtd_zImage";
	const std::string refused = "Failed to restore the firmware from the kept backup in " + kFlashBackup +
	                            "; others may have written into it, so it is never restored from";
	const struct {
		const char *name;
		bool kept;
		uid_t owner; // of the directory
		mode_t mode; // 0: as made
	} cases[] = {
	    {"a kept backup in the user's directory", true, user, 0},
	    {"the user's directory", false, user, 0},
	    {"a kept backup in root's directory others may write", true, 0, 0777},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		FlashMachine();
		if (c.kept) {
			TMFlashFail(PLATFORM_MTD_KIND_WRITE, 1, 0, true);
			EXPECT_EQ(RunUpdater(kUpdate, {}).status, 20);
			ASSERT_TRUE(TMExists(kFlashBackup + "/.restore_failed"));
			TMFlashFail(0, 0);
		} else {
			TMMkdirP(kFlashBackup, 0755);
		}
		TMWriteFile(kernelDump, userKernel);
		ASSERT_EQ(chown(kFlashBackup.c_str(), c.owner, c.owner), 0);
		if (c.mode != 0) {
			ASSERT_EQ(chmod(kFlashBackup.c_str(), c.mode), 0);
		}
		ASSERT_EQ(chown(kernelDump.c_str(), user, user), 0);
		TMMkdirP("/volume1/checksum.orva");
		const std::string firmware = FlashFirmware(), planted = FilesUnder(kFlashBackup);

		TMResult r = RunUpdater(kUpdate, {});
		EXPECT_EQ(r.status, 15) << r.err << TMSyslog();
		EXPECT_EQ(History().back(), FailedLine(15));
		const std::vector<std::string> history = History();
		EXPECT_EQ(std::count(history.begin(), history.end(), refused), c.kept ? 1 : 0);
		EXPECT_TRUE(FlashFirmware() == firmware) << "the flash was written";
		EXPECT_EQ(TMFlashImage().find(userKernel), std::string::npos) << "the user's kernel is on the flash";
		EXPECT_EQ(FilesUnder(kFlashBackup), planted);
		EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");
		TMRun({"/bin/rm", "-rf", "/volume1/checksum.orva"});
		ClearFlashMachine();
	}
}
