/*
 * Exercises the process helpers: forking with preparation flags, running programs with or without
 * waiting, pipe streams and their close, line reads that survive signals, and liveness checks by
 * pid. Most tests do their setup in a child from RunInChild, so changes to the working directory,
 * environment, priority, descriptors or signal actions stay out of the test process. Children
 * report what they found through their exit status or a pipe, and shell scripts write files under
 * /tmp that show what a run program saw. The error code is reset with OLIBCErrSet before each call
 * whose code is then checked.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "child_util.h"
#include "olibc_error.h"
#include "olibc_proc.h"
#include "testmachine.h"

extern char **environ;

// True only for character device 1,3, which is /dev/null on Linux, so a descriptor on /dev/zero or
// a regular file does not count.
static bool IsDevNull(int fd)
{
	struct stat st;
	return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
}

// What a forked child finds about itself, one bit per fact.
enum {
	kCwdRoot = 1,
	kOnlyPath = 2,
	kNewSession = 4,
	kNiceZero = 8,
	kStdioNull = 16,
	kFd50Closed = 32,
};

// Builds the bit set from what the process sees now; it stays below 64, so a child can hand it
// back through _exit.
static int ChildFacts(const char *pathEntry)
{
	int facts = 0;
	char cwd[256];
	if (getcwd(cwd, sizeof(cwd)) != nullptr && strcmp(cwd, "/") == 0)
		facts |= kCwdRoot;
	// Only a single entry equal to pathEntry counts, so an extra variable such as QXM_EXTRA left
	// in the environment clears the bit.
	if (environ != nullptr && environ[0] != nullptr && environ[1] == nullptr &&
	    strcmp(environ[0], pathEntry) == 0)
		facts |= kOnlyPath;
	if (getsid(0) == getpid())
		facts |= kNewSession;
	// getpriority can return -1 as a valid value, so errno is cleared first to tell a failure from
	// a result; only a clean 0 counts here.
	errno = 0;
	if (getpriority(PRIO_PROCESS, 0) == 0 && errno == 0)
		facts |= kNiceZero;
	if (IsDevNull(0) && IsDevNull(1) && IsDevNull(2))
		facts |= kStdioNull;
	// fcntl fails on a descriptor that is not open, and that failure is what marks fd 50 as
	// closed.
	if (fcntl(50, F_GETFD) == -1)
		facts |= kFd50Closed;
	return facts;
}

TEST(ProcForkEx, ChildPreparesItselfFromTheFlags)
{
	// Every bit; the default flags are expected to give all of them except kFd50Closed, so closing
	// descriptors must be asked for separately.
	const int all = kCwdRoot | kOnlyPath | kNewSession | kNiceZero | kStdioNull | kFd50Closed;
	struct Case {
		// Flags passed and facts expected; PROC_FORK_CLOSE_LOCKS changes nothing these probes can
		// see, so it expects 0.
		int flags, facts;
	} cases[] = {
		{0, 0},
		{PROC_FORK_RESET_PRIORITY, kNiceZero},
		{PROC_FORK_PATH_ENV, kOnlyPath},
		{PROC_FORK_CLOSE_LOCKS, 0},
		{PROC_FORK_NULL_STDIO, kStdioNull},
		{PROC_FORK_CLOSE_FDS, kFd50Closed},
		{PROC_FORK_SETSID, kNewSession},
		{PROC_FORK_CHDIR_ROOT, kCwdRoot},
		{PROC_FORK_FLAGS_DEFAULT, all & ~kFd50Closed},
		{PROC_FORK_FLAGS_DEFAULT | PROC_FORK_CLOSE_FDS, all},
		{PROC_FORK_FLAGS_DEFAULT & ~PROC_FORK_CHDIR_ROOT, all & ~kFd50Closed & ~kCwdRoot},
	};
	const size_t n = sizeof(cases) / sizeof(cases[0]);
	// Pipe from the setup child back to the test, carrying one int of facts per case in case
	// order.
	int report[2];
	ASSERT_EQ(pipe(report), 0);
	// The caller's side is set up in a child of its own: everything that a
	// flag changes is set otherwise first.
	int rc = RunInChild([&] {
		// The setup child only writes, so its copy of the read end is closed.
		close(report[0]);
		// Each fact is made false in the caller first (cwd /tmp, fd 50 open on /dev/zero, an extra
		// variable, niceness 5, streams on /dev/zero rather than /dev/null), so only a flag can
		// turn a bit on.
		int zero = open("/dev/zero", O_RDWR);
		if (chdir("/tmp") != 0 || zero < 0 || dup2(zero, 50) != 50)
			return 1;
		setenv("PATH", "/usr/bin:/bin", 1);
		setenv("QXM_EXTRA", "1", 1);
		setpriority(PRIO_PROCESS, 0, 5);
		dup2(zero, 0);
		dup2(zero, 1);
		dup2(zero, 2);
		for (const auto &c : cases) {
			pid_t pid = OLIBCProcForkEx(c.flags);
			// The facts travel back as the exit status of the forked child.
			if (pid == 0)
				_exit(ChildFacts("PATH=/usr/bin:/bin"));
			int status = 0;
			waitpid(pid, &status, 0);
			// A child that did not exit normally reports -1, which matches no case.
			int facts = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
			if (write(report[1], &facts, sizeof(facts)) != sizeof(facts))
				return 1;
		}
		return 0;
	});
	// The parent closes its write end so that, once the setup child is gone, a short report ends
	// in a failed read instead of blocking.
	close(report[1]);
	ASSERT_EQ(rc, 0);
	for (size_t i = 0; i < n; i++) {
		int facts = -1;
		// Reports arrive in case order, so the i-th int belongs to cases[i].
		ASSERT_EQ(read(report[0], &facts, sizeof(facts)), (ssize_t)sizeof(facts));
		EXPECT_EQ(facts, cases[i].facts) << "flags 0x" << std::hex << cases[i].flags;
	}
	close(report[0]);
}

TEST(ProcForkEx, UnsetPathLeavesAnEmptyEnvironment)
{
	EXPECT_EQ(RunInChild([] {
			  // With PATH unset there is nothing to keep, so PROC_FORK_PATH_ENV is expected to
			  // leave no entry at all, not even the extra variable.
			  unsetenv("PATH");
			  setenv("QXM_EXTRA", "1", 1);
			  pid_t pid = OLIBCProcForkEx(PROC_FORK_PATH_ENV);
			  if (pid == 0)
				  _exit(environ == nullptr || environ[0] == nullptr ? 0 : 1);
			  int status = 0;
			  waitpid(pid, &status, 0);
			  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
		  }),
		  0);
}

TEST(ProcForkEx, DetachLeavesAGrandchildThatIsNotOurs)
{
	int report[2];
	ASSERT_EQ(pipe(report), 0);
	pid_t me = getpid();
	// With PROC_FORK_DETACH the caller is expected to get 1 instead of a pid, and 0 is returned
	// only in a grandchild whose parent is not the caller.
	pid_t pid = OLIBCProcForkEx(PROC_FORK_DETACH | PROC_FORK_SETSID);
	if (pid == 0) {
		// Each fact is 1 when true: the parent is no longer the test process, and the grandchild
		// leads its own session.
		int facts[2] = {getppid() != me, getsid(0) == getpid()};
		_exit(write(report[1], facts, sizeof(facts)) == sizeof(facts) ? 0 : 1);
	}
	EXPECT_EQ(pid, 1);
	close(report[1]);
	struct pollfd p = {report[0], POLLIN, 0};
	// Waits at most 10 s, so a grandchild that never writes fails the test instead of hanging it.
	ASSERT_EQ(poll(&p, 1, 10000), 1);
	int facts[2] = {0, 0};
	ASSERT_EQ(read(report[0], facts, sizeof(facts)), (ssize_t)sizeof(facts));
	EXPECT_EQ(facts[0], 1) << "the grandchild's parent is still the caller";
	EXPECT_EQ(facts[1], 1) << "the grandchild is not in a session of its own";
	// WNOHANG keeps this from blocking; -1 with ECHILD shows that the call itself reaped the child
	// between the caller and the grandchild.
	EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1); // nothing left to wait for
	EXPECT_EQ(errno, ECHILD);
	close(report[0]);
}

TEST(ProcFork, ChildStreamsOnDevNull)
{
	// Called without flags, the child is still expected to find all three standard streams on
	// /dev/null.
	pid_t pid = OLIBCProcFork();
	if (pid == 0)
		_exit(IsDevNull(0) && IsDevNull(1) && IsDevNull(2) ? 0 : 1);
	ASSERT_GT(pid, 0);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// One program run: a description for failure messages, the program, up to two arguments with a
// null ending the list, and the value every exec call should return.
struct ExitCase {
	const char *what;
	const char *path, *arg1, *arg2;
	int result;
};

// A program that cannot be run gives 255, while a child killed by a signal gives -1 and records
// ORVAERR_EXEC.
static const ExitCase kExitCases[] = {
	{"exit 0", "/bin/sh", "-c", "exit 0", 0},
	{"exit 3", "/bin/sh", "-c", "exit 3", 3},
	{"exit 255", "/bin/sh", "-c", "exit 255", 255},
	{"missing program", "/no/such/program", nullptr, nullptr, 255},
	{"killed", "/bin/sh", "-c", "kill -KILL $$", -1},
};

TEST(ProcExec, ExitStatuses)
{
	for (const auto &c : kExitCases) {
		// Cleared so that a 0 afterwards shows that a normal exit records no error.
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCExecl(c.path, PROC_FORK_FLAGS_DEFAULT, c.arg1, c.arg2, nullptr), c.result)
			<< c.what;
		EXPECT_EQ(OLIBCErrGet(), c.result < 0 ? ORVAERR_EXEC : 0) << c.what;
		if (c.result < 0) {
			// For the killed case the recorded source file name is checked too.
			EXPECT_STREQ(OLIBCErrGetFile(), "proc_execl.cpp");
		}

		// OLIBCExec has four argument slots and a null ends the list, so the third slot is null
		// here.
		EXPECT_EQ(OLIBCExec(c.path, c.arg1, c.arg2, nullptr, nullptr), c.result) << c.what;

		char *argv[] = {(char *)c.path, (char *)c.arg1, (char *)c.arg2, nullptr};
		// With 1 as the last argument the call waits and returns the exit status like the other
		// two calls; DetachedExecv passes 0 instead.
		EXPECT_EQ(OLIBCExecv(c.path, argv, 1), c.result) << c.what;
	}
}

TEST(ProcExec, StandardFlagsAndVerbatimArguments)
{
	// The script records $0 and its arguments separated by '|', the targets of its cwd and three
	// standard descriptors, and its environment one variable per line.
	const char script[] = "printf '%s|' \"$0\" \"$@\" > /tmp/args;"
			      "w=$(readlink /proc/$$/cwd /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$w\" > /tmp/where;"
			      "tr '\\0' '\\n' < /proc/$$/environ > /tmp/env";
	// Both are set in this process so that the default flags are expected to keep PATH and drop
	// QXM_EXTRA.
	setenv("PATH", "/usr/bin:/bin", 1);
	setenv("QXM_EXTRA", "1", 1);
	// "zero" becomes $0, "a b" stays one argument, the empty string survives, and the command
	// substitution is passed as plain text that no shell runs.
	ASSERT_EQ(OLIBCExecl("/bin/sh", PROC_FORK_FLAGS_DEFAULT, "-c", script, "zero", "a b", "",
			     "$(touch /tmp/pwned)", nullptr),
		  0);
	EXPECT_EQ(TMReadFile("/tmp/args"), "zero|a b||$(touch /tmp/pwned)|");
	EXPECT_FALSE(TMExists("/tmp/pwned"));
	// readlink prints one target per line: the cwd "/", then /dev/null for each standard stream.
	EXPECT_EQ(TMReadFile("/tmp/where"), "/\n/dev/null\n/dev/null\n/dev/null\n");
	EXPECT_EQ(TMReadFile("/tmp/env"), "PATH=/usr/bin:/bin\n");

	// OLIBCExec: a NULL argument ends the list.
	ASSERT_EQ(OLIBCExec("/bin/sh", "-c", "echo $# > /tmp/argc", nullptr, "ignored"), 0);
	// $# is 0 because "ignored" comes after the null and never reaches the program.
	EXPECT_EQ(TMReadFile("/tmp/argc"), "0\n");
}

TEST(ProcExec, DetachedExecv)
{
	// The script writes to a temporary name and renames it, so the file the test polls for only
	// appears once it is complete.
	char *argv[] = {(char *)"/bin/sh", (char *)"-c",
			(char *)"w=$(readlink /proc/$$/fd/1); echo \"$w\" > /tmp/detached.tmp; mv /tmp/detached.tmp /tmp/detached",
			nullptr};
	// With 0 the call returns at once while the program runs detached.
	EXPECT_EQ(OLIBCExecv("/bin/sh", argv, 0), 0);
	// Polls for up to 200 × 50 ms = 10 s.
	for (int i = 0; i < 200 && !TMExists("/tmp/detached"); i++)
		usleep(50000);
	EXPECT_EQ(TMReadFile("/tmp/detached"), "/dev/null\n");
	EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1); // nothing left to wait for
}

// Whatever SIGCHLD says, a child is waited for (a pipe child too, while its
// stream is open), and the action is the same afterwards. The pipe's program
// runs with the caller's action.
TEST(ProcExec, ChildrenAreWaitedForWhateverSigchldSays)
{
	// Each case is a SIGCHLD disposition under which the kernel reaps children on its own, before
	// a helper could wait for them.
	struct Case {
		const char *what;
		void (*handler)(int);
		int flags;
	} cases[] = {
		{"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT},
		{"ignored", SIG_IGN, 0},
		{"ignored with SA_NOCLDWAIT", SIG_IGN, SA_NOCLDWAIT},
	};
	for (const auto &c : cases) {
		int rc = RunInChild([&] {
			struct sigaction act = {}, now = {};
			act.sa_handler = c.handler;
			act.sa_flags = c.flags;
			// Set inside the child from RunInChild, so the test process keeps its own action.
			sigaction(SIGCHLD, &act, nullptr);
			if (OLIBCExecl("/bin/sh", 0, "-c", "exit 3", nullptr) != 3)
				return 1;
			char *argv[] = {(char *)"/bin/sh", (char *)"-c", (char *)"exit 4", nullptr};
			if (OLIBCExecv("/bin/sh", argv, 1) != 4)
				return 2;
			// A detached fork is checked under the same action: the caller must still get 1 back.
			pid_t pid = OLIBCProcForkEx(PROC_FORK_DETACH);
			if (pid == 0)
				_exit(0);
			if (pid != 1)
				return 3;
			FILE *fp = OLIBCPopen("/bin/sh", "r", "-c", "exit 5", nullptr);
			if (fp == nullptr)
				return 4;
			int status = OLIBCPclose(fp);
			if (!WIFEXITED(status) || WEXITSTATUS(status) != 5)
				return 5;
			// The pipe's program reads its own SigIgn mask from /proc, which shows whether SIGCHLD
			// was ignored in the program itself.
			fp = OLIBCPopen("/bin/grep", "r", "^SigIgn:", "/proc/self/status", nullptr);
			unsigned long long ignoredMask = 0;
			// read is true only when the line parsed; the stream is closed before the result is
			// judged.
			bool read = fp != nullptr && fscanf(fp, "SigIgn: %llx", &ignoredMask) == 1;
			if (fp == nullptr || OLIBCPclose(fp) != 0 || !read)
				return 7;
			// Bit SIGCHLD-1 of the mask stands for SIGCHLD, and it must be set exactly when the
			// caller ignores the signal.
			if (((ignoredMask >> (SIGCHLD - 1)) & 1) != (c.handler == SIG_IGN))
				return 8;
			sigaction(SIGCHLD, nullptr, &now);
			// Only the SA_NOCLDWAIT bit is compared with the flags set above.
			if (now.sa_handler != c.handler || (now.sa_flags & SA_NOCLDWAIT) != c.flags)
				return 6;
			return 0;
		});
		EXPECT_EQ(rc, 0) << c.what;
	}
}

// With SIGCHLD ignored, a short child of one thread ends while a longer
// child of another thread still runs: the longer one is still waited for,
// and SIGCHLD is ignored again once both are done.
TEST(ProcExec, OverlappingChildrenOfTwoThreads)
{
	if (TMUnderEmulator())
		GTEST_SKIP() << "qemu's user-mode emulation cannot fork reliably while other threads run";
	struct Case {
		const char *what;
		bool pipe; // the longer child is a pipe child, else an exec
	} cases[] = {{"exec", false}, {"pipe", true}};
	for (const auto &c : cases) {
		int rc = RunInChild([&] {
			// The alarm ends the setup child if a wait hangs, so a hang shows up as a failing rc
			// rather than a stuck test.
			alarm(20);
			signal(SIGCHLD, SIG_IGN);
			pthread_t shortRun;
			pthread_create(
			    &shortRun, nullptr,
			    [](void *) -> void * {
				    // The short child lives 0.1 s, so it ends well inside the 0.5 s of the longer
				    // one started after it.
				    OLIBCExecl("/bin/sh", 0, "-c", "sleep 0.1", nullptr);
				    return nullptr;
			    },
			    nullptr);
			// A 30 ms head start, so the short child is already running when the longer one
			// starts.
			usleep(30000);
			int ret = 0;
			if (c.pipe) {
				FILE *fp = OLIBCPopen("/bin/sh", "r", "-c", "sleep 0.5; exit 4", nullptr);
				int status = fp != nullptr ? OLIBCPclose(fp) : -1;
				ret = WIFEXITED(status) && WEXITSTATUS(status) == 4 ? 0 : 1;
			} else {
				ret =
				    OLIBCExecl("/bin/sh", 0, "-c", "sleep 0.5; exit 4", nullptr) == 4 ? 0 : 1;
			}
			// Joined before the action is checked, so both children are done when SIG_IGN is
			// expected back.
			pthread_join(shortRun, nullptr);
			struct sigaction now = {};
			sigaction(SIGCHLD, nullptr, &now);
			if (ret == 0 && now.sa_handler != SIG_IGN)
				ret = 2;
			return ret;
		});
		EXPECT_EQ(rc, 0) << c.what;
	}
}

// Writes to the file named by its first argument unless that is "-", then prints the Uid, Gid and
// Groups lines of /proc/self/status and whether fd 50 is open.
static const char kProbe[] = "#!/bin/sh\n"
			     "[ \"$1\" = - ] || exec > \"$1\"\n"
			     "grep -E '^(Uid|Gid|Groups):' /proc/self/status\n"
			     "if [ -e /proc/$$/fd/50 ]; then echo fd50 open; else echo fd50 closed; fi\n";

static std::string ReadAll(FILE *fp)
{
	std::string out;
	char buf[512];
	size_t n;
	// fread returns 0 both at end of input and on error, so either one ends the loop.
	while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
		out.append(buf, n);
	return out;
}

// Collects the numbers after "Groups:" up to the end of that line; "Groups:\t4343 4444\n" gives
// {4343, 4444}, and a missing line gives an empty set.
static std::set<int> Groups(const std::string &probe)
{
	std::set<int> groups;
	size_t at = probe.find("Groups:");
	if (at == std::string::npos)
		return groups;
	// 7 is the length of "Groups:", and the length argument stops at that line's newline.
	std::istringstream line(probe.substr(at + 7, probe.find('\n', at) - at - 7));
	int g;
	while (line >> g)
		groups.insert(g);
	return groups;
}

// A program run as its file's owner gets the owner's user and groups for
// good (also when the file's group is 1) and nothing open above 2.
TEST(ProcExec, ProgramRunsAsItsOwner)
{
	AddTestUsers();
	TMWriteFile("/tmp/probe", kProbe, 0755);
	// Group 1 on the file shows that the groups come from the owner, not from the file's group.
	ASSERT_EQ(chown("/tmp/probe", 4242, 1), 0);
	// Run through a symlink, the program must still get the target's owner.
	ASSERT_EQ(symlink("/tmp/probe", "/tmp/probe.link"), 0);
	TMMkdirP("/tmp/out");
	// World-writable, so the probe running as user 4242 can create its output there.
	chmod("/tmp/out", 0777);
	int zero = open("/dev/zero", O_RDONLY);
	// fd 50 stays open in the caller to show that the owner run closes every descriptor above 2.
	ASSERT_EQ(dup2(zero, 50), 50);

	// All four Uid and Gid fields (real, effective, saved and filesystem) must be the owner's, so
	// the process cannot switch back.
	const char owner[] = "Uid:\t4242\t4242\t4242\t4242\nGid:\t4343\t4343\t4343\t4343\n";
	const std::set<int> ownerGroups = {4343, 4444};
	for (const char *path : {"/tmp/probe", "/tmp/probe.link"}) {
		ASSERT_EQ(OLIBCExecl(path, PROC_EXEC_OWNER_CREDS, "/tmp/out/execl", nullptr), 0) << path;
		std::string seen = TMReadFile("/tmp/out/execl");
		// rfind at position 0 is a prefix test.
		EXPECT_EQ(seen.rfind(owner, 0), 0u) << path << ": " << seen;
		EXPECT_EQ(Groups(seen), ownerGroups) << path;
		EXPECT_NE(seen.find("fd50 closed"), std::string::npos) << path;
	}

	// "p" asks OLIBCPopen for the same owner run, and "-" makes the probe write into the pipe.
	FILE *fp = OLIBCPopen("/tmp/probe", "rp", "-", nullptr);
	ASSERT_NE(fp, nullptr);
	std::string seen = ReadAll(fp);
	EXPECT_EQ(OLIBCPclose(fp), 0);
	EXPECT_EQ(seen.rfind(owner, 0), 0u) << seen;
	EXPECT_EQ(Groups(seen), ownerGroups);
	EXPECT_NE(seen.find("fd50 closed"), std::string::npos) << seen;

	// Without p the program runs as the caller, with what the caller left open.
	fp = OLIBCPopen("/tmp/probe", "r", "-", nullptr);
	ASSERT_NE(fp, nullptr);
	seen = ReadAll(fp);
	EXPECT_EQ(OLIBCPclose(fp), 0);
	// Without "p" the probe runs as root, the caller.
	EXPECT_EQ(seen.rfind("Uid:\t0\t0\t0\t0\n", 0), 0u) << seen;
	EXPECT_NE(seen.find("fd50 open"), std::string::npos) << seen;
}

TEST(ProcExec, OwnerWithoutUserIsNotRun)
{
	// The script would leave a marker file if it ran at all.
	TMWriteFile("/tmp/orphan", "#!/bin/sh\ntouch /tmp/orphan.ran\n", 0755);
	// User 4999 is expected to have no entry, so no credentials can be looked up.
	ASSERT_EQ(chown("/tmp/orphan", 4999, 4999), 0);
	// OLIBCExecl reports 255 as for a program that cannot run; OLIBCPopen still gives a stream,
	// and its close returns the child's exit 127.
	EXPECT_EQ(OLIBCExecl("/tmp/orphan", PROC_EXEC_OWNER_CREDS | PROC_FORK_FLAGS_DEFAULT, nullptr), 255);
	FILE *fp = OLIBCPopen("/tmp/orphan", "rp", nullptr);
	ASSERT_NE(fp, nullptr);
	int status = OLIBCPclose(fp);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
	EXPECT_FALSE(TMExists("/tmp/orphan.ran"));
	// The failed lookup is expected in syslog.
	EXPECT_NE(TMSyslog().find("ERROR: getpwuid(4999) [UID not found]"), std::string::npos);
}

TEST(ProcPopen, ReadModes)
{
	struct Case {
		// Each mode with its expected output: "B" takes stderr along with stdout, "E" takes stderr
		// alone, the later of the two wins, the position of "r" does not matter, and "e" changes
		// only the close-on-exec bit.
		const char *mode, *out;
	} cases[] = {
		{"r", "out\n"},       {"rB", "out\nerr\n"}, {"rE", "err\n"},
		{"Er", "err\n"},      {"rBE", "err\n"},     {"rEB", "out\nerr\n"},
		{"re", "out\n"},
	};
	for (const auto &c : cases) {
		// The script writes to both streams and reports on stderr when its input is empty.
		FILE *fp = OLIBCPopen("/bin/sh", c.mode, "-c",
				      "echo out; echo err >&2; [ \"$(cat)\" = \"\" ] && echo in-null >&2",
				      nullptr);
		ASSERT_NE(fp, nullptr) << c.mode;
		std::string got = ReadAll(fp);
		EXPECT_EQ(OLIBCPclose(fp), 0) << c.mode;
		// The child's standard input is /dev/null in every reading mode.
		std::string want = c.out;
		// in-null goes to stderr, so it is expected exactly when the mode takes stderr.
		if (want.find("err") != std::string::npos)
			want += "in-null\n";
		EXPECT_EQ(got, want) << c.mode;
	}
}

TEST(ProcPopen, WriteMode)
{
	// In write mode the child's stdout and stderr are expected on /dev/null while its stdin is the
	// pipe.
	FILE *fp = OLIBCPopen("/bin/sh", "w", "-c",
			      "cat > /tmp/w.out; w=$(readlink /proc/$$/fd/1 /proc/$$/fd/2); echo \"$w\" > /tmp/w.streams", nullptr);
	ASSERT_NE(fp, nullptr);
	fputs("hello\n", fp);
	// The close gives the child end of input, so cat finishes and the close returns its status 0.
	EXPECT_EQ(OLIBCPclose(fp), 0);
	EXPECT_EQ(TMReadFile("/tmp/w.out"), "hello\n");
	EXPECT_EQ(TMReadFile("/tmp/w.streams"), "/dev/null\n/dev/null\n");
}

TEST(ProcPopen, CallersEndAndCloseOnExec)
{
	struct Case {
		const char *mode;
		// "e" is expected to set FD_CLOEXEC on the caller's end of the pipe, for reading and
		// writing alike.
		int cloexec;
	} cases[] = {{"r", 0}, {"re", FD_CLOEXEC}, {"w", 0}, {"we", FD_CLOEXEC}};
	for (const auto &c : cases) {
		FILE *fp = OLIBCPopen("/bin/cat", c.mode, nullptr);
		ASSERT_NE(fp, nullptr) << c.mode;
		EXPECT_EQ(fcntl(fileno(fp), F_GETFD) & FD_CLOEXEC, c.cloexec) << c.mode;
		EXPECT_EQ(OLIBCPclose(fp), 0) << c.mode;
	}
}

TEST(ProcPopen, BadArguments)
{
	char *argv[] = {(char *)"/bin/true", nullptr};
	// Rejected modes: both directions, no direction, unknown letters, and B, E or p without a
	// direction.
	for (const char *mode : {"rw", "wr", "", "x", "rq", "B", "E", "p"}) {
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCPopen("/bin/true", mode, nullptr), nullptr) << mode;
		EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER) << mode;
		// The argv form applies the same mode rules.
		EXPECT_EQ(OLIBCPopenArgv("/bin/true", mode, argv), nullptr) << mode;
	}
	OLIBCErrSet(0, nullptr, 0);
	EXPECT_EQ(OLIBCPopen(nullptr, "r", nullptr), nullptr);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	OLIBCErrSet(0, nullptr, 0);
	EXPECT_EQ(OLIBCPopen("/bin/true", nullptr, nullptr), nullptr);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	OLIBCErrSet(0, nullptr, 0);
	// A null argv is rejected as well.
	EXPECT_EQ(OLIBCPopenArgv("/bin/true", "r", nullptr), nullptr);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	OLIBCErrSet(0, nullptr, 0);
	// A null stream gives -1 instead of a status.
	EXPECT_EQ(OLIBCPclose(nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(ProcPopen, CloseGivesTheRawStatus)
{
	struct Case {
		const char *path, *script;
		// Unlike OLIBCExecl's 255, a program that cannot run shows here as exit 127, and a killed
		// child keeps its signal in the raw wait status.
		int exited, code, signal;
	} cases[] = {
		{"/bin/sh", "exit 3", 1, 3, 0},
		{"/no/such/program", nullptr, 1, 127, 0},
		{"/bin/sh", "kill -KILL $$", 0, 0, SIGKILL},
	};
	for (const auto &c : cases) {
		// For the missing program the null script ends the argument list right after "-c".
		FILE *fp = OLIBCPopen(c.path, "r", "-c", c.script, nullptr);
		ASSERT_NE(fp, nullptr) << c.path;
		int status = OLIBCPclose(fp);
		ASSERT_NE(status, -1);
		EXPECT_EQ(WIFEXITED(status), c.exited) << status;
		if (c.exited) {
			EXPECT_EQ(WEXITSTATUS(status), c.code);
		} else {
			EXPECT_EQ(WTERMSIG(status), c.signal);
		}
	}
}

TEST(ProcPopen, CloseOfAStreamItDidNotOpen)
{
	FILE *fp = fopen("/etc/passwd", "r");
	ASSERT_NE(fp, nullptr);
	OLIBCErrSet(0, nullptr, 0);
	// A stream not made by OLIBCPopen is refused with ORVAERR_CLOSE and left open for fclose.
	EXPECT_EQ(OLIBCPclose(fp), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_CLOSE);
	EXPECT_NE(fgetc(fp), EOF); // still open
	EXPECT_EQ(fclose(fp), 0);
}

// The second child must not hold the first pipe, or the first child would
// never see the end of its input and its close would wait for ever.
TEST(ProcPopen, TwoStreamsOpenAtOnce)
{
	// The alarm ends the test process if a close waits for ever.
	alarm(30);
	FILE *a = OLIBCPopen("/bin/sh", "w", "-c", "cat > /tmp/a", nullptr);
	FILE *b = OLIBCPopen("/bin/sh", "w", "-c", "cat > /tmp/b", nullptr);
	FILE *r = OLIBCPopen("/bin/echo", "r", "third", nullptr);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	ASSERT_NE(r, nullptr);
	fputs("to a\n", a);
	fputs("to b\n", b);
	// a is closed while b and r are still open, the situation in which a leaked pipe end would
	// hang it.
	EXPECT_EQ(OLIBCPclose(a), 0);
	EXPECT_EQ(TMReadFile("/tmp/a"), "to a\n");
	EXPECT_EQ(ReadAll(r), "third\n");
	EXPECT_EQ(OLIBCPclose(r), 0);
	EXPECT_EQ(OLIBCPclose(b), 0);
	EXPECT_EQ(TMReadFile("/tmp/b"), "to b\n");
	alarm(0);
}

// Threads open and close writing streams at the same time: the shared list
// stays whole and every close finds its stream and its child.
TEST(ProcPopen, StreamsOfSeveralThreads)
{
	if (TMUnderEmulator())
		GTEST_SKIP() << "qemu's user-mode emulation cannot fork reliably while other threads run";
	alarm(60);
	// 4 threads × 15 rounds make 60 streams opened and closed concurrently.
	const int threads = 4;
	int failures[threads] = {};
	pthread_t t[threads];
	for (int i = 0; i < threads; i++) {
		pthread_create(
			&t[i], nullptr,
			[](void *arg) -> void * {
				// Each thread counts only its own failures, so the counts need no lock.
				int *failed = static_cast<int *>(arg);
				for (int round = 0; round < 15; round++) {
					FILE *fp = OLIBCPopen("/bin/sh", "w", "-c", "cat > /dev/null", nullptr);
					if (fp == nullptr) {
						(*failed)++;
						continue;
					}
					fputs("data\n", fp);
					if (OLIBCPclose(fp) != 0)
						(*failed)++;
				}
				return nullptr;
			},
			&failures[i]);
	}
	for (int i = 0; i < threads; i++) {
		pthread_join(t[i], nullptr);
		EXPECT_EQ(failures[i], 0) << "thread " << i;
	}
	alarm(0);
}

// Every forked child starts with the stream-list lock free, also when the
// parent forked while holding it.
TEST(ProcPopen, ForkedChildFindsTheListLockFree)
{
	// The test process holds the list lock while RunInChild forks.
	OLIBCPopenListLock();
	int rc = RunInChild([] {
		// A child that inherited the lock held would block here until the alarm ended it, giving a
		// failing rc.
		alarm(10);
		OLIBCPopenListLock();
		OLIBCPopenListUnlock();
		return 0;
	});
	// Released only after the child is done, so the lock is held for the whole fork.
	OLIBCPopenListUnlock();
	EXPECT_EQ(rc, 0);
}

TEST(ProcFgets, Lines)
{
	FILE *fp = OLIBCPopen("/bin/sh", "r", "-c", "echo one; printf two", nullptr);
	ASSERT_NE(fp, nullptr);
	char buf[16];
	// EDOM is a marker: errno must still hold it after end of input and after rejected arguments.
	errno = EDOM;
	EXPECT_STREQ(OLIBCProcFgets(buf, sizeof(buf), fp), "one\n");
	// The last piece has no newline and is still returned.
	EXPECT_STREQ(OLIBCProcFgets(buf, sizeof(buf), fp), "two");
	// At end of input the result is null and the stream's EOF flag is set.
	EXPECT_EQ(OLIBCProcFgets(buf, sizeof(buf), fp), nullptr);
	EXPECT_TRUE(feof(fp));
	EXPECT_EQ(errno, EDOM);

	OLIBCErrSet(0, nullptr, 0);
	// A size of 0 is rejected as a bad parameter.
	EXPECT_EQ(OLIBCProcFgets(buf, 0, fp), nullptr);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(errno, EDOM);
	EXPECT_EQ(OLIBCProcFgets(nullptr, 4, fp), nullptr);
	EXPECT_EQ(OLIBCProcFgets(buf, 4, nullptr), nullptr);
	EXPECT_EQ(OLIBCPclose(fp), 0);
}

// Does nothing; it only makes SIGALRM caught instead of ending the process.
static void OnAlarm(int)
{
}

// A line that arrives after a signal interrupted the read: plain fgets gives
// up, OLIBCProcFgets reads on.
TEST(ProcFgets, InterruptedReadIsRetried)
{
	struct sigaction act = {};
	act.sa_handler = OnAlarm; // without SA_RESTART: the read fails with EINTR
	sigaction(SIGALRM, &act, nullptr);
	for (int retried = 0; retried <= 1; retried++) {
		FILE *fp = OLIBCPopen("/bin/sh", "r", "-c", "sleep 1; echo late", nullptr);
		ASSERT_NE(fp, nullptr);
		// Plain fgets gets a signal every 100 ms, so that one surely arrives
		// while its read waits, however late this process gets to the read
		// on a busy machine; the retrying read gets one.
		struct itimerval timer = {{0, retried ? 0 : 100000}, {0, 100000}};
		// The first alarm comes after 100 ms, while the child still sleeps; only plain fgets gets
		// it repeated.
		setitimer(ITIMER_REAL, &timer, nullptr);
		char buf[16];
		char *got = retried ? OLIBCProcFgets(buf, sizeof(buf), fp) : fgets(buf, sizeof(buf), fp);
		struct itimerval off = {};
		setitimer(ITIMER_REAL, &off, nullptr);
		if (retried) {
			EXPECT_STREQ(got, "late\n");
		} else {
			EXPECT_EQ(got, nullptr) << "the read was not interrupted";
		}
		// The status is not checked; the close only reaps the child.
		OLIBCPclose(fp);
	}
	signal(SIGALRM, SIG_DFL);
}

TEST(ProcAlive, ByPid)
{
	EXPECT_EQ(OLIBCProcAlive(getpid()), 1);
	// pid 1 always exists.
	EXPECT_EQ(OLIBCProcAlive(1), 1);
	// 0 and negative pids are never reported alive, although kill would treat them as groups.
	EXPECT_EQ(OLIBCProcAlive(0), 0);
	EXPECT_EQ(OLIBCProcAlive(-1), 0);
	pid_t pid = fork();
	if (pid == 0)
		_exit(0);
	waitpid(pid, nullptr, 0);
	// Once the child is reaped its pid no longer counts.
	EXPECT_EQ(OLIBCProcAlive(pid), 0);
	// A process of another user answers EPERM: it is there all the same.
	EXPECT_EQ(RunInChild([] { return setresuid(4242, 4242, 4242) == 0 && OLIBCProcAlive(1) == 1 ? 0 : 1; }),
		  0);
}
