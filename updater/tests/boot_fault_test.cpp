// Fault injection on the boot-image paths: the separate boot device, and
// eMMC followed by the flash. A clean run of the real updater under the
// file-call launcher (testing/machine/io_fault.cpp) counts the writes,
// reads, renames and fsyncs made on the firmware's files (the boot
// partition mounted on "/tmp/bootmnt", the image backup on the volume, the
// new checksum list, the update's images and list, and on the eMMC layout
// the flash dumps); then every one of them in turn fails in a run of its
// own. After each run the whole firmware (every file of the boot partition,
// "checksum.orva" with them, and the flash chip where the flash is written)
// is byte for byte the old one or the new one, and the result code, the
// progress line and the history say which. On both paths a second walk
// fails every call from the Nth on, as a device that has gone bad: the run
// then fails unless it ended wholly new, and a restore that could not put
// the old images back says so in the history and leaves them in a backup
// marked as kept. A third walk, on both paths,
// makes the hand-over fail after the firmware was written and fails in turn
// each call made after that point (the rollback's restore): the run then
// ends old, or says that the restore failed. Sleeps return at once under the
// launcher, so the boot device's settling pauses cost nothing. The steps are
// shared out over cases (step n goes to shard n mod shards) to stay within
// the per-case time limit under emulation; the printed lines of a walk add
// up to it.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cksum_list_util.h"
#include "flash_fixture.h"
#include "olibc_cksum.h"
#include "tm_aside.h"

namespace
{

const std::string kUpdate = kUpdateDir;
const char kCountFile[] = "/run/machine/io_fault.count";
const char kRestoreFailedLine[] = "Failed to restore the boot images";
const char kFlashRestoreFailed[] = "Failed to restore the flash partitions";
const char kOldKernel[] = "old kernel image, version 7400\n";
const char kOldRamdisk[] = "old ramdisk image, version 7400\n";

enum class FirmwarePath { BootDevice, EmmcThenFlash };

const char *BootNode(FirmwarePath p)
{
	return p == FirmwarePath::EmmcThenFlash ? "/dev/sda4" : BOOT_PARTITION_DEVICE;
}

// Checksum-list lines of files laid down under their names in a scratch
// directory.
std::string ListOf(const std::map<std::string, std::string> &files)
{
	TMRun({"/bin/rm", "-rf", "/tmp/listed"});
	std::string list;
	for (const auto &[name, content] : files) {
		TMWriteFile("/tmp/listed/" + name, content);
		list += ListLine("/tmp/listed", name);
	}
	TMRun({"/bin/rm", "-rf", "/tmp/listed"});
	return list;
}

// The old boot partition and the update's list: made once (the lists sample
// at random places), so that every run of the walk starts from the same bytes.
const std::map<std::string, std::string> &OldBootPartition()
{
	static std::map<std::string, std::string> files;
	if (files.empty()) {
		files = {{"zImage", kOldKernel}, {"rd.gz", kOldRamdisk}};
		files["checksum.orva"] = ListOf(files);
	}
	return files;
}

const std::string &UpdateList()
{
	static std::string list;
	if (list.empty())
		list = ListOf({{"zImage", NewFlashKernel()}, {"rd.gz", kOldRamdisk}});
	return list;
}

enum class Mode {
	Nth,              // the Nth call fails
	FromNthOn,        // every call from the Nth on fails
	RestoreAfterHandOver, // the hand-over fails; the Nth call of what follows fails
};

// An installed system whose boot images are on the path's partition (and,
// on eMMC, a flash chip), with an update carrying a kernel, a ramdisk that
// grows the flash's ramdisk partition (the flash fixture's images, on both
// paths), and a system archive that is moved.
void LayDown(FirmwarePath p, Mode m)
{
	FirmwareMachine(p == FirmwarePath::EmmcThenFlash, OldBootPartition(),
	                {{"zImage", NewFlashKernel()},
	                 {"rd.bin", NewFlashRamdisk()},
	                 {"checksum.orva", UpdateList()},
	                 {"hda1.tgz", "system archive"}});
	// The volume's checksum list cannot be written: the hand-over fails
	// after the firmware was written.
	if (m == Mode::RestoreAfterHandOver)
		TMMkdirP("/volume1/checksum.orva");
}

// Undoes LayDown, for runs one after another in one machine.
void Clear()
{
	TMDetachLoops();
	TMRun({"/bin/sh", "-c",
	       "rm -rf /tmp/update.* /tmp/checksum.orva.tmp* /tmp/bootmnt /tmp/*.img "
	       "/var/log/orvaupdate.log /volume1/* /volume1/.??* /dev/mtd*"});
	TMUnmount("/volume1");
}

// The whole firmware: every file of the boot partition and, on eMMC, the
// flash chip with its partitions' windows.
std::string Firmware(FirmwarePath p)
{
	std::string s;
	for (const auto &[name, content] : PartitionFiles(BootNode(p)))
		s += name + "=" + std::to_string(content.size()) + ":" + content + "|";
	if (p == FirmwarePath::EmmcThenFlash)
		s += FlashFirmware();
	return s;
}

// What the launcher saw: the counted calls and the one it failed first.
struct Walked {
	unsigned long count = 0;
	std::string failed;
	std::vector<std::string> calls;
};

// A call on the private new checksum list, whose name ends in six random
// characters, named the same in every run.
std::string SameInEveryRun(std::string call)
{
	const std::string prefix = "/tmp/checksum.orva.tmp.";
	size_t at = call.find(prefix);
	if (at != std::string::npos)
		call.replace(at + prefix.size(), std::string::npos, "XXXXXX");
	return call;
}

Walked ReadCount()
{
	Walked w;
	std::vector<std::string> lines = TMLines(TMReadFile(kCountFile));
	if (lines.size() < 2) {
		ADD_FAILURE() << "the launcher wrote no count";
		return w;
	}
	w.count = strtoul(lines[0].c_str(), nullptr, 10);
	w.failed = lines[1] == "-" ? "" : SameInEveryRun(lines[1].substr(7));
	for (size_t i = 2; i < lines.size(); i++)
		w.calls.push_back(SameInEveryRun(lines[i]));
	return w;
}

// Runs the updater as the update service does, failing the nth counted
// call ("N+": that and every later one; "0": none).
TMResult RunUnderFaults(FirmwarePath p, const std::string &nth)
{
	std::vector<std::string> argv = {TMToolPath("io_fault"), "-s", "-n", nth, "-c", kCountFile};
	std::vector<std::string> paths = {"/tmp/bootmnt/",         "/volume1/orvab@ckup/",
	                                  "/tmp/checksum.orva.tmp*", kUpdate + "/zImage",
	                                  kUpdate + "/rd.bin",      kUpdate + "/checksum.orva"};
	if (p == FirmwarePath::EmmcThenFlash)
		paths.push_back(kUpdate + "/b@ckup/");
	for (const auto &path : paths) {
		argv.push_back("-p");
		argv.push_back(path);
	}
	argv.push_back("--");
	argv.push_back(kUpdate + "/updater");
	return TMRun(argv, "/");
}

// "S:V:" of the progress line: the value is -code.
int ProgressValue()
{
	std::string line = TMReadFile("/tmp/update.progress");
	return line.size() > 2 && line[1] == ':' ? atoi(line.c_str() + 2) : 1;
}

// The history says that old firmware did not come back.
bool RestoreReportedFailed()
{
	for (const auto &l : History())
		if (l == kRestoreFailedLine || l.compare(0, sizeof kFlashRestoreFailed - 1, kFlashRestoreFailed) == 0)
			return true;
	return false;
}

// A restore failure that the history reports left the old firmware in a
// backup marked as kept, for the next run to put back first: the boot
// images in "orvab@ckup", the flash's dumps in "b@ckup".
void ExpectOldFirmwareKept()
{
	for (const auto &l : History()) {
		if (l == kRestoreFailedLine) {
			EXPECT_TRUE(TMExists("/volume1/orvab@ckup/.restore_failed"));
			for (const auto &[name, content] : OldBootPartition())
				EXPECT_EQ(TMReadFile("/volume1/orvab@ckup/" + name), content) << name;
		} else if (l.compare(0, sizeof kFlashRestoreFailed - 1, kFlashRestoreFailed) == 0) {
			EXPECT_TRUE(TMExists(kUpdate + "/b@ckup/.restore_failed"));
		}
	}
}

// The run ended with the new firmware, and says it completed.
void ExpectCompleted(const TMResult &r)
{
	EXPECT_EQ(r.status, 0) << r.err;
	ExpectProgress('R', 0);
	EXPECT_EQ(History().back(), kDoneLine);
	EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), "system archive");
}

// The run failed, and says so; the system archive is in exactly one place.
void ExpectFailed(const TMResult &r)
{
	EXPECT_NE(r.status, 0);
	EXPECT_EQ(ProgressValue(), -r.status);
	EXPECT_EQ(History().back(), FailedLine(r.status));
	bool inUpdate = TMExists(kUpdate + "/hda1.tgz");
	bool onVolume = TMExists("/volume1/OrvaUpgrade.tar.gz");
	EXPECT_EQ(inUpdate + onVolume, 1);
	EXPECT_EQ(TMReadFile(inUpdate ? kUpdate + "/hda1.tgz" : "/volume1/OrvaUpgrade.tar.gz"),
	          "system archive");
}

// The boot partition is unmounted and, on the boot device, its lock and
// install flag are released.
void ExpectReleased(FirmwarePath p)
{
	EXPECT_FALSE(Mounted(BOOT_PARTITION_MOUNT));
	if (p == FirmwarePath::BootDevice) {
		EXPECT_EQ(BootSemValue(), 1);
		EXPECT_EQ(TMReadFile("/proc/sys/kernel/orva_install_flag"), "0");
	}
}

struct Walk {
	FirmwarePath path;
	Mode mode;
	unsigned shard, shards;
};

std::string WalkName(const Walk &w)
{
	static const char *const modes[] = {"Nth", "FromNthOn", "RestoreAfterHandOver"};
	return std::string(w.path == FirmwarePath::BootDevice ? "BootDevice" : "EmmcThenFlash") +
	       modes[(int)w.mode] + std::to_string(w.shard) + "of" + std::to_string(w.shards);
}

