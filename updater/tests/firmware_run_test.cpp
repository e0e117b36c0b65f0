// End-to-end runs of the real updater that write the boot firmware: the
// boot images on the separate boot device (a real ext2 partition on a loop
// device named "/dev/orvaboot2") with backup, verification after a pause,
// retries and restore; the eMMC boot partition ("/dev/sda4"); the flash
// layout without flash devices; the boot-loader script; a second run while
// the first runs.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash_fixture.h"

namespace
{

const std::string kUpdate = kUpdateDir;
const char kOldKernel[] = "old kernel image, version 7400\n";
const char kOldRamdisk[] = "old ramdisk image, version 7400\n";
const char kNewKernel[] = "new kernel image, version 7500\n";
const char kNewRamdisk[] = "new ramdisk image, version 7500\n";

using FirmwareRun = RunTest;

// The five verifications of a boot-device write that never verifies, each
// after a pause of five seconds.
const std::vector<std::string> kFiveVerificationPauses(5, "sleep 5.000000000");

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
	return list;
}

const std::map<std::string, std::string> kOldImages = {{"zImage", kOldKernel}, {"rd.gz", kOldRamdisk}};

// The list samples at random places: it is made once, so that a partition
// laid down with it can be compared with it afterwards.
std::map<std::string, std::string> OldBootPartition()
{
	static std::map<std::string, std::string> files;
	if (files.empty()) {
		files = kOldImages;
		files["checksum.orva"] = ListOf(kOldImages);
	}
	return files;
}

// The update's images and its checksum list. The list names the images as
// the boot partition knows them: the kernel (listed with listedKernel), and
// the ramdisk "rd.gz", which keeps its content on the partition.
void LayDownImages(const std::string &listedKernel = kNewKernel, bool ramdiskListed = true)
{
	TMWriteFile(kUpdate + "/zImage", kNewKernel);
	TMWriteFile(kUpdate + "/rd.bin", kNewRamdisk);
	std::map<std::string, std::string> listed = {{"zImage", listedKernel}};
	if (ramdiskListed)
		listed["rd.gz"] = kOldRamdisk;
	TMWriteFile(kUpdate + "/checksum.orva", ListOf(listed));
}

// An installed system on a machine that boots from the separate boot
// device, with the update on its data volume.
void BootDeviceMachine(bool bootPartition = true)
{
	LayDownSystem(6, 2, 7400);
	RoomySystemPartition();
	TMAddVolume("/volume1", 64 << 20);
	TMSetKernelEntry("orva_dyn_module", "1");
	TMSetKernelEntry("orva_install_flag", "0");
	if (bootPartition)
		LayDownPartition(BOOT_PARTITION_DEVICE, OldBootPartition());
	LayDownUpdate(kUpdate);
}

// The boot device is free again: unmounted, lock and install flag released.
void ExpectBootDeviceReleased()
{
	EXPECT_FALSE(Mounted(BOOT_PARTITION_MOUNT));
	EXPECT_EQ(BootSemValue(), 1);
	EXPECT_EQ(TMReadFile("/proc/sys/kernel/orva_install_flag"), "0");
}

// A monitor daemon with its pid file.
pid_t StartMonitor()
{
	pid_t pid = fork();
	if (pid == 0) {
		execl("/bin/sleep", "sleep", "60", (char *)nullptr);
		_exit(127);
	}
	TMWriteFile("/var/run/tolvand.pid", std::to_string(pid) + "\n");
	return pid;
}

std::vector<std::string> Sorted(std::vector<std::string> lines)
{
	std::sort(lines.begin(), lines.end());
	return lines;
}

// The calls of the recording boot-loader script.
std::vector<std::string> ScriptCalls()
{
	std::vector<std::string> calls;
	for (const auto &line : TMCalls())
		if (line.compare(0, 15, "uboot_do_upd.sh") == 0)
			calls.push_back(line);
	return calls;
}

} // namespace

// The first sync loses a write to the kernel image, so the first
// verification fails; the second install verifies, and the update goes on
// to the hand-over and completes.
TEST_F(FirmwareRun, BootDeviceVerifiedOnSecondAttempt)
{
	BootDeviceMachine();
	LayDownImages();
	TMResult xz =
	    TMRun({"/bin/sh", "-c", "printf 'system archive' | /usr/bin/xz > " + kUpdate + "/hda1.tgz"});
	ASSERT_EQ(xz.status, 0) << xz.err;
	TMInstallStandin("record", kUpdate + "/uboot_do_upd.sh");
	TMMkdirP(kUpdate + "/b@ckup");
	TMWriteFile("/bin/sync",
	            "#!/bin/sh\n[ -e /tmp/synced ] && exit 0\n: > /tmp/synced\n"
	            "echo lost >> /tmp/bootmnt/zImage\n",
	            0755);
	pid_t monitor = StartMonitor();

	TMResult r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 0);
	ExpectProgress('R', 0);
	EXPECT_EQ(Message(), "");
	EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, kDoneLine}));
	EXPECT_EQ(LoggedTimes("failed to verify images, retry"), 1u);
	EXPECT_TRUE(Logged("failed to verify images, retry 0"));

	// The new images and the update's list are on the boot partition, the
	// old images in the backup on the volume.
	std::map<std::string, std::string> boot = PartitionFiles(BOOT_PARTITION_DEVICE);
	EXPECT_EQ(boot["zImage"], kNewKernel);
	EXPECT_EQ(boot["rd.bin"], kNewRamdisk);
	EXPECT_EQ(boot["rd.gz"], kOldRamdisk);
	EXPECT_EQ(Sorted(TMLines(boot["checksum.orva"])),
	          Sorted(TMLines(TMReadFile(kUpdate + "/checksum.orva"))));
	EXPECT_EQ(TMReadFile("/volume1/orvab@ckup/zImage"), kOldKernel);
	EXPECT_EQ(TMReadFile("/volume1/orvab@ckup/rd.gz"), kOldRamdisk);
	ExpectBootDeviceReleased();

	EXPECT_EQ(ScriptCalls(), std::vector<std::string>{"uboot_do_upd.sh "});
	EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar"), "system archive");
	EXPECT_FALSE(TMExists(kUpdate + "/b@ckup"));
	// No boot loader was written: the monitor daemon keeps running.
	EXPECT_EQ(kill(monitor, 0), 0);
	kill(monitor, SIGKILL);
	waitpid(monitor, nullptr, 0);
}

// A kernel image that never verifies: five install-and-verify attempts,
// then the old images go back, and the rollback runs.
TEST_F(FirmwareRun, BootDeviceNeverVerifies)
{
	BootDeviceMachine();
	LayDownImages("a kernel the update does not carry\n");
	TMWriteFile(kUpdate + "/hda1.tgz", "system archive");
	TMMkdirP(kUpdate + "/b@ckup");

	std::vector<std::string> pauses;
	TMResult r = TMRunPausesAnswered({kUpdate + "/updater"}, "/", &pauses);
	EXPECT_EQ(r.status, 21);
	EXPECT_EQ(pauses, kFiveVerificationPauses);
	ExpectProgress('P', -21);
	EXPECT_EQ(Message(), "");
	EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, FailedLine(21)}));
	EXPECT_EQ(LoggedTimes("failed to verify images, retry"), 5u);
	EXPECT_TRUE(Logged("failed to verify images, retry 4"));

	std::map<std::string, std::string> boot = PartitionFiles(BOOT_PARTITION_DEVICE);
	EXPECT_EQ(boot["zImage"], kOldKernel);
	EXPECT_EQ(boot["rd.gz"], kOldRamdisk);
	ExpectBootDeviceReleased();

	EXPECT_TRUE(Logged("backup file does not exist."));
	// No flash directory was read: no flash partition was touched, and the
	// flash rollback's refusal keeps nothing.
	EXPECT_TRUE(Logged("UPDTRollBack() fail"));
	EXPECT_FALSE(TMExists(kUpdate + "/b@ckup"));
	EXPECT_FALSE(TMExists("/volume1/OrvaUpgrade.tar.gz"));
	EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");
}

