// End-to-end runs of the real updater from an update directory on a volume,
// as the update service starts it: option precedence, the analysis's
// refusals with the user's texts, the finish with the kernel's MTD driver
// buffer, and the post-action.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_fixture.h"

namespace
{

using UpdateRun = RunTest;

// What the recording "updater_manutil" was called with.
std::vector<std::string> ManutilCalls()
{
	std::vector<std::string> calls;
	for (const auto &line : TMCalls())
		if (line.compare(0, 16, "updater_manutil ") == 0)
			calls.push_back(line.substr(16));
	return calls;
}

// An update that needs no firmware write, with the maker's tool.
void LayDownToolOnlyUpdate(const std::string &dir)
{
	LayDownUpdate(dir);
	TMWriteFile(dir + "/noflashupdate", "");
	TMInstallStandin("record", dir + "/updater_manutil");
	TMWriteFile(dir + "/sas_fw_upgrade_tool/fw", "firmware");
}

} // namespace

// Which job runs and which volume the run uses, with the options in any
// order; -g makes it a group update without analysis.
TEST_F(UpdateRun, OptionPrecedence)
{
	struct Case {
		const char *name;
		bool installer;
		bool emmc;
		std::vector<std::string> args;
		const char *dir; // the update directory (holding the updater)
		bool bare;       // started as "updater", without a directory
		int status;
		char stage;
		const char *manutil; // its arguments; null: not run
	} cases[] = {
	    {"-v after -g",
	     false,
	     false,
	     {"-g", "-v", "/volume2"},
	     kUpdateDir,
	     false,
	     0,
	     'R',
	     "/volume1/upd@te /volume2"},
	    {"-g after -v on eMMC",
	     false,
	     true,
	     {"-v", "/volume2", "-g"},
	     kUpdateDir,
	     false,
	     0,
	     'R',
	     "/volume1/upd@te /tmp"},
	    {"-v after -g on eMMC",
	     false,
	     true,
	     {"-g", "-v", "/volume2"},
	     kUpdateDir,
	     false,
	     0,
	     'R',
	     "/volume1/upd@te /volume2"},
	    {"-s, -r then -v",
	     false,
	     false,
	     {"-g", "-s", "-r", "/volume2", "-v", "/volume3"},
	     kUpdateDir,
	     false,
	     0,
	     'S',
	     "/volume1/upd@te /volume3"},
	    {"-k wins on an installed system",
	     false,
	     false,
	     {"-k", "pre", "-g"},
	     kUpdateDir,
	     false,
	     0,
	     0,
	     nullptr},
	    {"-p ignored in the installer",
	     true,
	     false,
	     {"-p", "-g", "-v", "/volume2"},
	     kUpdateDir,
	     false,
	     0,
	     'R',
	     "/volume1/upd@te /volume2"},
	    {"-k ignored in the installer",
	     true,
	     false,
	     {"-k", "pre", "-g"},
	     kUpdateDir,
	     false,
	     0,
	     'R',
	     "/volume1/upd@te /volume1"},
	    {"no directory: the volume's",
	     false,
	     false,
	     {"-g", "-v", "/volume2"},
	     "/volume2/upd@te",
	     true,
	     0,
	     'R',
	     "/volume2/upd@te /volume2"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMSetNetworkInstaller(c.installer);
		LayDownSystem(6, 2, 7400, c.emmc ? "support_emmc_boot=\"yes\"\n" : "");
		for (const char *vol : {"/volume1", "/volume2", "/volume3"})
			TMAddVolume(vol, 32 << 20);
		LayDownToolOnlyUpdate(c.dir);
		TMResult r;
		if (c.bare) {
			std::string cmd = "exec -a updater " + std::string(c.dir) + "/updater";
			for (const auto &a : c.args)
				cmd += " " + a;
			r = TMRun({"/bin/bash", "-c", cmd}, "/");
		} else {
			r = RunUpdater(c.dir, c.args);
		}
		EXPECT_EQ(r.status, c.status);
		std::vector<std::string> manutil;
		if (c.manutil != nullptr)
			manutil.push_back(c.manutil);
		EXPECT_EQ(ManutilCalls(), manutil);
		if (c.stage != 0) {
			ExpectProgress(c.stage, 0);
			EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kDoneLine}));
		} else {
			EXPECT_FALSE(TMExists("/tmp/update.progress"));
			EXPECT_EQ(History(), std::vector<std::string>{kStartLine});
		}
		EXPECT_FALSE(TMExists("/tmp/update.message"));
		// -r copies the SAS tool onto the volume, even in a group update.
		EXPECT_EQ(TMExists("/volume3/sas_fw_upgrade_tool/fw"), c.stage == 'S');

		TMRun({"/bin/sh", "-c",
		       "rm -rf /tmp/update.* /var/log/orvaupdate.log; : > /run/machine/calls"});
		for (const char *vol : {"/volume1", "/volume2", "/volume3"})
			TMUnmount(vol);
	}
}

// The version rule's refusals and the model check, each with its code and
// the text the user sees; a failure after build 7135 takes the upgrade
// reason off the package services.
TEST_F(UpdateRun, VersionRefusals)
{
	struct Case {
		int major, minor, build;
		const char *unique;
		int code;
		const char *text; // null: no text for the user
	} cases[] = {
	    {6, 2, 7500, kModel, 10, nullptr},
	    {1, 9, 7400, kModel, 13, nullptr},
	    {2, 0, 1000, kModel, 20, "Please upgrade to QXM 2.1 first."},
	    {4, 2, 3000, kModel, 20, "Please upgrade to QXM 4.3 first."},
	    {4, 99, 4000, kModel, 20, "Please upgrade to QXM 5.0 first."},
	    {5, 2, 5564, kModel, 20, "Please upgrade to QXM 5.2-5565 first."},
	    {6, 0, 7135, kModel, 20, "Please upgrade to QXM 6.0-7321 first."},
	    {6, 2, 7400, "orva_x86_other", 12, nullptr},
	};
	const std::string def =
	    R"({"auto_start":"yes","init_job_map":{"upstart":["job"]},"is_package":"yes"})";
	const std::string service = R"({"auto_start":"yes","init_job_map":{"upstart":["job"]}})";
	const std::string reasons = R"({"custom":["qxm-upgrade","other"]})";
	TMWriteFile("/usr/orva/etc/orvaservice.d/pkg.cfg", def);
	TMWriteFile("/usr/orva/etc/orvaservice.d/base.cfg", service);
	TMAddVolume("/volume1", 32 << 20);
	RoomySystemPartition();
	LayDownUpdate(kUpdateDir);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.build);
		TMWriteFile("/run/orvaservice/service/pkg.cfg", reasons);
		TMWriteFile("/run/orvaservice/service/base.cfg", reasons);
		LayDownSystem(c.major, c.minor, c.build, "", c.unique);

		TMResult r = RunUpdater(kUpdateDir, {});
		EXPECT_EQ(r.status, c.code);
		ExpectProgress('A', -c.code);
		EXPECT_EQ(Message(), c.text != nullptr ? UserText(c.text) : "");
		// The version rule has passed when the models are compared.
		std::vector<std::string> history = {kStartLine, FailedLine(c.code)};
		if (c.code == 12)
			history.insert(history.begin() + 1, kUpgradeLine);
		EXPECT_EQ(History(), history);
		EXPECT_TRUE(Logged("fail to analyze, error = " + std::to_string(c.code)));
		// Only the package service loses the reason, and only after 7135.
		bool reset = c.build == 7135;
		EXPECT_TRUE(Logged((reset ? "Start reset reason for v." : "No need to reset reason for v.") +
		                   std::to_string(c.build) + " "));
		EXPECT_EQ(TMReadFile("/run/orvaservice/service/pkg.cfg").find("qxm-upgrade") ==
		              std::string::npos,
		          reset);
		EXPECT_NE(TMReadFile("/run/orvaservice/service/base.cfg").find("qxm-upgrade"),
		          std::string::npos);
		TMRun({"/bin/sh", "-c", "rm -f /tmp/update.* /var/log/orvaupdate.log"});
	}
}