void PrintTo(const Walk &w, std::ostream *os)
{
	*os << WalkName(w);
}

// The counted calls of a clean run (none failed).
Walked CleanRun(FirmwarePath p, Mode m, TMResult *r)
{
	LayDown(p, m);
	*r = RunUnderFaults(p, "0");
	return ReadCount();
}

} // namespace

class BootFault : public RunTest, public ::testing::WithParamInterface<Walk>
{
};

TEST_P(BootFault, EveryFileCallOfThePath)
{
	const Walk w = GetParam();
	LayDown(w.path, Mode::Nth);
	const std::string old = Firmware(w.path);
	Clear();
	TMResult clean;
	const Walked plain = CleanRun(w.path, Mode::Nth, &clean);
	ASSERT_EQ(clean.status, 0) << clean.err << TMSyslog();
	const std::string updated = Firmware(w.path);
	ASSERT_NE(updated, old);
	ASSERT_GT(plain.count, 0u);
	Clear();
	// The restore walk starts after the calls of the firmware stage.
	Walked counted = plain;
	unsigned long first = 1;
	if (w.mode == Mode::RestoreAfterHandOver) {
		counted = CleanRun(w.path, w.mode, &clean);
		ASSERT_EQ(clean.status, 26);
		ASSERT_EQ(Firmware(w.path), old);
		ASSERT_GT(counted.count, plain.count);
		first = plain.count + 1;
		Clear();
	}

	int injected = 0, endedOld = 0, endedNew = 0, restoreFailed = 0;
	for (unsigned long n = first; n <= counted.count; n++) {
		if (n % w.shards != w.shard)
			continue;
		injected++;
		SCOPED_TRACE("step " + std::to_string(n) + ": " + counted.calls[n - 1]);
		LayDown(w.path, w.mode);
		const size_t logged = TMSyslog().size();
		TMResult r = RunUnderFaults(w.path, std::to_string(n) + (w.mode == Mode::FromNthOn ? "+" : ""));
		// The run reached the call that was to fail.
		EXPECT_EQ(ReadCount().failed, counted.calls[n - 1]);
		const std::string now = Firmware(w.path);
		const bool isOld = now == old, isNew = now == updated;
		if (RestoreReportedFailed()) {
			// Only a second failure, in the restore itself, can keep the old
			// firmware from coming back.
			restoreFailed++;
			EXPECT_NE(w.mode, Mode::Nth) << TMSyslog().substr(logged);
			ExpectFailed(r);
			ExpectOldFirmwareKept();
		} else if (isNew) {
			endedNew++;
			ExpectCompleted(r);
		} else {
			EXPECT_TRUE(isOld) << "neither the old nor the new firmware, and nothing says so\n"
			                   << TMSyslog().substr(logged);
			endedOld += isOld;
			ExpectFailed(r);
		}
		ExpectReleased(w.path);
		Clear();
	}
	printf("%s: steps %lu to %lu, those equal to %u mod %u: %d injected steps, %d ended old, %d ended new, "
	       "%d restores reported failed\n",
	       WalkName(w).c_str(), first, counted.count, w.shard, w.shards, injected, endedOld, endedNew,
	       restoreFailed);
	RecordProperty("injected", injected);
	RecordProperty("old", endedOld);
	RecordProperty("new", endedNew);
	RecordProperty("restoreFailed", restoreFailed);
}

// Every walk in shards of at most about seven runs (a run takes up to 10 s
// under emulation on a busy machine).
std::vector<Walk> Walks()
{
	const struct {
		FirmwarePath path;
		Mode mode;
		unsigned shards;
	} walks[] = {
	    {FirmwarePath::BootDevice, Mode::Nth, 6},
	    {FirmwarePath::BootDevice, Mode::FromNthOn, 7},
	    {FirmwarePath::BootDevice, Mode::RestoreAfterHandOver, 4},
	    {FirmwarePath::EmmcThenFlash, Mode::Nth, 10},
	    {FirmwarePath::EmmcThenFlash, Mode::FromNthOn, 10},
	    {FirmwarePath::EmmcThenFlash, Mode::RestoreAfterHandOver, 6},
	};
	std::vector<Walk> out;
	for (const auto &w : walks)
		for (unsigned shard = 0; shard < w.shards; shard++)
			out.push_back({w.path, w.mode, shard, w.shards});
	return out;
}

INSTANTIATE_TEST_SUITE_P(Walk, BootFault, ::testing::ValuesIn(Walks()),
                         [](const ::testing::TestParamInfo<Walk> &info) { return WalkName(info.param); });

// A backup kept by a failed restore, and the run that retries the update.
// The first run writes the firmware, its hand-over fails, and from the
// rollback on every call on the boot partition fails: the restore cannot
// put the old images back and says so. The retry (its hand-over works)
// must put the old images back from the kept backup before anything else,
// and say so; when it cannot, it stops with the backup code, says that the
// old images are still in the backup, and leaves that backup as it was.
namespace
{

const char kKeptRestoredLine[] = "The firmware was restored from the kept backup in /volume1/orvab@ckup";
const char kKeptStillThereLine[] = "Failed to restore the firmware from the kept backup in /volume1/orvab@ckup; "
                                   "the old firmware is still there";

const char kBootPartitionFiles[] = "/tmp/bootmnt/";
const char kBackupFiles[] = "/volume1/orvab@ckup/";

// The copy of the kernel in the backup.
const char kBackupKernel[] = "/volume1/orvab@ckup/zImage";

// Runs the updater with every call on the files below dir (by default the
// boot partition) from the nth on failing ("0": none), counting those calls;
// with lookups, the calls that look the files up by their path instead,
// failing with EIO.
TMResult RunWithBootPartitionFailing(const std::string &nth, const char *dir = kBootPartitionFiles,
                                     bool lookups = false)
{
	std::vector<std::string> argv = {TMToolPath("io_fault"), "-s", "-n", nth, "-c", kCountFile, "-p", dir};
	if (lookups)
		argv.insert(argv.end(), {"-k", "lookup"});
	argv.insert(argv.end(), {"--", kUpdate + "/updater"});
	return TMRun(argv, "/");
}

// The calls on the files below dir of a run that completes.
unsigned long BootPartitionCalls(FirmwarePath p, const char *dir, bool lookups)
{
	LayDown(p, Mode::Nth);
	TMResult r = RunWithBootPartitionFailing("0", dir, lookups);
	EXPECT_EQ(r.status, 0) << r.err;
	unsigned long n = ReadCount().count;
	Clear();
	return n;
}

// The history lines written after the first skip lines.
std::vector<std::string> HistoryFrom(size_t skip)
{
	std::vector<std::string> all = History();
	return std::vector<std::string>(all.begin() + (long)std::min(skip, all.size()), all.end());
}

bool Has(const std::vector<std::string> &lines, const std::string &line)
{
	return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The backup on the volume holds the old images and their list.
void ExpectOldImagesInBackup()
{
	for (const auto &[name, content] : OldBootPartition())
		EXPECT_EQ(TMReadFile("/volume1/orvab@ckup/" + name), content) << name;
}

// The first run: its restore fails, every call on the files below dir (by
// default the boot partition; with lookups, every lookup of them) failing
// from the rollback on, and the old images are gone from the boot
// partition. Leaves the machine ready for the retry; *lines is the number
// of history lines written.
void RunWithFailedRestore(FirmwarePath p, size_t *lines, const char *dir = kBootPartitionFiles,
                          bool lookups = false)
{
	LayDown(p, Mode::Nth);
	const std::string old = Firmware(p);
	Clear();
	const unsigned long calls = BootPartitionCalls(p, dir, lookups);
	ASSERT_GT(calls, 0u);
	LayDown(p, Mode::RestoreAfterHandOver);
	TMResult r = RunWithBootPartitionFailing(std::to_string(calls + 1) + "+", dir, lookups);
	EXPECT_EQ(r.status, 26) << r.err;
	EXPECT_TRUE(Has(History(), kRestoreFailedLine)) << TMSyslog();
	EXPECT_NE(Firmware(p), old);
	ExpectOldImagesInBackup();
	ExpectFailed(r);
	TMRun({"/bin/rmdir", "/volume1/checksum.orva"});
	*lines = History().size();
}

// A retry (its result r; the history had lines before it) that could not
// put the kept backup back: it stops with the backup code, says that the
// old firmware is still in the backup, and leaves that backup marked as it
// was; a run without faults then restores from it and completes.
void ExpectRetryKeptTheBackup(FirmwarePath p, const TMResult &r, size_t lines)
{
	EXPECT_EQ(r.status, 15) << r.err;
	std::vector<std::string> retry = HistoryFrom(lines);
	EXPECT_TRUE(Has(retry, kKeptStillThereLine)) << TMSyslog();
	EXPECT_FALSE(Has(retry, kKeptRestoredLine));
	EXPECT_TRUE(TMExists("/volume1/orvab@ckup/.restore_failed"));
	ExpectOldImagesInBackup();
	ExpectFailed(r);
	ExpectReleased(p);

	lines = History().size();
	TMResult third = RunUpdater(kUpdate, {});
	ExpectCompleted(third);
	std::vector<std::string> after = HistoryFrom(lines);
	EXPECT_TRUE(Has(after, kKeptRestoredLine)) << TMSyslog();
	EXPECT_FALSE(Has(after, kKeptStillThereLine));
	ExpectOldImagesInBackup();
	ExpectReleased(p);
}

} // namespace

class BootKeptBackup : public RunTest, public ::testing::WithParamInterface<FirmwarePath>
{
};

// The retry's boot partition fails from its first call on: the kept backup
// cannot be restored, and stays; a third run without faults restores it,
// takes a fresh backup of the old images and completes.
TEST_P(BootKeptBackup, RetryThatCannotRestoreKeepsTheBackup)
{
	const FirmwarePath p = GetParam();
	size_t lines = 0;
	ASSERT_NO_FATAL_FAILURE(RunWithFailedRestore(p, &lines));
	ExpectRetryKeptTheBackup(p, RunWithBootPartitionFailing("1+"), lines);
}

// The backup's own files go bad during the restore (every call on them
// fails from the rollback on, the marker's sync too): the backup is still
// marked as kept, with the partition it is of, so that the retry puts the
// old images back from it and completes instead of taking the damaged
// images as its backup.
TEST_P(BootKeptBackup, BackupGoneBadDuringTheRestoreIsStillKept)
{
	const FirmwarePath p = GetParam();
	size_t lines = 0;
	ASSERT_NO_FATAL_FAILURE(RunWithFailedRestore(p, &lines, kBackupFiles));
	TMResult r = RunUpdater(kUpdate, {});
	ExpectCompleted(r);
	EXPECT_TRUE(Has(HistoryFrom(lines), kKeptRestoredLine)) << TMSyslog();
	ExpectOldImagesInBackup();
	ExpectReleased(p);
}

// The backup's copy of the kernel cannot be looked up (EIO) in the
// rollback's restore and again in the retry: neither takes it for a copy
// that was never made. The restore fails, leaves the new kernel on the
// boot partition instead of removing it, and keeps the backup marked; the
// retry stops with the backup code and keeps mark and copy; a run without
// the fault restores from the backup and completes.
TEST_P(BootKeptBackup, LookupErrorOfACopyIsNoMissingCopy)
{
	const FirmwarePath p = GetParam();
	size_t lines = 0;
	ASSERT_NO_FATAL_FAILURE(RunWithFailedRestore(p, &lines, kBackupKernel, true));
	EXPECT_TRUE(TMExists("/volume1/orvab@ckup/.restore_failed"));
	EXPECT_TRUE(PartitionFiles(BootNode(p))["zImage"] == NewFlashKernel()) << "the kernel is gone";

	TMResult r = RunWithBootPartitionFailing("1+", kBackupKernel, true);
	EXPECT_TRUE(PartitionFiles(BootNode(p))["zImage"] == NewFlashKernel()) << "the kernel is gone";
	ExpectRetryKeptTheBackup(p, r, lines);
}

// An update that skips the firmware stage ("noflashupdate") never reports
// success over boot images that a failed restore left mixed: it stops with
// 15, the partition and the kept backup untouched; the next firmware update
// puts the old images back first and completes.
TEST_P(BootKeptBackup, SkippedFirmwareUpdateNeverHidesAKeptBackup)
{
	const FirmwarePath p = GetParam();
	size_t lines = 0;
	ASSERT_NO_FATAL_FAILURE(RunWithFailedRestore(p, &lines));
	const std::string mixed = Firmware(p);

	TMWriteFile(kUpdate + "/noflashupdate", "");
	TMResult r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 15) << r.err;
	std::vector<std::string> second = HistoryFrom(lines);
	EXPECT_TRUE(Has(second, kKeptStillThereLine)) << TMSyslog();
	ExpectFailed(r);
	EXPECT_EQ(Firmware(p), mixed);
	ExpectOldImagesInBackup();