// An update whose own list names its system archive, which is neither in the
// update directory nor on the volume (a copy cut short), is refused before
// anything changes: no backup, no boot-loader script, the firmware as it
// was, the update's files where they were. A list that cannot be read says
// nothing about its lines: refused as well, as a look-up that fails. A
// file at the archive's name on the volume that is not root's own is no
// archive an earlier run moved there: refused the same way, the file left.
// So is an earlier update's archive, root's and with its verifying line,
// that waits on the volume for a boot that has not come yet: it is not the
// archive this update's list names. A group update hands no archive over
// and goes on.
TEST_F(FirmwareRun, ListedArchiveThatIsNowhere)
{
	const std::string kPlanted = "/volume1/OrvaUpgrade.tar.gz";
	struct Case {
		const char *name;
		std::vector<std::string> args;
		bool listUnreadable;
		bool planted; // another user's file at the volume's archive name
		bool earlier; // an earlier update's archive and its line on the volume
		int code;
	} cases[] = {
	    {"listed, nowhere", {}, false, false, false, 7},
	    {"list unreadable", {}, true, false, false, 19},
	    {"group update", {"-g"}, false, false, false, 0},
	    {"another user's file at the volume's name", {}, false, true, false, 7},
	    {"an earlier update's archive waiting for the next boot", {}, false, false, true, 7},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		BootDeviceMachine();
		LayDownImages();
		TMWriteFile("/tmp/archive/hda1.tgz", "system archive");
		TMWriteFile(kUpdate + "/checksum.orva",
		            TMReadFile(kUpdate + "/checksum.orva") + ListLine("/tmp/archive", "hda1.tgz"));
		TMWriteFile(kUpdate + "/packages/pkg.spk", "package");
		TMInstallStandin("record", kUpdate + "/uboot_do_upd.sh");
		if (c.planted) {
			TMWriteFile(kPlanted, "system archive");
			ASSERT_EQ(chown(kPlanted.c_str(), 1000, 1000), 0);
		}
		if (c.earlier) {
			TMWriteFile(kPlanted, "an earlier update's system archive");
			TMWriteFile("/volume1/checksum.orva", ListLine("/volume1", "OrvaUpgrade.tar.gz"));
			ASSERT_EQ(ORVACksumCheckDir("/volume1"), 0);
		}
		const std::string volumeList = TMExists("/volume1/checksum.orva") ? TMReadFile("/volume1/checksum.orva") : "";
		const std::map<std::string, std::string> old = PartitionFiles(BOOT_PARTITION_DEVICE);

		std::vector<std::string> argv = {kUpdate + "/updater"}, pauses;
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		TMResult r = c.listUnreadable ? TMRun({TMToolPath("io_fault"), "-s", "-k", "read", "-n", "1+", "-p",
		                                       kUpdate + "/checksum.orva", "--", argv[0]},
		                                      "/")
		                              : TMRunPausesAnswered(argv, "/", &pauses);
		EXPECT_EQ(r.status, c.code) << r.err;
		if (c.code != 0) {
			ExpectProgress('A', -c.code);
			EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, FailedLine(c.code)}));
			EXPECT_TRUE(PartitionFiles(BOOT_PARTITION_DEVICE) == old);
			EXPECT_FALSE(TMExists("/volume1/orvab@ckup"));
			EXPECT_EQ(ScriptCalls(), std::vector<std::string>{});
			EXPECT_EQ(TMReadFile(kUpdate + "/packages/pkg.spk"), "package");
			EXPECT_FALSE(Mounted(BOOT_PARTITION_MOUNT));
		} else {
			ExpectProgress('R', 0);
			EXPECT_EQ(PartitionFiles(BOOT_PARTITION_DEVICE)["zImage"], kNewKernel);
			ExpectBootDeviceReleased();
		}
		if (c.planted) {
			EXPECT_TRUE(Logged(kPlanted + " is not root's file that only root may write: not this "
			                              "update's archive"));
			EXPECT_EQ(TMReadFile(kPlanted), "system archive");
		} else if (c.earlier) {
			EXPECT_TRUE(Logged(kPlanted + " is not the archive the update's checksum list names"));
			EXPECT_EQ(TMReadFile(kPlanted), "an earlier update's system archive");
			EXPECT_EQ(TMReadFile("/volume1/checksum.orva"), volumeList);
		} else if (c.code == 7) {
			EXPECT_TRUE(Logged("hda1.tgz is in the update's checksum list, but neither in " + kUpdate +
			                   " nor on /volume1"));
		}

		TMDetachLoops();
		TMRun({"/bin/sh", "-c",
		       "rm -rf /tmp/update.* /tmp/archive /var/log/orvaupdate.log; : > /run/machine/calls"});
		TMUnmount("/volume1");
	}
}