// The system partition must take the extracted archive with 10240 KB to
// spare; a standard small partition that can grow counts as 361431 KB.
TEST_F(UpdateRun, SystemPartitionSpace)
{
	const unsigned long long plain = 4000000, standard = 530082;
	struct Case {
		const char *name;
		std::string sysRow, checkRow;
		long long extractKB;
		int code;
		const char *log;
	} cases[] = {
	    {"exactly enough", PartitionRow(1, 2048, plain), PartitionRow(3, 9000000, 1000), 2000000 - 10240,
	     0, nullptr},
	    {"one KB short", PartitionRow(1, 2048, plain), PartitionRow(3, 9000000, 1000), 2000000 - 10239,
	     16, "System Partition is not sufficient. (2000000 < 2000001)"},
	    {"standard, growable", PartitionRow(1, 2048, standard), PartitionRow(3, 1333332, 1000),
	     361431 - 10240, 0, nullptr},
	    {"standard, growable, one KB short", PartitionRow(1, 2048, standard),
	     PartitionRow(3, 1333332, 1000), 361431 - 10239, 16,
	     "System Partition is not sufficient. (361431 < 361432)"},
	    {"standard, not growable", PartitionRow(1, 2048, standard), PartitionRow(3, 1333331, 1000),
	     361431 - 10240, 16, "System Partition is not resizeable. (1333331)"},
	    {"unreadable row", "/dev/sda1 2048 4001047 4000000 fd\n", "", 1000, 16,
	     "RCPartitionConfigs(/dev/sda1) failed"},
	};
	TMAddVolume("/volume1", 32 << 20);
	LayDownSystem(6, 2, 7400);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		UpdateVersion v;
		v.extractKB = c.extractKB;
		LayDownUpdate(kUpdateDir, v);
		TMWriteFile(std::string(kUpdateDir) + "/noflashupdate", "");
		TMRun({"/bin/rm", "-rf", "/run/machine/sfdisk"});
		PartitionRows({{1, c.sysRow}, {3, c.checkRow}});

		TMResult r = RunUpdater(kUpdateDir, {});
		EXPECT_EQ(r.status, c.code);
		if (c.code == 0) {
			ExpectProgress('R', 0);
			EXPECT_EQ(Message(), "");
			EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, kDoneLine}));
		} else {
			ExpectProgress('A', -16);
			EXPECT_EQ(Message(),
			          UserText("System volume is insufficient to extract upgrade patch, please "
			                   "backup all files and restore to factory default."));
			EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, FailedLine(16)}));
			EXPECT_TRUE(Logged(c.log)) << TMSyslog();
		}
		// The system partition's row first, then the check partition's.
		std::vector<std::string> calls = {"sfdisk -l -uS -N1 /dev/sda"};
		if (!c.checkRow.empty())
			calls.push_back("sfdisk -l -uS -N3 /dev/sda");
		EXPECT_EQ(TMCalls(), calls);
		TMRun({"/bin/sh", "-c",
		       "rm -rf /tmp/update.* /var/log/orvaupdate.log; : > /run/machine/calls"});
	}
}

// A RAID system partition's size comes from the device itself.
TEST_F(UpdateRun, RaidSystemPartitionSpace)
{
	TMAddVolume("/volume1", 32 << 20);
	LayDownSystem(6, 2, 7400, "supportraid=\"yes\"\n");
	TMWriteFile("/tmp/md0.img", "");
	ASSERT_EQ(truncate("/tmp/md0.img", 20 << 20), 0);
	TMAttachLoop("/tmp/md0.img", "/dev/md0");
	for (long long extractKB : {10240LL, 10241LL}) {
		UpdateVersion v;
		v.extractKB = extractKB;
		LayDownUpdate(kUpdateDir, v);
		TMWriteFile(std::string(kUpdateDir) + "/noflashupdate", "");
		TMResult r = RunUpdater(kUpdateDir, {});
		EXPECT_EQ(r.status, extractKB == 10240 ? 0 : 16) << extractKB;
		ExpectProgress(extractKB == 10240 ? 'R' : 'A', extractKB == 10240 ? 0 : -16);
	}
	EXPECT_TRUE(Logged("System Partition is not sufficient. (20480 < 20481)"));
}

// In the network installer an older running system (before build 7278)
// also needs an internal volume with room for twice the packages; external
// volumes do not count, and without any internal volume nothing is asked.
TEST_F(UpdateRun, PackageSpaceInTheInstaller)
{
	struct Case {
		const char *name;
		bool internal; // an internal volume of 8 MB
		long long packageKB;
		int code;
	} cases[] = {
	    {"exactly twice the packages", true, 4096, 16},
	    {"one KB more", true, 4095, 0},
	    {"external volumes only", false, 4096, 0},
	};
	const std::string update = "/volumeUSB1/usbshare/upd@te";
	TMSetNetworkInstaller(true);
	LayDownSystem(6, 2, 7000);
	RoomySystemPartition();
	TMMkdirP("/volumeUSB1/usbshare");
	TMAddVolume("/volumeUSB1/usbshare", 64 << 20);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.internal)
			TMAddVolume("/volume1", 8 << 20);
		// The system on disk, mounted where the analysis mounts it.
		TMMkdirP("/tmpRoot");
		ASSERT_EQ(mount("/dev/sda1", "/tmpRoot", "tmpfs", 0, "size=1m"), 0);
		UpdateVersion v;
		v.packageKB = c.packageKB;
		LayDownUpdate(update, v);
		TMWriteFile(update + "/noflashupdate", "");

		TMResult r = RunUpdater(update, {"-v", "/volumeUSB1/usbshare"});
		EXPECT_EQ(r.status, c.code);
		if (c.code == 0) {
			ExpectProgress('R', 0);
			EXPECT_EQ(Message(), "");
		} else {
			ExpectProgress('A', -16);
			EXPECT_EQ(
			    Message(),
			    UserText("Insufficient capacity for update. Please make sure the volume has "
			             "at least 9.00 MB available."));
			EXPECT_TRUE(Logged(
			    "[CheckPackageSize] Find [2] internal volume, external volume count= [1]"));
			EXPECT_TRUE(Logged("CheckPackageSize, err=-1"));
		}
		// The analysis leaves the system on disk unmounted.
		EXPECT_FALSE(Mounted("/tmpRoot"));
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.* /var/log/orvaupdate.log"});
		if (c.internal)
			TMUnmount("/volume1");
	}
}

// System call 405 made to fail inside the machine: a failing release turns
// a completed update into code 23 at its final stage, a failing allocation
// stops the run before the firmware.
TEST_F(UpdateRun, MtdDriverBufferFailure)
{
#if !defined(__x86_64__)
	GTEST_SKIP() << "a 32-bit build for a stock kernel never makes system call 405 (it answers ENOSYS)";
#endif
	struct Case {
		const char *arg0; // the failing call's argument: 0 release, 1 allocate
		bool flashUpdate;
		char stage;
		std::vector<std::string> history;
	} cases[] = {
	    {"0", false, 'R', {kStartLine, kDoneLine, FailedLine(23)}},
	    {"1", true, 'A', {kStartLine, FailedLine(23)}},
	};
	LayDownSystem(6, 2, 7400);
	TMAddVolume("/volume1", 32 << 20);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.arg0);
		LayDownUpdate(kUpdateDir);
		if (!c.flashUpdate)
			TMWriteFile(std::string(kUpdateDir) + "/noflashupdate", "");
		TMResult r = TMRun({TMToolPath("syscall_fail"), "405", c.arg0, "1",
		                    std::string(kUpdateDir) + "/updater", "-g"},
		                   "/");
		EXPECT_EQ(r.status, 23) << r.err;
		ExpectProgress(c.stage, -23);
		EXPECT_EQ(Message(), UserText("Please reboot the system and upgrade immediately."));
		EXPECT_EQ(History(), c.history);
		EXPECT_TRUE(Logged("fail to malloc mtd driver buffer, error = 1, Operation not permitted"));
		TMRun({"/bin/sh", "-c",
		       "rm -rf /tmp/update.* /var/log/orvaupdate.log " + std::string(kUpdateDir)});
	}
}

// Without a firmware write there is nothing to roll back: a failing
// hand-over ends at stage C, the update directory keeps its archive, and
// the (empty) flash backup directory goes.
TEST_F(UpdateRun, PostActionFailureWithoutRollback)
{
	LayDownSystem(6, 2, 7400);
	RoomySystemPartition();
	TMAddVolume("/volume1", 32 << 20);
	LayDownUpdate(kUpdateDir);
	TMWriteFile(std::string(kUpdateDir) + "/noflashupdate", "");
	TMWriteFile(std::string(kUpdateDir) + "/hda1.tgz", "archive");
	TMMkdirP(std::string(kUpdateDir) + "/b@ckup");

	TMResult r = RunUpdater(kUpdateDir, {"-v", "/volume9"});
	EXPECT_EQ(r.status, 26);
	ExpectProgress('C', -26);
	EXPECT_EQ(Message(), "");
	EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, FailedLine(26)}));
	EXPECT_TRUE(Logged("Fail to move/extract hda1 and packages!!"));
	EXPECT_FALSE(Logged("UPDTRollBack"));
	// The MTD driver buffer was never taken, only released at the finish.
	EXPECT_EQ(LoggedTimes("fail to malloc mtd driver buffer"), 1u);
	EXPECT_EQ(TMReadFile(std::string(kUpdateDir) + "/hda1.tgz"), "archive");
	EXPECT_FALSE(TMExists(std::string(kUpdateDir) + "/b@ckup"));
}

// The update directory must be entered: a program started without a
// directory looks on the volume, and a directory too long for the run's
// buffer is refused rather than cut to one of its parents.
TEST_F(UpdateRun, UpdateDirectoryNotEntered)
{
	const std::string deep = "/volume1/" + std::string(250, 'd') + "/upd@te";
	struct Case {
		const char *name;
		std::string dir;
		bool bare; // started as "updater"
		const char *log;
	} cases[] = {
	    {"no update on the volume", kUpdateDir, true,
	     "fail to chdir, errno = 2, No such file or directory"},
	    {"directory too long", deep, false, "fail to chdir, errno = 36, File name too long"},
	};
	LayDownSystem(6, 2, 7400);
	TMAddVolume("/volume1", 32 << 20);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
#if !defined(__x86_64__)
		// The emulator of the 32-bit programs passes their path as argv[0].
		if (c.bare)
			continue;
#endif
		LayDownUpdate(c.dir);
		TMResult r =
		    c.bare
		        ? TMRun({"/bin/bash", "-c", "exec -a updater " + c.dir + "/updater -v /volume2"}, "/")
		        : RunUpdater(c.dir, {});
		EXPECT_EQ(r.status, 3);
		ExpectProgress('A', -3);
		EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, FailedLine(3)}));
		EXPECT_TRUE(Logged(c.log));
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.* /var/log/orvaupdate.log"});
	}
}