	TMRun({"/bin/rm", "-f", kUpdate + "/noflashupdate"});
	lines = History().size();
	r = RunUpdater(kUpdate, {});
	ExpectCompleted(r);
	EXPECT_TRUE(Has(HistoryFrom(lines), kKeptRestoredLine)) << TMSyslog();
	ExpectOldImagesInBackup();
	ExpectReleased(p);
}

// The marker of the kept image backup, or the note of the partition it is
// of, cannot be looked at: whether the backup holds the only copy of the
// old images cannot be told, so the run (writing the firmware or skipping
// it) stops with 15 before it touches the backup or the firmware. A later
// run that can read them puts the old images back and completes.
TEST_P(BootKeptBackup, KeptMarkThatCannotBeReadTouchesNothing)
{
	const FirmwarePath p = GetParam();
	size_t lines = 0;
	ASSERT_NO_FATAL_FAILURE(RunWithFailedRestore(p, &lines));
	const std::string mixed = Firmware(p), backup = FilesUnder(kBackupFiles),
	                  dumps = FilesUnder(kUpdate + "/b@ckup");
	// A component that is no directory (ENOTDIR), and a link loop in the
	// open after a look-up that found the marker (the second call), are
	// failures like an I/O error, never a marker that is not there.
	const struct {
		const char *marker;
		bool skipFirmware; // "noflashupdate"
		int err;
		const char *nth;
	} cases[] = {
	    {".restore_failed", false, EIO, "1+"},    {".restore_failed", true, EIO, "1+"},
	    {".kept_for_emmc", false, EIO, "1+"},     {".restore_failed", true, ENOTDIR, "1"},
	    {".restore_failed", true, ELOOP, "2"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.marker) + (c.skipFirmware ? ", firmware skipped, " : ", ") + strerror(c.err) +
		             " " + c.nth);
		if (c.skipFirmware)
			TMWriteFile(kUpdate + "/noflashupdate", "");
		TMResult r = TMRun({TMToolPath("io_fault"), "-s", "-k", "lookup", "-n", c.nth, "-e", std::to_string(c.err),
		                    "-p", std::string(kBackupFiles) + c.marker, "--", kUpdate + "/updater"},
		                   "/");
		EXPECT_EQ(r.status, 15) << r.err << TMSyslog();
		ExpectFailed(r);
		EXPECT_EQ(Firmware(p), mixed);
		EXPECT_EQ(FilesUnder(kBackupFiles), backup);
		EXPECT_EQ(FilesUnder(kUpdate + "/b@ckup"), dumps);
		ExpectReleased(p);
		TMRun({"/bin/rm", "-f", kUpdate + "/noflashupdate"});
	}
	lines = History().size();
	ExpectCompleted(RunUpdater(kUpdate, {}));
	EXPECT_TRUE(Has(HistoryFrom(lines), kKeptRestoredLine)) << TMSyslog();
	ExpectOldImagesInBackup();
	ExpectReleased(p);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BootKeptBackup,
                         ::testing::Values(FirmwarePath::BootDevice, FirmwarePath::EmmcThenFlash),
                         [](const ::testing::TestParamInfo<FirmwarePath> &info) {
	                         return std::string(info.param == FirmwarePath::BootDevice ? "BootDevice"
	                                                                                    : "EmmcThenFlash");
                         });

// A group update takes no backup of its own: after it has put the old
// images back from a kept backup, that backup stays kept until its own
// images are installed and verified. A group install that fails leaves the
// backup kept, so that the next run puts the old images back first instead
// of taking the mixed ones as its backup; one that succeeds leaves nothing
// kept. (On eMMC a group update works on "/tmp" instead of the volume.)
using BootKeptBackupGroup = RunTest;

TEST_F(BootKeptBackupGroup, RunKeepsTheKeptBackupUntilItsImagesVerify)
{
	const FirmwarePath p = FirmwarePath::BootDevice;
	const struct {
		const char *what;
		bool kernelUnreadable; // every read of the update's kernel fails
	} cases[] = {{"the group install fails", true}, {"the group install succeeds", false}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		size_t lines = 0;
		ASSERT_NO_FATAL_FAILURE(RunWithFailedRestore(p, &lines));
		std::vector<std::string> argv = {kUpdate + "/updater", "-g"};
		if (c.kernelUnreadable)
			argv = {TMToolPath("io_fault"), "-s", "-k", "read", "-n", "1+", "-p", kUpdate + "/zImage", "--",
			        kUpdate + "/updater", "-g"};
		TMResult r = TMRun(argv, "/");
		EXPECT_TRUE(Has(HistoryFrom(lines), kKeptRestoredLine)) << TMSyslog();
		ExpectReleased(p);
		if (!c.kernelUnreadable) {
			EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
			EXPECT_FALSE(TMExists("/volume1/orvab@ckup/.restore_failed"));
			Clear();
			continue;
		}
		ExpectFailed(r);
		EXPECT_TRUE(TMExists("/volume1/orvab@ckup/.restore_failed")) << "the old images are in a backup "
		                                                               "that the next run replaces";
		ExpectOldImagesInBackup();
		// The next run fails after writing: the old images must come back.
		TMMkdirP("/volume1/checksum.orva");
		lines = History().size();
		r = RunUpdater(kUpdate, {});
		EXPECT_EQ(r.status, 26) << r.err;
		EXPECT_TRUE(Has(HistoryFrom(lines), kKeptRestoredLine)) << TMSyslog();
		EXPECT_EQ(PartitionFiles(BootNode(p)), OldBootPartition());
		ExpectReleased(p);
		Clear();
	}
}

// The boot partition cannot be taken again for the verification (the
// install flag's write fails: once, or from then on) after the new images
// were installed: the run fails, and the old images are back on the
// partition or, when they cannot be put back, their backup is kept and the
// history says so. The next run, whose hand-over fails, ends with the old
// images, and a third run completes.
using BootVerification = RunTest;

TEST_F(BootVerification, PartitionLostBeforeItIsReadBack)
{
	const FirmwarePath p = FirmwarePath::BootDevice;
	const struct {
		const char *nth; // of the install flag's writes
		bool kept;       // the restore cannot take the partition either
	} cases[] = {{"3", false}, {"3+", true}};
	for (const auto &c : cases) {
		const char *nth = c.nth;
		SCOPED_TRACE(nth);
		LayDown(p, Mode::Nth);
		const std::string old = Firmware(p);
		TMResult r = TMRun({TMToolPath("io_fault"), "-s", "-k", "write", "-n", nth, "-c", kCountFile, "-p",
		                    "/proc/sys/kernel/orva_install_flag", "--", kUpdate + "/updater"},
		                   "/");
		EXPECT_EQ(ReadCount().failed, "write /proc/sys/kernel/orva_install_flag");
		EXPECT_TRUE(Logged("fail to unlock boot partition"));
		ExpectFailed(r);
		EXPECT_EQ(RestoreReportedFailed(), c.kept);
		if (c.kept)
			EXPECT_TRUE(TMExists("/volume1/orvab@ckup/.restore_failed"));
		else
			EXPECT_TRUE(Firmware(p) == old) << "neither the old images nor a kept backup";
		ExpectOldImagesInBackup();
		ExpectReleased(p);

		TMMkdirP("/volume1/checksum.orva");
		r = RunUnderFaults(p, "0");
		EXPECT_EQ(r.status, 26) << r.err;
		EXPECT_TRUE(Firmware(p) == old) << "the old images are lost";
		ExpectFailed(r);
		TMRun({"/bin/rmdir", "/volume1/checksum.orva"});
		ExpectCompleted(RunUnderFaults(p, "0"));
		ExpectReleased(p);
		Clear();
	}
}

