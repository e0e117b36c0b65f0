// End-to-end runs of the real updater for the post-action's choices: the
// archive's decompression forced with -x, the system-migration copy by
// model and options (-r, -i, -g, the USB model line), a failed copy on a
// dual-head machine, which fails the update and rolls the flash back, and
// the copy on a kernel without renameat2 (killed inside its exchange too)
// and on a system partition with room for one patch only (tmpfs, and a real
// ext4 that keeps some of its free blocks even from root), where a copy in
// place that fails leaves a history line that no recovery patch stands.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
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

// An earlier patch on the system partition: a kernel of the given size and
// its checksum line.
void LayDownEarlierPatch(size_t bytes = 16)
{
	TMWriteFile(kCopy + "/zImage", std::string(bytes, 'e'));
	TMWriteFile(kCopy + "/checksum.orva", ListLine(kCopy, "zImage"));
}

// The update's patch stands alone at its name, nothing of the earlier one
// in it or beside it, and the recovery-patch check passes.
void ExpectNewPatch()
{
	EXPECT_EQ(TMReadFile(kCopy + "/VERSION"), TMReadFile(kUpdate + "/VERSION"));
	EXPECT_FALSE(TMExists(kCopy + "/zImage"));
	EXPECT_FALSE(TMExists(kCopy + ".old"));
	EXPECT_FALSE(TMExists(kCopy + ".new"));
	EXPECT_EQ(TMRun({UPDATER_BIN, "-a", kSystem}, "/").status, 0);
}

// The earlier patch stands whole at its name, nothing of the update's patch
// in it or beside it, and the recovery-patch check passes.
void ExpectEarlierPatch()
{
	EXPECT_TRUE(TMExists(kCopy + "/zImage"));
	EXPECT_FALSE(TMExists(kCopy + "/VERSION"));
	EXPECT_FALSE(TMExists(kCopy + ".old"));
	EXPECT_FALSE(TMExists(kCopy + ".new"));
	EXPECT_EQ(TMRun({UPDATER_BIN, "-a", kSystem}, "/").status, 0);
}

// The system partition as a real ext4 file system of sizeBytes on a loop
// device at "/dev/sda1", mounted as MountSystemPartition mounts the tmpfs.
void MountExt4SystemPartition(unsigned long long sizeBytes)
{
	const std::string image = "/tmp/sda1.img";
	TMRun({"/bin/rm", "-f", image});
	TMResult mkfs =
	    TMRun({"/sbin/mke2fs", "-q", "-F", "-t", "ext4", image, std::to_string(sizeBytes / 1024) + "k"});
	ASSERT_EQ(mkfs.status, 0) << mkfs.err;
	ASSERT_NE(TMAttachLoop(image, "/dev/sda1"), "");
	TMMkdirP(kSystem);
	TMMkdirP("/tmpRoot");
	ASSERT_EQ(mount("/dev/sda1", kSystem.c_str(), "ext4", 0, nullptr), 0) << strerror(errno);
	ASSERT_EQ(mount(kSystem.c_str(), "/tmpRoot", nullptr, MS_BIND, nullptr), 0);
}