namespace
{

// An update whose archive is moved (its sizes sum to 0), with packages, on
// the machine of the runs above.
void LayDownMovedArchiveUpdate()
{
	LayDownSystem(6, 2, 7400);
	RoomySystemPartition();
	UpdateVersion v;
	v.extractKB = v.packageKB = 0;
	LayDownUpdate(kUpdateDir, v);
	TMWriteFile(std::string(kUpdateDir) + "/noflashupdate", "");
	TMWriteFile(std::string(kUpdateDir) + "/hda1.tgz", "system archive");
	TMWriteFile(std::string(kUpdateDir) + "/packages/pkg.spk", "package");
	TMWriteFile(std::string(kUpdateDir) + "/indexdb.txz", "indexdb");
}

// The same on a fresh volume, the update's own checksum list naming its
// archive or empty.
void LayDownListedMovedArchiveUpdate(bool listed)
{
	TMAddVolume("/volume1", 32 << 20);
	LayDownMovedArchiveUpdate();
	const std::string update = kUpdateDir;
	TMWriteFile(update + "/checksum.orva", listed ? ListLine(update, "hda1.tgz") : "");
}

} // namespace

// A run killed while it hands the packages over, on the path that moves the
// archive: the archive is still in the update directory and the volume
// vouches for nothing. Run again, the update completes, also when its own
// checksum list does not name the archive (an archive an earlier run moved
// could then never be vouched for).
TEST_F(UpdateRun, RunKilledAtThePackagesIsRunAgain)
{
	const std::string update = kUpdateDir;
	for (bool listed : {true, false}) {
		SCOPED_TRACE(listed ? "the update lists its archive" : "the update does not list it");
		LayDownListedMovedArchiveUpdate(listed);
		TMResult r = TMRun({TMToolPath("io_fault"), "-s", "-K", "-k", "rename", "-n", "1", "-p", update + "/packages",
		                    "--", update + "/updater"},
		                   "/");
		EXPECT_EQ(r.status, 128 + SIGKILL) << r.err << TMSyslog();
		EXPECT_EQ(TMReadFile(update + "/hda1.tgz"), "system archive");
		EXPECT_FALSE(TMExists("/volume1/checksum.orva") && ORVACksumCheckDirEx("/volume1", 0) == 0);
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.*"});

		r = RunUpdater(update, {});
		EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
		EXPECT_EQ(History().back(), kDoneLine);
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), "system archive");
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradePackages/pkg.spk"), "package");
		EXPECT_EQ(ORVACksumCheckDirEx("/volume1", 0), 0);
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.* /var/log/orvaupdate.log"});
		TMUnmount("/volume1");
	}
}

// A run stopped while the checksum tool reads the archive it has just moved
// onto the volume, then run again: the archive still has its name in the
// update directory, and the run completes with the archive's checksum line,
// whether or not the update's own list names it. Never a completed update
// without the archive's line.
TEST_F(UpdateRun, RerunAfterAStopBeforeTheArchivesLine)
{
	const std::string update = kUpdateDir;
	for (bool listed : {true, false}) {
		SCOPED_TRACE(listed ? "the update lists its archive" : "the update does not list it");
		LayDownListedMovedArchiveUpdate(listed);
		ASSERT_EQ(TMRun({"/bin/cp", "-a", "/usr/bin/cksum", "/usr/bin/cksum.real"}).status, 0);
		// The stand-in waits for the signal to land away from the volume,
		// which is unmounted at the end of the case.
		TMWriteFile("/usr/bin/cksum",
		            "#!/bin/sh\ncase \"$*\" in *OrvaUpgrade.tar.gz*) [ -e /tmp/stopped ] || {\n"
		            "  : > /tmp/stopped; kill -TERM $PPID; cd /; sleep 1; } ;; esac\n"
		            "exec /usr/bin/cksum.real \"$@\"\n",
		            0755);
		RunUpdater(update, {});
		ASSERT_TRUE(TMExists("/tmp/stopped"));
		ASSERT_EQ(TMRun({"/bin/mv", "-f", "/usr/bin/cksum.real", "/usr/bin/cksum"}).status, 0);
		ASSERT_EQ(TMReadFile(update + "/hda1.tgz"), "system archive");
		ASSERT_FALSE(TMExists("/volume1/checksum.orva"));

		TMResult r = RunUpdater(update, {});
		EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
		EXPECT_EQ(History().back(), kDoneLine);
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), "system archive");
		EXPECT_FALSE(TMExists(update + "/hda1.tgz"));
		EXPECT_EQ(TMLines(TMReadFile("/volume1/checksum.orva")).size(), 1u);
		EXPECT_NE(TMReadFile("/volume1/checksum.orva").find(" OrvaUpgrade.tar.gz "), std::string::npos);
		EXPECT_EQ(ORVACksumCheckDirEx("/volume1", 0), 0);
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradePackages/pkg.spk"), "package");
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.* /tmp/stopped /var/log/orvaupdate.log"});
		TMUnmount("/volume1");
	}
}

namespace
{

bool gLeaseBroken;

void NoteLeaseBreak(int)
{
	gLeaseBroken = true;
}

// A process that holds a write lease on path, as a file server holds one for
// a client that has the file open, and lets go a second after the kernel
// asked it to (every open of the file by another process asks). Its pid,
// once the lease is held.
pid_t HoldLease(const std::string &path)
{
	int ready[2];
	if (pipe(ready) != 0)
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		close(ready[0]);
		struct sigaction sa = {};
		sa.sa_handler = NoteLeaseBreak;
		sigaction(SIGIO, &sa, nullptr);
		int fd = open(path.c_str(), O_RDONLY);
		char ok = fd >= 0 && fcntl(fd, F_SETLEASE, F_WRLCK) == 0 ? '1' : '0';
		if (write(ready[1], &ok, 1) != 1 || ok != '1')
			_exit(1);
		// Never asked: the alarm ends it, as a failure.
		alarm(60);
		while (!gLeaseBroken)
			pause();
		sleep(1);
		fcntl(fd, F_SETLEASE, F_UNLCK);
		_exit(0);
	}
	close(ready[1]);
	char ok = '0';
	if (pid < 0 || read(ready[0], &ok, 1) != 1 || ok != '1') {
		ADD_FAILURE() << "no lease on " << path;
		if (pid > 0)
			kill(pid, SIGKILL);
		pid = -1;
	}
	close(ready[0]);
	return pid;
}

} // namespace

// Another process holds a lease on a file the hand-over moves, given as a
// name to make root's alone (the index archive, the archive): the run waits
// for the holder to let go (the kernel breaks a lease within its
// lease-break-time, 45 s by default) and completes.
TEST_F(UpdateRun, LeaseOnAFileTheHandOverMovesIsWaitedOut)
{
	const std::string update = kUpdateDir;
	for (const char *leased : {"indexdb.txz", "hda1.tgz"}) {
		SCOPED_TRACE(leased);
		LayDownListedMovedArchiveUpdate(false);
		pid_t holder = HoldLease(update + "/" + leased);
		ASSERT_GT(holder, 0);

		TMResult r = RunUpdater(update, {});
		EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
		EXPECT_EQ(History().back(), kDoneLine);
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradeIndexdb.txz"), "indexdb");
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradePackages/pkg.spk"), "package");
		int status = -1;
		EXPECT_EQ(waitpid(holder, &status, 0), holder);
		EXPECT_EQ(status, 0) << "the lease was never asked back";
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.* /var/log/orvaupdate.log"});
		TMUnmount("/volume1");
	}
}

namespace
{

// An update at dir whose archive (of bytes) is moved, with a package and an
// index archive; its own checksum list does not name the archive.
void LayDownUnlistedMovedArchiveUpdate(const std::string &dir, size_t bytes)
{
	LayDownSystem(6, 2, 7400);
	RoomySystemPartition();
	UpdateVersion v;
	v.extractKB = v.packageKB = 0;
	LayDownUpdate(dir, v);
	TMWriteFile(dir + "/noflashupdate", "");
	TMWriteFile(dir + "/hda1.tgz", std::string(bytes, 'a'));
	TMWriteFile(dir + "/packages/pkg.spk", "package");
	TMWriteFile(dir + "/indexdb.txz", "indexdb");
	TMWriteFile(dir + "/checksum.orva", "");
}

// Shrinks the volume (a tmpfs) to what it holds and room bytes more.
void LeaveRoom(const std::string &volume, size_t room)
{
	struct statvfs fs;
	ASSERT_EQ(statvfs(volume.c_str(), &fs), 0);
	const unsigned long long used = (unsigned long long)(fs.f_blocks - fs.f_bfree) * fs.f_frsize;
	ASSERT_EQ(TMRun({"/bin/mount", "-o", "remount,size=" + std::to_string(used + room), volume}).status, 0);
}

} // namespace