// A machine with both boot partitions: the restore on one of them fails
// and its backup is kept; the machine then updates from the other one. That
// run must neither put the kept images onto its own partition nor take the
// shared backup over: it stops with the backup code before touching its
// partition, and a later run on the first partition still finds its old
// images there and puts them back.
class BootKeptBackupShared : public RunTest, public ::testing::WithParamInterface<FirmwarePath>
{
};

// Makes the machine boot from the path's partition, which holds files.
void BootFrom(FirmwarePath p, const std::map<std::string, std::string> *files)
{
	TMSetKernelEntry("orva_dyn_module", p == FirmwarePath::EmmcThenFlash ? "0" : "1");
	if (files == nullptr)
		return;
	LayDownPartition(BootNode(p), *files);
	if (p == FirmwarePath::EmmcThenFlash)
		TMLayDownFlash(23 * kFlashE, kFlashE, OldFlashParts());
}

TEST_P(BootKeptBackupShared, SurvivesARunOnTheOtherPartition)
{
	const FirmwarePath kept = GetParam();
	const FirmwarePath other =
	    kept == FirmwarePath::BootDevice ? FirmwarePath::EmmcThenFlash : FirmwarePath::BootDevice;
	size_t lines = 0;
	ASSERT_NO_FATAL_FAILURE(RunWithFailedRestore(kept, &lines));
	const std::string damaged = Firmware(kept);

	const std::map<std::string, std::string> ownImages = {{"zImage", "other kernel\n"},
	                                                      {"rd.gz", "other ramdisk\n"}};
	std::map<std::string, std::string> own = ownImages;
	own["checksum.orva"] = ListOf(ownImages);
	LayDownSystem(6, 2, 7400, "support_emmc_boot=\"yes\"\n");
	BootFrom(other, &own);
	TMResult r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 15) << r.err;
	std::vector<std::string> second = HistoryFrom(lines);
	EXPECT_TRUE(Has(second, kKeptStillThereLine)) << TMSyslog();
	EXPECT_FALSE(Has(second, kKeptRestoredLine));
	ExpectFailed(r);
	EXPECT_EQ(PartitionFiles(BootNode(other)), own);
	EXPECT_EQ(Firmware(kept), damaged);
	ExpectOldImagesInBackup();
	ExpectReleased(other);

	BootFrom(kept, nullptr);
	lines = History().size();
	r = RunUpdater(kUpdate, {});
	ExpectCompleted(r);
	std::vector<std::string> third = HistoryFrom(lines);
	EXPECT_TRUE(Has(third, kKeptRestoredLine)) << TMSyslog();
	ExpectOldImagesInBackup();
	ExpectReleased(kept);
	EXPECT_EQ(PartitionFiles(BootNode(other)), own);
}

INSTANTIATE_TEST_SUITE_P(KeptOn, BootKeptBackupShared,
                         ::testing::Values(FirmwarePath::BootDevice, FirmwarePath::EmmcThenFlash),
                         [](const ::testing::TestParamInfo<FirmwarePath> &info) {
	                         return std::string(info.param == FirmwarePath::BootDevice ? "BootDevice"
	                                                                                    : "Emmc");
                         });


// Backup directories planted on the volume, whose root any user may write
// (mode 1777): the local user (uid 1000) links "orvab@ckup" to the boot
// partition's mount point, or owns the directory holding a kernel of their
// own, bare or with the marker and index of a backup kept by a failed
// restore; or a backup kept by a failed restore lies in root's directory
// that an earlier run made under a umask of 0, where the user has put a
// kernel of their own. A run whose hand-over fails (so that a restore would
// put back whatever the backup holds) uses none of them: it stops with the
// backup code before anything is removed from the boot partition or the
// planted directory, and the user's kernel never reaches the boot
// partition. Where a backup is kept, the history says why it is not
// restored from.
namespace
{

const uid_t kLocalUser = 1000;
const char kUserKernel[] = "the local user's kernel\n";
const char kBackupDir[] = "/volume1/orvab@ckup";

enum class Planted {
	LinkToBootMount,
	UserDirectory,
	UserDirectoryKept,
	WritableDirectoryKept,
	WritableDirectoryKeptNoteTurned,
};

const char kKeptRefusedLine[] = "Failed to restore the firmware from the kept backup in /volume1/orvab@ckup; "
                                "others may have written into it, so it is never restored from";

void GiveToLocalUser(const std::string &path)
{
	ASSERT_EQ(lchown(path.c_str(), kLocalUser, kLocalUser), 0) << path;
}

// Plants the directory as the local user; the volume's root is 1777, as a
// freshly made volume's is.
void Plant(Planted planted)
{
	ASSERT_EQ(chmod("/volume1", 01777), 0);
	const std::string kernel = std::string(kBackupDir) + "/zImage";
	switch (planted) {
	case Planted::LinkToBootMount:
		ASSERT_EQ(symlink(BOOT_PARTITION_MOUNT, kBackupDir), 0);
		GiveToLocalUser(kBackupDir);
		return;
	case Planted::UserDirectory:
		TMMkdirP(kBackupDir, 0755);
		break;
	case Planted::UserDirectoryKept:
		// The user made the directory before the backup was taken in it.
		ASSERT_EQ(unlink(kernel.c_str()), 0);
		break;
	case Planted::WritableDirectoryKept:
		// Root's, as the run made it, but any user may write into it.
		ASSERT_EQ(chmod(kBackupDir, 0777), 0);
		ASSERT_EQ(unlink(kernel.c_str()), 0);
		TMWriteFile(kernel, kUserKernel);
		GiveToLocalUser(kernel);
		return;
	case Planted::WritableDirectoryKeptNoteTurned: {
		// The same, and the note of the partition the backup is of turned
		// by the user: removed, or one of root's backup files renamed to it.
		ASSERT_EQ(chmod(kBackupDir, 0777), 0);
		const std::string note = std::string(kBackupDir) + "/.kept_for_emmc";
		if (TMExists(note)) {
			ASSERT_EQ(unlink(note.c_str()), 0);
		} else {
			ASSERT_EQ(rename((std::string(kBackupDir) + "/checksum.orva").c_str(), note.c_str()), 0);
		}
		return;
	}
	}
	GiveToLocalUser(kBackupDir);
	TMWriteFile(kernel, kUserKernel);
	GiveToLocalUser(kernel);
}

} // namespace

// An error is never absence. Every look-up (stat, access, open...) of the
// update's files and of the machine's configuration fails in turn, once,
// with an I/O error, on both boot layouts; the update carries, besides the
// images and the system archive, the boot-loader script and packages. A
// run that ends 0 has installed all of it: the firmware new, the archive
// and the packages handed over, the script run. Every other run ends old,
// or says that a restore failed and keeps the old firmware in a marked
// backup. Only the shell's own open of the script may fail unseen: the
// script's exit status is its own.
namespace
{

const char kMachineConfig[] = "/etc.defaults/";
const char kPackage[] = "packages/pkg.spk";

// LayDown's machine, whose update carries the boot-loader script and
// packages too.
void LayDownWholeUpdate(FirmwarePath p)
{
	LayDown(p, Mode::Nth);
	TMInstallStandin("record", kUpdate + "/uboot_do_upd.sh");
	TMWriteFile(kUpdate + "/" + kPackage, "package");
	TMWriteFile("/run/machine/calls", "");
	// The dual-head answer that an earlier run left in /tmp: every run
	// reads the configuration afresh.
	TMRun({"/bin/rm", "-f", "/tmp/.dualhead", "/tmp/.not.dualhead"});
}

bool ScriptRan()
{
	for (const auto &line : TMCalls())
		if (line.compare(0, 15, "uboot_do_upd.sh") == 0)
			return true;
	return false;
}

TMResult RunWithLookupFailing(const std::string &nth, int err = EIO,
                              std::vector<std::string> paths = {kUpdate + "/", kMachineConfig})
{
	std::vector<std::string> argv = {TMToolPath("io_fault"), "-s", "-k",          "lookup", "-n",
	                                 nth,                    "-e", std::to_string(err), "-c", kCountFile};
	for (const auto &path : paths)
		argv.insert(argv.end(), {"-p", path});
	argv.insert(argv.end(), {"--", kUpdate + "/updater"});
	return TMRun(argv, "/");
}

struct LookupShard {
	FirmwarePath path;
	unsigned shard, shards;
};

std::string LookupShardName(const LookupShard &s)
{
	return std::string(s.path == FirmwarePath::BootDevice ? "BootDevice" : "EmmcThenFlash") +
	       std::to_string(s.shard) + "of" + std::to_string(s.shards);
}

void PrintTo(const LookupShard &s, std::ostream *os)
{
	*os << LookupShardName(s);
}

} // namespace

class BootBackupPlanted : public RunTest, public ::testing::WithParamInterface<FirmwarePath>
{
};

TEST_P(BootBackupPlanted, IsNeverUsed)
{
	const FirmwarePath p = GetParam();
	const struct {
		const char *name;
		Planted planted;
	} cases[] = {
	    {"a link to the boot partition's mount point", Planted::LinkToBootMount},
	    {"the local user's directory", Planted::UserDirectory},
	    {"the local user's directory holding a kept backup", Planted::UserDirectoryKept},
	    {"root's directory others may write holding a kept backup", Planted::WritableDirectoryKept},
	    {"the same, the note of the backup's partition turned by the local user",
	     Planted::WritableDirectoryKeptNoteTurned},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const bool kept = c.planted == Planted::UserDirectoryKept ||
		                  c.planted == Planted::WritableDirectoryKept ||
		                  c.planted == Planted::WritableDirectoryKeptNoteTurned;
		if (kept) {
			size_t lines = 0;
			ASSERT_NO_FATAL_FAILURE(RunWithFailedRestore(p, &lines));
			TMMkdirP("/volume1/checksum.orva");
		} else {
			LayDown(p, Mode::RestoreAfterHandOver);
		}
		ASSERT_NO_FATAL_FAILURE(Plant(c.planted));
		const std::string firmware = Firmware(p), planted = FilesUnder(kBackupDir);
		TMResult r = RunUpdater(kUpdate, {});
		EXPECT_EQ(r.status, 15) << r.err << TMSyslog();
		ExpectFailed(r);
		EXPECT_EQ(Firmware(p), firmware);
		EXPECT_NE(PartitionFiles(BootNode(p))["zImage"], kUserKernel);
		EXPECT_EQ(FilesUnder(kBackupDir), planted);
		EXPECT_EQ(Has(History(), kKeptRefusedLine), kept) << TMSyslog();
		if (c.planted == Planted::LinkToBootMount) {
			struct stat st;
			EXPECT_TRUE(lstat(kBackupDir, &st) == 0 && S_ISLNK(st.st_mode));
		}
		ExpectReleased(p);
		Clear();
	}
}