// Takes the free blocks of the file system at dir down (or up) to
// freeBlocks, give or take two, with a file of allocated blocks.
void LeaveFreeBlocks(const std::string &dir, long long freeBlocks)
{
	int fd = open((dir + "/filler").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	ASSERT_GE(fd, 0) << strerror(errno);
	long long bfree = -1;
	for (int pass = 0; pass < 4; pass++) {
		struct statfs fs;
		struct stat st;
		if (syncfs(fd) != 0 || fstatfs(fd, &fs) != 0 || fstat(fd, &st) != 0)
			break;
		bfree = (long long)fs.f_bfree;
		if (bfree >= freeBlocks - 2 && bfree <= freeBlocks + 2)
			break;
		const off_t size = (off_t)(st.st_size + (bfree - freeBlocks) * (long long)fs.f_bsize);
		if (size < 0 || (size > st.st_size ? posix_fallocate(fd, 0, size) : ftruncate(fd, size)) != 0)
			break;
	}
	close(fd);
	ASSERT_NEAR(bfree, freeBlocks, 2);
}

// The bytes a file takes written afresh in blocks of that size.
unsigned long long InBlocks(const std::string &path, unsigned long long block)
{
	return (TMReadFile(path).size() + block - 1) / block * block;
}

// The history line of a copy in place that failed after the earlier patch
// was removed.
const char kNoPatchLine[] = "No recovery patch stands on the system partition: the earlier one was "
                            "removed to make room and the new one could not be made.";

// The history of a run that ended with code, with the line that no recovery
// patch stands or without it.
std::vector<std::string> RunHistory(int code, bool noPatch)
{
	std::vector<std::string> lines{kStartLine, kUpgradeLine};
	if (noPatch)
		lines.push_back(kNoPatchLine);
	lines.push_back(code == 0 ? kDoneLine : FailedLine(code));
	return lines;
}

// The run of the update with every write onto the system partition's
// ".orva" (through "/tmpRoot" or kSystem) failing with err.
TMResult RunWithWriteErrors(int err)
{
	return TMRun({TMToolPath("io_fault"), "-s", "-k", "write", "-n", "1+", "-e", std::to_string(err),
	              "-p", "/tmpRoot/.orva/", "-p", kSystem + "/.orva/", "--", kUpdate + "/updater"},
	             "/");
}

// The run of the update under a kernel without renameat2: the call fails
// with err.
TMResult RunWithoutRenameat2(int err, const std::vector<std::string> &launcher = {})
{
	std::vector<std::string> argv = launcher;
	for (const std::string &arg :
	     {TMToolPath("syscall_fail"), std::string("-r"), std::to_string(err), kUpdate + "/updater"})
		argv.push_back(arg);
	return TMRun(argv, "/");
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

// Where renameat2 cannot exchange the names (a kernel before it: glibc
// answers EINVAL or ENOSYS; a file system without the exchange), the copy
// takes the patch's name in two renames: the update completes with the new
// patch in place, on single- and dual-head machines, with and without an
// earlier patch.
TEST_F(RunOption, MigrationCopyWithoutRenameat2)
{
	struct Case {
		const char *name;
		int err;
		bool dualHead;
		bool earlier;
	} cases[] = {
	    {"EINVAL, dual head, earlier patch", EINVAL, true, true},
	    {"ENOSYS, dual head, no patch yet", ENOSYS, true, false},
	    {"ENOSYS, single head, earlier patch", ENOSYS, false, true},
	    {"EINVAL, single head, no patch yet", EINVAL, false, false},
	};
	TMAddVolume("/volume1", 32 << 20);
	RoomySystemPartition();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDownSystem(6, 2, 7400, c.dualHead ? "support_dual_head=\"yes\"\n" : "");
		LayDownListedUpdate();
		MountSystemPartition();
		if (c.earlier)
			LayDownEarlierPatch();

		TMResult r = RunWithoutRenameat2(c.err);
		EXPECT_EQ(r.status, 0) << r.err;
		ExpectProgress('R', 0);
		ExpectNewPatch();
		ClearRun();
	}
}

// A run killed between the two renames leaves the earlier patch set aside
// and nothing at the patch's name: the recovery-patch check puts it back.
// One killed after them leaves it beside the new patch, which the check
// verifies. Either way the next run clears what is left and completes.
TEST_F(RunOption, MigrationCopyKilledInsideTheExchange)
{
	struct Case {
		const char *name;
		const char *kinds;
		const char *nth;
		const char *killedAt; // the counted call that kills the run
		bool newPatch;        // the patch that -a finds: the new one, or the earlier
	} cases[] = {
	    {"between the renames", "rename", "2", "rename /tmpRoot/.orva/patch", false},
	    {"after the renames", "rename,fsync", "3", "fsync /tmpRoot/.orva", true},
	};
	const std::string count = "/run/machine/io_fault.count";
	TMAddVolume("/volume1", 32 << 20);
	RoomySystemPartition();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDownSystem(6, 2, 7400, "support_dual_head=\"yes\"\n");
		LayDownListedUpdate();
		MountSystemPartition();
		LayDownEarlierPatch();

		TMResult r = RunWithoutRenameat2(EINVAL, {TMToolPath("io_fault"), "-K", "-k", c.kinds, "-n",
		                                          c.nth, "-c", count, "-p", "/tmpRoot/.orva*", "--"});
		EXPECT_EQ(r.status, 128 + SIGKILL) << r.err;
		std::vector<std::string> counted = TMLines(TMReadFile(count));
		ASSERT_GE(counted.size(), 2u);
		EXPECT_EQ(counted[1], std::string("failed ") + c.killedAt);
		EXPECT_EQ(TMRun({UPDATER_BIN, "-a", kSystem}, "/").status, 0);
		EXPECT_EQ(TMExists(kCopy + "/VERSION"), c.newPatch);
		EXPECT_EQ(TMExists(kCopy + "/zImage"), !c.newPatch);

		r = RunWithoutRenameat2(EINVAL);
		EXPECT_EQ(r.status, 0) << r.err;
		ExpectProgress('R', 0);
		ExpectNewPatch();
		ClearRun();
	}
}

