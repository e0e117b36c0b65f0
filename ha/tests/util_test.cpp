/*
 * Tests for the library's formatting, host-name, interface-name, environment, daemon-liveness,
 * HAIsSafeMode and resource-lock helpers. KernelShortName gives the expected name whenever no name
 * file applies. HoldLock forks a child that takes a resource lock, and it waits on a pipe until
 * the child reports the result. Now times how long a lock attempt waits. The lock tests work with
 * lock files under /tmp/ha, one per type, and check that links and world-writable directories
 * there are refused.
 */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ha_fixture.h"
#include "olibc_error.h"

TEST(HASnprintf, CutIsFailure)
{
	char buf[8];
	// A cut counts as failure: with size 4, "abcd" returns -1 but leaves "abc" terminated, while
	// size 5 fits and returns the length 4.
	EXPECT_EQ(HASnprintf(buf, 4, "%s", "abcd"), -1);
	EXPECT_STREQ(buf, "abc");
	EXPECT_EQ(HASnprintf(buf, 5, "%s", "abcd"), 4);
	EXPECT_STREQ(buf, "abcd");
	EXPECT_EQ(HAStringFormat("%s-%d", "x", 5), "x-5");
	// HAStringFormat caps its result at 4095 characters.
	EXPECT_EQ(HAStringFormat("%s", std::string(5000, 'y').c_str()).size(), 4095u);
}

// The kernel's host name as the library reports it: up to the first ".".
static std::string KernelShortName()
{
	char name[256] = {0};
	// gethostname may leave a cut name unterminated, so one byte is held back and the buffer
	// starts zeroed.
	gethostname(name, sizeof(name) - 1);
	// For "node.lan" this gives "node". A name without a dot is kept whole, because find returns
	// npos and substr then takes everything.
	return std::string(name).substr(0, std::string(name).find('.'));
}

TEST(HAHostnameGet, Sources)
{
	const std::string tooLong = std::string(64, 'n') + "\n";
	struct Case {
		const char *tmp;   // content of /tmp/.ha.hostname.original, or null
		mode_t tmpMode;
		const char *var;   // content of /var/lib/ha/ha.hostname.original, or null
		int expect;
		std::string name;  // "" for the kernel's name
	} cases[] = {
	    {"nodeT\n", 0644, "nodeV\n", 1, "nodeT"},
	    {"nodeT", 0644, nullptr, 1, "nodeT"},
	    {"nodeT\n", 0664, "nodeV\n", 1, "nodeV"}, // a group-writable file is not trusted
	    {nullptr, 0, "nodeV\r\n", 1, "nodeV"},
	    {nullptr, 0, "\nnodeV\n", 1, ""},         // empty first line: the kernel's name
	    {nullptr, 0, nullptr, 1, ""},
	    {nullptr, 0, "node\"A\n", -1, "-"},       // no host name: refused
	    {nullptr, 0, "a..b\n", -1, "-"},
	    {nullptr, 0, tooLong.c_str(), -1, "-"},
	};
	// The tmp file wins when present with mode 0644. Otherwise the var file's first line is used,
	// and otherwise the kernel's short name. A name with a quote, a double dot or 64 characters is
	// refused with -1.
	for (const auto &c : cases) {
		unlink(HA_HOSTNAME_ORIGINAL_TMP);
		unlink(HA_HOSTNAME_ORIGINAL);
		if (c.tmp)
			TMWriteFile(HA_HOSTNAME_ORIGINAL_TMP, c.tmp, c.tmpMode);
		if (c.var)
			TMWriteFile(HA_HOSTNAME_ORIGINAL, c.var);
		char buf[HA_HOSTNAME_SIZE] = {0};
		std::string want = c.name.empty() ? KernelShortName() : c.name;
		EXPECT_EQ(HAHostnameGet(buf), c.expect) << (c.tmp ? c.tmp : "") << (c.var ? c.var : "");
		if (c.expect == 1) {
			EXPECT_EQ(std::string(buf), want);
			// HAHostnameString must give the same name as the buffer form.
			EXPECT_EQ(HAHostnameString(), want);
		}
	}
	EXPECT_EQ(HAHostnameGet(nullptr), -1);
}

TEST(HAHostnameGet, LinkAtTmpNameIsNotFollowed)
{
	TMWriteFile("/root-file", "secret\n");
	// The link at the tmp name is passed over and the var file used, so the linked file's content
	// never becomes the name.
	ASSERT_EQ(symlink("/root-file", HA_HOSTNAME_ORIGINAL_TMP), 0);
	TMWriteFile(HA_HOSTNAME_ORIGINAL, "nodeV\n");
	char buf[HA_HOSTNAME_SIZE] = {0};
	EXPECT_EQ(HAHostnameGet(buf), 1);
	EXPECT_STREQ(buf, "nodeV");
}