// Failures before any verification: the install (its checksum lines are
// missing) puts the backed-up images back unless it is a group update,
// which made no backup; a boot partition that cannot be mounted stops the
// run with the lock released.
TEST_F(FirmwareRun, BootDeviceInstallAndMountFailures)
{
	struct Case {
		const char *name;
		bool bootPartition;
		std::vector<std::string> args;
		int code;
		const char *kernel; // on the boot partition afterwards
		const char *log;
	} cases[] = {
	    {"install fails", true, {}, 16, kOldKernel, "failed to install images"},
	    {"group install fails", true, {"-g"}, 16, kNewKernel, "failed to install images"},
	    {"no boot partition", false, {}, 21, nullptr, "fail to unlock boot partition"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		BootDeviceMachine(c.bootPartition);
		LayDownImages(kNewKernel, false);
		TMInstallStandin("record", kUpdate + "/uboot_do_upd.sh");

		TMResult r = RunUpdater(kUpdate, c.args);
		EXPECT_EQ(r.status, c.code);
		ExpectProgress('P', -c.code);
		std::vector<std::string> history = {kStartLine, kUpgradeLine, FailedLine(c.code)};
		if (!c.args.empty())
			history.erase(history.begin() + 1); // a group update is not analysed
		EXPECT_EQ(History(), history);
		EXPECT_TRUE(Logged(c.log));
		EXPECT_EQ(ScriptCalls(), std::vector<std::string>{"uboot_do_upd.sh " +
		                                                  std::string(c.args.empty() ? "" : "-g")});
		if (c.kernel != nullptr) {
			EXPECT_EQ(PartitionFiles(BOOT_PARTITION_DEVICE)["zImage"], c.kernel);
			EXPECT_EQ(TMExists("/volume1/orvab@ckup"), c.args.empty());
		}
		EXPECT_FALSE(Mounted(BOOT_PARTITION_MOUNT));
		EXPECT_EQ(BootSemValue(), 1);

		TMDetachLoops();
		TMRun({"/bin/sh", "-c",
		       "rm -rf /tmp/update.* /var/log/orvaupdate.log; : > /run/machine/calls"});
		TMUnmount("/volume1");
	}
}

// A small update (-r) installs the images without the verification pauses
// and keeps the boot partition's list; its only check is the model.
TEST_F(FirmwareRun, SmallUpdate)
{
	struct Case {
		const char *unique;
		int code;
	} cases[] = {{kModel, 0}, {"ORVA_X86_QX918", 0}, {"orva_x86_other", 12}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.unique);
		BootDeviceMachine();
		UpdateVersion v;
		v.unique = c.unique;
		v.build = 7000; // older than the system: no version rule here
		LayDownUpdate(kUpdate, v);
		LayDownImages();
		TMWriteFile(kUpdate + "/sas_fw_upgrade_tool/fw", "firmware");
		std::string oldList = PartitionFiles(BOOT_PARTITION_DEVICE)["checksum.orva"];

		TMResult r = RunUpdater(kUpdate, {"-r", "/volume1"});
		EXPECT_EQ(r.status, c.code);
		std::map<std::string, std::string> boot = PartitionFiles(BOOT_PARTITION_DEVICE);
		if (c.code == 0) {
			ExpectProgress('R', 0);
			EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kDoneLine}));
			EXPECT_EQ(boot["zImage"], kNewKernel);
			EXPECT_EQ(boot["rd.bin"], kNewRamdisk);
			EXPECT_EQ(boot["checksum.orva"], oldList);
			EXPECT_EQ(TMReadFile("/volume1/sas_fw_upgrade_tool/fw"), "firmware");
			EXPECT_FALSE(Logged("failed to verify images"));
		} else {
			ExpectProgress('A', -12);
			EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, FailedLine(12)}));
			EXPECT_TRUE(Logged("Org Unique = [orva_x86_qx918], New Unique=[orva_x86_other]"));
			EXPECT_TRUE(Logged("fail to analyze smallupdate Unique"));
			EXPECT_EQ(boot["zImage"], kOldKernel);
		}
		EXPECT_EQ(Message(), "");
		ExpectBootDeviceReleased();

		TMDetachLoops();
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.* /var/log/orvaupdate.log"});
		TMUnmount("/volume1");
	}
}

// On eMMC the updater mounts the boot partition itself; without flash
// devices the flash write that follows ends the run with code 18, and the
// eMMC images go back.
TEST_F(FirmwareRun, Emmc)
{
	struct Case {
		const char *name;
		bool partition;
		const char *listedKernel;
		int code;
		const char *kernel; // on the partition afterwards
		const char *log;
	} cases[] = {
	    {"flash directory unreadable", true, kNewKernel, 18, kOldKernel, "fail to get partition info"},
	    {"no partition", false, kNewKernel, 21, nullptr,
	     "Fail to mount volume [/dev/sda4] on [/tmp/bootmnt]"},
	    {"verification fails", true, "another kernel\n", 21, kOldKernel, "failed to verify images"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDownSystem(6, 2, 7400, "support_emmc_boot=\"yes\"\n");
		RoomySystemPartition();
		TMAddVolume("/volume1", 64 << 20);
		TMSetKernelEntry("orva_dyn_module", "0");
		if (c.partition)
			LayDownPartition("/dev/sda4", OldBootPartition());
		LayDownUpdate(kUpdate);
		LayDownImages(c.listedKernel);

		TMResult r = RunUpdater(kUpdate, {});
		EXPECT_EQ(r.status, c.code);
		ExpectProgress('P', -c.code);
		EXPECT_EQ(History(),
		          (std::vector<std::string>{kStartLine, kUpgradeLine, FailedLine(c.code)}));
		EXPECT_TRUE(Logged(c.log));
		EXPECT_FALSE(Mounted(BOOT_PARTITION_MOUNT));
		if (c.kernel != nullptr) {
			EXPECT_EQ(PartitionFiles("/dev/sda4")["zImage"], c.kernel);
			EXPECT_EQ(PartitionFiles("/dev/sda4"), OldBootPartition());
		} else { // nothing was installed into the bare directory
			EXPECT_EQ(TMRun({"/bin/ls", "-A", BOOT_PARTITION_MOUNT}).out, "");
		}

		TMDetachLoops();
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.* /var/log/orvaupdate.log /tmp/bootmnt"});
		TMUnmount("/volume1");
	}
}

// On a flash layout without flash devices the flash directory cannot be
// read (code 18); a boot-loader script that cannot finish (killed) stops the run first.
TEST_F(FirmwareRun, FlashLayout)
{
	struct Case {
		const char *script; // null: none
		int code;
		const char *log;
	} cases[] = {
	    {nullptr, 18, "fail to get partition info"},
	    {"#!/bin/sh\nkill -9 $$\n", 19, "Execute /bin/sh uboot_do_upd.sh Error"},
	};
	LayDownSystem(6, 2, 7400);
	RoomySystemPartition();
	TMAddVolume("/volume1", 64 << 20);
	for (const auto &c : cases) {
		LayDownUpdate(kUpdate);
		if (c.script != nullptr)
			TMWriteFile(kUpdate + "/uboot_do_upd.sh", c.script);
		TMResult r = RunUpdater(kUpdate, {});
		EXPECT_EQ(r.status, c.code);
		ExpectProgress('P', -c.code);
		EXPECT_EQ(History(),
		          (std::vector<std::string>{kStartLine, kUpgradeLine, FailedLine(c.code)}));
		EXPECT_TRUE(Logged(c.log)) << c.code;
		EXPECT_TRUE(Logged("This is junior, gszDevMtdPartition=[/dev/mtd5]"));
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.* /var/log/orvaupdate.log"});
	}
}

// The system archive is never lost: whatever the SIGCHLD action the updater
// was started with, whether the archive is moved or decompressed, and
// whether the hand-over or the boot-device verification fails, afterwards
// the archive is in exactly one of its two places (the update directory or
// the volume) and nothing else of the update is gone.
struct ArchiveCase {
	bool sigchldIgnored;
	bool decompressed;
	bool handOverFails; // else the boot-device verification fails five times
};

class ArchiveKept : public RunTest, public ::testing::WithParamInterface<ArchiveCase>
{
};

TEST_P(ArchiveKept, AfterAFailedRun)
{
	const ArchiveCase c = GetParam();
	BootDeviceMachine();
	// Sizes that sum to 0 have the archive moved; real ones, with room on
	// the volume, decompressed.
	UpdateVersion v;
	if (!c.decompressed)
		v.extractKB = v.packageKB = 0;
	LayDownUpdate(kUpdate, v);
	LayDownImages(c.handOverFails ? kNewKernel : "a kernel the update does not carry\n");
	TMResult xz =
	    TMRun({"/bin/sh", "-c", "printf 'system archive' | /usr/bin/xz > " + kUpdate + "/hda1.tgz"});
	ASSERT_EQ(xz.status, 0) << xz.err;
	TMInstallStandin("record", kUpdate + "/uboot_do_upd.sh");
	TMMkdirP(kUpdate + "/b@ckup");
	const std::map<std::string, std::string> extras = {
	    {"packages/pkg.spk", "package"},
	    {"indexdb.txz", "indexdb"},
	    {"orvahdpack_img.txz", "img"},
	    {"sas_fw_upgrade_tool/tool", "tool"},
	};
	for (const auto &[name, content] : extras)
		TMWriteFile(kUpdate + "/" + name, content);
	const std::string archive = TMReadFile(kUpdate + "/hda1.tgz");
	// The volume's checksum list cannot be written: the hand-over fails
	// after the archive reached the volume.
	if (c.handOverFails)
		TMMkdirP("/volume1/checksum.orva");

	std::vector<std::string> argv = {kUpdate + "/updater"};
	if (c.sigchldIgnored)
		argv = {"/bin/bash", "-c", "trap '' CHLD; exec \"$0\" \"$@\"", kUpdate + "/updater"};
	std::vector<std::string> pauses;
	TMResult r = TMRunPausesAnswered(argv, "/", &pauses);
	EXPECT_EQ(r.status, c.handOverFails ? 26 : 21);
	// One verification of the written images, or five that fail.
	if (c.handOverFails)
		EXPECT_EQ(pauses, std::vector<std::string>{"sleep 5.000000000"});
	else
		EXPECT_EQ(pauses, kFiveVerificationPauses);

	bool inUpdate = TMExists(kUpdate + "/hda1.tgz");
	bool onVolume = TMExists("/volume1/OrvaUpgrade.tar.gz");
	EXPECT_EQ(inUpdate + onVolume, 1);
	EXPECT_EQ(TMReadFile(inUpdate ? kUpdate + "/hda1.tgz" : "/volume1/OrvaUpgrade.tar.gz"), archive);
	EXPECT_FALSE(TMExists("/volume1/OrvaUpgrade.tar"));
	for (const auto &[name, content] : extras)
		EXPECT_EQ(TMReadFile(kUpdate + "/" + name), content) << name;
	for (const char *name : {"VERSION", "updater", "zImage", "rd.bin", "checksum.orva"})
		EXPECT_TRUE(TMExists(kUpdate + "/" + name)) << name;
	ExpectBootDeviceReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ArchiveKept,
    ::testing::Values(ArchiveCase{false, false, true}, ArchiveCase{false, true, true},
                      ArchiveCase{false, false, false}, ArchiveCase{false, true, false},
                      ArchiveCase{true, false, true}, ArchiveCase{true, true, true},
                      ArchiveCase{true, false, false}, ArchiveCase{true, true, false}),
    [](const ::testing::TestParamInfo<ArchiveCase> &info) {
	    const ArchiveCase &c = info.param;
	    return std::string(c.sigchldIgnored ? "SigchldIgnored" : "SigchldDefault") +
	           (c.decompressed ? "Decompressed" : "Moved") +
	           (c.handOverFails ? "HandOverFails" : "VerificationFails");
    });

// A completed run has handed the archive over; the same update run again
// before the reboot fails (its kernel no longer verifies) and rolls the boot
// partition back to what it found, the first run's images. What the first
// run handed over stays on the volume exactly as it was, with the checksum
// list that covers it, so that the next boot finds its system archive.
class HandedOverArchiveKept : public RunTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(HandedOverArchiveKept, AfterAFailedSecondRun)
{
	const bool decompressed = GetParam();
	const std::string archive = decompressed ? "/volume1/OrvaUpgrade.tar" : "/volume1/OrvaUpgrade.tar.gz";
	BootDeviceMachine();
	UpdateVersion v;
	if (!decompressed)
		v.extractKB = v.packageKB = 0;
	LayDownUpdate(kUpdate, v);
	LayDownImages();
	TMResult xz =
	    TMRun({"/bin/sh", "-c", "printf 'system archive' | /usr/bin/xz > " + kUpdate + "/hda1.tgz"});
	ASSERT_EQ(xz.status, 0) << xz.err;
	TMWriteFile(kUpdate + "/packages/pkg.spk", "package");
	std::vector<std::string> pauses;
	TMResult first = TMRunPausesAnswered({kUpdate + "/updater"}, "/", &pauses);
	ASSERT_EQ(first.status, 0) << first.err;
	const std::string handedOver = TMReadFile(archive);
	const std::string list = TMReadFile("/volume1/checksum.orva");
	ASSERT_NE(list.find(archive.substr(9)), std::string::npos);

	LayDownImages("a kernel the update does not carry\n");
	TMResult second = TMRunPausesAnswered({kUpdate + "/updater"}, "/", &pauses);
	EXPECT_EQ(second.status, 21);
	EXPECT_EQ(PartitionFiles(BOOT_PARTITION_DEVICE)["zImage"], kNewKernel);
	EXPECT_EQ(TMReadFile(archive), handedOver);
	EXPECT_EQ(TMReadFile("/volume1/checksum.orva"), list);
	EXPECT_EQ(ORVACksumCheckDirEx("/volume1", 0), 0);
	EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradePackages/pkg.spk"), "package");
}

INSTANTIATE_TEST_SUITE_P(Runs, HandedOverArchiveKept, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
	                         return std::string(info.param ? "Decompressed" : "Moved");
                         });