// A system partition with room for one patch only: the copy, which does not
// fit beside the earlier patch but fits in its place (measured before
// anything is removed), replaces it there, on dual- and single-head
// machines alike. An update file unlike its checksum line is found before
// the earlier patch is removed: that stays, and the failure is reported. A
// write error in the copy in place leaves no recovery patch: the history
// says so, on a single-head machine before the update's Congratulations, on
// a dual-head one before its failure.
TEST_F(RunOption, MigrationCopyWithRoomForOnePatch)
{
	struct Case {
		const char *name;
		bool dualHead;
		bool copyVerifies;
		bool writeError; // every write of the copy in place fails with EIO
		int code;
	} cases[] = {
	    {"dual head", true, true, false, 0},
	    {"single head", false, true, false, 0},
	    {"dual head, a file unlike its checksum line", true, false, false, 61},
	    {"single head, a write error in the copy in place", false, true, true, 0},
	    {"dual head, a write error in the copy in place", true, true, true, 61},
	};
	TMAddVolume("/volume1", 32 << 20);
	RoomySystemPartition();
	// The new patch is mostly the updater itself.
	const unsigned long long patchBytes = TMReadFile(UPDATER_BIN).size();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDownSystem(6, 2, 7400, c.dualHead ? "support_dual_head=\"yes\"\n" : "");
		LayDownListedUpdate();
		if (!c.copyVerifies)
			TMWriteFile(kUpdate + "/noflashupdate", "not what the list says");
		MountSystemPartition();
		// An earlier patch a little larger than the new one, and room beside
		// it for half of the new one.
		LayDownEarlierPatch(patchBytes + (64 << 10));
		struct statfs fs;
		ASSERT_EQ(statfs(kSystem.c_str(), &fs), 0);
		const unsigned long long used = (unsigned long long)(fs.f_blocks - fs.f_bfree) * fs.f_bsize;
		const std::string size = "size=" + std::to_string(used + patchBytes / 2);
		ASSERT_EQ(mount("/dev/sda1", kSystem.c_str(), "tmpfs", MS_REMOUNT, size.c_str()), 0);

		TMResult r = c.writeError ? RunWithWriteErrors(EIO) : RunUpdater(kUpdate, {});
		EXPECT_EQ(r.status, c.code) << r.err;
		EXPECT_TRUE(Logged("fits only in place of the earlier one"));
		ExpectProgress(c.code == 0 ? 'R' : 'C', -c.code);
		EXPECT_EQ(History(), RunHistory(c.code, c.writeError));
		if (c.writeError) {
			EXPECT_TRUE(Logged("removed to make room: no recovery patch stands"));
			EXPECT_FALSE(TMExists(kCopy));
			EXPECT_FALSE(TMExists(kCopy + ".new"));
			EXPECT_FALSE(TMExists(kCopy + ".old"));
			EXPECT_NE(TMRun({UPDATER_BIN, "-a", kSystem}, "/").status, 0);
		} else if (c.copyVerifies) {
			ExpectNewPatch();
		} else {
			EXPECT_TRUE(Logged("do not verify against their checksum lines"));
			ExpectEarlierPatch();
		}
		ClearRun();
	}
}

