// The hook runner: an action's exit status in its own child process, the
// build-number limits of the rows, hard and soft failures, and the small
// helpers of the hooks; runs of the real updater with -k pre and -k post.
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hook_fixture.h"
#include "testmachine.h"
#include "updater_hook.h"

static int ReturnsZero(void)
{
	return 0;
}
static int ReturnsThree(void)
{
	return 3;
}
static int ReturnsMinusOne(void)
{
	return -1;
}
static int Returns256(void)
{
	return 256;
}
static int Returns513(void)
{
	return 513;
}
static int Aborts(void)
{
	abort();
}
static int Killed(void)
{
	kill(getpid(), SIGKILL);
	return 0;
}

TEST(HookRunner, ExitStatusOfTheAction)
{
	struct Case {
		const char *name;
		HOOK_ACTION action;
		int expect;
	} cases[] = {
	    {"success", ReturnsZero, 0},
	    {"failure", ReturnsThree, 3},
	    {"-1", ReturnsMinusOne, 255},
	    {"256 is no success", Returns256, 1},
	    {"513 keeps its low bits", Returns513, 1},
	    {"abort", Aborts, 128 + SIGABRT},
	    {"killed", Killed, 128 + SIGKILL},
	};
	for (const auto &c : cases)
		EXPECT_EQ(UPDTRunHookAction(c.action), c.expect) << c.name;
}

// Inherited SIGCHLD ignored would let the kernel reap the child: the
// runner holds the default action while it waits.
TEST(HookRunner, IgnoredSigchldStillGivesTheStatus)
{
	signal(SIGCHLD, SIG_IGN);
	EXPECT_EQ(UPDTRunHookAction(ReturnsThree), 3);
	EXPECT_EQ(UPDTRunHookAction(ReturnsZero), 0);
	struct sigaction now;
	sigaction(SIGCHLD, nullptr, &now);
	EXPECT_EQ(now.sa_handler, SIG_IGN);
	signal(SIGCHLD, SIG_DFL);
}

TEST(HookRunner, RowVersionAgainstBuild)
{
	struct Case {
		int version, build, expect;
		bool logged;
	} cases[] = {
	    {0, 99999, 3, false},    {25000, 25000, 3, true}, {25000, 25001, 0, false},
	    {25000, 0, 3, true},     {25000, -1, 0, false}, // -1 is above every version unsigned
	    {23722, 23721, 3, true},
	};
	for (const auto &c : cases) {
		HOOK_ENTRY row = {c.version, ReturnsThree, HOOK_TYPE_HARD};
		std::string line = "execute hook action for version: " + std::to_string(c.version);
		size_t before = TMSyslog().size();
		EXPECT_EQ(UPDTExecuteHook(&row, c.build), c.expect) << c.version << " " << c.build;
		std::string log = TMSyslog().substr(before);
		EXPECT_EQ(log.find(line) != std::string::npos, c.logged) << log;
		EXPECT_EQ(log.find("failed to execute action: " + std::to_string(c.version)) !=
		              std::string::npos,
		          c.expect != 0)
		    << log;
	}
	EXPECT_EQ(UPDTExecuteHook(nullptr, 0), -1);
	EXPECT_TRUE(Logged("bad parameter"));
}

TEST(HookHelpers, ReadStreamAll)
{
	for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 2048u, 5000u}) {
		std::string text(size, 'x');
		for (size_t i = 0; i < size; i++)
			text[i] = (char)('a' + i % 26);
		TMWriteFile("/tmp/stream", text);
		FILE *fp = fopen("/tmp/stream", "r");
		ASSERT_NE(fp, nullptr);
		char *out = nullptr;
		EXPECT_EQ(UPDTReadStreamAll(fp, &out), (int)size + 1) << size;
		ASSERT_NE(out, nullptr);
		EXPECT_EQ(std::string(out), text);
		free(out);
		fclose(fp);
	}
	FILE *fp = fopen("/tmp/stream", "r");
	char *out = nullptr;
	char *taken = strdup("x");
	EXPECT_EQ(UPDTReadStreamAll(nullptr, &out), 0);
	EXPECT_EQ(UPDTReadStreamAll(fp, nullptr), 0);
	EXPECT_EQ(UPDTReadStreamAll(fp, &taken), 0);
	EXPECT_STREQ(taken, "x");
	free(taken);
	fclose(fp);
	// A stream with its error flag set (a directory cannot be read).
	fp = fopen("/tmp", "r");
	ASSERT_NE(fp, nullptr);
	EXPECT_EQ(UPDTReadStreamAll(fp, &out), 0);
	EXPECT_EQ(out, nullptr);
	fclose(fp);
	EXPECT_TRUE(Logged("Can't read from pipe: "));
}