TEST(HANetLnxGetHostname, ShortKernelName)
{
	char buf[HA_HOSTNAME_SIZE];
	// Returns 1 with the kernel's name cut at the first dot. A null buffer gives -1 and records a
	// bad-parameter error.
	EXPECT_EQ(HANetLnxGetHostname(buf), 1);
	EXPECT_EQ(std::string(buf), KernelShortName());
	OLIBCErrSet(0, "", 0);
	EXPECT_EQ(HANetLnxGetHostname(nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(HANetIfParse, Names)
{
	// Kinds: 0 is eth (with or without the ntb_ prefix), 1 bond, 2 ovs_eth, 3 ovs_bond, and 4
	// anything else. "eth123" yields index 12, so digits past two are not used. "eth" and "eth-1"
	// give no index and fail.
	struct Case {
		const char *name;
		int kind, ret, index;
	} cases[] = {
	    {"eth0", 0, 0, 0},      {"ntb_eth1", 0, 0, 1},  {"bond0", 1, 0, 0},   {"ovs_eth12", 2, 0, 12},
	    {"ovs_bond3", 3, 0, 3}, {"eth", 0, -1, 0},      {"eth-1", 0, -1, 0},  {"wlan0", 4, -1, 0},
	    {"eth123", 0, 0, 12},
	};
	for (const auto &c : cases) {
		int out[2] = {-9, -9};
		OLIBCErrSet(0, "", 0);
		EXPECT_EQ(HANetIfKindGet(c.name), c.kind) << c.name;
		EXPECT_EQ(HANetIfParse(c.name, out), c.ret) << c.name;
		// out[0] receives the kind even when parsing fails.
		EXPECT_EQ(out[0], c.kind) << c.name;
		if (c.ret == 0) {
			EXPECT_EQ(out[1], c.index) << c.name;
		}
		if (c.kind == 4) {
			EXPECT_EQ(OLIBCErrGet(), ORVAERR_NETIF_KIND);
		}
	}
	EXPECT_NE(TMSyslog().find("Failed to get index from eth"), std::string::npos);
	EXPECT_EQ(HANetIfKindGet(nullptr), 4);
}

TEST(HAGetEnv, SetUnsetAndTooLong)
{
	std::string value = "old";
	unsetenv("HA_TEST_VAR");
	// An unset variable returns 1 and clears the output, and a set one returns 0. A 4096-character
	// value and an empty name both return -1.
	EXPECT_EQ(HAGetEnv("HA_TEST_VAR", value), 1);
	EXPECT_EQ(value, "");
	setenv("HA_TEST_VAR", "abc", 1);
	EXPECT_EQ(HAGetEnv("HA_TEST_VAR", value), 0);
	EXPECT_EQ(value, "abc");
	setenv("HA_TEST_VAR", std::string(4096, 'v').c_str(), 1);
	EXPECT_EQ(HAGetEnv("HA_TEST_VAR", value), -1);
	EXPECT_EQ(HAGetEnv("", value), -1);
}

TEST(HAClusterDaemons, Liveness)
{
	EXPECT_EQ(HACorosyncIsAlive(), 0);
	HaDaemonsAlive(false, true);
	EXPECT_EQ(HACorosyncIsAlive(), 0);
	EXPECT_EQ(HAPacemakerIsAlive(), 1);
	// Both daemons must be alive. With one down, a log line gives each daemon's liveness.
	EXPECT_EQ(HAClusterDaemonsAlive(), 0);
	EXPECT_NE(TMSyslog().find("ERROR. corosync:0. pcmk:1."), std::string::npos);
	HaDaemonsAlive();
	EXPECT_EQ(HAClusterDaemonsAlive(), 1);
}

TEST(HAIsSafeMode, OnlyWhileRunning)
{
	TMWriteFile(HA_SAFEMODE_FLAG, "");
	// The flag alone gives 0 while the cluster is not counted as running. The negative marker is
	// then removed, since it would keep the answer at 0.
	EXPECT_EQ(HAIsSafeMode(), 0);
	unlink("/tmp/.ha.not.running");
	HaRunning();
	EXPECT_EQ(HAIsSafeMode(), 1);
	unlink(HA_SAFEMODE_FLAG);
	EXPECT_EQ(HAIsSafeMode(), 0);
}

// A child holding the resource lock of type until it is killed.
static pid_t HoldLock(int type)
{
	// The pipe makes the parent wait until the child has tried for the lock, so the test never
	// runs ahead of the child's attempt.
	int ready[2];
	EXPECT_EQ(pipe(ready), 0);
	pid_t pid = fork();
	if (pid == 0) {
		FILE *lock = nullptr;
		int ok = HAResourceLock(&lock, type, 0) == 0;
		write(ready[1], &ok, sizeof(ok));
		// pause keeps the child, and so its lock, alive until the test sends SIGKILL.
		pause();
		_exit(0);
	}
	int ok = 0;
	EXPECT_EQ(read(ready[0], &ok, sizeof(ok)), (ssize_t)sizeof(ok));
	EXPECT_EQ(ok, 1);
	close(ready[0]);
	close(ready[1]);
	return pid;
}

static double Now()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

TEST(HAResourceLock, HeldByAnotherProcessTimesOutThenReleased)
{
	pid_t holder = HoldLock(HA_LOCK_CRM_OPERATION);
	FILE *lock = nullptr;
	double start = Now();
	// Against a held lock with a 2-second timeout, the call returns -1 after about two seconds and
	// leaves lock null.
	EXPECT_EQ(HAResourceLock(&lock, HA_LOCK_CRM_OPERATION, 2), -1);
	double took = Now() - start;
	EXPECT_EQ(lock, nullptr);
	EXPECT_GE(took, 1.9);
	EXPECT_LT(took, 4.0);
	// Another type is free meanwhile.
	EXPECT_EQ(HAResourceLock(&lock, HA_LOCK_UPGRADE, 0), 0);
	EXPECT_EQ(HAResourceUnlock(&lock), 0);
	EXPECT_EQ(lock, nullptr);

	// The holder's exit releases its lock, so the next attempt succeeds at once.
	kill(holder, SIGKILL);
	waitpid(holder, nullptr, 0);
	EXPECT_EQ(HAResourceLock(&lock, HA_LOCK_CRM_OPERATION, 0), 0);
	ASSERT_NE(lock, nullptr);
	// The lock is really held: an independent flock on the file fails.
	FILE *other = fopen("/tmp/ha/.ha.crm_operation.lock", "r");
	ASSERT_NE(other, nullptr);
	EXPECT_NE(flock(fileno(other), LOCK_EX | LOCK_NB), 0);
	EXPECT_EQ(HAResourceUnlock(&lock), 0);
	EXPECT_EQ(flock(fileno(other), LOCK_EX | LOCK_NB), 0);
	fclose(other);
	// Unlocking again after the handle was cleared fails, and so does a null handle pointer.
	EXPECT_EQ(HAResourceUnlock(&lock), -1);
	EXPECT_EQ(HAResourceUnlock(nullptr), -1);
}

TEST(HAResourceLock, TableAndBadArguments)
{
	// Types 0 to 15 index the table directly. 16 is out of range, so it is refused with a log line
	// and lock stays null.
	EXPECT_EQ(HAResourceLockIndexGet(0), 0);
	EXPECT_EQ(HAResourceLockIndexGet(15), 15);
	EXPECT_EQ(HAResourceLockIndexGet(16), -1);
	FILE *lock = nullptr;
	EXPECT_EQ(HAResourceLock(&lock, 16, 0), -1);
	EXPECT_EQ(lock, nullptr);
	EXPECT_NE(TMSyslog().find("Error file lock type : 16"), std::string::npos);
	EXPECT_EQ(HAResourceLock(nullptr, 0, 0), -1);
	struct stat st;
	ASSERT_EQ(HAResourceLock(&lock, HA_LOCK_SWITCHOVER_CHECK, 0), 0);
	ASSERT_EQ(lstat("/tmp/ha/.ha.switchover.check.lock", &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	HAResourceUnlock(&lock);
}

TEST(HAResourceLock, PlantedLinksAreNotFollowed)
{
	// A link at a lock file's name: not followed, its target untouched.
	TMWriteFile("/etc/precious", "keep\n");
	TMMkdirP("/tmp/ha");
	ASSERT_EQ(symlink("/etc/precious", "/tmp/ha/.ha.upgrade.lock"), 0);
	FILE *lock = nullptr;
	EXPECT_EQ(HAResourceLock(&lock, HA_LOCK_UPGRADE, 0), -1);
	EXPECT_EQ(TMReadFile("/etc/precious"), "keep\n");

	// A directory of another user (or a link) at "/tmp/ha": refused.
	unlink("/tmp/ha/.ha.upgrade.lock");
	rmdir("/tmp/ha");
	TMMkdirP("/elsewhere");
	// A link at /tmp/ha itself is refused, and no lock file appears in the link's target.
	ASSERT_EQ(symlink("/elsewhere", "/tmp/ha"), 0);
	EXPECT_EQ(HAResourceLock(&lock, HA_LOCK_UPGRADE, 0), -1);
	EXPECT_FALSE(TMExists("/elsewhere/.ha.upgrade.lock"));
	unlink("/tmp/ha");
	// mkdir's mode is reduced by the umask, hence the chmod that makes the directory writable by
	// everyone. Such a directory is refused too.
	ASSERT_EQ(mkdir("/tmp/ha", 0777), 0);
	chmod("/tmp/ha", 0777);
	EXPECT_EQ(HAResourceLock(&lock, HA_LOCK_UPGRADE, 0), -1);
	EXPECT_FALSE(TMExists("/tmp/ha/.ha.upgrade.lock"));
}