// A real ext4 system partition keeps some of its free blocks (f_bfree) even
// from root (2% of its blocks, at most 4096). Where the copy fits in place
// of the earlier patch only with them, the earlier patch stays untouched;
// where it fits beside it only with them, the copy beside fails for room and
// goes in place instead. A copy beside that fails with room left (every
// write onto the partition failing) is no lack of room: the earlier patch
// stays.
TEST_F(RunOption, MigrationCopyOnExt4WithRoomForOnePatch)
{
	struct Case {
		const char *name;
		bool dualHead;
		bool besideByFreeBlocks; // the free blocks hold the copy beside the earlier patch
		int code;
		bool newPatch;
		int writeError; // errno of every write onto the partition; 0: none
	} cases[] = {
	    {"dual head, room in place only with the kept blocks", true, false, 61, false, 0},
	    {"single head, room in place only with the kept blocks", false, false, 0, false, 0},
	    {"dual head, room beside only with the kept blocks", true, true, 0, true, 0},
	    {"the same, every write failing with EIO", true, true, 61, false, EIO},
	    {"the same, every write failing with ENOSPC while blocks are free", true, true, 61, false, ENOSPC},
	};
	TMAddVolume("/volume1", 32 << 20);
	RoomySystemPartition();
	const unsigned long long patchBytes = TMReadFile(UPDATER_BIN).size();
	const unsigned long long imageBytes = (3 * patchBytes + (16 << 20)) / (1 << 20) * (1 << 20);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDownSystem(6, 2, 7400, c.dualHead ? "support_dual_head=\"yes\"\n" : "");
		LayDownListedUpdate();
		MountExt4SystemPartition(imageBytes);
		struct statfs fs;
		ASSERT_EQ(statfs(kSystem.c_str(), &fs), 0);
		const long long block = (long long)fs.f_bsize;
		const long long kept = std::min<long long>((long long)imageBytes / block / 50, 4096);
		const long long need = (long long)(InBlocks(kUpdate + "/updater", block) +
		                                   InBlocks(kUpdate + "/VERSION", block) +
		                                   InBlocks(kUpdate + "/checksum.orva", block));
		// The free blocks hold half the kept blocks more than the copy needs:
		// beside an earlier patch a little larger than the copy, or with a
		// smaller earlier patch (root's writes never take the free blocks
		// below the kept ones).
		LayDownEarlierPatch(c.besideByFreeBlocks ? patchBytes + (64 << 10)
		                                         : (size_t)(need - (kept / 2 + 32) * block));
		struct stat dir, kernel, list;
		ASSERT_EQ(stat(kCopy.c_str(), &dir), 0);
		ASSERT_EQ(stat((kCopy + "/zImage").c_str(), &kernel), 0);
		ASSERT_EQ(stat((kCopy + "/checksum.orva").c_str(), &list), 0);
		const long long earlier =
		    (long long)(dir.st_blocks + kernel.st_blocks + list.st_blocks) * 512;
		LeaveFreeBlocks(kSystem,
		                (need + kept * block / 2 - (c.besideByFreeBlocks ? 0 : earlier)) / block);

		TMResult r = c.writeError == 0 ? RunUpdater(kUpdate, {}) : RunWithWriteErrors(c.writeError);
		EXPECT_EQ(r.status, c.code) << r.err << TMSyslog();
		ExpectProgress(c.code == 0 ? 'R' : 'C', -c.code);
		// A patch stands throughout: the history never says none does.
		EXPECT_EQ(History(), RunHistory(c.code, false));
		if (c.newPatch)
			ExpectNewPatch();
		else
			ExpectEarlierPatch();
		if (c.writeError != 0) {
			EXPECT_TRUE(Logged("failed with room left ("));
		}
		ClearRun();
		TMDetachLoops();
	}
}
