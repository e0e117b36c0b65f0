// The replacement reboot program: end-to-end runs of the real executable
// under the name "reboot" (monitor daemon, schedule, power-off), and its
// install and restore in /sbin.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform_bios.h"
#include "testmachine.h"
#include "updater.h"

namespace
{

const char kBios[] = "/dev/orvabios";
const char kRebootLink[] = "/tmp/bin/reboot";
const char kPidFile[] = "/var/run/tolvand.pid";
const char kUpdateDir[] = "/volume1/upd@te";
const char kManual[] = "Failed to set next power-on. please do it manually.";

// The BIOS device as a regular file; clock set: its clock answers h:m:s.
void LayBios(uint64_t failMask = 0, int hour = -1, int minute = 0, int second = 0)
{
	PLATFORM_BIOS_FILE head;
	memset(&head, 0, sizeof(head));
	head.failMask = failMask;
	if (hour >= 0) {
		head.clockSet = 1;
		head.clock.hours = (uint8_t)hour;
		head.clock.minutes = (uint8_t)minute;
		head.clock.seconds = (uint8_t)second;
	}
	TMWriteFile(kBios, std::string((const char *)&head, sizeof(head)), 0600);
}

PLATFORM_BIOS_FILE BiosHead()
{
	PLATFORM_BIOS_FILE head;
	memset(&head, 0, sizeof(head));
	std::string file = TMReadFile(kBios);
	memcpy(&head, file.data(), std::min(file.size(), sizeof(head)));
	return head;
}

// The control codes sent to the BIOS device, in order.
std::vector<int> SentCodes()
{
	std::string file = TMReadFile(kBios);
	std::vector<int> codes;
	for (size_t at = sizeof(PLATFORM_BIOS_FILE); at + sizeof(BIOS_CONTROL_REQUEST) <= file.size();
	     at += sizeof(BIOS_CONTROL_REQUEST)) {
		BIOS_CONTROL_REQUEST r;
		memcpy(&r, file.data() + at, sizeof(r));
		codes.push_back(r.code);
	}
	return codes;
}

std::string HourMinute(int hour, int minute)
{
	char text[16];
	snprintf(text, sizeof(text), "%02d:%02d", hour, minute);
	return text;
}

// The one entry of the schedule the run left, checked to be every day's.
std::string SentPowerOn()
{
	AUTO_POWER_ON_SCHEDULE s = BiosHead().schedule;
	EXPECT_EQ(s.count, 1);
	EXPECT_EQ(s.enable, 1);
	EXPECT_EQ(s.entries[0].weekdays, 0x7f);
	return HourMinute(s.entries[0].hour, s.entries[0].minute);
}

void SetZone(const char *tz)
{
	setenv("TZ", tz, 1);
	tzset();
}

// Lays down the program's link and an empty record of the calls.
void PrepareReboot()
{
	if (!TMExists(kRebootLink)) {
		TMMkdirP("/tmp/bin");
		EXPECT_EQ(symlink(UPDATER_BIN, kRebootLink), 0);
	}
	unlink("/run/machine/calls");
	TMWriteFile("/run/machine/calls", "");
}

TMResult RunReboot(const std::string &path = kRebootLink)
{
	PrepareReboot();
	return TMRun({path}, "/tmp/bin");
}

// The same, with the program's pauses answered at once; the pauses of a
// second or more it would have made, in order, go to *pauses.
TMResult RunRebootPausesAnswered(std::vector<std::string> *pauses)
{
	PrepareReboot();
	return TMRunPausesAnswered({kRebootLink}, "/tmp/bin", pauses);
}

bool PoweredOff()
{
	auto calls = TMCalls();
	return calls.size() == 1 && calls[0] == "poweroff ";
}

bool Logged(const std::string &text)
{
	return TMSyslog().find(text) != std::string::npos;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A stand-in monitor daemon that ignores SIGTERM and lives for seconds, as
// uid; its pid goes into the pid file.
pid_t StartDaemon(int seconds, uid_t uid, bool ignoreTerm = true)
{
	int ready[2];
	EXPECT_EQ(pipe(ready), 0);
	pid_t pid = fork();
	if (pid == 0) {
		if (ignoreTerm)
			signal(SIGTERM, SIG_IGN);
		if (uid != 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
			_exit(1);
		if (write(ready[1], "x", 1) != 1)
			_exit(1);
		sleep((unsigned)seconds);
		_exit(0);
	}
	char c;
	EXPECT_EQ(read(ready[0], &c, 1), 1);
	close(ready[0]);
	close(ready[1]);
	TMWriteFile(kPidFile, std::to_string(pid) + "\n");
	return pid;
}

} // namespace

TEST(Reboot, NextPowerOnTime)
{
	const struct {
		int hour, minute, second, ahead;
		const char *next;
	} cases[] = {
	    {23, 58, 45, 2, "00:01"}, // a minute for the seconds, carried into a new day
	    {10, 15, 29, 1, "10:16"}, {10, 15, 30, 1, "10:17"}, {10, 15, 59, 2, "10:18"},
	    {10, 58, 0, 2, "11:00"},  {22, 59, 30, 1, "23:01"}, {23, 59, 29, 1, "00:00"},
	    {0, 0, 0, 2, "00:02"},
	};
	for (const auto &c : cases) {
		uint8_t hour = 0xff, minute = 0xff;
		UPDTNextPowerOnTime(c.hour, c.minute, c.second, c.ahead, &hour, &minute);
		EXPECT_EQ(HourMinute(hour, minute), c.next)
		    << c.hour << ":" << c.minute << ":" << c.second << " +" << c.ahead;
	}
}

TEST(Reboot, OtherNamesAreNotTheRebootProgram)
{
	LayBios();
	for (const char *name : {"updater", "/volume1/upd@te/updater", "reboot2", "rebooter",
	                         "/sbin/reboot.bak", "/sbin/reboot/", "Reboot", ""})
		EXPECT_EQ(UPDTRunAsReboot(name), 1) << name;
	EXPECT_EQ(UPDTRunAsReboot(nullptr), -1);
	EXPECT_TRUE(Logged("Invalid parameter."));
	EXPECT_TRUE(TMCalls().empty());
	EXPECT_EQ(BiosHead().schedule.count, 0);
}

// In the network installer the time comes from the BIOS clock, one minute
// ahead; the schedule goes to the device in UTC.
TEST(Reboot, NetworkInstallerSchedulesFromTheBiosClock)
{
	TMSetNetworkInstaller(true);
	const struct {
		const char *tz;
		int hour, minute, second;
		const char *sent;
	} cases[] = {
	    {"UTC0", 10, 15, 29, "10:16"},
	    {"UTC0", 10, 15, 30, "10:17"},
	    {"UTC0", 23, 59, 30, "00:01"},
	    {"CST-8", 10, 15, 30, "02:17"},
	};
	for (const auto &c : cases) {
		SetZone(c.tz);
		LayBios(0, c.hour, c.minute, c.second);
		TMResult r = RunReboot();
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(SentPowerOn(), c.sent)
		    << c.tz << " " << c.hour << ":" << c.minute << ":" << c.second;
		EXPECT_EQ(SentCodes(), std::vector<int>{0x5700});
		EXPECT_TRUE(PoweredOff());
	}
	// The reboot program never gets to the updater's own start.
	EXPECT_FALSE(TMExists("/var/log/orvaupdate.log"));
	EXPECT_FALSE(TMExists("/tmp/update.progress"));
}

// On an installed system the local time, two minutes ahead (three from
// second 30 on).
TEST(Reboot, InstalledSystemSchedulesFromLocalTime)
{
	TMSetNetworkInstaller(false);
	SetZone("UTC0");
	LayBios(0, 1, 2, 3); // the BIOS clock is not asked here
	time_t before = time(nullptr);
	TMResult r = RunReboot("./reboot");
	time_t after = time(nullptr);
	EXPECT_EQ(r.status, 0);
	std::vector<std::string> expected;
	for (time_t t = before; t <= after; t++) {
		struct tm utc;
		gmtime_r(&t, &utc);
		uint8_t hour, minute;
		UPDTNextPowerOnTime(utc.tm_hour, utc.tm_min, utc.tm_sec, 2, &hour, &minute);
		expected.push_back(HourMinute(hour, minute));
	}
	std::string sent = SentPowerOn();
	EXPECT_NE(std::find(expected.begin(), expected.end(), sent), expected.end()) << sent;
	EXPECT_TRUE(PoweredOff());
	EXPECT_FALSE(TMExists("/var/log/orvaupdate.log"));
}

TEST(Reboot, NoPowerOffWithoutANextPowerOn)
{
	const struct {
		const char *name;
		bool installer;
		bool device;
		uint64_t failMask;
		const char *log;
	} cases[] = {
	    {"schedule refused", false, true, 1ull << 0x13, kManual},
	    {"enable code refused", false, true, 1ull << 0x01, kManual},
	    {"no BIOS device", false, false, 0, kManual},
	    {"installer: no BIOS device", true, false, 0, "Failed to get device."},
	    {"installer: clock unreadable", true, true, 1ull << 0x05, "Failed to get current time."},
	};
	SetZone("UTC0");
	for (const auto &c : cases) {
		TMSetNetworkInstaller(c.installer);
		unlink(kBios);
		if (c.device)
			LayBios(c.failMask, 12, 0, 0);
		TMResult r = RunReboot();
		EXPECT_EQ(r.status, 0) << c.name;
		EXPECT_TRUE(TMCalls().empty()) << c.name;
		EXPECT_TRUE(Logged(c.log)) << c.name;
	}
}

TEST(Reboot, KillsAMonitorDaemonThatOutlivesTheWait)
{
	SetZone("UTC0");
	LayBios();
	pid_t daemon = StartDaemon(60, 0);
	auto start = std::chrono::steady_clock::now();
	TMResult r = RunReboot();
	double took = Seconds(start);
	EXPECT_EQ(r.status, 0);
	EXPECT_GE(took, 8.0) << "five one-second waits, three seconds after the kill";
	EXPECT_LT(took, 20.0);
	int status = 0;
	ASSERT_EQ(waitpid(daemon, &status, WNOHANG), daemon) << "the daemon still runs";
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

	std::string log = TMSyslog();
	size_t at = 0;
	for (int left = 5; left >= 1; left--) {
		at = log.find("Waiting for tolvand terminatation --- " + std::to_string(left), at);
		ASSERT_NE(at, std::string::npos) << left << "\n" << log;
	}
	EXPECT_NE(log.find("Send SIGKILL to Tolvand", at), std::string::npos);
	EXPECT_EQ(BiosHead().schedule.count, 1);
	EXPECT_TRUE(PoweredOff());
}

TEST(Reboot, StopsWaitingWhenTheMonitorDaemonEnds)
{
	SetZone("UTC0");
	LayBios();
	// The daemon ends once the program waits for it, however slowly the
	// program starts (an emulated 32-bit run on a busy machine).
	pid_t daemon = StartDaemon(600, 0);
	std::chrono::steady_clock::time_point ended;
	std::thread ender([daemon, &ended] {
		for (int i = 0; i < 1200 && !Logged("Waiting for tolvand terminatation --- 5"); i++)
			usleep(50000);
		kill(daemon, SIGKILL);
		waitpid(daemon, nullptr, 0);
		ended = std::chrono::steady_clock::now();
	});
	TMResult r = RunReboot();
	ender.join();
	double took = Seconds(ended);
	EXPECT_EQ(r.status, 0);
	// The rest of five waits and three seconds after a kill would be 7 s
	// and more.
	EXPECT_LT(took, 6.5);
	std::string log = TMSyslog();
	EXPECT_NE(log.find("Waiting for tolvand terminatation --- 5"), std::string::npos);
	EXPECT_EQ(log.find("Send SIGKILL"), std::string::npos);
	EXPECT_TRUE(PoweredOff());
}

// Only a process of root's can be the monitor daemon: a pid file naming
// anything else (or nothing) sets the schedule at once.
TEST(Reboot, NoWaitUnlessThePidIsRootsProcess)
{
	SetZone("UTC0");
	const struct {
		const char *name;
		std::function<pid_t()> lay;
	} cases[] = {
	    {"no pid file", [] { return (pid_t)0; }},
	    {"empty pid file",
	     [] {
		     TMWriteFile(kPidFile, "");
		     return (pid_t)0;
	     }},
	    {"no such process",
	     [] {
		     TMWriteFile(kPidFile, "999999\n");
		     return (pid_t)0;
	     }},
	    {"another user's process", [] { return StartDaemon(60, 65534); }},
	};
	for (const auto &c : cases) {
		unlink(kPidFile);
		LayBios();
		pid_t other = c.lay();
		std::vector<std::string> pauses;
		TMResult r = RunRebootPausesAnswered(&pauses);
		// A wait for the daemon would pause a second at a time.
		EXPECT_EQ(pauses, std::vector<std::string>{}) << c.name;
		EXPECT_EQ(r.status, 0);
		EXPECT_FALSE(Logged("Waiting for tolvand")) << c.name;
		EXPECT_FALSE(Logged("Send SIGKILL")) << c.name;
		EXPECT_TRUE(PoweredOff()) << c.name;
		if (other > 0) {
			EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0)
			    << "another user's process was signalled";
			kill(other, SIGKILL);
			waitpid(other, nullptr, 0);
		}
	}
}

namespace
{

struct SbinState {
	std::string reboot, poweroff, halt;
};

// The programs before the install: the machine's recording stand-in as
// reboot, and poweroff and halt of their own.
SbinState LayOldPrograms()
{
	TMWriteFile("/sbin/poweroff", "#!/bin/sh\n# the old poweroff\n", 0755);
	TMWriteFile("/sbin/halt", "#!/bin/sh\n# the old halt\n", 0755);
	return {TMReadFile("/sbin/reboot"), TMReadFile("/sbin/poweroff"), TMReadFile("/sbin/halt")};
}

// The update directory with the update's updater, as the current directory.
void EnterUpdateDir(bool withUpdater = true)
{
	TMMkdirP(kUpdateDir);
	if (withUpdater)
		TMWriteFile(std::string(kUpdateDir) + "/updater", TMReadFile(UPDATER_BIN), 0755);
	ASSERT_EQ(chdir(kUpdateDir), 0);
}

std::string LinkTarget(const char *path)
{
	char target[256];
	ssize_t n = readlink(path, target, sizeof(target));
	return n < 0 ? "" : std::string(target, (size_t)n);
}

ino_t Inode(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0 ? st.st_ino : 0;
}

bool Executable(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111;
}

} // namespace

TEST(RebootReplacement, InstallAndRestoreOnAnInstalledSystem)
{
	TMSetNetworkInstaller(false);
	SbinState old = LayOldPrograms();
	EnterUpdateDir();

	ASSERT_EQ(UPDTInstallRebootReplacement(), 0);
	EXPECT_EQ(TMReadFile("/sbin/reboot.bak"), old.reboot);
	EXPECT_EQ(TMReadFile("/sbin/reboot"), TMReadFile(UPDATER_BIN));
	EXPECT_TRUE(Executable("/sbin/reboot"));
	// poweroff and halt are copies of the old reboot program.
	for (const char *p : {"/sbin/poweroff", "/sbin/halt"}) {
		EXPECT_EQ(TMReadFile(p), old.reboot) << p;
		EXPECT_TRUE(Executable(p)) << p;
	}

	// Whoever runs reboot now powers the machine off through the old
	// program, under the name poweroff.
	SetZone("UTC0");
	LayBios();
	TMWriteFile("/run/machine/calls", "");
	TMResult r = TMRun({"/sbin/reboot"}, "/");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(PoweredOff());
	EXPECT_EQ(BiosHead().schedule.count, 1);

	ASSERT_EQ(UPDTRestoreRebootBinaries(), 0);
	EXPECT_EQ(TMReadFile("/sbin/reboot"), old.reboot);
	EXPECT_TRUE(Executable("/sbin/reboot"));
	EXPECT_FALSE(TMExists("/sbin/reboot.bak"));
	EXPECT_EQ(LinkTarget("/sbin/poweroff"), "/sbin/reboot");
	EXPECT_EQ(LinkTarget("/sbin/halt"), "/sbin/reboot");
}

TEST(RebootReplacement, NetworkInstallerTouchesOnlyReboot)
{
	TMSetNetworkInstaller(true);
	SbinState old = LayOldPrograms();
	ino_t poweroff = Inode("/sbin/poweroff"), halt = Inode("/sbin/halt");
	EnterUpdateDir();

	ASSERT_EQ(UPDTInstallRebootReplacement(), 0);
	EXPECT_EQ(TMReadFile("/sbin/reboot.bak"), old.reboot);
	EXPECT_EQ(TMReadFile("/sbin/reboot"), TMReadFile(UPDATER_BIN));
	EXPECT_EQ(Inode("/sbin/poweroff"), poweroff);
	EXPECT_EQ(Inode("/sbin/halt"), halt);

	ASSERT_EQ(UPDTRestoreRebootBinaries(), 0);
	EXPECT_EQ(TMReadFile("/sbin/reboot"), old.reboot);
	EXPECT_FALSE(TMExists("/sbin/reboot.bak"));
	EXPECT_EQ(Inode("/sbin/poweroff"), poweroff);
	EXPECT_EQ(Inode("/sbin/halt"), halt);
	EXPECT_EQ(TMReadFile("/sbin/poweroff"), old.poweroff);
	EXPECT_EQ(TMReadFile("/sbin/halt"), old.halt);
}

TEST(RebootReplacement, RestoreWithoutBackup)
{
	TMSetNetworkInstaller(false);
	SbinState old = LayOldPrograms();
	EXPECT_EQ(UPDTRestoreRebootBinaries(), -1);
	EXPECT_TRUE(Logged("backup file does not exist."));
	EXPECT_EQ(TMReadFile("/sbin/reboot"), old.reboot);
	EXPECT_EQ(TMReadFile("/sbin/poweroff"), old.poweroff);
	EXPECT_EQ(TMReadFile("/sbin/halt"), old.halt);
}

// A failing install reports its step; the rollback's restore then puts the
// old reboot program back, however far the install got.
TEST(RebootReplacement, FailedInstallIsRolledBack)
{
	const struct {
		const char *name;
		bool withUpdater;
		const char *missing; // a program absent before the install
		int ret;             // -1, or 1: the exit status of cp
		const char *log;
	} cases[] = {
	    {"no updater in the update directory", false, nullptr, 1, "failed to create new reboot."},
	    {"no halt", true, "/sbin/halt", -1, "failed to remove original halt."},
	    {"no poweroff", true, "/sbin/poweroff", -1, "failed to remove original poweroff."},
	};
	TMSetNetworkInstaller(false);
	for (const auto &c : cases) {
		SbinState old = LayOldPrograms();
		if (c.missing)
			unlink(c.missing);
		EnterUpdateDir(c.withUpdater);
		EXPECT_EQ(UPDTInstallRebootReplacement(), c.ret) << c.name;
		EXPECT_TRUE(Logged(c.log)) << c.name;

		EXPECT_EQ(UPDTRestoreRebootBinaries(), 0) << c.name;
		EXPECT_EQ(TMReadFile("/sbin/reboot"), old.reboot) << c.name;
		EXPECT_FALSE(TMExists("/sbin/reboot.bak")) << c.name;
		EXPECT_EQ(LinkTarget("/sbin/poweroff"), "/sbin/reboot") << c.name;
		EXPECT_EQ(LinkTarget("/sbin/halt"), "/sbin/reboot") << c.name;
		unlink(std::string(kUpdateDir).append("/updater").c_str());
	}

	unlink("/sbin/reboot");
	EXPECT_EQ(UPDTInstallRebootReplacement(), -1);
	EXPECT_TRUE(Logged("failed to backup reboot binary."));
}

// After a boot-loader write the update run installs the reboot program and
// stops the monitor daemon, but only a process of root's named by the pid
// file gets SIGTERM.
TEST(RebootReplacement, MonitorDaemonStoppedOnlyWhenItIsRoots)
{
	TMSetNetworkInstaller(false);
	const struct {
		const char *name;
		uid_t uid;
		bool terminated;
	} cases[] = {
	    {"root's daemon", 0, true},
	    {"another user's process", 65534, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayOldPrograms();
		EnterUpdateDir();
		pid_t daemon = StartDaemon(60, c.uid, false);
		memset(gPatchInfoTable, 0, sizeof(gPatchInfoTable));
		gPatchInfoTable[0] = PATCHINFO{"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 1, 1};
		gGroupUpdate = 1;
		UPDT_RUN_OPTIONS opts = {};
		UPDT_RUN run = {};
		run.opts = &opts;
		EXPECT_EQ(UPDTRunPostAction(&run), UPDT_NEXT_GO_ON);
		EXPECT_EQ(run.code, 0);
		EXPECT_TRUE(Executable("/sbin/reboot.bak"));

		int status = 0;
		if (c.terminated) {
			ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
			EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
		} else {
			usleep(200 * 1000);
			EXPECT_EQ(waitpid(daemon, &status, WNOHANG), 0) << "another user's process was signalled";
			kill(daemon, SIGKILL);
			waitpid(daemon, nullptr, 0);
		}
		// The next case starts from the old programs again.
		ASSERT_EQ(UPDTRestoreRebootBinaries(), 0);
	}
}