TEST(HookHelpers, BoundedFormat)
{
	char buf[512];
	EXPECT_EQ(UPDTHookSnprintf(buf, sizeof(buf), "%s", std::string(511, 'a').c_str()), 511);
	EXPECT_EQ(strlen(buf), 511u);
	EXPECT_EQ(UPDTHookSnprintf(buf, sizeof(buf), "%s", std::string(512, 'a').c_str()), -1);
	EXPECT_EQ(strlen(buf), 511u);
	EXPECT_EQ(UPDTHookSnprintf(buf, sizeof(buf), "API_REQ %8d--", 42), 18);
	EXPECT_STREQ(buf, "API_REQ       42--");
}

// Which version rows ran, seen by their log lines.
static bool RowRan(int version)
{
	return Logged("execute hook action for version: " + std::to_string(version));
}

TEST(HookRun, BuildNumberLimits)
{
	struct Case {
		const char *build;
		bool vault, kpti;
	} cases[] = {
	    {"23722", true, true},   {"23723", false, true}, {"25000", false, true},
	    {"25001", false, false}, {"", true, true},       {"abc", true, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.build);
		HookBuild(c.build);
		size_t before = TMSyslog().size();
		TMResult r = HookRun("pre");
		// The vault row is soft: its failure does not stop the walk.
		EXPECT_EQ(r.status, 0);
		std::string log = TMSyslog().substr(before);
		EXPECT_EQ(log.find("execute hook action for version: 23722") != std::string::npos, c.vault)
		    << log;
		EXPECT_EQ(log.find("UpdateOrvaPKIVaultKey fail (load)") != std::string::npos, c.vault);
		EXPECT_EQ(log.find("failed to execute action: 23722") != std::string::npos, c.vault);
		EXPECT_EQ(log.find("execute hook action for version: 25000") != std::string::npos, c.kpti)
		    << log;
		EXPECT_EQ(log.find("interruptted"), std::string::npos);
	}
}

TEST(HookRun, PostHooksAlwaysSucceed)
{
	HookBuild("23000");
	TMResult r = HookRun("post");
	EXPECT_EQ(r.status, 0);
	EXPECT_FALSE(RowRan(23722));
	EXPECT_FALSE(Logged("failed to execute action"));
	EXPECT_EQ(UPDTExecuteHooks(0), 0);
	EXPECT_EQ(UPDTExecuteHooks(2), 0);
}

// A failing hard row ends the walk with its code; no later row runs (the
// disk information is not saved, the vault and KPTI rows never start).
TEST(HookRun, HardFailureStopsTheWalk)
{
	HookBuild("23000");
	HookCluster(true);
	HookLayout(false);
	TMWriteFile("/tmp/ha/info_hd.remote", "disks\n");
	TMToolReply({"orvaha", "--status"}, 0, "healthy\n");
	TMToolReply({"orvaha", "--remote-name"}, 0, ""); // no peer name
	TMResult r = HookRun("pre");
	EXPECT_EQ(r.status, 255);
	EXPECT_TRUE(Logged("Failed to get remote host name"));
	EXPECT_TRUE(Logged("failed to execute action: 0"));
	EXPECT_TRUE(Logged("upgrade flow is interruptted by hard type pre-hook, err=255"));
	EXPECT_FALSE(TMExists("/var/lib/ha/info_hd.remote"));
	EXPECT_FALSE(RowRan(23722));
	EXPECT_FALSE(RowRan(25000));
	EXPECT_EQ(TMToolCalls().size(), 2u);
}

// The children of a process (from procfs).
static std::vector<pid_t> Children(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
	std::vector<pid_t> out;
	pid_t child;
	while (in >> child)
		out.push_back(child);
	return out;
}

// A hook action that dies by a signal fails its row: the KPTI row's child is
// killed while it waits for the peer, and the walk ends with 128 + 9.
TEST(HookRun, KilledActionIsAFailure)
{
	HookBuild("25000");
	HookCluster(true);
	HookLayout(false);
	TMWriteFile("/etc.defaults/orvainfo.conf", "support_spectre_meltdown_mitigation=\"yes\"\n");
	TMInstallTool(kWebApi);
	TMInstallTool("/usr/bin/crm_node");
	TMToolReply({"orvaha", "--status"}, 0, "standby\n");
	TMToolReply({"orvaha", "--remote-name"}, 0, "nodeB\n");
	TMToolReply({"orvawebapi", "*"}, 0, "{\"data\":{\"enable_spectre_meltdown_mitigation\":true}}");
	pid_t pid = fork();
	if (pid == 0) {
		execl(UPDATER_BIN, UPDATER_BIN, "-k", "pre", (char *)nullptr);
		_exit(127);
	}
	ASSERT_GT(pid, 0);
	// The request has gone to the peer: the action now polls for the answer.
	for (int i = 0; i < 1200 && CallsOf("crm_node").empty(); i++)
		usleep(50000);
	ASSERT_EQ(CallsOf("crm_node").size(), 1u);
	std::vector<pid_t> children = Children(pid);
	ASSERT_EQ(children.size(), 1u);
	kill(children[0], SIGKILL);
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 137);
	EXPECT_TRUE(Logged("failed to execute action: 25000"));
	EXPECT_TRUE(Logged("upgrade flow is interruptted by hard type pre-hook, err=137"));
	EXPECT_FALSE(Logged("No response"));
}