// After any failure of a run the firmware is the old one: the boot
// partition holds exactly its old images and the list they verify
// against, the flash is byte for byte as before, and the system archive is
// in exactly one place. Each case is a machine of its own.
enum class Layout { BootDevice, Emmc };

struct FailedRunCase {
	const char *name;
	Layout layout;
	bool flash;           // eMMC: the machine has the flash chip
	bool handOverFails;   // else the firmware write fails
	const char *listedKernel;
	uint32_t flashFailKind; // 0: none
	uint32_t flashFailNth;
	int code;
};

class FailedRunKeepsFirmware : public RunTest, public ::testing::WithParamInterface<FailedRunCase>
{
};

namespace
{

const char *BootNode(Layout layout)
{
	return layout == Layout::Emmc ? "/dev/sda4" : BOOT_PARTITION_DEVICE;
}

void FailedRunMachine(const FailedRunCase &c)
{
	LayDownSystem(6, 2, 7400, c.layout == Layout::Emmc ? "support_emmc_boot=\"yes\"\n" : "");
	RoomySystemPartition();
	TMAddVolume("/volume1", 64 << 20);
	TMSetKernelEntry("orva_dyn_module", c.layout == Layout::Emmc ? "0" : "1");
	TMSetKernelEntry("orva_install_flag", "0");
	LayDownPartition(BootNode(c.layout), OldBootPartition());
	if (c.flash)
		TMLayDownFlash(23 * kFlashE, kFlashE, OldFlashParts());
	UpdateVersion v;
	v.extractKB = v.packageKB = 0;
	LayDownUpdate(kUpdate, v);
	LayDownImages(c.listedKernel);
	TMWriteFile(kUpdate + "/hda1.tgz", "system archive");
	TMMkdirP(kUpdate + "/b@ckup");
	// The volume's checksum list cannot be written: the hand-over fails
	// after the archive reached the volume.
	if (c.handOverFails)
		TMMkdirP("/volume1/checksum.orva");
	if (c.flashFailKind != 0)
		TMFlashFail(c.flashFailKind, c.flashFailNth);
}

} // namespace