// The archive of an update on another file system, or reached through
// another mount of the volume, is copied onto the volume, and the volume
// has room for one copy of it beside what it holds. A run killed as it
// writes the volume's list leaves its copy there and the update whole; the
// next run keeps that copy as it stands (another copy would not fit) and
// completes. A run killed as it puts its whole copy at the volume's name
// leaves the copy in its private directory, which the next run removes
// before it copies.
TEST_F(UpdateRun, RunCutAcrossMountsWithRoomForOneCopyIsCompleted)
{
	const size_t kArchiveBytes = 8 << 20;
	const struct {
		const char *what;
		const char *kind;
		const char *path;
		const char *nth; // the counted call that kills the run
	} cuts[] = {
	    {"killed as it writes the list", "write", "/volume1/checksum.orva", "1"},
	    // The first rename at the name puts the placeholder there.
	    {"killed as it places its copy", "rename", "/volume1/OrvaUpgrade.tar.gz", "2"},
	};
	for (int i = 0; i < 4; i++) {
		const bool bind = i >= 2;
		const auto &cut = cuts[i % 2];
		SCOPED_TRACE(cut.what);
		SCOPED_TRACE(bind ? "the update reached through another mount of the volume"
		                  : "the update on another file system");
		TMAddVolume("/volume1", 64 << 20);
		std::string update = "/volume2/upd@te";
		if (bind) {
			LayDownUnlistedMovedArchiveUpdate(kUpdateDir, kArchiveBytes);
			TMMkdirP("/share");
			ASSERT_EQ(TMRun({"/bin/mount", "--bind", "/volume1", "/share"}).status, 0);
			update = "/share/upd@te";
		} else {
			TMAddVolume("/volume2", 64 << 20);
			LayDownUnlistedMovedArchiveUpdate(update, kArchiveBytes);
		}
		LeaveRoom("/volume1", kArchiveBytes + (3 << 20));
		TMResult r = TMRun(
		    {TMToolPath("io_fault"), "-s", "-K", "-k", cut.kind, "-n", cut.nth, "-p", cut.path, "--", update + "/updater"},
		    "/");
		ASSERT_EQ(r.status, 128 + SIGKILL) << r.err << TMSyslog();
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.*"});

		r = RunUpdater(update, {});
		EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
		EXPECT_EQ(History().back(), kDoneLine);
		EXPECT_TRUE(TMReadFile("/volume1/OrvaUpgrade.tar.gz") == std::string(kArchiveBytes, 'a'));
		EXPECT_FALSE(TMExists(update + "/hda1.tgz"));
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradePackages/pkg.spk"), "package");
		EXPECT_EQ(ORVACksumCheckDirEx("/volume1", 0), 0);
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.* /var/log/orvaupdate.log"});
		if (bind)
			TMUnmount("/share");
		else
			TMUnmount("/volume2");
		TMUnmount("/volume1");
	}
}

// The volume refuses the packages' writes (the update on another volume,
// so that the move copies them, and the packages larger than its room): the
// hand-over fails (26) and its undo gives the update directory its archive
// and packages back and leaves the volume as it was.
TEST_F(UpdateRun, PackagesRefusedByTheVolume)
{
	const std::string update = kUpdateDir;
	TMAddVolume("/volume1", 64 << 20);
	TMAddVolume("/volume2", 32 << 20);
	LayDownMovedArchiveUpdate();
	ASSERT_EQ(TMRun({"/bin/sh", "-c", "head -c 40M /dev/zero > " + update + "/packages/big.spk"}).status, 0);

	TMResult r = RunUpdater(update, {"-v", "/volume2"});
	EXPECT_EQ(r.status, 26) << r.err;
	ExpectProgress('C', -26);
	EXPECT_EQ(History().back(), FailedLine(26));
	EXPECT_FALSE(Logged(kDoneLine));
	EXPECT_TRUE(Logged("mv packages to /volume2/OrvaUpgradePackages fail."));
	EXPECT_EQ(TMReadFile(update + "/hda1.tgz"), "system archive");
	EXPECT_EQ(TMReadFile(update + "/packages/pkg.spk"), "package");
	EXPECT_EQ(TMReadFile(update + "/indexdb.txz"), "indexdb");
	EXPECT_EQ(TMLines(TMRun({"/bin/ls", "-A", "/volume2"}).out), std::vector<std::string>{});
}

namespace
{

// The mode and owner of a file, as "mode uid".
std::string ModeAndOwner(const std::string &path)
{
	struct stat st;
	if (lstat(path.c_str(), &st) != 0)
		return "none";
	return std::to_string(st.st_mode & 07777) + " " + std::to_string(st.st_uid);
}

} // namespace

// An update directory without its archive, whose own list names one: a file
// at the archive's name on the volume (whose root any user may write) that
// is not root's own, or that others may write, is never taken for this
// update's archive, whatever its CRC and size or a list beside it say. The
// run refuses before anything changes (7) and leaves it where it is, as it
// is. The two texts have the same CRC-32 and size.
TEST_F(UpdateRun, ArchiveOfAnotherAtTheVolumesNameIsRefused)
{
	const std::string update = kUpdateDir, archive = "/volume1/OrvaUpgrade.tar.gz";
	const char kListed[] = "plumless", kForged[] = "buckeroo";
	struct Case {
		const char *name;
		const char *content;
		uid_t owner;
		mode_t mode;
		bool listBeside; // the same user's list that verifies it
	} cases[] = {
	    {"another user's forged archive", kForged, 1000, 0644, false},
	    {"root's archive that others may write", kListed, 0, 0666, false},
	    {"another user's archive with a list that verifies it", kForged, 1000, 0644, true},
	};
	TMWriteFile("/tmp/listed/hda1.tgz", kListed);
	const std::string list = ListLine("/tmp/listed", "hda1.tgz");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMAddVolume("/volume1", 32 << 20);
		ASSERT_EQ(chmod("/volume1", 01777), 0);
		LayDownMovedArchiveUpdate();
		unlink((update + "/hda1.tgz").c_str());
		TMWriteFile(update + "/checksum.orva", list);
		TMWriteFile(archive, c.content, c.mode);
		ASSERT_EQ(chown(archive.c_str(), c.owner, c.owner), 0);
		std::string volumeList;
		if (c.listBeside) {
			volumeList = ListLine("/volume1", "OrvaUpgrade.tar.gz");
			TMWriteFile("/volume1/checksum.orva", volumeList);
			ASSERT_EQ(chown("/volume1/checksum.orva", c.owner, c.owner), 0);
			ASSERT_EQ(ORVACksumCheckDirEx("/volume1", 0), 0);
		}
		const std::string before = ModeAndOwner(archive);

		TMResult r = RunUpdater(update, {});
		EXPECT_EQ(r.status, 7) << r.err;
		ExpectProgress('A', -7);
		EXPECT_EQ(History().back(), FailedLine(7));
		EXPECT_TRUE(Logged(archive + " is not root's file that only root may write: not this update's archive"));
		EXPECT_EQ(TMReadFile(update + "/packages/pkg.spk"), "package");
		EXPECT_EQ(TMReadFile(archive), c.content);
		EXPECT_EQ(ModeAndOwner(archive), before);
		EXPECT_EQ(TMExists("/volume1/checksum.orva"), c.listBeside);
		EXPECT_EQ(TMReadFile("/volume1/checksum.orva"), volumeList);
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.* /var/log/orvaupdate.log"});
		TMUnmount("/volume1");
	}
}

namespace
{

// An update unpacked by root as its builder gave it, everything of owner,
// its files of mode (a tool in the packages set-user-ID), its directories
// 0777, links among the packages to a file and a directory outside; the
// archive is too large to unpack on the volume, so it is moved. The volume
// is mounted afresh.
void LayDownBuildersUpdate(uid_t owner, mode_t mode)
{
	const std::string update = kUpdateDir;
	TMAddVolume("/volume1", 32 << 20);
	ASSERT_EQ(chmod("/volume1", 01777), 0);
	LayDownSystem(6, 2, 7400);
	RoomySystemPartition();
	UpdateVersion v;
	v.extractKB = 1 << 20; // 1 GB
	LayDownUpdate(update, v);
	TMWriteFile(update + "/noflashupdate", "");
	TMWriteFile("/tmp/outside/target", "the local user's\n", 0666);
	ASSERT_EQ(chown("/tmp/outside/target", 1000, 1000), 0);
	const std::vector<std::string> files = {"hda1.tgz", "packages/pkg.spk", "packages/sub/tool", "indexdb.txz",
	                                        "sas_fw_upgrade_tool/fw"};
	for (const auto &f : files) {
		TMWriteFile(update + "/" + f, f);
		ASSERT_EQ(chown((update + "/" + f).c_str(), owner, owner), 0);
		ASSERT_EQ(chmod((update + "/" + f).c_str(), f == "packages/sub/tool" ? (mode | 04111) : mode), 0);
	}
	ASSERT_EQ(symlink("/tmp/outside/target", (update + "/packages/link").c_str()), 0);
	ASSERT_EQ(symlink("/tmp/outside", (update + "/packages/dirlink").c_str()), 0);
	for (const char *l : {"packages/link", "packages/dirlink"})
		ASSERT_EQ(lchown((update + "/" + l).c_str(), owner, owner), 0);
	for (const char *d : {"packages", "packages/sub", "sas_fw_upgrade_tool"}) {
		ASSERT_EQ(chmod((update + "/" + d).c_str(), 0777), 0);
		ASSERT_EQ(chown((update + "/" + d).c_str(), owner, owner), 0);
	}
	TMWriteFile(update + "/checksum.orva", ListLine(update, "hda1.tgz"));
}

// What others may find of the hand-over on the volume: anything but the
// update directory that is not root's, or that group or others may write.
std::string NotRootsAlone()
{
	return TMRun({"/usr/bin/find", "/volume1", "-mindepth", "1", "-path", kUpdateDir, "-prune", "-o", "(", "!",
	              "-uid", "0", "-o", "!", "-gid", "0", "-o", "!", "-type", "l", "-perm", "/022", ")", "-print"})
	    .out;
}

void ClearBuildersUpdate()
{
	TMRun({"/bin/sh", "-c", "rm -rf /tmp/outside /tmp/update.* /var/log/orvaupdate.log"});
	TMUnmount("/volume1");
}

} // namespace