INSTANTIATE_TEST_SUITE_P(Layouts, BootBackupPlanted,
                         ::testing::Values(FirmwarePath::BootDevice, FirmwarePath::EmmcThenFlash),
                         [](const ::testing::TestParamInfo<FirmwarePath> &info) {
	                         return std::string(info.param == FirmwarePath::BootDevice ? "BootDevice"
	                                                                                    : "EmmcThenFlash");
                         });


// The backup is marked once it is complete and before the firmware is first
// written, and stays marked until the firmware the run leaves is final: on
// the boot device, on eMMC (until the flash after it is written too) and on
// the flash. A mark that cannot be made stops the run before the firmware
// is touched; a run that is killed after its first write leaves the mark,
// so that the next run puts the old firmware back before it backs anything
// up. Each case ends with a second run whose hand-over fails: its rollback
// must leave the old firmware.
namespace
{

enum class Machine { BootDevice, EmmcThenFlash, Flash };

const std::string kBootMarker = "/volume1/orvab@ckup/.restore_failed";
const std::string kFlashMarker = kFlashBackup + "/.restore_failed";

void LayDownMachine(Machine m)
{
	if (m == Machine::Flash)
		FlashMachine();
	else
		LayDown(m == Machine::BootDevice ? FirmwarePath::BootDevice : FirmwarePath::EmmcThenFlash, Mode::Nth);
}

void ClearMachine(Machine m)
{
	if (m == Machine::Flash)
		ClearFlashMachine();
	else
		Clear();
}

std::string MachineFirmware(Machine m)
{
	if (m == Machine::Flash)
		return FlashFirmware();
	return Firmware(m == Machine::BootDevice ? FirmwarePath::BootDevice : FirmwarePath::EmmcThenFlash);
}

// What a reboot leaves of a killed run: nothing mounted on the boot
// partition's mount point, the boot device's install flag down (its lock
// went with the process), nothing of the run in /tmp.
void Reboot()
{
	for (int i = 0; i < 3 && Mounted(BOOT_PARTITION_MOUNT); i++)
		TMUnmount(BOOT_PARTITION_MOUNT);
	TMSetKernelEntry("orva_install_flag", "0");
	TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.* /tmp/checksum.orva.tmp*"});
}

// The second run: its hand-over fails after the firmware was written, and
// its rollback must leave the old firmware; a third run then completes and
// leaves no mark.
void ExpectSecondRunEndsOld(Machine m, const std::string &old)
{
	TMMkdirP("/volume1/checksum.orva");
	TMResult r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 26) << r.err << TMSyslog();
	EXPECT_TRUE(MachineFirmware(m) == old) << "the old firmware is lost";
	EXPECT_EQ(History().back(), FailedLine(26));
	EXPECT_FALSE(TMExists(kBootMarker));
	EXPECT_FALSE(TMExists(kFlashMarker));
	TMRun({"/bin/rmdir", "/volume1/checksum.orva"});
	r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
	EXPECT_EQ(History().back(), kDoneLine);
	EXPECT_FALSE(TMExists(kBootMarker));
	EXPECT_FALSE(TMExists(kFlashBackup));
	EXPECT_FALSE(Mounted(BOOT_PARTITION_MOUNT));
}

} // namespace

using BackupMark = RunTest;

// The marker cannot be created (the volume is full: ENOSPC) in a run whose
// restore would fail too (the copy of the backed-up kernel reports success
// but copies nothing; every write of the flash chip fails): the run stops
// with 15 before it writes anything, so that no restore is needed and no
// firmware is left that only an unmarked backup holds.
TEST_F(BackupMark, MarkThatCannotBeMadeStopsBeforeTheFirmware)
{
	const struct {
		const char *what;
		Machine machine;
		std::string marker;
	} cases[] = {
	    {"boot device", Machine::BootDevice, kBootMarker},
	    {"eMMC images", Machine::EmmcThenFlash, kBootMarker},
	    {"eMMC, then the flash dumps", Machine::EmmcThenFlash, kFlashMarker},
	    {"flash", Machine::Flash, kFlashMarker},
	};
	const std::string realCp = TMReadFile("/bin/cp");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		LayDownMachine(c.machine);
		const std::string old = MachineFirmware(c.machine);
		TMMkdirP("/volume1/checksum.orva");
		if (c.marker == kBootMarker) {
			TMWriteFile("/bin/cp.real", realCp, 0755);
			TMWriteFile("/bin/cp",
			            "#!/bin/sh\n[ \"$2\" = /volume1/orvab@ckup/zImage ] && exit 0\nexec /bin/cp.real \"$@\"\n",
			            0755);
		} else {
			TMFlashFail(PLATFORM_MTD_KIND_WRITE, 1, 0, true);
		}
		TMResult r = TMRun({TMToolPath("io_fault"), "-s", "-k", "create", "-e", "28", "-n", "1+", "-c",
		                    kCountFile, "-p", c.marker, "--", kUpdate + "/updater"},
		                   "/");
		EXPECT_EQ(ReadCount().failed, "create " + c.marker);
		EXPECT_EQ(r.status, 15) << r.err << TMSyslog();
		ExpectProgress('P', -15);
		EXPECT_EQ(History().back(), FailedLine(15));
		EXPECT_FALSE(Has(History(), kRestoreFailedLine));
		EXPECT_TRUE(MachineFirmware(c.machine) == old) << "the firmware was written without a marked backup";
		EXPECT_FALSE(Mounted(BOOT_PARTITION_MOUNT));

		TMWriteFile("/bin/cp", realCp, 0755);
		TMFlashFail(0, 0);
		TMRun({"/bin/rmdir", "/volume1/checksum.orva"});
		ExpectSecondRunEndsOld(c.machine, old);
		ClearMachine(c.machine);
	}
}

// The run is killed (SIGKILL) right after its first write to the firmware:
// the kernel is on the boot partition or in its flash partition, the rest
// old; or the eMMC images are written and verified and the flash is about
// to be written. After a reboot the next run finds the backup marked and
// puts the old firmware back before it backs anything up.
TEST_F(BackupMark, RunKilledAfterItsFirstWriteLeavesTheMark)
{
	const struct {
		const char *what;
		Machine machine;
		const char *kind;
		std::string path; // the first counted call kills the run
		std::vector<std::string> kept;
	} cases[] = {
	    {"boot device: the kernel installed", Machine::BootDevice, "read", kUpdate + "/rd.bin", {kBootMarker}},
	    {"eMMC: the kernel installed", Machine::EmmcThenFlash, "read", kUpdate + "/rd.bin", {kBootMarker}},
	    {"eMMC verified, the flash about to be written", Machine::EmmcThenFlash, "write",
	     std::string("/dev/") + PLATFORM_MTD_CHIP_IMAGE, {kBootMarker, kFlashMarker}},
	    {"flash: the kernel written", Machine::Flash, "read", kUpdate + "/rd.bin", {kFlashMarker}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		LayDownMachine(c.machine);
		const std::string old = MachineFirmware(c.machine);
		TMResult r = TMRun({TMToolPath("io_fault"), "-s", "-K", "-k", c.kind, "-n", "1", "-c", kCountFile, "-p",
		                    c.path, "--", kUpdate + "/updater"},
		                   "/");
		EXPECT_EQ(r.status, 128 + SIGKILL) << r.err << TMSyslog();
		EXPECT_EQ(ReadCount().failed, std::string(c.kind) + " " + c.path);
		Reboot();
		EXPECT_FALSE(MachineFirmware(c.machine) == old) << "killed before the firmware was written";
		for (const auto &marker : c.kept)
			EXPECT_TRUE(TMExists(marker)) << marker;
		ExpectSecondRunEndsOld(c.machine, old);
		ClearMachine(c.machine);
	}
}

// A run killed once its hand-over vouched on the volume for the new system
// (its checksum list written, not yet synced) and before the marks went:
// the new firmware, its backup marked, the vouch standing. The next run puts
// the old firmware back first; killed at each of its first syncs on the
// volume (across the restore and its own start), it never leaves the old
// firmware beside that vouch: the vouch is withdrawn before the restore. A
// last run completes and vouches again, though the update's own checksum
// list does not name its archive.
TEST_F(BackupMark, VouchOfAKilledRunNeverStandsBesideTheOldFirmware)
{
	const struct {
		const char *what;
		Machine machine;
		std::string marker;
	} cases[] = {
	    {"flash", Machine::Flash, kFlashMarker},
	    {"boot device", Machine::BootDevice, kBootMarker},
	};
	const std::string list = "/volume1/checksum.orva";
	const auto vouched = [&list]() { return TMExists(list) && ORVACksumCheckDirEx("/volume1", 0) == 0; };
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		for (int kill = 1; kill <= 6; kill++) {
			SCOPED_TRACE("the second run killed at its sync " + std::to_string(kill));
			LayDownMachine(c.machine);
			const std::string old = MachineFirmware(c.machine);
			TMResult r = TMRun({TMToolPath("io_fault"), "-s", "-K", "-k", "fsync", "-n", "1", "-p", list, "--",
			                    kUpdate + "/updater"},
			                   "/");
			ASSERT_EQ(r.status, 128 + SIGKILL) << r.err << TMSyslog();
			Reboot();
			const std::string fresh = MachineFirmware(c.machine);
			ASSERT_FALSE(fresh == old);
			ASSERT_TRUE(TMExists(c.marker));
			ASSERT_TRUE(vouched());

			r = TMRun({TMToolPath("io_fault"), "-s", "-K", "-k", "fsync", "-n", std::to_string(kill), "-p",
			           "/volume1", "-p", "/volume1/", "--", kUpdate + "/updater"},
			          "/");
			Reboot();
			const std::string now = MachineFirmware(c.machine);
			if (vouched()) {
				EXPECT_TRUE(now == fresh) << "a vouch for the new system beside other firmware";
			}
			if (!(now == fresh) && !(now == old)) {
				EXPECT_TRUE(TMExists(c.marker)) << "mixed firmware not marked for a restore";
			}
			r = RunUpdater(kUpdate, {});
			EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
			EXPECT_EQ(History().back(), kDoneLine);
			EXPECT_TRUE(MachineFirmware(c.machine) == fresh);
			EXPECT_TRUE(vouched());
			EXPECT_FALSE(TMExists(c.marker));
			ClearMachine(c.machine);
		}
	}
}