TEST_P(FailedRunKeepsFirmware, AfterTheFailure)
{
	const FailedRunCase c = GetParam();
	FailedRunMachine(c);
	std::string flash = c.flash ? FlashFirmware() : "";

	TMResult r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, c.code);
	EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, FailedLine(c.code)}));
	EXPECT_EQ(PartitionFiles(BootNode(c.layout)), OldBootPartition());
	EXPECT_FALSE(Mounted(BOOT_PARTITION_MOUNT));
	if (c.flash) {
		EXPECT_TRUE(FlashFirmware() == flash);
	}
	bool inUpdate = TMExists(kUpdate + "/hda1.tgz");
	bool onVolume = TMExists("/volume1/OrvaUpgrade.tar.gz");
	EXPECT_EQ(inUpdate + onVolume, 1);
	EXPECT_EQ(TMReadFile(inUpdate ? kUpdate + "/hda1.tgz" : "/volume1/OrvaUpgrade.tar.gz"),
	          "system archive");
	if (c.layout == Layout::BootDevice)
		ExpectBootDeviceReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FailedRunKeepsFirmware,
    ::testing::Values(
        FailedRunCase{"BootDeviceHandOver", Layout::BootDevice, false, true, kNewKernel, 0, 0, 26},
        FailedRunCase{"BootDeviceVerification", Layout::BootDevice, false, false, "another kernel\n", 0, 0, 21},
        FailedRunCase{"EmmcHandOver", Layout::Emmc, true, true, kNewKernel, 0, 0, 26},
        FailedRunCase{"EmmcFlashDirectory", Layout::Emmc, false, false, kNewKernel, 0, 0, 18},
        FailedRunCase{"EmmcFlashWrite", Layout::Emmc, true, false, kNewKernel, PLATFORM_MTD_KIND_FIS_ENTRY, 1, 20}),
    [](const ::testing::TestParamInfo<FailedRunCase> &info) { return std::string(info.param.name); });

// The eMMC images, then the flash: both new, and the update completes.
TEST_F(FirmwareRun, EmmcThenFlash)
{
	FailedRunMachine({"", Layout::Emmc, true, false, kNewKernel, 0, 0, 0});
	TMResult r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 0);
	ExpectProgress('R', 0);
	EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, kDoneLine}));
	std::map<std::string, std::string> boot = PartitionFiles("/dev/sda4");
	EXPECT_EQ(boot["zImage"], kNewKernel);
	EXPECT_EQ(boot["rd.bin"], kNewRamdisk);
	EXPECT_EQ(Sorted(TMLines(boot["checksum.orva"])),
	          Sorted(TMLines(TMReadFile(kUpdate + "/checksum.orva"))));
	std::string image = TMFlashImage();
	EXPECT_EQ(image.substr(4 * kFlashE, sizeof(kNewKernel) - 1), kNewKernel);
	EXPECT_EQ(image.substr(12 * kFlashE, sizeof(kNewRamdisk) - 1), kNewRamdisk);
	EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), "system archive");
	EXPECT_FALSE(Mounted(BOOT_PARTITION_MOUNT));
}

// A machine that boots from the boot device and also names eMMC boot in its
// system information: a failed hand-over puts the boot device's images
// back, and the eMMC boot partition, which the run never wrote, keeps every
// byte (its own list above all).
TEST_F(FirmwareRun, RollbackLeavesAnUnwrittenEmmcAlone)
{
	const std::map<std::string, std::string> emmcImages = {{"zImage", "eMMC kernel\n"}, {"rd.gz", "eMMC ramdisk\n"}};
	std::map<std::string, std::string> emmc = emmcImages;
	emmc["checksum.orva"] = ListOf(emmcImages);
	FailedRunMachine({"", Layout::BootDevice, false, true, kNewKernel, 0, 0, 26});
	LayDownSystem(6, 2, 7400, "support_emmc_boot=\"yes\"\n");
	RoomySystemPartition();
	LayDownPartition("/dev/sda4", emmc);

	TMResult r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 26);
	EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, FailedLine(26)}));
	EXPECT_EQ(PartitionFiles(BOOT_PARTITION_DEVICE), OldBootPartition());
	EXPECT_EQ(PartitionFiles("/dev/sda4"), emmc);
	ExpectBootDeviceReleased();
}

namespace
{

// A boot partition (on eMMC with the flash beside it) that holds the
// optional vendor image beside the kernel and the ramdisk, and an update
// that carries all three. Returns the boot partition's files.
std::map<std::string, std::string> VendorMachine(Layout layout)
{
	std::map<std::string, std::string> images = kOldImages;
	images["vendor"] = "old vendor image\n";
	std::map<std::string, std::string> old = images;
	old["checksum.orva"] = ListOf(images);
	const char kNewVendor[] = "new vendor image, version 7500\n";
	const std::string list = ListOf({{"zImage", kNewKernel}, {"rd.gz", kOldRamdisk}, {"vendor", kNewVendor}});
	FirmwareMachine(layout == Layout::Emmc, old,
	                {{"zImage", kNewKernel},
	                 {"rd.bin", kNewRamdisk},
	                 {"vendor", kNewVendor},
	                 {"checksum.orva", list},
	                 {"hda1.tgz", "system archive"}});
	return old;
}

// Undoes VendorMachine, for the next case in the same machine.
void ClearVendorMachine()
{
	TMDetachLoops();
	TMRun({"/bin/sh", "-c",
	       "rm -rf /tmp/update.* /var/log/orvaupdate.log /tmp/bootmnt /tmp/*.img /volume1/* /dev/mtd*"});
	TMUnmount("/volume1");
}

// A run over the vendor machine refused before anything was installed: the
// code and the history say so, the boot partition (and on eMMC the flash)
// holds its old bytes, the system archive stays in the update, and the
// boot partition is released.
void ExpectRefusedBeforeInstall(Layout layout, const TMResult &r, int code,
                                const std::map<std::string, std::string> &old, const std::string &flash)
{
	EXPECT_EQ(r.status, code) << r.err << TMSyslog();
	ExpectProgress('P', -code);
	EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, FailedLine(code)}));
	EXPECT_EQ(PartitionFiles(BootNode(layout)), old);
	if (layout == Layout::Emmc) {
		EXPECT_TRUE(FlashFirmware() == flash);
	}
	EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");
	EXPECT_FALSE(Mounted(BOOT_PARTITION_MOUNT));
	if (layout == Layout::BootDevice)
		ExpectBootDeviceReleased();
}

} // namespace

// One write of the vendor image's backup fails. The run stops with the
// backup code before anything is installed (the flash on eMMC untouched
// too), and says that it failed; it never installs the kernel and ramdisk
// beside the old vendor image.
TEST_F(FirmwareRun, FailedBackupOfTheOptionalImageStopsTheRun)
{
	for (Layout layout : {Layout::BootDevice, Layout::Emmc}) {
		const bool emmc = layout == Layout::Emmc;
		SCOPED_TRACE(emmc ? "eMMC" : "boot device");
		const std::map<std::string, std::string> old = VendorMachine(layout);
		const std::string flash = emmc ? FlashFirmware() : "";

		TMResult r = TMRun({TMToolPath("io_fault"), "-k", "write", "-n", "1", "-c", "/run/machine/io_fault.count",
		                    "-p", "/volume1/orvab@ckup/vendor", "--", kUpdate + "/updater"},
		                   "/");
		EXPECT_EQ(TMLines(TMReadFile("/run/machine/io_fault.count")).at(1),
		          "failed write /volume1/orvab@ckup/vendor");
		ExpectRefusedBeforeInstall(layout, r, 15, old, flash);
		EXPECT_FALSE(TMExists("/volume1/orvab@ckup/vendor"));
		ClearVendorMachine();
	}
}