// An update unpacked by root keeps what its builder gave it: a non-root
// builder's owner, or, under a umask of 0, modes everyone may write. On a
// volume too tight to unpack the archive, the hand-over moves it and the
// rest onto the volume, whose root any user may write to: all of it there
// becomes root's, writable by root alone (a file of the builder's loses its
// set-user-ID bit), never through a link, which stays a link of root's to
// what it named, untouched. The same update run again before the next boot
// (its archive now only on the volume) completes.
TEST_F(UpdateRun, WhatTheHandOverMovesIsRootsAlone)
{
	const std::string update = kUpdateDir;
	const struct {
		const char *name;
		uid_t owner; // of everything the update carries
		mode_t mode; // of its files; its directories 0777
	} cases[] = {
	    {"an update unpacked under a umask of 0", 0, 0666},
	    {"an update of a builder of uid 1000", 1000, 0644},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDownBuildersUpdate(c.owner, c.mode);
		TMResult r = RunUpdater(update, {});
		EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
		EXPECT_EQ(History().back(), kDoneLine);
		EXPECT_TRUE(Logged("Require "));
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), "hda1.tgz");
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradePackages/sub/tool"), "packages/sub/tool");
		EXPECT_EQ(NotRootsAlone(), "");
		EXPECT_EQ(ModeAndOwner("/volume1/OrvaUpgradePackages"), std::to_string(0755) + " 0");
		EXPECT_EQ(ModeAndOwner("/volume1/OrvaUpgradePackages/sub/tool"),
		          std::to_string(c.owner == 0 ? 04755 : 0755) + " 0");
		EXPECT_EQ(ModeAndOwner("/volume1/OrvaUpgrade.tar.gz"), std::to_string(0644) + " 0");
		// The links were made root's, not followed.
		EXPECT_EQ(TMRun({"/bin/readlink", "/volume1/OrvaUpgradePackages/link"}).out, "/tmp/outside/target\n");
		EXPECT_EQ(TMRun({"/bin/readlink", "/volume1/OrvaUpgradePackages/dirlink"}).out, "/tmp/outside\n");
		EXPECT_EQ(ModeAndOwner("/tmp/outside/target"), std::to_string(0666) + " 1000");
		EXPECT_EQ(ModeAndOwner("/tmp/outside"), std::to_string(0755) + " 0");
		EXPECT_EQ(TMReadFile("/tmp/outside/target"), "the local user's\n");

		// The same update again: its archive is only on the volume now.
		const size_t lines = History().size();
		r = RunUpdater(update, {});
		EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
		EXPECT_GT(History().size(), lines);
		EXPECT_EQ(History().back(), kDoneLine);
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), "hda1.tgz");
		EXPECT_EQ(ORVACksumCheckDirEx("/volume1", 0), 0);
		ClearBuildersUpdate();
	}
}

namespace
{

// A process of the local user (uid 1001) that plants at the names the
// hand-over moves to, as fast as it can, until it is killed: a directory
// with a file in it, or a file.
pid_t KeepPlantingAtTheNames()
{
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	if (setgid(1001) != 0 || setuid(1001) != 0)
		_exit(1);
	for (;;) {
		for (const char *dir : {"/volume1/OrvaUpgradePackages", "/volume1/OrvaUpgradeIndexdb.txz"}) {
			if (mkdir(dir, 0777) == 0)
				close(open((std::string(dir) + "/evil.spk").c_str(), O_WRONLY | O_CREAT, 0666));
		}
		close(open("/volume1/OrvaUpgrade.tar.gz", O_WRONLY | O_CREAT | O_EXCL, 0666));
	}
}

} // namespace

namespace
{

// A process of the builder's (uid 1000, who owns what the update carries)
// that tries, as fast as it can until it is killed, to take what the
// hand-over moves onto the volume and put its own in its place.
pid_t KeepTakingWhatWasMoved()
{
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	if (setgroups(0, nullptr) != 0 || setgid(1000) != 0 || setuid(1000) != 0)
		_exit(1);
	for (;;) {
		for (const char *name : {"/volume1/OrvaUpgrade.tar.gz", "/volume1/OrvaUpgradeIndexdb.txz"}) {
			if (rename(name, "/volume1/stolen") == 0) {
				int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
				if (fd >= 0 && write(fd, "forged", 6) == 6)
					close(fd);
			}
		}
		if (rename("/volume1/OrvaUpgradePackages", "/volume1/stolen") == 0 &&
		    mkdir("/volume1/OrvaUpgradePackages", 0777) == 0)
			close(open("/volume1/OrvaUpgradePackages/evil.spk", O_WRONLY | O_CREAT, 0666));
	}
}

// A process of the builder's that waits for what stands at the packages'
// name on the volume to be set aside, and at that moment plants a
// directory of theirs there with a package in it, once. "/tmp/planted"
// tells whether its mkdir got the name ("got") or not ("refused").
pid_t PlantWhenSetAside()
{
	int watch = inotify_init1(IN_CLOEXEC);
	if (watch < 0 || inotify_add_watch(watch, "/volume1", IN_MOVED_FROM) < 0)
		return -1;
	pid_t pid = fork();
	if (pid != 0) {
		close(watch);
		return pid;
	}
	if (setgroups(0, nullptr) != 0 || setgid(1000) != 0 || setuid(1000) != 0)
		_exit(1);
	alignas(struct inotify_event) char buf[4096];
	for (;;) {
		ssize_t n = read(watch, buf, sizeof(buf));
		for (ssize_t off = 0; n > 0 && off < n;) {
			const struct inotify_event *ev = (const struct inotify_event *)(buf + off);
			if (ev->len > 0 && strcmp(ev->name, "OrvaUpgradePackages") == 0) {
				bool got = mkdir("/volume1/OrvaUpgradePackages", 0777) == 0;
				if (got)
					close(open("/volume1/OrvaUpgradePackages/evil.spk", O_WRONLY | O_CREAT, 0666));
				int fd = open("/tmp/planted", O_WRONLY | O_CREAT | O_EXCL, 0644);
				if (fd >= 0 && write(fd, got ? "got" : "refused", got ? 3 : 7) > 0)
					close(fd);
				_exit(0);
			}
			off += (ssize_t)(sizeof(struct inotify_event) + ev->len);
		}
	}
}

// Makes the checksum tool kill the updater when it sums the archive just
// moved onto the volume, once per "/tmp/kill".
void KillAtTheArchivesChecksum()
{
	ASSERT_EQ(TMRun({"/bin/cp", "-a", "/usr/bin/cksum", "/usr/bin/cksum.real"}).status, 0);
	TMWriteFile("/usr/bin/cksum",
	            "#!/bin/sh\ncase \"$*\" in *OrvaUpgrade.tar.gz*) [ -e /tmp/kill ] && {\n"
	            "  rm -f /tmp/kill; kill -KILL $PPID; exit 1; } ;; esac\n"
	            "exec /usr/bin/cksum.real \"$@\"\n",
	            0755);
	TMWriteFile("/tmp/kill", "");
}

// The update of LayDownBuildersUpdate started from from: the update
// directory itself, reached through another mount of the volume
// ("/share/upd@te"), or copied onto another file system ("/volume2/upd@te").
void MoveBuildersUpdateTo(const std::string &from)
{
	if (from == "/share/upd@te") {
		TMMkdirP("/share");
		ASSERT_EQ(TMRun({"/bin/mount", "--bind", "/volume1", "/share"}).status, 0);
	} else if (from == "/volume2/upd@te") {
		TMAddVolume("/volume2", 32 << 20);
		ASSERT_EQ(TMRun({"/bin/cp", "-a", kUpdateDir, from}).status, 0);
		TMRun({"/bin/rm", "-rf", kUpdateDir});
	}
}

void UnmountBuildersUpdate(const std::string &from)
{
	if (from == "/share/upd@te")
		TMUnmount("/share");
	if (from == "/volume2/upd@te")
		TMUnmount("/volume2");
}

} // namespace

