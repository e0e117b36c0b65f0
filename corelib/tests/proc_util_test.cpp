/*
 * Tests the pid-file and process-table helpers and the read and write wrappers that retry
 * interrupted or partial calls. Pid-file and process-table tests start sleeping children with
 * StartSleeper, name them in kPidFile or by command line, and end them with Reap. Interrupt tests
 * use a repeating 20 ms SIGALRM without SA_RESTART from StartAlarms, so blocked calls fail with
 * EINTR, and preset errno to a marker to show it is left as it was. The full read and write tests
 * also pass one-byte callbacks that fail with EINTR on every other call, so a result must be
 * assembled from many pieces.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_util.h"
#include "olibc_error.h"
#include "olibc_proc.h"
#include "olibc_proc_util.h"
#include "testmachine.h"

// Pid file shared by the tests; each test rewrites or removes it.
static const char kPidFile[] = "/run/qxmtest.pid";

// ---- Pid files ----

TEST(ProcReadPidFile, Contents)
{
	struct Case {
		const char *content;
		// Leading blanks are skipped and digits read up to the first other character; no leading
		// digit gives 0, while a missing file or null path gives -1.
		int pid;
	} cases[] = {
	    {"1234\n", 1234}, {"1234", 1234}, {"  77 \n", 77}, {"12abc\n", 12},
	    {"", 0},          {"\n", 0},      {"abc\n", 0},    {"pid=5\n", 0},
	};
	for (const auto &c : cases) {
		TMWriteFile(kPidFile, c.content);
		EXPECT_EQ(OLIBCProcReadPidFile(kPidFile), c.pid) << "'" << c.content << "'";
	}
	unlink(kPidFile);
	EXPECT_EQ(OLIBCProcReadPidFile(kPidFile), -1);
	EXPECT_EQ(OLIBCProcReadPidFile(nullptr), -1);
}

// A child that sleeps until killed, started as program with argv0.
static pid_t StartSleeper(const char *program = "/bin/sleep", const char *argv0 = "sleep", uid_t uid = 0)
{
	pid_t pid = fork();
	if (pid == 0) {
		// uid 0 keeps the caller's root user.
		if (uid != 0 && setresuid(uid, uid, uid) != 0)
			_exit(1);
		// argv0 becomes the first word of the command line, so a program can run under another
		// name.
		execl(program, argv0, "30", (char *)nullptr);
		_exit(1);
	}
	// Wait until it runs the program: its stat line no longer names the
	// test binary.
	for (int i = 0; i < 200; i++) {
		char path[64];
		// Waits up to 200 × 10 ms = 2 s for "30", the sleeper's argument, to appear in its command
		// line, which shows that execl has run.
		snprintf(path, sizeof(path), "/proc/%d/cmdline", (int)pid);
		if (TMReadFile(path).find("30") != std::string::npos)
			break;
		usleep(10000);
	}
	return pid;
}

// The signal that ended the child, or 0 when it ended otherwise.
static int Reap(pid_t pid, int sig = SIGKILL)
{
	kill(pid, sig);
	int status = 0;
	if (waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

TEST(ProcSignalByPidFile, SignalsTheProcessOfThePidFile)
{
	pid_t pid = StartSleeper();
	TMWriteFile(kPidFile, std::to_string(pid) + "\n");
	EXPECT_EQ(OLIBCProcSignalByPidFile(kPidFile, SIGTERM), 0);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(ProcSignalByPidFile, Failures)
{
	struct Case {
		const char *content; // null: no pid file
		// Signal 0 sends nothing, so most cases test only what the pid file holds.
		int sig, code;
	} cases[] = {
	    {"", 0, ORVAERR_OPEN},
	    {"garbage\n", 0, ORVAERR_OPEN},
	    {nullptr, 0, ORVAERR_OPEN},
	    // Never a process group or every process.
	    {"0\n", 0, ORVAERR_OPEN},
	    {"4294967295\n", 0, ORVAERR_OPEN},
	    {"4294967294\n", 0, ORVAERR_OPEN},
	    // No such process.
	    {"4194303\n", 0, ORVAERR_SYSCALL},
	    {"1234\n", -1, ORVAERR_BAD_PARAMETER},
	};
	for (const auto &c : cases) {
		// Removed first, so each case starts without a file and the null case keeps none.
		unlink(kPidFile);
		if (c.content != nullptr)
			TMWriteFile(kPidFile, c.content);
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCProcSignalByPidFile(kPidFile, c.sig), -1)
		    << (c.content ? c.content : "(none)");
		EXPECT_EQ(OLIBCErrGet(), c.code) << (c.content ? c.content : "(none)");
		// A pid file that fails to signal also reads as not alive.
		EXPECT_EQ(OLIBCProcAliveByPidFile(kPidFile), 0);
	}
	EXPECT_EQ(OLIBCProcSignalByPidFile(nullptr, 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(OLIBCProcAliveByPidFile(nullptr), 0);
}

TEST(ProcAliveByPidFile, LivingDeadAndOtherUsers)
{
	pid_t pid = StartSleeper();
	TMWriteFile(kPidFile, std::to_string(pid) + "\n");
	EXPECT_EQ(OLIBCProcAliveByPidFile(kPidFile), 1);
	// A caller of another user may not signal the process: not alive for
	// this test, unlike OLIBCProcAlive.
	int other = RunInChild([&] {
		if (setresuid(4545, 4545, 4545) != 0)
			return 99;
		// Both answers in one status: tens for the pid-file check, units for OLIBCProcAlive; 1
		// means 0 and 1.
		return OLIBCProcAliveByPidFile(kPidFile) * 10 + OLIBCProcAlive(pid);
	});
	EXPECT_EQ(other, 1);
	Reap(pid);
	EXPECT_EQ(OLIBCProcAliveByPidFile(kPidFile), 0);
}

// ---- The process table ----

static const char kDaemon[] = "/usr/orva/sbin/qxmdaemond";

TEST(ProcIsProcAlive, FindsRootProcessesByCommandLine)
{
	EXPECT_EQ(OLIBCProcIsProcAlive("qxmdaemond"), 0);
	// The sleeper's first word is the daemon path, so its command line names qxmdaemond while
	// /bin/sleep runs.
	pid_t pid = StartSleeper("/bin/sleep", kDaemon);
	EXPECT_EQ(OLIBCProcIsProcAlive("qxmdaemond"), 1);
	// A needle spanning argv0 and the argument "30" still matches.
	EXPECT_EQ(OLIBCProcIsProcAlive("sbin/qxmdaemond 30"), 1); // arguments read as one line
	EXPECT_EQ(OLIBCProcIsProcAlive("qxmdaemonx"), 0);
	Reap(pid);
	EXPECT_EQ(OLIBCProcIsProcAlive("qxmdaemond"), 0);
	EXPECT_EQ(OLIBCProcIsProcAlive(nullptr), 0);
}

TEST(ProcIsProcAlive, ProgramNameFromTheStatLine)
{
	// A command line without the name: the program's own name in the stat
	// line still finds it.
	TMWriteFile("/tmp/qxmdaemond", TMReadFile("/bin/sleep"), 0755);
	// Started as "x", so only the program's own name, that of the copied file, can match.
	pid_t pid = StartSleeper("/tmp/qxmdaemond", "x");
	EXPECT_EQ(OLIBCProcCmdlineHas(pid, "qxmdaemond"), 1);
	EXPECT_EQ(OLIBCProcIsProcAlive("qxmdaemond"), 1);
	Reap(pid);
	EXPECT_EQ(OLIBCProcCmdlineHas(pid, "qxmdaemond"), 0);
	// For a pid that is gone the process's files cannot be opened, which records ORVAERR_OPEN.
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
}

TEST(ProcIsProcAlive, UnprivilegedProcessCannotPoseAsDaemon)
{
	// Same command line, but running as user 4242.
	pid_t pid = StartSleeper("/bin/sleep", kDaemon, 4242);
	int pids[4] = {0};
	// OLIBCProcPsByName still lists it, while OLIBCProcIsProcAlive ignores a process not run by
	// root.
	EXPECT_EQ(OLIBCProcPsByName("qxmdaemond", pids, 4), 1);
	EXPECT_EQ(pids[0], pid);
	EXPECT_EQ(OLIBCProcIsProcAlive("qxmdaemond"), 0);
	Reap(pid);
}

TEST(ProcPsByName, StoresAtMostCount)
{
	std::vector<pid_t> started;
	for (int i = 0; i < 3; i++)
		started.push_back(StartSleeper("/bin/sleep", kDaemon));
	int pids[4] = {0};
	// With room for 2 of the 3 sleepers it stores and returns 2 and leaves pids[2] untouched.
	EXPECT_EQ(OLIBCProcPsByName("qxmdaemond", pids, 2), 2);
	for (int i = 0; i < 2; i++)
		EXPECT_NE(std::find(started.begin(), started.end(), pids[i]), started.end());
	EXPECT_NE(pids[0], pids[1]);
	EXPECT_EQ(pids[2], 0);
	EXPECT_EQ(OLIBCProcPsByName("qxmdaemond", pids, 4), 3);
	// Without a buffer the test expects 1, not the number of matches.
	EXPECT_EQ(OLIBCProcPsByName("qxmdaemond", nullptr, 0), 1);
	EXPECT_EQ(OLIBCProcPsByName("qxmnothing", pids, 4), 0);
	for (pid_t p : started)
		Reap(p);
}

TEST(ProcPsByName, BadParameters)
{
	int pids[1];
	EXPECT_EQ(OLIBCProcPsByName(nullptr, pids, 1), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	// A count of 0 is rejected and logged to syslog.
	EXPECT_EQ(OLIBCProcPsByName("x", pids, 0), -1);
	EXPECT_NE(TMSyslog().find("Bad parameters"), std::string::npos);
}

// ---- Interrupted reads and writes ----

static volatile sig_atomic_t gAlarms;
static int gWakeFd = -1; // written to by the handler at the second alarm

// Counts alarms; at the second it writes one byte to gWakeFd, so a read interrupted once then
// finds data, and a failed write stops further writes.
static void OnAlarm(int)
{
	gAlarms = gAlarms + 1;
	if (gAlarms == 2 && gWakeFd >= 0) {
		char c = 'x';
		if (write(gWakeFd, &c, 1) != 1)
			gWakeFd = -1;
	}
}

// Alarms every 20 ms that interrupt blocked calls (no SA_RESTART).
static void StartAlarms(void)
{
	struct sigaction sa = {};
	sa.sa_handler = OnAlarm;
	sigaction(SIGALRM, &sa, nullptr);
	gAlarms = 0;
	// First alarm after 20 ms, then every 20 ms.
	struct itimerval it = {{0, 20000}, {0, 20000}};
	setitimer(ITIMER_REAL, &it, nullptr);
}

static void StopAlarms(void)
{
	struct itimerval it = {};
	setitimer(ITIMER_REAL, &it, nullptr);
	// Ignored afterwards, so a pending alarm cannot end the test process.
	signal(SIGALRM, SIG_IGN);
}

TEST(ProcRead, GivesUpAfterThreeInterruptionsKeepingErrno)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	char buf[8];
	StartAlarms();
	// 4321 is an arbitrary marker; finding it afterwards shows that the call left errno alone.
	errno = 4321;
	// Nothing is ever written, so the read is interrupted again and again until it gives up with
	// -1.
	EXPECT_EQ(OLIBCProcRead(fds[0], buf, sizeof(buf)), -1);
	EXPECT_EQ(errno, 4321);
	StopAlarms();
	// At least three alarms came before it gave up.
	EXPECT_GE(gAlarms, 3);
	close(fds[0]);
	close(fds[1]);
}

TEST(ProcRead, CarriesOnAfterAnInterruption)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	gWakeFd = fds[1];
	char buf[8] = {0};
	StartAlarms();
	errno = 4321;
	// The first alarm interrupts the read, the second writes 'x', and the retried read returns
	// that one byte.
	EXPECT_EQ(OLIBCProcRead(fds[0], buf, sizeof(buf)), 1);
	EXPECT_EQ(errno, 4321);
	StopAlarms();
	gWakeFd = -1;
	EXPECT_EQ(buf[0], 'x');
	close(fds[0]);
	close(fds[1]);
}

TEST(ProcWrite, InterruptedOnAFullPipe)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	// Fill the pipe, then block on it.
	fcntl(fds[1], F_SETFL, O_NONBLOCK);
	char block[4096] = {0};
	while (write(fds[1], block, sizeof(block)) > 0) {
	}
	fcntl(fds[1], F_SETFL, 0);
	StartAlarms();
	errno = 4321;
	EXPECT_EQ(OLIBCProcWrite(fds[1], "y", 1), -1);
	EXPECT_EQ(errno, 4321);
	StopAlarms();
	EXPECT_GE(gAlarms, 3);
	// With room again it writes.
	char drain[65536];
	// One read of up to 64 KiB frees room in the pipe.
	EXPECT_GT(read(fds[0], drain, sizeof(drain)), 0);
	EXPECT_EQ(OLIBCProcWrite(fds[1], "y", 1), 1);
	close(fds[0]);
	close(fds[1]);
}

TEST(ProcReadWrite, BadParametersAndOtherErrors)
{
	char buf[4];
	struct Case {
		// A negative descriptor, a null buffer and a zero length are each rejected by both calls.
		int fd;
		void *buf;
		size_t len;
	} cases[] = {{-1, buf, 4}, {0, nullptr, 4}, {0, buf, 0}};
	for (const auto &c : cases) {
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCProcRead(c.fd, c.buf, c.len), -1);
		EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCProcWrite(c.fd, c.buf, c.len), -1);
		EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	}
	// A closed descriptor fails at once, errno untouched.
	errno = 4321;
	// 200 is expected to be a closed descriptor.
	EXPECT_EQ(OLIBCProcRead(200, buf, sizeof(buf)), -1);
	EXPECT_EQ(OLIBCProcWrite(200, buf, sizeof(buf)), -1);
	EXPECT_EQ(errno, 4321);
}

// A device read that gives at most one byte per call and is interrupted
// before every byte, or fails with EIO from failAt on.
static off_t gFailAt = -1;
static bool gInterrupt;
static ssize_t ReadOneByteAt(int fd, void *buf, size_t len, off_t off)
{
	// Flips on every call, so every other call fails with EINTR and reading n bytes takes 2n
	// calls.
	gInterrupt = !gInterrupt;
	if (gInterrupt) {
		errno = EINTR;
		return -1;
	}
	// From failAt on every read that gets past the interruption fails with EIO.
	if (gFailAt >= 0 && off >= gFailAt) {
		errno = EIO;
		return -1;
	}
	// At most one byte per call, however much is asked for.
	return pread(fd, buf, len > 0 ? 1 : 0, off);
}

TEST(ProcReadFull, PiecesInterruptionsEndAndErrors)
{
	TMWriteFile("/tmp/readfull", "0123456789");
	int fd = open("/tmp/readfull", O_RDONLY | O_CLOEXEC);
	ASSERT_GE(fd, 0);
	struct Case {
		const char *name;
		size_t len;
		off_t off;
		OLIBC_READ_AT readAt;
		off_t failAt;
		ssize_t result;
		// From the 10-byte file, offset 7 gives only 3 bytes; with failAt 4 the bytes at 2 and 3
		// are read, then -1 with EIO; a null readAt means pread; offset 10 gives 0.
		const char *text;
	} cases[] = {
	    {"whole, in pieces, interrupted", 6, 2, ReadOneByteAt, -1, 6, "234567"},
	    {"short only at the end", 6, 7, ReadOneByteAt, -1, 3, "789"},
	    {"an error after some bytes", 6, 2, ReadOneByteAt, 4, -1, ""},
	    {"pread by default", 4, 5, nullptr, -1, 4, "5678"},
	    {"at the end", 4, 10, nullptr, -1, 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The callback reads this global, so it must be set before the call.
		gFailAt = c.failAt;
		char buf[16] = {0};
		ssize_t n = OLIBCProcReadFull(fd, buf, c.len, c.off, c.readAt);
		EXPECT_EQ(n, c.result);
		// After a failure buf is not checked, only errno.
		if (n >= 0)
			EXPECT_EQ(std::string(buf, (size_t)n), c.text);
		else
			EXPECT_EQ(errno, EIO);
	}
	close(fd);
}

// From the current offset: a pipe whose writer sends in pieces.
TEST(ProcReadFull, FromTheCurrentOffsetOfAPipe)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		close(fds[0]);
		for (const char *piece : {"ab", "cde", "f"}) {
			if (write(fds[1], piece, strlen(piece)) < 0)
				_exit(1);
			usleep(20000);
		}
		_exit(0);
	}
	close(fds[1]);
	char buf[8] = {0};
	// Offset -1 reads from the current position; the 5 bytes come from "ab" and "cde", sent 20 ms
	// apart.
	EXPECT_EQ(OLIBCProcReadFull(fds[0], buf, 5, -1, nullptr), 5);
	EXPECT_STREQ(buf, "abcde");
	// Only "f" is left, then end of file once the writer exits, so 1 is returned.
	EXPECT_EQ(OLIBCProcReadFull(fds[0], buf, 5, -1, nullptr), 1);
	EXPECT_EQ(OLIBCProcReadFull(-1, buf, 5, -1, nullptr), -1);
	close(fds[0]);
	waitpid(pid, nullptr, 0);
}

// A device write that takes at most one byte per call and is interrupted
// before every byte, fails with ENOSPC from failAt on, or takes nothing
// from stallAt on.
static off_t gStallAt = -1;
static ssize_t WriteOneByteAt(int fd, const void *buf, size_t len, off_t off)
{
	gInterrupt = !gInterrupt;
	if (gInterrupt) {
		errno = EINTR;
		return -1;
	}
	if (gFailAt >= 0 && off >= gFailAt) {
		errno = ENOSPC;
		return -1;
	}
	// From stallAt on a call takes nothing and returns 0.
	if (gStallAt >= 0 && off >= gStallAt)
		return 0;
	return pwrite(fd, buf, len > 0 ? 1 : 0, off);
}

TEST(ProcWriteFull, PiecesInterruptionsAndErrors)
{
	struct Case {
		const char *name;
		const char *data;
		off_t off;
		OLIBC_WRITE_AT writeAt;
		off_t failAt, stallAt;
		// Beyond the end the file grows to 13 bytes; with failAt 4 only "ab" is written before
		// ENOSPC; with stallAt 5 "abc" is written and a write that takes nothing gives -1 with
		// EIO.
		ssize_t result;
		int err;
		const char *file; // afterwards, over "0123456789"
	} cases[] = {
	    {"whole, in pieces, interrupted", "abcdef", 2, WriteOneByteAt, -1, -1, 6, 0, "01abcdef89"},
	    {"beyond the end", "abcdef", 7, WriteOneByteAt, -1, -1, 6, 0, "0123456abcdef"},
	    {"an error after some bytes", "abcdef", 2, WriteOneByteAt, 4, -1, -1, ENOSPC, "01ab456789"},
	    {"a write that takes nothing", "abcdef", 2, WriteOneByteAt, -1, 5, -1, EIO, "01abc56789"},
	    {"pwrite by default", "xyz", 5, nullptr, -1, -1, 3, 0, "01234xyz89"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMWriteFile("/tmp/writefull", "0123456789");
		int fd = open("/tmp/writefull", O_RDWR | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		gFailAt = c.failAt;
		gStallAt = c.stallAt;
		// Cleared so that only a failing call can set the expected value.
		errno = 0;
		EXPECT_EQ(OLIBCProcWriteFull(fd, c.data, strlen(c.data), c.off, c.writeAt), c.result);
		if (c.result < 0) {
			EXPECT_EQ(errno, c.err);
		}
		close(fd);
		EXPECT_EQ(TMReadFile("/tmp/writefull"), c.file);
	}
	// Reset so that no later test sees failures or stalls.
	gFailAt = gStallAt = -1;
}

// At the current offset: a pipe whose reader takes a little at a time, so
// that the writer's calls are partial, and a signal caught meanwhile.
TEST(ProcWriteFull, AtTheCurrentOffsetOfAPipe)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	// A 4096-byte pipe against 64 KiB of data forces many partial writes.
	ASSERT_GE(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
	std::string data(64 * 1024, '\0');
	for (size_t i = 0; i < data.size(); i++)
		data[i] = (char)('a' + i % 26);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		close(fds[0]);
		// Alarms in the writing child interrupt its blocked writes.
		StartAlarms();
		ssize_t n = OLIBCProcWriteFull(fds[1], data.data(), data.size(), -1, nullptr);
		// The exit status tells the parent whether every byte was reported written.
		_exit(n == (ssize_t)data.size() ? 0 : 1);
	}
	close(fds[1]);
	std::string got;
	char buf[1000];
	ssize_t n;
	while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
		got.append(buf, (size_t)n);
		// Reading 1000 bytes and pausing 1 ms between reads keeps the pipe full.
		usleep(1000);
	}
	close(fds[0]);
	int status = -1;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	// Compared byte for byte, so lost, repeated or reordered pieces fail.
	EXPECT_TRUE(got == data);
	EXPECT_EQ(OLIBCProcWriteFull(-1, "x", 1, -1, nullptr), -1);
}