// The update's optional vendor image is there but cannot be looked up (an
// I/O error, a link loop, no descriptor left): it may well be an image of
// the update, so the update is refused before anything is backed up or
// installed, instead of installing the kernel and ramdisk beside the old
// vendor image and reporting success.
TEST_F(FirmwareRun, OptionalImageThatCannotBeLookedUpRefusesTheUpdate)
{
	const struct {
		const char *name;
		Layout layout;
		int err;
	} cases[] = {
	    {"boot device, I/O error", Layout::BootDevice, EIO},
	    {"boot device, link loop", Layout::BootDevice, ELOOP},
	    {"eMMC, no descriptor left", Layout::Emmc, EMFILE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const bool emmc = c.layout == Layout::Emmc;
		const std::map<std::string, std::string> old = VendorMachine(c.layout);
		const std::string flash = emmc ? FlashFirmware() : "";

		TMResult r = TMRun({TMToolPath("io_fault"), "-s", "-k", "lookup", "-n", "1+", "-e", std::to_string(c.err),
		                    "-p", kUpdate + "/vendor", "--", kUpdate + "/updater"},
		                   "/");
		ExpectRefusedBeforeInstall(c.layout, r, 19, old, flash);
		EXPECT_TRUE(Logged("failed to stat file vendor")) << TMSyslog();
		EXPECT_FALSE(TMExists("/volume1/orvab@ckup"));
		ClearVendorMachine();
	}
}

// The restore of the kernel after a failure reports success but its bytes
// never reach the boot partition (a write-back the device lost): the
// restore is read back after a remount and compared with the backup, so
// the run says that the restore failed and keeps the backup marked, after
// a failed install or verification and after the rollback, on the boot
// device and on eMMC. The next run puts the old images back from it.
TEST_F(FirmwareRun, LostRestoreIsCaughtByTheReadBack)
{
	const struct {
		FailedRunCase run;
		bool installFails; // the update lists no ramdisk lines
	} cases[] = {
	    {{"boot device: install fails", Layout::BootDevice, false, false, kNewKernel, 0, 0, 16}, true},
	    {{"boot device: rollback", Layout::BootDevice, false, true, kNewKernel, 0, 0, 26}, false},
	    {{"eMMC: verification fails", Layout::Emmc, true, false, "another kernel\n", 0, 0, 21}, false},
	    {{"eMMC: rollback", Layout::Emmc, true, true, kNewKernel, 0, 0, 26}, false},
	};
	const std::string realCp = TMReadFile("/bin/cp");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.run.name);
		FailedRunMachine(c.run);
		if (c.installFails)
			LayDownImages(kNewKernel, false);
		TMWriteFile("/bin/cp.real", realCp, 0755);
		TMWriteFile("/bin/cp",
		            "#!/bin/sh\n[ \"$2\" = /volume1/orvab@ckup/zImage ] && exit 0\nexec /bin/cp.real \"$@\"\n",
		            0755);

		TMResult r = RunUpdater(kUpdate, {});
		EXPECT_EQ(r.status, c.run.code) << r.err;
		EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, "Failed to restore the boot images",
		                                               FailedLine(c.run.code)}))
		    << TMSyslog();
		EXPECT_TRUE(TMExists("/volume1/orvab@ckup/.restore_failed"));
		EXPECT_EQ(TMReadFile("/volume1/orvab@ckup/zImage"), kOldKernel);
		EXPECT_FALSE(Mounted(BOOT_PARTITION_MOUNT));
		if (c.run.layout == Layout::BootDevice)
			ExpectBootDeviceReleased();

		// The copy works again, and nothing else fails.
		TMWriteFile("/bin/cp", realCp, 0755);
		LayDownImages();
		TMRun({"/bin/rm", "-rf", "/volume1/checksum.orva"});
		TMRun({"/bin/sh", "-c", "rm -f /var/log/orvaupdate.log"});
		TMMkdirP(kUpdate + "/b@ckup");
		r = RunUpdater(kUpdate, {});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine,
		                                               "The firmware was restored from the kept backup in "
		                                               "/volume1/orvab@ckup",
		                                               kDoneLine}))
		    << TMSyslog();
		EXPECT_EQ(TMReadFile("/volume1/orvab@ckup/zImage"), kOldKernel);
		EXPECT_FALSE(TMExists("/volume1/orvab@ckup/.restore_failed"));

		TMDetachLoops();
		TMRun({"/bin/sh", "-c",
		       "rm -rf /tmp/update.* /var/log/orvaupdate.log /tmp/bootmnt /tmp/*.img /volume1/* /volume1/.??* "
		       "/dev/mtd*"});
		TMUnmount("/volume1");
	}
}

namespace
{

// Starts the real updater of the update directory in the background from
// the root directory, as the update service does.
pid_t StartUpdater()
{
	const std::string path = kUpdate + "/updater";
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_RDWR);
		if (null < 0 || chdir("/") != 0)
			_exit(126);
		dup2(null, 0);
		dup2(null, 1);
		dup2(null, 2);
		execl(path.c_str(), path.c_str(), (char *)nullptr);
		_exit(127);
	}
	return pid;
}

// The run has written its images and given the boot device up for the
// settling pause before their verification.
bool InVerificationPause()
{
	return TMReadFile("/tmp/update.progress").compare(0, 5, "P:60:") == 0 && BootSemValue() == 1 &&
	       !Mounted(BOOT_PARTITION_MOUNT);
}

// Stops the run in its settling pause, the boot device free.
void StopInVerificationPause(pid_t run)
{
	for (int i = 0; i < 6000 && !InVerificationPause(); i++) {
		ASSERT_EQ(waitpid(run, nullptr, WNOHANG), 0) << "the first run ended early";
		usleep(10000);
	}
	ASSERT_EQ(kill(run, SIGSTOP), 0);
	int status = 0;
	ASSERT_EQ(waitpid(run, &status, WUNTRACED), run);
	ASSERT_TRUE(WIFSTOPPED(status));
	ASSERT_TRUE(InVerificationPause()) << "the first run left its pause before it was stopped";
}

// Everything a run could change but syslog: the names and contents under
// /tmp (the boot partition's image among them), the volume and /var/log,
// the mounts, the boot-device lock and the boot-loader script's calls.
std::string MachineState()
{
	TMResult r = TMRun({"/bin/sh", "-c",
	                    "for d in /tmp /volume1 /var/log; do find $d -xdev | sort;"
	                    " find $d -xdev -type f -exec md5sum {} + | sort; done; cat /proc/mounts"});
	std::string state = r.out + "boot lock " + std::to_string(BootSemValue()) + "\n";
	for (const auto &call : ScriptCalls())
		state += call + "\n";
	return state;
}

// While the first run waits in its settling pause, every second job that
// would change what an update changes is refused (255) and changes
// nothing: no backup, no firmware, no progress, message or history line.
void ExpectSecondJobsRefused()
{
	const struct {
		const char *name;
		std::vector<std::string> args;
		bool installer; // runs as in the network installer
	} jobs[] = {
	    {"update", {}, false},
	    {"pre-upgrade hooks", {"-k", "pre"}, false},
	    {"post-upgrade hooks", {"-k", "post"}, false},
	    {"invalid option", {"-f", "x"}, false},
	    {"disk check in the network installer", {"-d", kUpdate}, true},
	};
	for (const auto &job : jobs) {
		SCOPED_TRACE(job.name);
		const std::string before = MachineState();
		TMSetNetworkInstaller(job.installer);
		TMResult r = RunUpdater(kUpdate, job.args);
		TMSetNetworkInstaller(false);
		EXPECT_EQ(r.status, 255);
		EXPECT_EQ(MachineState(), before);
		EXPECT_EQ(LoggedTimes("another update is running: refused, nothing changed"),
		          (size_t)(&job - jobs + 1));
	}
}