// The builder of uid 1000 (who owns what the update carries) tries all
// through the run to take what the hand-over moves onto the volume, whose
// root any user may write to, and put their own in its place: it is root's
// at every moment it stands there, and their attempts fail. A directory of
// theirs at the packages' name before the run is set aside, and the
// packages never go into it. Another user planting at the names all through
// the run never stops it, nor is anything of theirs made root's. A run
// killed right after the move of the archive leaves it root's, and the same
// update run again completes. The update directory may also be reached
// through another mount of the volume (a move there is a copy), or lie on
// another file system, where the other user's planting never stops it
// either.
TEST_F(UpdateRun, WhatOthersDoAtTheMovesIsNeverTrusted)
{
	enum Racer { kNone, kBuilderTaking, kOtherPlanting, kBuilderPlantingWhenSetAside };
	const struct {
		const char *name;
		const char *before; // the builder's commands before the run
		Racer racer;        // who acts all through the run
		bool kill;          // the run is killed after the archive's move
		const char *from;   // where the updater is started from
	} cases[] = {
	    {"the builder taking what was moved all along", "", kBuilderTaking, false, kUpdateDir},
	    {"a directory of the builder's at the packages' name, planted again the moment it is set aside",
	     "mkdir /volume1/OrvaUpgradePackages; echo forged >/volume1/OrvaUpgradePackages/evil.spk",
	     kBuilderPlantingWhenSetAside, false, kUpdateDir},
	    {"the run killed after the archive's move", "", kNone, true, kUpdateDir},
	    {"another user planting at the names all along", "", kOtherPlanting, false, kUpdateDir},
	    {"the update reached through another mount of the volume", "", kNone, false, "/share/upd@te"},
	    {"the builder taking what was moved all along, the update reached through another mount", "",
	     kBuilderTaking, false, "/share/upd@te"},
	    {"the update on another file system", "", kNone, false, "/volume2/upd@te"},
	    {"another user planting at the names all along, the update on another file system", "", kOtherPlanting,
	     false, "/volume2/upd@te"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDownBuildersUpdate(1000, 0644);
		const std::string from = c.from;
		MoveBuildersUpdateTo(from);
		if (c.before[0] != '\0') {
			ASSERT_EQ(TMRun({"/usr/bin/setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", "--", "/bin/sh",
			                 "-c", c.before})
			              .status,
			          0);
		}
		if (c.kill)
			KillAtTheArchivesChecksum();
		pid_t racer = c.racer == kBuilderTaking                 ? KeepTakingWhatWasMoved()
		              : c.racer == kOtherPlanting                ? KeepPlantingAtTheNames()
		              : c.racer == kBuilderPlantingWhenSetAside ? PlantWhenSetAside()
		                                                         : 0;
		ASSERT_GE(racer, 0);
		TMResult r = RunUpdater(from, {});
		if (racer > 0) {
			// The builder who waits for the set-aside has acted by now, or
			// never will.
			if (c.racer == kBuilderPlantingWhenSetAside)
				usleep(200 * 1000);
			kill(racer, SIGKILL);
			waitpid(racer, nullptr, 0);
		}
		if (c.racer == kBuilderPlantingWhenSetAside) {
			const std::string planted = TMReadFile("/tmp/planted");
			EXPECT_TRUE(planted == "got" || planted == "refused") << "the builder never acted";
			unlink("/tmp/planted");
		}
		if (c.kill) {
			ASSERT_EQ(TMRun({"/bin/mv", "-f", "/usr/bin/cksum.real", "/usr/bin/cksum"}).status, 0);
			EXPECT_FALSE(TMExists("/tmp/kill"));
			EXPECT_EQ(r.status, 128 + 9) << r.err;
			EXPECT_EQ(ModeAndOwner("/volume1/OrvaUpgrade.tar.gz"), std::to_string(0644) + " 0");
			r = RunUpdater(from, {});
		}
		EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
		EXPECT_FALSE(TMExists("/volume1/stolen"));
		EXPECT_EQ(History().back(), kDoneLine);
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), "hda1.tgz");
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradePackages/pkg.spk"), "packages/pkg.spk");
		EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradeIndexdb.txz"), "indexdb.txz");
		// Nothing of the builder's or the other user's is on the volume but
		// where they could put it themselves, and nothing of theirs was made
		// root's.
		EXPECT_EQ(NotRootsAlone(), "");
		EXPECT_EQ(TMRun({"/usr/bin/find", "/volume1", "-name", "evil.spk"}).out, "");
		EXPECT_EQ(ORVACksumCheckDirEx("/volume1", 0), 0);
		UnmountBuildersUpdate(from);
		ClearBuildersUpdate();
	}
}

namespace
{

// The builder's packages with one file under two names (sub/deeper/b.spk
// and sub/twin.spk), the top of "packages" of owner.
void LayDownLinkedPackages(uid_t owner)
{
	const std::string packages = std::string(kUpdateDir) + "/packages";
	TMMkdirP(packages + "/sub/deeper", 0777);
	TMWriteFile(packages + "/sub/deeper/b.spk", "b");
	ASSERT_EQ(link((packages + "/sub/deeper/b.spk").c_str(), (packages + "/sub/twin.spk").c_str()), 0);
	ASSERT_EQ(TMRun({"/bin/chown", "-hR", "1000:1000", packages}).status, 0);
	ASSERT_EQ(lchown(packages.c_str(), owner, owner), 0);
}

// Every package the builder gave is on the volume, the two names of one
// file still one file, everything there root's alone.
void ExpectEveryPackage()
{
	const std::string packages = "/volume1/OrvaUpgradePackages";
	EXPECT_EQ(TMReadFile(packages + "/pkg.spk"), "packages/pkg.spk");
	EXPECT_EQ(TMReadFile(packages + "/sub/tool"), "packages/sub/tool");
	EXPECT_EQ(TMReadFile(packages + "/sub/deeper/b.spk"), "b");
	struct stat a = {}, b = {};
	EXPECT_EQ(lstat((packages + "/sub/deeper/b.spk").c_str(), &a), 0);
	EXPECT_EQ(lstat((packages + "/sub/twin.spk").c_str(), &b), 0);
	EXPECT_EQ(a.st_ino, b.st_ino);
	EXPECT_EQ(a.st_nlink, 2u);
}

} // namespace

namespace
{

// The io_fault options that count the look-ups below the packages' first
// subdirectory (where they are and where they go while their source is
// removed after a copy) and the renames and look-ups of "packages" itself.
std::vector<std::string> PackageCalls(const std::string &from)
{
	return {"-k",   "lookup,rename", "-p", from + "/packages", "-p", from + "/packages/sub/",
	        "-p",   from + "/packages.handed-over/", "-p", from + "/packages/pkg.spk"};
}

// The counted calls of a whole run from from ("KIND PATH" each), which
// completes.
std::vector<std::string> CountedPackageCalls(const std::string &from)
{
	const std::string count = "/run/machine/io_fault.count";
	std::vector<std::string> argv = {TMToolPath("io_fault"), "-s", "-n", "0", "-c", count};
	for (const auto &a : PackageCalls(from))
		argv.push_back(a);
	argv.insert(argv.end(), {"--", from + "/updater"});
	TMResult r = TMRun(argv, "/");
	EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
	std::vector<std::string> lines = TMLines(TMReadFile(count));
	return lines.size() > 2 ? std::vector<std::string>(lines.begin() + 2, lines.end()) : lines;
}

// n of the calls (numbered from 1) whose path has part, between the calls
// first and last (0-based), spread evenly from the first to the last.
std::vector<int> Spread(const std::vector<std::string> &calls, const std::string &part, size_t first, size_t last,
                        size_t n)
{
	std::vector<int> matching, points;
	for (size_t i = first; i < last && i < calls.size(); i++)
		if (calls[i].find(part) != std::string::npos)
			matching.push_back((int)i + 1);
	for (size_t k = 0; k < n && matching.size() >= n; k++)
		points.push_back(matching[k * (matching.size() - 1) / (n - 1)]);
	EXPECT_EQ(points.size(), n) << "too few calls of " << part << " to kill at";
	return points;
}

// Where a run is killed: at calls below the packages' first subdirectory
// (or at every call of one package) while the packages are made root's
// alone, before their move (the rename of "packages"); or once the move
// began, at calls below it while the packages are copied across mounts,
// and while their source is removed.
std::vector<int> KillPoints(const std::vector<std::string> &calls, const std::string &from, bool afterTheMove,
                            const std::string &package = "")
{
	size_t moved = 0;
	while (moved < calls.size() && calls[moved] != "rename " + from + "/packages")
		moved++;
	EXPECT_LT(moved, calls.size()) << "the packages were never moved";
	if (!package.empty()) {
		std::vector<int> points;
		for (size_t i = 0; i < moved; i++)
			if (calls[i] == "lookup " + from + "/packages/" + package)
				points.push_back((int)i + 1);
		EXPECT_GE(points.size(), 2u);
		return points;
	}
	if (!afterTheMove)
		return Spread(calls, "/packages/sub/", 0, moved, 6);
	std::vector<int> points = Spread(calls, "/packages/sub/", moved, calls.size(), 3);
	for (int p : Spread(calls, "/packages.handed-over/", moved, calls.size(), 3))
		points.push_back(p);
	return points;
}

} // namespace

