#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "../ha_internal.h"
#include "ha_fixture.h"
#include "olibc_error.h"

static const char kChildOut[] = "/run/priority.out";

static int IoprioGet()
{
	return (int)syscall(SYS_ioprio_get, 1, (int)getpid());
}

static int OomScoreAdj()
{
	return std::stoi(TMReadFile("/proc/self/oom_score_adj"));
}

static std::string Values()
{
	return std::to_string(getpriority(PRIO_PROCESS, 0)) + " " + std::to_string(IoprioGet()) + " " +
	       std::to_string(OomScoreAdj());
}

// Runs inside a child started under a chosen program name (see RunAs):
// writes the first bytes of its command line, then its priorities before,
// during and after the bracket.
TEST(HAPriorityChild, DISABLED_Bracket)
{
	HASetPriority(5, 4, 100, INT_MIN);
	std::string out = TMReadFile("/proc/self/cmdline").c_str();
	out += "\n" + Values();
	HA_PRIORITY_SAVE save;
	haPriorityEnter(&save);
	out += "\n" + Values();
	haPriorityLeave(&save);
	out += "\n" + Values() + "\n";
	TMWriteFile(kChildOut, out);
}

// The lines the bracket child wrote when run as argv0.
static std::vector<std::string> RunAs(const std::string &argv0)
{
	unlink(kChildOut);
	char exe[4096] = {0};
	EXPECT_GT(readlink("/proc/self/exe", exe, sizeof(exe) - 1), 0);
	pid_t pid = fork();
	if (pid == 0) {
		execl(exe, argv0.c_str(), "--gtest_also_run_disabled_tests",
		      "--gtest_filter=HAPriorityChild.DISABLED_Bracket", (char *)nullptr);
		_exit(127);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	return TMLines(TMReadFile(kChildOut));
}

// Whether this machine lets root lower an OOM adjustment below 0 (it takes
// CAP_SYS_RESOURCE, which some hosts withhold from the test machine).
static bool CanLowerOom()
{
	pid_t pid = fork();
	if (pid == 0) {
		FILE *fp = fopen("/proc/self/oom_score_adj", "w");
		_exit(fp != nullptr && fprintf(fp, "-1\n") > 0 && fclose(fp) == 0 ? 0 : 1);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(HAPriority, BoostOnlyForStorageWorkersOfARunningCluster)
{
	const std::string before = "5 16388 100"; // 16388: best effort, level 4
	const std::string boosted = CanLowerOom() ? "-15 8192 -900" : "-15 8192 100";
	struct Case {
		const char *name;
		bool running;
		bool boost;
	} cases[] = {
	    {"orvascgi_ORVA.Storage.CGI.Volume", true, true},
	    {"orvascgi_ORVA.Core.Storage.Pool", true, true},
	    {"orvascgi_ORVA.Storage.CGI.Volume", false, false},
	    {"orvascgi_ORVA.Core.StorageX", true, false},
	    {"orvascgi_ORVA.Storage.CGI", true, false},
	};
	for (const auto &c : cases) {
		unlink("/tmp/.ha.running");
		unlink("/tmp/.ha.not.running");
		if (c.running)
			HaRunning();
		auto lines = RunAs(c.name);
		ASSERT_EQ(lines.size(), 4u) << c.name;
		if (lines[0] != c.name && TMUnderEmulator())
			GTEST_SKIP() << "the emulator does not keep the program name";
		EXPECT_EQ(lines[0], c.name);
		EXPECT_EQ(lines[1], before) << c.name;
		EXPECT_EQ(lines[2], c.boost ? boosted : before) << c.name;
		EXPECT_EQ(lines[3], before) << c.name;
	}
}

TEST(HAPriority, GetAndSet)
{
	int nice, ioprio, oomScoreAdj, oomAdj = INT_MIN;
	HASetPriority(3, 4, 50, INT_MIN);
	ASSERT_EQ(HAGetPriority(&nice, &ioprio, &oomScoreAdj, &oomAdj), 1);
	EXPECT_EQ(nice, 3);
	EXPECT_EQ(ioprio, 0x4004); // a word without a class gets best effort
	EXPECT_EQ(oomScoreAdj, 50);
	EXPECT_EQ(oomAdj, INT_MIN); // untouched when oom_score_adj was read
	HASetPriority(0, 0x2000 | 3, 20, INT_MIN);
	ASSERT_EQ(HAGetPriority(&nice, &ioprio, &oomScoreAdj, &oomAdj), 1);
	EXPECT_EQ(ioprio, 0x2003);
	EXPECT_EQ(oomScoreAdj, 20);

	// Both OOM values unset: nothing written, the write failure recorded.
	OLIBCErrSet(0, "", 0);
	HASetPriority(0, 0, INT_MIN, INT_MIN);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_WRITE);
	EXPECT_EQ(OomScoreAdj(), 20);

	OLIBCErrSet(0, "", 0);
	EXPECT_EQ(HAGetPriority(&nice, nullptr, &oomScoreAdj, &oomAdj), 0);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(HAPriority, NotRaisedWithoutCluster)
{
	EXPECT_EQ(HACheckIfChangePriority(), 0);
	HA_PRIORITY_SAVE save;
	haPriorityEnter(&save);
	EXPECT_EQ(save.raised, 0);
	haPriorityLeave(&save);
}