// Another user makes semaphore sets until the system has none left (the
// test machine has an IPC namespace of its own, whose limit is found by
// trying): the errno that ended it, or -1.
int UseUpSemaphoreSets()
{
	pid_t pid = fork();
	if (pid == 0) {
		if (setresgid(1000, 1000, 1000) != 0 || setresuid(1000, 1000, 1000) != 0)
			_exit(255);
		for (long i = 0; i < (1L << 24); i++)
			if (semget(IPC_PRIVATE, 1, 0600) < 0)
				_exit(errno & 0x7f);
		_exit(255);
	}
	int status = 0;
	if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
		return -1;
	return WEXITSTATUS(status);
}

} // namespace

// The images are verified by reading what the boot partition's device
// holds, never what a mount of it still holds in memory: a device whose
// writes fail (its loop device's backing file on a full tmpfs), a mount
// kept busy, the partition mounted elsewhere (before the run, or while the
// images are written), and a ramdisk the list does not name damaged on its
// way to the partition. No such run ends 0: each ends with the old images
// on the partition, or with its restore reported failed and the old images
// kept in the backup, or is refused before anything is touched.
enum class Hold {
	None,
	BusyFromSync,      // a process enters the mount when the images are synced
	ElsewhereAtStart,  // mounted elsewhere before the run
	ElsewhereFromSync, // mounted elsewhere when the images are synced
	DamagedRamdisk,    // the installed "rd.bin" damaged when it is synced
};

enum class Outcome { Untouched, Old, Kept, OldOrKept };

struct ReadBackCase {
	const char *name;
	Layout layout;
	bool fullDevice;
	Hold hold;
	int code;
	Outcome outcome;
};

class ReadBack : public RunTest, public ::testing::WithParamInterface<ReadBackCase>
{
};

namespace
{

const char kElsewhere[] = "/tmp/elsewhere";
const char kHolderPid[] = "/run/holder.pid";

// The boot partition on a loop device whose backing file lies on a full
// tmpfs: a write into a block the file does not hold yet fails. The
// update's kernel is large enough to need such blocks.
void FullDevicePartition(Layout layout)
{
	TMDetachLoops();
	TMMkdirP("/run/full");
	ASSERT_EQ(TMRun({"/bin/mount", "-t", "tmpfs", "-o", "size=12m", "full", "/run/full"}).status, 0);
	TMMakeExt2Image("/run/full/boot.img", 8 << 20, OldBootPartition());
	TMAttachLoop("/run/full/boot.img", BootNode(layout));
	TMRun({"/bin/dd", "if=/dev/zero", "of=/run/full/filler", "bs=64k"});
	std::string kernel;
	for (int i = 0; kernel.size() < (256u << 10); i++)
		kernel += "new kernel image, version 7500, line " + std::to_string(i) + "\n";
	TMWriteFile(kUpdate + "/zImage", kernel);
	TMWriteFile(kUpdate + "/checksum.orva", ListOf({{"zImage", kernel}, {"rd.gz", kOldRamdisk}}));
}

// "/bin/sync" does what the case asks before it syncs.
void SyncStandIn(Hold hold, Layout layout)
{
	std::string action;
	if (hold == Hold::BusyFromSync)
		// It waits in the open of a FIFO that nobody writes (a sleep
		// would end at once under the launcher).
		action = std::string("if [ ! -e ") + kHolderPid + " ]; then mkfifo /run/hold; (cd /tmp/bootmnt && "
		         "exec cat /run/hold) </dev/null >/dev/null 2>&1 & echo $! > " + kHolderPid + "; fi\n";
	else if (hold == Hold::ElsewhereFromSync)
		action = std::string("if ! grep -q ' ") + kElsewhere + " ' /proc/mounts; then /bin/mount " +
		         BootNode(layout) + " " + kElsewhere + "; fi\n";
	else if (hold == Hold::DamagedRamdisk)
		action = "if [ -e /tmp/bootmnt/rd.bin ]; then printf X | dd of=/tmp/bootmnt/rd.bin conv=notrunc "
		         "2>/dev/null; fi\n";
	else
		return;
	TMWriteFile("/bin/sync.real", TMReadFile("/bin/sync"), 0755);
	TMWriteFile("/bin/sync", "#!/bin/sh\n" + action + "exec /bin/sync.real\n", 0755);
}

// Ends what holds the partition (the process inside its mount, the mounts),
// so that what the device holds can be read.
void ReleasePartition()
{
	std::string pid = TMReadFile(kHolderPid);
	if (!pid.empty())
		kill((pid_t)std::stol(pid), SIGKILL);
	for (int tries = 0; tries < 100 && Mounted(BOOT_PARTITION_MOUNT); tries++) {
		TMRun({"/bin/umount", BOOT_PARTITION_MOUNT});
		usleep(20000);
	}
	if (Mounted(kElsewhere))
		TMUnmount(kElsewhere);
}

} // namespace

// A second run while the first waits to verify the images it wrote (the
// boot device given up for the pause) is refused and touches nothing; the
// first then fails its hand-over and puts back the old images from its own
// backup, which the second never replaced.
TEST_F(FirmwareRun, SecondRunIsRefusedWhileTheFirstRuns)
{
	FailedRunMachine({"", Layout::BootDevice, false, true, kNewKernel, 0, 0, 26});
	TMInstallStandin("record", kUpdate + "/uboot_do_upd.sh");
	pid_t first = StartUpdater();
	StopInVerificationPause(first);
	ExpectSecondJobsRefused();

	ASSERT_EQ(kill(first, SIGCONT), 0);
	int status = 0;
	ASSERT_EQ(waitpid(first, &status, 0), first);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 26) << status;
	EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, FailedLine(26)}));
	EXPECT_EQ(PartitionFiles(BOOT_PARTITION_DEVICE), OldBootPartition());
	EXPECT_EQ(ScriptCalls(), std::vector<std::string>{"uboot_do_upd.sh "});
	ExpectBootDeviceReleased();
}

// The lock dies with its run: after the first run is killed (SIGKILL) in
// its pause, the next run is not refused and completes.
TEST_F(FirmwareRun, KilledRunLeavesNoLock)
{
	FailedRunMachine({"", Layout::BootDevice, false, true, kNewKernel, 0, 0, 26});
	pid_t first = StartUpdater();
	StopInVerificationPause(first);
	TMResult refused = RunUpdater(kUpdate, {});
	EXPECT_EQ(refused.status, 255);

	ASSERT_EQ(kill(first, SIGKILL), 0);
	ASSERT_EQ(waitpid(first, nullptr, 0), first);
	TMRun({"/bin/rm", "-rf", "/volume1/checksum.orva"});
	TMResult r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 0) << TMSyslog();
	ExpectProgress('R', 0);
	std::vector<std::string> history = History();
	ASSERT_FALSE(history.empty());
	EXPECT_EQ(history.back(), kDoneLine);
	ExpectBootDeviceReleased();
}