// What the update's own tar made never fails the hand-over, nor costs a
// package, nor does a run cut short: a "packages" of root's whose files are
// the builder's, two of them one file, is handed over whole, from the
// volume's file system or another (the control: all of it the builder's);
// so is a package that is one file with another entry of the update (the
// index archive, a file of the SAS tool). A run killed while the packages
// are made root's alone, or, through another mount of the volume, while
// they are copied and their source removed, is followed by a run that hands
// over every package. So is a walk stopped by a file system mounted inside
// the packages before their copy from another file system, and nothing of
// it stays beside the gone source. A file of the update with a name
// elsewhere that is not root's alone is never changed and never left out:
// the update's name of it is handed over as root's own copy, and the file
// keeps its owner, mode, content and other names. So it is for a package
// the builder staged elsewhere (also in runs killed at each look-up of it,
// the copy's included), one root laid down under a umask of 0 and linked
// elsewhere, another user's file linked into packages everyone may write,
// the uploader's file that the builder linked in (the uploader can still
// write it), and the builder's index archive or archive staged elsewhere.
// A copy the volume has no room for fails the run (26) with everything kept
// in the update directory; once there is room, the next run completes.
TEST_F(UpdateRun, EveryPackageIsHandedOverWhateverItsLinksOrACut)
{
	enum Event {
		kNothing,
		kKilledInTheWalk,
		kKilledInTheMove,
		kMountInside,
		kUsersLink,
		kLinkedOut,
		kIndexLink,
		kSasLink,
		kStaged,
		kStagedKilled,
		kUmaskZeroLinked,
		kUploadersFile,
		kStagedIndex,
		kStagedArchive,
		kUsersIndexLink,
		kArchiveLinkUnpacked,
		kNoRoom
	};
	const struct {
		const char *name;
		uid_t top;        // owner of "packages"
		const char *from; // where the updater is started from
		Event event;
	} cases[] = {
	    {"root's packages with the builder's linked files", 0, kUpdateDir, kNothing},
	    {"root's packages with the builder's linked files, on another file system", 0, "/volume2/upd@te",
	     kNothing},
	    {"the builder's packages with linked files", 1000, kUpdateDir, kNothing},
	    {"a package that is one file with the index archive", 0, kUpdateDir, kIndexLink},
	    {"a package that is one file with a file of the SAS tool", 0, kUpdateDir, kSasLink},
	    {"root's packages, a package the builder staged elsewhere", 0, kUpdateDir, kStaged},
	    {"the builder's staged package others may write, runs killed at its look-ups", 1000, kUpdateDir,
	     kStagedKilled},
	    {"a package laid under a umask of 0 with a second name elsewhere", 0, kUpdateDir, kUmaskZeroLinked},
	    {"the uploader's file that the builder linked into the packages", 1000, kUpdateDir, kUploadersFile},
	    {"the builder's index archive staged elsewhere", 1000, kUpdateDir, kStagedIndex},
	    {"the builder's archive staged elsewhere", 1000, kUpdateDir, kStagedArchive},
	    {"a local user's link of an index archive everyone may write", 1000, kUpdateDir, kUsersIndexLink},
	    {"a package that is one file with the archive, which is unpacked", 0, kUpdateDir, kArchiveLinkUnpacked},
	    {"the builder's packages, runs killed while they are made root's", 1000, kUpdateDir, kKilledInTheWalk},
	    {"the builder's packages through another mount, runs killed once the move began", 1000, "/share/upd@te",
	     kKilledInTheMove},
	    {"a walk stopped before the copy from another file system", 1000, "/volume2/upd@te", kMountInside},
	    {"another user's link to their file in packages everyone may write", 1000, kUpdateDir, kUsersLink},
	    {"another user's link to a package, made where they may write", 1000, kUpdateDir, kLinkedOut},
	    {"no room on the volume for the copy of a staged package", 1000, kUpdateDir, kNoRoom},
	};
	const auto asUser = [](uid_t uid, const std::vector<std::string> &argv) {
		std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
		                                 "--regid=" + std::to_string(uid), "--clear-groups", "--"};
		full.insert(full.end(), argv.begin(), argv.end());
		TMResult r = TMRun(full);
		EXPECT_EQ(r.status, 0) << r.err;
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string from = c.from;
		const bool killed = c.event == kKilledInTheWalk || c.event == kKilledInTheMove || c.event == kStagedKilled;
		// The file of the update with a name elsewhere, that name, and its
		// owner and mode there, which never change.
		std::string linked, elsewhere, handed, content;
		std::string keeps;
		std::vector<int> kills = {0};
		for (size_t k = 0; k < kills.size(); k++) {
			const int kill = kills[k];
			SCOPED_TRACE("killed at counted call " + std::to_string(kill));
			LayDownBuildersUpdate(c.event == kUmaskZeroLinked ? 0 : 1000, c.event == kUmaskZeroLinked ? 0666 : 0644);
			LayDownLinkedPackages(c.top);
			const std::string update = kUpdateDir;
			TMMkdirP("/volume1/staging");
			ASSERT_EQ(chown("/volume1/staging", 1000, 1000), 0);
			linked = elsewhere = handed = "";
			switch (c.event) {
			case kUsersLink:
				TMWriteFile("/volume1/mine", "the local user's\n");
				ASSERT_EQ(chown("/volume1/mine", 1001, 1001), 0);
				asUser(1001, {"/bin/ln", "/volume1/mine", update + "/packages/z.spk"});
				linked = update + "/packages/z.spk", elsewhere = "/volume1/mine";
				handed = "/volume1/OrvaUpgradePackages/z.spk";
				break;
			case kLinkedOut:
				ASSERT_EQ(chmod((update + "/packages/pkg.spk").c_str(), 0666), 0);
				TMMkdirP("/volume1/theirs");
				ASSERT_EQ(chown("/volume1/theirs", 1001, 1001), 0);
				asUser(1001, {"/bin/ln", update + "/packages/pkg.spk", "/volume1/theirs/pkg.spk"});
				linked = update + "/packages/pkg.spk", elsewhere = "/volume1/theirs/pkg.spk";
				handed = "/volume1/OrvaUpgradePackages/pkg.spk";
				break;
			case kIndexLink:
				ASSERT_EQ(link((update + "/indexdb.txz").c_str(), (update + "/packages/idx.spk").c_str()), 0);
				break;
			case kSasLink:
				ASSERT_EQ(
				    link((update + "/sas_fw_upgrade_tool/fw").c_str(), (update + "/packages/fw.spk").c_str()), 0);
				break;
			case kStaged:
			case kStagedKilled:
			case kNoRoom:
				// The builder staged the package under a name of their own.
				ASSERT_EQ(chmod((update + "/packages/pkg.spk").c_str(), 0666), 0);
				linked = update + "/packages/pkg.spk";
				if (c.event == kNoRoom) {
					// A package the volume has room for once, not twice.
					linked = update + "/packages/big.spk";
					TMWriteFile(linked, std::string(12 << 20, 'p'), 0666);
					ASSERT_EQ(chown(linked.c_str(), 1000, 1000), 0);
					ASSERT_EQ(TMRun({"/usr/bin/fallocate", "-l", std::to_string(10 << 20), "/volume1/filler"}).status,
					          0);
				}
				elsewhere = "/volume1/staging/" + linked.substr(linked.rfind('/') + 1);
				asUser(1000, {"/bin/ln", linked, elsewhere});
				handed = "/volume1/OrvaUpgradePackages/" + linked.substr(linked.rfind('/') + 1);
				break;
			case kUmaskZeroLinked:
				TMMkdirP("/volume1/elsewhere");
				ASSERT_EQ(link((update + "/packages/pkg.spk").c_str(), "/volume1/elsewhere/pkg.spk"), 0);
				linked = update + "/packages/pkg.spk", elsewhere = "/volume1/elsewhere/pkg.spk";
				handed = "/volume1/OrvaUpgradePackages/pkg.spk";
				break;
			case kUploadersFile:
				ASSERT_EQ(chown(update.c_str(), 1001, 1001), 0);
				TMMkdirP("/volume1/uploads");
				ASSERT_EQ(chown("/volume1/uploads", 1001, 1001), 0);
				TMWriteFile("/volume1/uploads/notes", "the uploader's\n", 0666);
				ASSERT_EQ(chown("/volume1/uploads/notes", 1001, 1001), 0);
				ASSERT_EQ(chmod("/volume1/uploads/notes", 0666), 0);
				asUser(1000, {"/bin/ln", "/volume1/uploads/notes", update + "/packages/notes.spk"});
				linked = update + "/packages/notes.spk", elsewhere = "/volume1/uploads/notes";
				handed = "/volume1/OrvaUpgradePackages/notes.spk";
				break;
			case kStagedIndex:
			case kUsersIndexLink:
				if (c.event == kUsersIndexLink) {
					ASSERT_EQ(chown((update + "/indexdb.txz").c_str(), 0, 0), 0);
					ASSERT_EQ(chmod((update + "/indexdb.txz").c_str(), 0666), 0);
				}
				ASSERT_EQ(chown(update.c_str(), 0, 0), 0);
				if (c.event == kUsersIndexLink) {
					ASSERT_EQ(chown("/volume1/staging", 1001, 1001), 0);
				}
				asUser(c.event == kUsersIndexLink ? 1001 : 1000,
				       {"/bin/ln", update + "/indexdb.txz", "/volume1/staging/indexdb.txz"});
				linked = update + "/indexdb.txz", elsewhere = "/volume1/staging/indexdb.txz";
				handed = "/volume1/OrvaUpgradeIndexdb.txz";
				break;
			case kArchiveLinkUnpacked:
				// The update's tar made a package one file with the archive,
				// which is unpacked, not moved: its name is not walked.
				TMWriteFile("/tmp/archive.tar", "the unpacked system\n");
				ASSERT_EQ(TMRun({"/bin/sh", "-c", "/usr/bin/xz -c /tmp/archive.tar > " + update + "/hda1.tgz"}).status,
				          0);
				ASSERT_EQ(chown((update + "/hda1.tgz").c_str(), 1000, 1000), 0);
				TMWriteFile(update + "/checksum.orva", ListLine(update, "hda1.tgz"));
				ASSERT_EQ(link((update + "/hda1.tgz").c_str(), (update + "/packages/a.spk").c_str()), 0);
				linked = update + "/packages/a.spk", elsewhere = update + "/hda1.tgz";
				handed = "/volume1/OrvaUpgradePackages/a.spk";
				break;
			case kStagedArchive:
				ASSERT_EQ(chown(update.c_str(), 0, 0), 0);
				asUser(1000, {"/bin/ln", update + "/hda1.tgz", "/volume1/staging/hda1.tgz"});
				linked = update + "/hda1.tgz", elsewhere = "/volume1/staging/hda1.tgz";
				handed = "/volume1/OrvaUpgrade.tar.gz";
				break;
			default:
				break;
			}
			if (!linked.empty()) {
				content = TMReadFile(linked);
				keeps = TMRun({"/usr/bin/stat", "-c", "%i %u %a", elsewhere}).out;
			}
			MoveBuildersUpdateTo(from);
			const std::string mounted = from + "/packages/sub/mnt";
			if (c.event == kMountInside) {
				TMMkdirP(mounted);
				ASSERT_EQ(TMRun({"/bin/mount", "-t", "tmpfs", "tmpfs", mounted}).status, 0);
				TMWriteFile(mounted + "/c.spk", "c");
				ASSERT_EQ(TMRun({"/bin/chown", "-R", "1000:1000", mounted}).status, 0);
			}
			TMResult r;
			if (killed && kill == 0) {
				// The first run counts the calls to kill at.
				const std::vector<std::string> calls = CountedPackageCalls(from);
				for (int point :
				     KillPoints(calls, from, c.event == kKilledInTheMove, c.event == kStagedKilled ? "pkg.spk" : ""))
					kills.push_back(point);
				r = {0, "", ""};
			} else if (kill > 0) {
				std::vector<std::string> argv = {TMToolPath("io_fault"), "-s", "-K", "-n", std::to_string(kill)};
				for (const auto &a : PackageCalls(from))
					argv.push_back(a);
				argv.insert(argv.end(), {"--", from + "/updater"});
				r = TMRun(argv, "/");
				EXPECT_EQ(r.status, 128 + SIGKILL) << r.err << TMSyslog();
				r = RunUpdater(from, {});
			} else {
				r = RunUpdater(from, c.event == kArchiveLinkUnpacked ? std::vector<std::string>{"-x"}
				                                                     : std::vector<std::string>{});
			}
			if (c.event == kArchiveLinkUnpacked) {
				EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar"), "the unpacked system\n");
			}
			if (c.event == kNoRoom) {
				// Everything stays where it was; room made, the next run
				// completes.
				EXPECT_EQ(r.status, 26) << r.err << TMSyslog();
				EXPECT_TRUE(Logged("cannot give " + from + "/packages/big.spk"));
				EXPECT_TRUE(TMReadFile(linked) == content);
				EXPECT_EQ(TMReadFile(from + "/hda1.tgz"), "hda1.tgz");
				EXPECT_FALSE(TMExists("/volume1/OrvaUpgradePackages"));
				EXPECT_FALSE(TMExists("/volume1/checksum.orva"));
				ASSERT_EQ(unlink("/volume1/filler"), 0);
				r = RunUpdater(from, {});
			}
			EXPECT_EQ(r.status, 0) << r.err << TMSyslog();
			EXPECT_EQ(History().back(), kDoneLine);
			ExpectEveryPackage();
			EXPECT_EQ(ORVACksumCheckDirEx("/volume1", 0), 0);
			// Nothing of the walk stays beside the packages.
			EXPECT_FALSE(TMExists(from + "/packages.not-its-own"));
			if (!linked.empty()) {
				// The update's name was handed over as root's own copy; the
				// file elsewhere is as it was.
				EXPECT_TRUE(TMReadFile(handed) == content) << handed;
				EXPECT_EQ(ModeAndOwner(handed), std::to_string(0644) + " 0");
				const std::string now = TMRun({"/usr/bin/stat", "-c", "%i %u %a", elsewhere}).out;
				EXPECT_EQ(now, keeps);
				EXPECT_TRUE(TMReadFile(elsewhere) == content) << elsewhere;
				EXPECT_TRUE(Logged(" has a name outside"));
			}
			if (c.event == kUploadersFile) {
				asUser(1001, {"/bin/sh", "-c", "echo more >> /volume1/uploads/notes"});
				EXPECT_EQ(TMReadFile(elsewhere), "the uploader's\nmore\n");
				EXPECT_EQ(TMReadFile(handed), "the uploader's\n");
			}
			if (c.event == kMountInside) {
				EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradePackages/sub/mnt/c.spk"), "c");
				TMUnmount(from + "/packages.handed-over/sub/mnt");
			}
			if (c.event == kIndexLink) {
				EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradePackages/idx.spk"), "indexdb.txz");
				EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradeIndexdb.txz"), "indexdb.txz");
			}
			if (c.event == kSasLink) {
				EXPECT_EQ(TMReadFile("/volume1/OrvaUpgradePackages/fw.spk"), "sas_fw_upgrade_tool/fw");
				EXPECT_EQ(TMReadFile("/volume1/sas_fw_upgrade_tool/fw"), "sas_fw_upgrade_tool/fw");
			}
			TMRun({"/bin/rm", "-rf", "/volume1/staging", "/volume1/theirs", "/volume1/elsewhere", "/volume1/uploads",
			       "/volume1/mine"});
			EXPECT_EQ(NotRootsAlone(), "");
			UnmountBuildersUpdate(from);
			ClearBuildersUpdate();
		}
	}
}