namespace
{

// Whether a file anywhere on the volume holds text.
bool OnTheVolume(const std::string &text)
{
	return !TMRun({"/bin/grep", "-rlF", text, "/volume1"}).out.empty();
}

} // namespace

// A run cut in its hand-over, on the boot-device machine, by an update whose
// own checksum list does not name its archive, which is moved: killed just
// after the archive reached the volume, halfway to the volume's list (the
// note beside the marked backup), just before the list and just after it.
// The update directory still holds the archive, and the next run (which
// puts the old images back from the marked backup first) completes: new
// images, every package, and a list whose line is the archive's, the
// archive with a single name (a later run opens only such a one). One
// rerun is itself killed while it restores, after it withdrew the cut run's
// vouch; the list of an earlier update that completed is never what it
// withdraws, a third run completes, and a fourth too.
TEST_F(BackupMark, RunCutInItsHandOverIsCompletedByTheNext)
{
	const struct {
		const char *what;
		const char *kind;
		std::string path; // its first counted call kills the run
		bool rerunKilledInItsRestore;
	} cases[] = {
	    {"killed just after the archive's move", "read", "/volume1/OrvaUpgrade.tar.gz", false},
	    {"killed halfway to the list", "fsync", "/volume1/orvab@ckup/.vouched", false},
	    {"killed just before the list", "write", "/volume1/checksum.orva", false},
	    {"killed just after the list's write", "fsync", "/volume1/checksum.orva", false},
	    {"killed halfway to the list, the rerun killed in its restore", "fsync", "/volume1/orvab@ckup/.vouched",
	     true},
	};
	const std::string earlier = "OrvaUpgrade.tar.gz of an earlier update\n";
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		LayDownMachine(Machine::BootDevice);
		TMWriteFile(kUpdate + "/packages/pkg.spk", "package");
		TMWriteFile(kUpdate + "/indexdb.txz", "indexdb");
		// What an earlier update that completed left for the next boot.
		TMWriteFile("/volume1/checksum.orva", earlier);
		const std::string old = MachineFirmware(Machine::BootDevice);
		TMResult r = TMRun({TMToolPath("io_fault"), "-s", "-K", "-k", c.kind, "-n", "1", "-p", c.path, "--",
		                    kUpdate + "/updater"},
		                   "/");
		ASSERT_EQ(r.status, 128 + SIGKILL) << r.err << TMSyslog();
		Reboot();
		const std::string fresh = MachineFirmware(Machine::BootDevice);
		ASSERT_FALSE(fresh == old);
		EXPECT_TRUE(TMExists(kBootMarker));
		EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");
		EXPECT_TRUE(OnTheVolume(earlier)) << "the list of an earlier update was removed";
		if (c.rerunKilledInItsRestore) {
			r = TMRun({TMToolPath("io_fault"), "-s", "-K", "-k", "write", "-n", "1", "-p", "/tmp/bootmnt/", "--",
			           kUpdate + "/updater"},
			          "/");
			ASSERT_EQ(r.status, 128 + SIGKILL) << r.err << TMSyslog();
			Reboot();
			EXPECT_TRUE(TMExists(kBootMarker));
			EXPECT_TRUE(OnTheVolume(earlier)) << "a restore withdrew the list of an earlier update";
		}

		r = RunUpdater(kUpdate, {});
		EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
		EXPECT_EQ(History().back(), kDoneLine);
		EXPECT_TRUE(MachineFirmware(Machine::BootDevice) == fresh);
		EXPECT_FALSE(TMExists(kBootMarker));
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), "system archive");
		EXPECT_FALSE(TMExists(kUpdate + "/hda1.tgz"));
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradePackages/pkg.spk"), "package");
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradeIndexdb.txz"), "indexdb");
		const std::vector<std::string> list = TMLines(TMReadFile("/volume1/checksum.orva"));
		ASSERT_EQ(list.size(), 1u);
		EXPECT_NE(list[0].find(" OrvaUpgrade.tar.gz "), std::string::npos) << list[0];
		EXPECT_EQ(ORVACksumCheckDirEx("/volume1", 0), 0);
		struct stat st = {};
		EXPECT_EQ(lstat("/volume1/OrvaUpgrade.tar.gz", &st), 0);
		EXPECT_EQ(st.st_nlink, 1u);
		if (c.rerunKilledInItsRestore) {
			r = RunUpdater(kUpdate, {});
			EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
			EXPECT_EQ(ORVACksumCheckDirEx("/volume1", 0), 0);
		}
		ClearMachine(Machine::BootDevice);
	}
}

// An update directory without its archive, beside root's archive on the
// volume that the hand-over would refuse (the update's own list does not
// name it, and no line of a list of root's on the volume verifies it; one
// that another user put there verifies nothing): the run is refused before
// the boot device is touched (7, an incomplete update). The same archive
// when the update's list names it (an earlier version's run cut between its
// move and its line) gets its line, and the run completes.
TEST_F(BackupMark, ArchiveTheHandOverRefusesStopsBeforeTheFirmware)
{
	const struct {
		const char *what;
		bool listed;      // the update's own list names the archive
		bool othersList;  // another user's list on the volume verifies it
	} cases[] = {
	    {"the update's list does not name the archive", false, false},
	    {"another user's list verifies it", false, true},
	    {"the update's list names the archive", true, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		LayDownMachine(Machine::BootDevice);
		if (c.listed) {
			const std::string own = kUpdate + "/checksum.orva";
			TMWriteFile(own, TMReadFile(own) + ListLine(kUpdate, "hda1.tgz"));
		}
		ASSERT_EQ(rename((kUpdate + "/hda1.tgz").c_str(), "/volume1/OrvaUpgrade.tar.gz"), 0);
		if (c.othersList) {
			TMWriteFile("/volume1/checksum.orva", ListLine("/volume1", "OrvaUpgrade.tar.gz"));
			ASSERT_EQ(chown("/volume1/checksum.orva", 1000, 1000), 0);
			ASSERT_EQ(ORVACksumCheckDirEx("/volume1", 0), 0);
		}
		const std::string old = MachineFirmware(Machine::BootDevice);

		TMResult r = RunUpdater(kUpdate, {});
		if (c.listed) {
			EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
			EXPECT_EQ(History().back(), kDoneLine);
			EXPECT_FALSE(MachineFirmware(Machine::BootDevice) == old);
			EXPECT_EQ(ORVACksumCheckDirEx("/volume1", 0), 0);
		} else {
			EXPECT_EQ(r.status, 7) << r.err << TMSyslog();
			ExpectProgress('A', -7);
			EXPECT_EQ(History().back(), FailedLine(7));
			EXPECT_TRUE(Logged("/volume1/OrvaUpgrade.tar.gz has no checksum line and is not this update's archive"));
			EXPECT_TRUE(MachineFirmware(Machine::BootDevice) == old);
			EXPECT_FALSE(TMExists("/volume1/orvab@ckup"));
			EXPECT_EQ(TMExists("/volume1/checksum.orva"), c.othersList);
		}
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), "system archive");
		ClearMachine(Machine::BootDevice);
	}
}

// The run is killed (SIGKILL) right after its first write onto the boot
// device, and the next run starts without a reboot: the killed run's mount
// of the boot partition is still on "/tmp/bootmnt". The next run takes the
// boot-device lock, unmounts what the killed run left, puts the marked
// backup back and completes the update. When the leftover mount cannot be
// undone (a process inside it), the run fails as before it, touching
// nothing, and the history says that the backup is kept.
TEST_F(BackupMark, KilledRunsMountIsUndoneByTheNextRun)
{
	for (bool busy : {false, true}) {
		SCOPED_TRACE(busy ? "a process inside the leftover mount" : "the leftover mount");
		LayDownMachine(Machine::BootDevice);
		const std::string rd = kUpdate + "/rd.bin";
		TMResult r = TMRun({TMToolPath("io_fault"), "-s", "-K", "-k", "read", "-n", "1", "-c", kCountFile, "-p", rd,
		                    "--", kUpdate + "/updater"},
		                   "/");
		ASSERT_EQ(r.status, 128 + SIGKILL) << r.err << TMSyslog();
		ASSERT_TRUE(Mounted(BOOT_PARTITION_MOUNT));
		ASSERT_TRUE(TMExists(kBootMarker));
		// What the killed run left, read through its mount.
		const std::string mixed = FilesUnder(BOOT_PARTITION_MOUNT);
		int ready[2];
		ASSERT_EQ(pipe(ready), 0);
		pid_t inside = -1;
		if (busy) {
			inside = fork();
			if (inside == 0) {
				char c = 'i';
				if (chdir(BOOT_PARTITION_MOUNT) == 0 && write(ready[1], &c, 1) == 1)
					pause();
				_exit(1);
			}
			char c;
			ASSERT_EQ(read(ready[0], &c, 1), 1);
		}
		const size_t lines = History().size();
		r = RunUpdater(kUpdate, {});
		std::vector<std::string> history = History();
		history.erase(history.begin(), history.begin() + (long)lines);
		if (busy) {
			EXPECT_EQ(r.status, 21) << r.err << TMSyslog();
			EXPECT_TRUE(Has(history, kKeptStillThereLine)) << TMSyslog();
			EXPECT_EQ(History().back(), FailedLine(21));
			EXPECT_TRUE(TMExists(kBootMarker));
			EXPECT_EQ(BootSemValue(), 1);
			EXPECT_EQ(FilesUnder(BOOT_PARTITION_MOUNT), mixed) << "the boot partition was written";
			kill(inside, SIGKILL);
			waitpid(inside, nullptr, 0);
		} else {
			ExpectCompleted(r);
			EXPECT_TRUE(Has(history, kKeptRestoredLine)) << TMSyslog();
			EXPECT_FALSE(TMExists(kBootMarker));
			EXPECT_FALSE(Mounted(BOOT_PARTITION_MOUNT));
			std::map<std::string, std::string> files = PartitionFiles(BOOT_PARTITION_DEVICE);
			EXPECT_TRUE(files["zImage"] == NewFlashKernel());
			EXPECT_TRUE(files["rd.bin"] == NewFlashRamdisk());
		}
		close(ready[0]);
		close(ready[1]);
		for (int i = 0; i < 3 && Mounted(BOOT_PARTITION_MOUNT); i++)
			TMUnmount(BOOT_PARTITION_MOUNT);
		ClearMachine(Machine::BootDevice);
	}
}