// A lock that cannot be made is no other run. With the system's semaphore
// sets used up by another user, the update run fails before anything
// changes and says so: code 23 at stage A with the text that asks for a
// reboot (which gives the sets back), and its history lines, never the
// last run's "R:0". An option error writes its own progress line; the
// hooks and the disk check, which report only their result, fail with 255.
// Nothing else changes: firmware, volume, boot-loader script.
TEST_F(FirmwareRun, LockThatCannotBeMadeFailsTheJob)
{
	const std::string kLastRun = "R:0:      ";
	const struct {
		const char *name;
		std::vector<std::string> args;
		bool installer;   // runs as in the network installer
		int status;
		const char *progress; // the progress line's beginning
		std::string message;
		std::vector<std::string> history;
	} jobs[] = {
	    {"update", {}, false, 23, "A:-23:", UserText("Please reboot the system and upgrade immediately."),
	     {kStartLine, FailedLine(23)}},
	    {"pre-upgrade hooks", {"-k", "pre"}, false, 255, "R:0:", "", {kStartLine}},
	    {"post-upgrade hooks", {"-k", "post"}, false, 255, "R:0:", "", {kStartLine}},
	    {"invalid option", {"-f", "x"}, false, 255, "A:-21:", "", {kStartLine}},
	    {"disk check in the network installer", {"-d", kUpdate}, true, 255, "R:0:", "", {kStartLine}},
	};
	FailedRunMachine({"", Layout::BootDevice, false, false, kNewKernel, 0, 0, 0});
	TMInstallStandin("record", kUpdate + "/uboot_do_upd.sh");
	ASSERT_EQ(UseUpSemaphoreSets(), ENOSPC);
	for (const auto &job : jobs) {
		SCOPED_TRACE(job.name);
		TMWriteFile("/tmp/update.progress", kLastRun);
		const std::string before = MachineState();
		TMSetNetworkInstaller(job.installer);
		TMResult r = RunUpdater(kUpdate, job.args);
		TMSetNetworkInstaller(false);
		EXPECT_EQ(r.status, job.status) << TMSyslog();
		EXPECT_EQ(TMReadFile("/tmp/update.progress").substr(0, strlen(job.progress)), job.progress);
		EXPECT_EQ(TMExists("/tmp/update.message") ? Message() : "", job.message);
		EXPECT_EQ(History(), job.history);
		EXPECT_TRUE(Logged("the update lock cannot be made"));
		EXPECT_FALSE(Logged("another update is running"));

		TMWriteFile("/tmp/update.progress", kLastRun);
		TMRun({"/bin/rm", "-f", "/tmp/update.message", "/var/log/orvaupdate.log"});
		EXPECT_EQ(MachineState(), before);
	}
	EXPECT_EQ(PartitionFiles(BOOT_PARTITION_DEVICE), OldBootPartition());
	EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");
	EXPECT_TRUE(ScriptCalls().empty());
	// The sets go, for the cases run after this one in the same machine.
	TMRun({"/usr/bin/ipcrm", "--all=sem"});
}

TEST_P(ReadBack, ReadsTheDevice)
{
	const ReadBackCase c = GetParam();
	FailedRunMachine({"", c.layout, c.layout == Layout::Emmc, false, kNewKernel, 0, 0, 0});
	if (c.fullDevice)
		FullDevicePartition(c.layout);
	TMMkdirP(kElsewhere);
	if (c.hold == Hold::ElsewhereAtStart) {
		ASSERT_EQ(TMRun({"/bin/mount", BootNode(c.layout), kElsewhere}).status, 0);
	}
	SyncStandIn(c.hold, c.layout);

	std::vector<std::string> pauses;
	TMResult r = TMRunPausesAnswered({kUpdate + "/updater"}, "/", &pauses);
	EXPECT_EQ(r.status, c.code) << TMSyslog();
	std::vector<std::string> history = History();
	ASSERT_FALSE(history.empty());
	EXPECT_EQ(history.back(), FailedLine(c.code));
	const bool restoreFailed =
	    std::find(history.begin(), history.end(), "Failed to restore the boot images") != history.end();
	if (c.layout == Layout::BootDevice) {
		EXPECT_EQ(BootSemValue(), 1);
	}
	EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), "system archive");

	ReleasePartition();
	const bool kept = TMExists("/volume1/orvab@ckup/.restore_failed");
	EXPECT_EQ(kept, restoreFailed);
	switch (c.outcome) {
	case Outcome::Untouched:
		EXPECT_FALSE(TMExists("/volume1/orvab@ckup"));
		break;
	case Outcome::Old:
		EXPECT_FALSE(kept);
		break;
	case Outcome::Kept:
		EXPECT_TRUE(kept);
		break;
	case Outcome::OldOrKept:
		break;
	}
	if (kept) {
		for (const auto &[name, content] : OldBootPartition())
			EXPECT_EQ(TMReadFile("/volume1/orvab@ckup/" + name), content) << name;
	} else {
		EXPECT_EQ(PartitionFiles(BootNode(c.layout)), OldBootPartition());
	}
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ReadBack,
    ::testing::Values(
        ReadBackCase{"BootDeviceFull", Layout::BootDevice, true, Hold::None, 16, Outcome::OldOrKept},
        ReadBackCase{"BootDeviceFullBusy", Layout::BootDevice, true, Hold::BusyFromSync, 16, Outcome::Kept},
        ReadBackCase{"BootDeviceFullElsewhere", Layout::BootDevice, true, Hold::ElsewhereAtStart, 21,
                     Outcome::Untouched},
        ReadBackCase{"BootDeviceFullElsewhereFromSync", Layout::BootDevice, true, Hold::ElsewhereFromSync, 16,
                     Outcome::Kept},
        ReadBackCase{"BootDeviceBusy", Layout::BootDevice, false, Hold::BusyFromSync, 21, Outcome::Kept},
        ReadBackCase{"BootDeviceElsewhereFromSync", Layout::BootDevice, false, Hold::ElsewhereFromSync, 21,
                     Outcome::Kept},
        ReadBackCase{"BootDeviceDamagedRamdisk", Layout::BootDevice, false, Hold::DamagedRamdisk, 21, Outcome::Old},
        ReadBackCase{"EmmcFull", Layout::Emmc, true, Hold::None, 16, Outcome::OldOrKept},
        ReadBackCase{"EmmcFullBusy", Layout::Emmc, true, Hold::BusyFromSync, 16, Outcome::Kept},
        ReadBackCase{"EmmcFullElsewhere", Layout::Emmc, true, Hold::ElsewhereAtStart, 21, Outcome::Untouched},
        ReadBackCase{"EmmcFullElsewhereFromSync", Layout::Emmc, true, Hold::ElsewhereFromSync, 16, Outcome::Kept},
        ReadBackCase{"EmmcBusy", Layout::Emmc, false, Hold::BusyFromSync, 21, Outcome::Kept},
        ReadBackCase{"EmmcElsewhereFromSync", Layout::Emmc, false, Hold::ElsewhereFromSync, 21, Outcome::Kept},
        ReadBackCase{"EmmcDamagedRamdisk", Layout::Emmc, false, Hold::DamagedRamdisk, 21, Outcome::Old}),
    [](const ::testing::TestParamInfo<ReadBackCase> &info) { return std::string(info.param.name); });