// The builder owns an update directory on another file system and swaps
// the archive for their own in the moment before it is copied onto the
// volume: the copy is not what was made root's, and the hand-over fails
// (26) rather than make their file root's and put it on the volume.
TEST_F(UpdateRun, ArchiveSwappedBeforeItsCopyIsRefused)
{
	LayDownBuildersUpdate(1000, 0644);
	TMAddVolume("/volume2", 32 << 20);
	const std::string from = "/volume2/upd@te";
	ASSERT_EQ(TMRun({"/bin/cp", "-a", kUpdateDir, from}).status, 0);
	TMRun({"/bin/rm", "-rf", kUpdateDir});
	ASSERT_EQ(chown(from.c_str(), 1000, 1000), 0);
	ASSERT_EQ(TMRun({"/bin/cp", "-a", "/bin/cp", "/bin/cp.real"}).status, 0);
	TMWriteFile("/bin/cp",
	            "#!/bin/sh\ncase \"$*\" in *\"" + from +
	                "/hda1.tgz \"*) setpriv --reuid=1000 --regid=1000 --clear-groups -- /bin/sh -c 'mv -f " + from +
	                "/hda1.tgz " + from + "/stolen; echo forged >" + from + "/hda1.tgz' ;; esac\n"
	                "exec /bin/cp.real \"$@\"\n",
	            0755);
	TMResult r = RunUpdater(from, {});
	ASSERT_EQ(TMRun({"/bin/cp.real", "-a", "/bin/cp.real", "/bin/cp"}).status, 0);
	EXPECT_EQ(r.status, 26) << r.err;
	EXPECT_TRUE(TMExists(from + "/stolen")) << "the builder's swap did not run";
	EXPECT_EQ(TMRun({"/bin/grep", "-rl", "forged", "/volume1"}).out, "");
	EXPECT_EQ(NotRootsAlone(), "");
	TMUnmount("/volume2");
	ClearBuildersUpdate();
}

// Each run killed during its hand-over leaves what it set aside (the
// archive an earlier run left) in a private folder of the volume. The next
// run whose hand-over completes removes them all, and nothing else: not
// another user's folder of such a name, not a link of such a name nor what
// it leads to, not a folder of another name.
TEST_F(UpdateRun, KilledHandOversLeaveNoSetAsideFolder)
{
	const std::string update = kUpdateDir;
	TMAddVolume("/volume1", 32 << 20);
	ASSERT_EQ(chmod("/volume1", 01777), 0);
	LayDownMovedArchiveUpdate();
	TMWriteFile("/volume1/OrvaUpgrade.tar.gz", "an earlier run's archive");
	KillAtTheArchivesChecksum();
	const std::string list = "/bin/ls -A /volume1 | grep '^\\.OrvaUpgradeEarlier\\.' | sort";
	for (int run = 0; run < 3; run++) {
		TMWriteFile(update + "/hda1.tgz", "system archive " + std::to_string(run));
		TMWriteFile("/tmp/kill", "");
		RunUpdater(update, {});
		ASSERT_FALSE(TMExists("/tmp/kill"));
	}
	ASSERT_EQ(TMLines(TMRun({"/bin/sh", "-c", list}).out).size(), 3u);
	// What must stay.
	const std::vector<std::string> kept = {".OrvaUpgradeEarlier.link01", ".OrvaUpgradeEarlier.user01",
	                                       ".OrvaUpgradeEarlier.x"};
	TMWriteFile("/volume1/.OrvaUpgradeEarlier.user01/OrvaUpgrade.tar.gz", "a user's file", 0600);
	ASSERT_EQ(chown("/volume1/.OrvaUpgradeEarlier.user01", 1000, 1000), 0);
	ASSERT_EQ(chmod("/volume1/.OrvaUpgradeEarlier.user01", 0700), 0);
	TMWriteFile("/tmp/elsewhere/OrvaUpgrade.tar.gz", "root's file elsewhere");
	ASSERT_EQ(chmod("/tmp/elsewhere", 0700), 0);
	ASSERT_EQ(symlink("/tmp/elsewhere", "/volume1/.OrvaUpgradeEarlier.link01"), 0);
	TMWriteFile("/volume1/.OrvaUpgradeEarlier.x/OrvaUpgrade.tar.gz", "root's file of another name", 0600);
	ASSERT_EQ(chmod("/volume1/.OrvaUpgradeEarlier.x", 0700), 0);

	TMWriteFile(update + "/hda1.tgz", "system archive");
	TMResult r = RunUpdater(update, {});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(History().back(), kDoneLine);
	EXPECT_EQ(TMReadFile("/volume1/OrvaUpgrade.tar.gz"), "system archive");
	EXPECT_EQ(ORVACksumCheckDirEx("/volume1", 0), 0);
	EXPECT_EQ(TMLines(TMRun({"/bin/sh", "-c", list}).out), kept);
	EXPECT_EQ(TMReadFile("/volume1/.OrvaUpgradeEarlier.user01/OrvaUpgrade.tar.gz"), "a user's file");
	EXPECT_EQ(TMReadFile("/tmp/elsewhere/OrvaUpgrade.tar.gz"), "root's file elsewhere");
	EXPECT_EQ(TMReadFile("/volume1/.OrvaUpgradeEarlier.x/OrvaUpgrade.tar.gz"), "root's file of another name");
	ASSERT_EQ(TMRun({"/bin/mv", "-f", "/usr/bin/cksum.real", "/usr/bin/cksum"}).status, 0);
}