// A service manager may start the update with a umask of 0. On a fresh
// machine of each layout the run completes all the same, and nothing it
// made (the mount point, the backup directories, the files in /tmp, the
// history, what it handed over to the volume) may be written by group or
// others.
using UmaskZero = RunTest;

TEST_F(UmaskZero, FreshRunMakesNothingOthersMayWrite)
{
	const struct {
		const char *what;
		Machine machine;
	} cases[] = {
	    {"boot device", Machine::BootDevice},
	    {"eMMC, then the flash", Machine::EmmcThenFlash},
	    {"flash", Machine::Flash},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		LayDownMachine(c.machine);
		TMWriteFile("/run/machine/before-the-run", "");
		mode_t old = umask(0);
		TMResult r = RunUpdater(kUpdate, {});
		umask(old);
		ExpectCompleted(r);
		EXPECT_EQ(TMRun({"/usr/bin/find", "/tmp", "/volume1", "/var/log", "/tmpRoot", "-mindepth", "1", "-newer",
		                 "/run/machine/before-the-run", "!", "-type", "l", "-perm", "/022"})
		              .out,
		          "");
		ClearMachine(c.machine);
	}
}

// Root's backup directory or mount point that an earlier run made under a
// umask of 0 (mode 777, 775 or 1777), holding no kept backup, and into which
// the local user has put a file: the run takes it back (only root may write
// it again, what the user put there is gone) and completes. Nothing the
// user puts there stops that: directories nested deeper than the emptying
// descends are emptied all the same, and a directory whose emptying cannot
// complete (a file system mounted inside it) is moved aside, into a new
// directory of root's beside it, and made afresh. A run killed while it
// empties the directory leaves it to a rule that still refuses it, and the
// next run empties it again.
TEST_F(UmaskZero, DirectoryAnEarlierRunLeftWritableIsTakenBack)
{
	enum Left { kFile, kDeep, kMountInside, kKilledInside };
	const struct {
		const char *what;
		Machine machine;
		std::string dir;
		mode_t mode;
		Left left; // what the local user left there besides the file
	} cases[] = {
	    {"boot device, the image backup", Machine::BootDevice, "/volume1/orvab@ckup", 0777, kFile},
	    {"boot device, the mount point", Machine::BootDevice, BOOT_PARTITION_MOUNT, 01777, kFile},
	    {"eMMC, the image backup", Machine::EmmcThenFlash, "/volume1/orvab@ckup", 0775, kFile},
	    {"eMMC, the mount point", Machine::EmmcThenFlash, BOOT_PARTITION_MOUNT, 0777, kFile},
	    {"eMMC, the flash dumps", Machine::EmmcThenFlash, kFlashBackup, 0777, kFile},
	    {"flash, the dumps", Machine::Flash, kFlashBackup, 01777, kFile},
	    {"boot device, the image backup, directories 40 deep", Machine::BootDevice, "/volume1/orvab@ckup", 0777,
	     kDeep},
	    {"boot device, the image backup, a file system mounted inside", Machine::BootDevice,
	     "/volume1/orvab@ckup", 0777, kMountInside},
	    {"eMMC, the mount point, a file system mounted inside", Machine::EmmcThenFlash, BOOT_PARTITION_MOUNT,
	     0777, kMountInside},
	    {"boot device, the image backup, a run killed while emptying it", Machine::BootDevice,
	     "/volume1/orvab@ckup", 0777, kKilledInside},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		LayDownMachine(c.machine);
		TMMkdirP(c.dir);
		TMWriteFile(c.dir + "/planted", "the local user's\n");
		ASSERT_EQ(chown((c.dir + "/planted").c_str(), 1000, 1000), 0);
		const std::string users = c.dir + "/users";
		if (c.left == kDeep || c.left == kKilledInside) {
			std::string deep = users;
			for (int i = 0; i < 40; i++, deep += "/d") {
				ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
				ASSERT_EQ(lchown(deep.c_str(), 1000, 1000), 0);
			}
		}
		if (c.left == kMountInside) {
			TMMkdirP(users);
			ASSERT_EQ(TMRun({"/bin/mount", "-t", "tmpfs", "tmpfs", users}).status, 0);
			TMWriteFile(users + "/file", "on the mount\n");
		}
		ASSERT_EQ(chmod(c.dir.c_str(), c.mode), 0);
		struct stat st = {};
		if (c.left == kKilledInside) {
			TMResult killed = TMRun({TMToolPath("io_fault"), "-s", "-K", "-k", "lookup", "-n", "1", "-c",
			                         kCountFile, "-p", users + "/", "--", kUpdate + "/updater"},
			                        "/");
			EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err << TMSyslog();
			ASSERT_EQ(lstat(c.dir.c_str(), &st), 0);
			EXPECT_EQ(st.st_uid, 0u);
			EXPECT_NE(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << "a half-emptied directory the rule trusts";
		}
		TMResult r = RunUpdater(kUpdate, {});
		ExpectCompleted(r);
		EXPECT_TRUE(Logged(c.dir + " was writable by others: taken back and emptied"));
		EXPECT_FALSE(TMExists(c.dir + "/planted"));
		EXPECT_FALSE(TMExists(users));
		EXPECT_EQ(TMRun({"/usr/bin/find", c.dir, "-user", "1000"}).out, "");
		// The flash dumps go at the end of a run that completed.
		if (c.dir != kFlashBackup) {
			ASSERT_EQ(lstat(c.dir.c_str(), &st), 0);
			EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
			EXPECT_EQ(st.st_uid, 0u);
		}
		const std::string aside = TMRun({"/bin/sh", "-c", "ls -d " + c.dir + ".*"}).out;
		EXPECT_EQ(!aside.empty(), c.left == kMountInside) << aside;
		if (c.left == kMountInside && !aside.empty()) {
			EXPECT_TRUE(Logged(c.dir + " could not be emptied"));
			const std::string moved = aside.substr(0, aside.size() - 1) + c.dir.substr(c.dir.rfind('/'));
			EXPECT_EQ(TMReadFile(moved + "/users/file"), "on the mount\n");
			TMUnmount(moved + "/users");
			TMRun({"/bin/rm", "-rf", aside.substr(0, aside.size() - 1)});
		} else if (c.left == kMountInside) {
			TMUnmount(users);
		}
		ClearMachine(c.machine);
	}
}

// The local user's process that keeps extending a chain of directories in
// dir (whose inode is ino) from inside its newest one, faster than root can
// take them from the top: no emptying that chases it to the end ends while
// it goes on. The chain is longer than the emptying's budget before it
// writes one byte to ready, so that the budget runs out however the two
// processes are scheduled. It stops once dir was moved aside, and, so that
// an emptying without a budget ends too, after a few hundred thousand
// directories.
[[noreturn]] static void KeepExtendingAChain(const std::string &dir, ino_t ino, int ready)
{
	char c = 'r';
	if (setgid(1000) != 0 || setuid(1000) != 0 || chdir(dir.c_str()) != 0)
		_exit(1);
	for (int i = 0; i < 5000; i++)
		if (mkdir("d", 0777) != 0 || chdir("d") != 0)
			_exit(1);
	if (write(ready, &c, 1) != 1)
		_exit(1);
	for (int i = 0; i < 300000; i++) {
		struct stat st;
		if (i % 256 == 0 && (lstat(dir.c_str(), &st) != 0 || st.st_ino != ino))
			break;
		if (mkdir("d", 0777) != 0 || chdir("d") != 0)
			break; // root took the newest one too
	}
	for (;;)
		pause();
}

// What another user puts at the boot partition's mount point in /tmp never
// stops an update, on either boot layout: a directory or a file of theirs,
// or a link to a directory of root's, is moved aside intact (never
// followed) into a new directory of root's beside the name, and the mount
// point made afresh; root's mount point that an older run left writable,
// in which the user keeps extending a chain of directories from inside its
// newest one, is emptied only so far and then moved aside, so that the run
// completes in seconds.
using BootMountPoint = RunTest;

TEST_F(BootMountPoint, WhatAUserPutsThereNeverStopsTheRun)
{
	enum Plant { kUsersDir, kUsersFile, kLink, kChain };
	const struct {
		const char *what;
		Machine machine;
		Plant plant;
		int renameat2Fails; // every renameat2 fails with this errno (an older kernel); 0: none
	} cases[] = {
	    {"boot device, the local user's directory", Machine::BootDevice, kUsersDir, 0},
	    {"boot device, the local user's file", Machine::BootDevice, kUsersFile, 0},
	    {"boot device, a link to a directory of root's", Machine::BootDevice, kLink, 0},
	    {"boot device, a chain the local user keeps extending", Machine::BootDevice, kChain, 0},
	    {"eMMC, the local user's directory", Machine::EmmcThenFlash, kUsersDir, 0},
	    {"eMMC, the local user's file", Machine::EmmcThenFlash, kUsersFile, 0},
	    {"eMMC, a link to a directory of root's", Machine::EmmcThenFlash, kLink, 0},
	    {"eMMC, a chain the local user keeps extending", Machine::EmmcThenFlash, kChain, 0},
	    {"boot device, the local user's directory, without renameat2", Machine::BootDevice, kUsersDir, ENOSYS},
	    {"eMMC, a link to a directory of root's, without renameat2", Machine::EmmcThenFlash, kLink, EINVAL},
	};
	const std::string mnt = BOOT_PARTITION_MOUNT;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		LayDownMachine(c.machine);
		TMRun({"/bin/sh", "-c", "rm -rf " + mnt + " " + mnt + ".*"});
		TMMkdirP("/tmp/roots");
		TMWriteFile("/tmp/roots/file", "root's\n");
		pid_t chain = -1;
		switch (c.plant) {
		case kUsersDir:
			TMMkdirP(mnt);
			TMWriteFile(mnt + "/file", "the local user's\n");
			ASSERT_EQ(chown((mnt + "/file").c_str(), 1000, 1000), 0);
			ASSERT_EQ(chown(mnt.c_str(), 1000, 1000), 0);
			break;
		case kUsersFile:
			TMWriteFile(mnt, "the local user's\n");
			ASSERT_EQ(chown(mnt.c_str(), 1000, 1000), 0);
			break;
		case kLink:
			ASSERT_EQ(symlink("/tmp/roots", mnt.c_str()), 0);
			break;
		case kChain: {
			TMMkdirP(mnt);
			ASSERT_EQ(chmod(mnt.c_str(), 0777), 0);
			int ready[2];
			ASSERT_EQ(pipe(ready), 0);
			struct stat top = {};
			ASSERT_EQ(lstat(mnt.c_str(), &top), 0);
			chain = fork();
			if (chain == 0)
				KeepExtendingAChain(mnt, top.st_ino, ready[1]);
			close(ready[1]);
			char c;
			ASSERT_EQ(read(ready[0], &c, 1), 1);
			close(ready[0]);
			break;
		}
		}
		struct stat planted = {};
		ASSERT_EQ(lstat(mnt.c_str(), &planted), 0);
		const time_t began = time(nullptr);
		// A run kept busy for ever is stopped here, and fails the case.
		std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "150"};
		if (c.renameat2Fails != 0)
			argv.insert(argv.end(), {TMToolPath("syscall_fail"), "-r", std::to_string(c.renameat2Fails)});
		argv.push_back(kUpdate + "/updater");
		TMResult r = TMRun(argv, "/");
		const time_t took = time(nullptr) - began;
		if (chain > 0) {
			kill(chain, SIGKILL);
			waitpid(chain, nullptr, 0);
		}
		ExpectCompleted(r);
		struct stat st = {};
		ASSERT_EQ(lstat(mnt.c_str(), &st), 0);
		EXPECT_TRUE(S_ISDIR(st.st_mode));
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u);
		EXPECT_EQ(TMRun({"/usr/bin/find", mnt, "-user", "1000"}).out, "");
		EXPECT_EQ(TMReadFile("/tmp/roots/file"), "root's\n");
		EXPECT_EQ(TMRun({"/bin/ls", "-A", "/tmp/roots"}).out, "file\n");
		if (c.plant == kChain) {
			// Emptied only so far, then moved aside with what the user
			// keeps adding to.
			EXPECT_LT(took, 100) << "the emptying waited on what the user keeps writing";
			EXPECT_TRUE(Logged(mnt + ": 4096 entries removed and others keep adding to it"));
			EXPECT_TRUE(Logged(mnt + " could not be emptied (errno:16): moved aside into "));
			EXPECT_NE(TMAsideDirs(mnt), "");
		} else {
			// Moved aside as it stood, alone in a directory of root's.
			const std::string container = TMExpectMovedAside(mnt, planted);
			EXPECT_TRUE(Logged(mnt + " is not root's directory: moved aside into " + container));
			if (c.plant == kUsersDir) {
				EXPECT_EQ(TMReadFile(container + "/bootmnt/file"), "the local user's\n");
			}
		}
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/roots " + mnt + ".*"});
		ClearMachine(c.machine);
	}
}

class LookupWalk : public RunTest, public ::testing::WithParamInterface<LookupShard>
{
};

TEST_P(LookupWalk, EveryLookupFailsOnce)
{
	const LookupShard s = GetParam();
	LayDownWholeUpdate(s.path);
	const std::string old = Firmware(s.path);
	Clear();
	LayDownWholeUpdate(s.path);
	TMResult clean = RunWithLookupFailing("0");
	ASSERT_EQ(clean.status, 0) << clean.err << TMSyslog();
	ASSERT_TRUE(ScriptRan());
	const Walked counted = ReadCount();
	const std::string updated = Firmware(s.path);
	ASSERT_NE(updated, old);
	Clear();
	const std::string script = "lookup " + kUpdate + "/uboot_do_upd.sh";
	const auto ours = std::find(counted.calls.begin(), counted.calls.end(), script);
	ASSERT_NE(ours, counted.calls.end());

	// The launcher's start of the program is no look-up of the program's
	// own: failing it only fails the start (under a user-mode emulator, in
	// the emulator).
	const std::string start = "lookup " + kUpdate + "/updater";
	int injected = 0, endedOld = 0, endedNew = 0, restoreFailed = 0;
	for (unsigned long n = 1; n <= counted.count; n++) {
		if (n % s.shards != s.shard || counted.calls[n - 1] == start)
			continue;
		injected++;
		const std::string &call = counted.calls[n - 1];
		SCOPED_TRACE("lookup " + std::to_string(n) + ": " + call);
		LayDownWholeUpdate(s.path);
		const size_t logged = TMSyslog().size();
		TMResult r = RunWithLookupFailing(std::to_string(n));
		Walked seen = ReadCount();
		EXPECT_EQ(seen.failed, call);
		if (seen.failed != call)
			for (size_t i = 0; i < std::max(seen.calls.size(), counted.calls.size()); i++)
				printf("%zu %s | %s\n", i + 1, i < counted.calls.size() ? counted.calls[i].c_str() : "",
				       i < seen.calls.size() ? seen.calls[i].c_str() : "");
		const std::string now = Firmware(s.path);
		if (r.status == 0) {
			endedNew++;
			ExpectCompleted(r);
			EXPECT_TRUE(now == updated) << "a completed run without the new firmware";
			EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradePackages/pkg.spk"), "package");
			EXPECT_TRUE(ScriptRan() || (call == script && counted.calls.begin() + (long)(n - 1) != ours))
			    << "a completed run that never ran the boot-loader script\n"
			    << TMSyslog().substr(logged);
		} else if (RestoreReportedFailed()) {
			restoreFailed++;
			ExpectFailed(r);
			ExpectOldFirmwareKept();
		} else {
			endedOld++;
			ExpectFailed(r);
			EXPECT_TRUE(now == old) << "neither the old nor the new firmware, and nothing says so\n"
			                        << TMSyslog().substr(logged);
		}
		ExpectReleased(s.path);
		Clear();
	}
	printf("%s: lookups %lu, those equal to %u mod %u: %d injected, %d ended old, %d ended new, %d restores "
	       "reported failed\n",
	       LookupShardName(s).c_str(), counted.count, s.shard, s.shards, injected, endedOld, endedNew,
	       restoreFailed);
	RecordProperty("injected", injected);
	RecordProperty("old", endedOld);
	RecordProperty("new", endedNew);
	RecordProperty("restoreFailed", restoreFailed);
}

std::vector<LookupShard> LookupShards()
{
	std::vector<LookupShard> out;
	for (auto [path, shards] : {std::pair{FirmwarePath::BootDevice, 8u}, {FirmwarePath::EmmcThenFlash, 8u}})
		for (unsigned shard = 0; shard < shards; shard++)
			out.push_back({path, shard, shards});
	return out;
}

INSTANTIATE_TEST_SUITE_P(Walk, LookupWalk, ::testing::ValuesIn(LookupShards()),
                         [](const ::testing::TestParamInfo<LookupShard> &info) {
	                         return LookupShardName(info.param);
                         });

// One failed look-up of a file the run decides on (an I/O error or no
// descriptor left; for the archive the analysis's or the hand-over's, which
// follows the system migration's listing of the update; for the packages
// the hand-over's) is never taken for its absence: the run stops before
// anything changes (19), or, after the firmware was written, fails the
// hand-over (26) and puts the old firmware back. The cases are those where
// taking the error for absence ended the run with 0 over part of the
// update.
TEST_F(LookupWalk, FailedLookupIsNeverAbsence)
{
	const struct {
		const char *what;
		FirmwarePath path;
		std::string file;
		const char *nth; // of its look-ups, the one that fails
		int err;
		bool skipFirmware; // the update carries "noflashupdate"
		int code;
	} cases[] = {
	    {"the system archive, handed over", FirmwarePath::BootDevice, kUpdate + "/hda1.tgz", "3", EIO, false, 26},
	    {"the system archive, analysed", FirmwarePath::BootDevice, kUpdate + "/hda1.tgz", "1", EIO, false, 19},
	    {"the packages", FirmwarePath::EmmcThenFlash, kUpdate + "/packages", "3", EMFILE, false, 26},
	    {"the boot-loader script", FirmwarePath::BootDevice, kUpdate + "/uboot_do_upd.sh", "1", EIO, false, 19},
	    {"the maker's tool", FirmwarePath::BootDevice, kUpdate + "/updater_manutil", "1", EMFILE, false, 19},
	    {"the firmware skip", FirmwarePath::EmmcThenFlash, kUpdate + "/noflashupdate", "1", EIO, true, 19},
	    {"the eMMC capability", FirmwarePath::EmmcThenFlash, "/etc.defaults/orvainfo.conf", "1", EIO, false, 19},
	    {"the installed system's /initrd", FirmwarePath::BootDevice, "/initrd", "1", EMFILE, false, 19},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		LayDownWholeUpdate(c.path);
		if (c.skipFirmware)
			TMWriteFile(kUpdate + "/noflashupdate", "");
		const std::string old = Firmware(c.path);
		TMResult r = RunWithLookupFailing(c.nth, c.err, {c.file});
		EXPECT_EQ(ReadCount().failed, "lookup " + c.file);
		EXPECT_EQ(r.status, c.code) << TMSyslog();
		ExpectFailed(r);
		EXPECT_TRUE(Firmware(c.path) == old) << TMSyslog();
		EXPECT_FALSE(RestoreReportedFailed());
		EXPECT_EQ(TMReadFile(kUpdate + "/" + kPackage), "package");
		EXPECT_FALSE(TMExists("/volume1/OrvaUpgradePackages"));
		if (c.code == 19) {
			EXPECT_FALSE(ScriptRan());
		}
		ExpectReleased(c.path);
		Clear();
	}
}
