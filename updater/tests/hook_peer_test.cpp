// Runs of the real updater with -k pre on a machine whose cluster runs: the
// preparation of the peer's message handler in the package and the built-in
// layout (tool calls, and the working copy sent, byte for byte), the save of
// the peer's disk information, and every way the preparation fails.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hook_fixture.h"
#include "hook_handler.h"
#include "testmachine.h"

using Calls = std::vector<std::vector<std::string>>;

// The build number is above every version row: only the peer rows run.
static void PeerMachine(bool package, bool active)
{
	HookBuild("30000");
	HookCluster(active);
	HookLayout(package);
	TMWriteFile(package ? kPkgHandler : kBuiltinHandler, kPristineHandler, 0755);
}

static Calls ExpectedCalls(bool package, const std::string &dest)
{
	Calls calls = {{"orvaha", "--status"}, {"orvaha", "--remote-name"}, {"orvaha", "--remote-drbdip"}};
	if (package)
		calls.push_back({"orvaha", "--send-webapi-to-remote", "ORVA.Core.Upgrade", "status", "1"});
	calls.push_back({"rsync", "--port=874", "-ltsRcp",
	                 package ? "--password-file=/var/packages/Pairwatch/etc/confsync/rsync.pw"
	                         : "--password-file=/usr/orva/orvaha/etc/confsync/rsync.pw",
	                 kWorkCopy, dest});
	if (!package)
		calls.push_back({"crm_node", "--node=nodeB", "--mesg=UPDT_PRE"});
	return calls;
}

class HookPeer : public testing::TestWithParam<bool>
{
};

TEST_P(HookPeer, ActiveNodePreparesThePeer)
{
	bool package = GetParam();
	PeerMachine(package, true);
	HookHealthyPeer();
	TMWriteFile("/tmp/ha/info_hd.remote", "disk info of the peer\n");
	TMResult r = HookRun("pre");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(TMToolCalls(), ExpectedCalls(package, "root@169.254.1.2::orvaha_root"));
	EXPECT_EQ(TMReadFile(kWorkCopy), ExpectedHandler(package));
	struct stat st;
	ASSERT_EQ(lstat(kWorkCopy, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	// The installed handler is never edited.
	EXPECT_EQ(TMReadFile(package ? kPkgHandler : kBuiltinHandler), kPristineHandler);
	EXPECT_EQ(TMReadFile("/var/lib/ha/info_hd.remote"), "disk info of the peer\n");
	EXPECT_FALSE(Logged("failed to execute action"));
}

// A passive node, a cluster that does not run, or one that is not healthy:
// the hooks pass and nothing is sent.
TEST_P(HookPeer, NothingToPrepare)
{
	bool package = GetParam();
	struct Case {
		const char *name;
		bool running, active;
		const char *status;
		size_t calls;
	} cases[] = {
	    {"passive node", true, false, "healthy\n", 0},
	    {"not running", false, true, "healthy\n", 0},
	    {"not healthy", true, true, "degraded\n", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		PeerMachine(package, c.active);
		if (!c.active)
			unlink("/tmp/ha_role_active");
		if (!c.running)
			unlink("/tmp/.ha.running");
		unlink("/run/machine/cluster/calls");
		for (int n = 0; n < 4; n++)
			unlink(("/run/machine/cluster/replies/" + std::to_string(n)).c_str());
		TMToolReply({"orvaha", "--status"}, 0, c.status);
		TMToolReply({"orvaha", "--remote-name"}, 0, "nodeB\n");
		TMToolReply({"orvaha", "--remote-drbdip"}, 0, "169.254.1.2\n");
		TMResult r = HookRun("pre");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(TMToolCalls().size(), c.calls);
		EXPECT_FALSE(TMExists(kWorkCopy));
		EXPECT_EQ(Logged("HA is not healthy(degraded), skip run pre hook"), c.calls == 1);
		unlink("/tmp/.ha.not.running");
	}
}

// The replication address: line end and surrounding blanks go, an IPv6
// address gets the brackets of an rsync host; anything else is refused.
TEST_P(HookPeer, ReplicationAddress)
{
	bool package = GetParam();
	struct Case {
		std::string line;
		std::string dest; // "" refused
	} cases[] = {
	    {"169.254.1.2\n", "root@169.254.1.2::orvaha_root"},
	    {" \t10.0.0.7 \r\n", "root@10.0.0.7::orvaha_root"},
	    {"10.0.0.7", "root@10.0.0.7::orvaha_root"},
	    {"fd00::2\n", "root@[fd00::2]::orvaha_root"},
	    {"\n", ""},
	    {"", ""},
	    {"10.0.0.300\n", ""},
	    {"10.0.0.7 extra\n", ""},
	    {"10.0.0.7;reboot\n", ""},
	    {"-e.sh\n", ""},
	    {"nodeB\n", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.line);
		PeerMachine(package, true);
		unlink("/run/machine/cluster/calls");
		for (int n = 0; n < 4; n++)
			unlink(("/run/machine/cluster/replies/" + std::to_string(n)).c_str());
		unlink(kWorkCopy);
		HookHealthyPeer(c.line);
		size_t before = TMSyslog().size();
		TMResult r = HookRun("pre");
		std::string log = TMSyslog().substr(before);
		if (c.dest.empty()) {
			EXPECT_EQ(r.status, 255);
			EXPECT_NE(log.find("Failed to get remote drbd ip"), std::string::npos);
			EXPECT_EQ(TMToolCalls().size(), 3u);
			EXPECT_FALSE(TMExists(kWorkCopy));
		} else {
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(TMToolCalls(), ExpectedCalls(package, c.dest));
		}
	}
}

// Every failure to prepare or send the handler stops the upgrade (255) with
// its message; what came before it was done, nothing after it.
TEST_P(HookPeer, FailuresStopTheUpgrade)
{
	bool package = GetParam();
	struct Case {
		const char *name;
		const char *message;
		size_t calls; // tool calls made
	} cases[] = {
	    {"tool missing", "Failed to get HA status", 0},
	    {"no status word", "Failed to get HA status", 1},
	    {"no peer name", "Failed to get remote host name", 2},
	    {"no installed handler", "Failed to recover file: /tmp/ha/handle_ais.sh", 3},
	    {"untrusted /tmp/ha", "Failed to recover file: /tmp/ha/handle_ais.sh", 3},
	    {"label missing", "Failed to sed file: /tmp/ha/handle_ais.sh", package ? 4u : 3u},
	    {"half-edited", "Failed to sed file: /tmp/ha/handle_ais.sh", package ? 4u : 3u},
	    {"rsync fails", "Failed to sync the updated handle ais file to remote", package ? 5u : 4u},
	    {"message not sent", "Failed to send ais to remote", 5},
	};
	for (const auto &c : cases) {
		if (package && std::string(c.name) == "message not sent")
			continue; // the package layout sends no message
		SCOPED_TRACE(c.name);
		PeerMachine(package, true);
		unlink("/run/machine/cluster/calls");
		for (int n = 0; n < 6; n++)
			unlink(("/run/machine/cluster/replies/" + std::to_string(n)).c_str());
		unlink(kWorkCopy);
		std::string name = c.name;
		if (name == "tool missing")
			unlink(package ? kPkgTool : kBuiltinTool);
		if (name == "no status word")
			TMToolReply({"orvaha", "--status"}, 0, "");
		if (name == "no peer name")
			TMToolReply({"orvaha", "--remote-name"}, 0, "\n");
		if (name == "no installed handler")
			unlink(package ? kPkgHandler : kBuiltinHandler);
		if (name == "untrusted /tmp/ha")
			chmod("/tmp/ha", 01777);
		if (name == "label missing")
			TMWriteFile(package ? kPkgHandler : kBuiltinHandler,
			            "#!/bin/sh\ncase \"$1\" in\nesac\n");
		// Only the first label is there: the first program edits, the
		// second finds nothing; the half-edited copy is never sent.
		if (name == "half-edited")
			TMWriteFile(package ? kPkgHandler : kBuiltinHandler,
			            "#!/bin/sh\ncase \"$1\" in\n\t\"P_CHKREQ\")\n\t\t;;\nesac\n");
		if (name == "rsync fails")
			TMToolReply({"rsync", "*"}, 5);
		if (name == "message not sent")
			TMToolReply({"crm_node", "*"}, 1);
		HookHealthyPeer();
		size_t before = TMSyslog().size();
		TMResult r = HookRun("pre");
		std::string log = TMSyslog().substr(before);
		EXPECT_EQ(r.status, 255);
		EXPECT_NE(log.find(c.message), std::string::npos) << log;
		EXPECT_NE(log.find("upgrade flow is interruptted by hard type pre-hook, err=255"),
		          std::string::npos);
		EXPECT_EQ(TMToolCalls().size(), c.calls);
		if (name == "tool missing")
			TMInstallTool(package ? kPkgTool : kBuiltinTool);
		chmod("/tmp/ha", 0755);
	}
}

// A link planted at the working copy's name is replaced, never written
// through.
TEST_P(HookPeer, PlantedLinkIsNotFollowed)
{
	bool package = GetParam();
	PeerMachine(package, true);
	HookHealthyPeer();
	TMWriteFile("/etc/victim", "victim\n");
	ASSERT_EQ(symlink("/etc/victim", kWorkCopy), 0);
	TMResult r = HookRun("pre");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(TMReadFile("/etc/victim"), "victim\n");
	EXPECT_EQ(TMReadFile(kWorkCopy), ExpectedHandler(package));
}

INSTANTIATE_TEST_SUITE_P(Layouts, HookPeer, testing::Bool(), [](const testing::TestParamInfo<bool> &info) {
	return info.param ? "Package" : "Builtin";
});

// The peer's disk information is saved whenever the cluster runs, and only
// from a trusted file; a failed copy is logged and passes.
TEST(HookSaveRemoteHDInfo, CopiesOnlyATrustedFile)
{
	struct Case {
		const char *name;
		bool running;
		int plant; // 0 regular, 1 link, 2 group-writable, 3 another owner, 4 missing
		bool saved;
	} cases[] = {
	    {"saved", true, 0, true},          {"not running", false, 0, false},
	    {"a link", true, 1, false},        {"group-writable", true, 2, false},
	    {"another owner", true, 3, false}, {"missing", true, 4, false},
	};
	HookBuild("30000");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unlink("/tmp/.ha.not.running");
		unlink("/var/lib/ha/info_hd.remote");
		unlink("/tmp/ha/info_hd.remote");
		if (c.running)
			HookCluster(false, false);
		else
			unlink("/tmp/.ha.running");
		TMWriteFile("/etc/secret", "secret\n");
		if (c.plant == 0 || c.plant == 2 || c.plant == 3)
			TMWriteFile("/tmp/ha/info_hd.remote", "disks\n");
		if (c.plant == 1) {
			ASSERT_EQ(symlink("/etc/secret", "/tmp/ha/info_hd.remote"), 0);
		}
		if (c.plant == 2)
			chmod("/tmp/ha/info_hd.remote", 0664);
		if (c.plant == 3) {
			ASSERT_EQ(chown("/tmp/ha/info_hd.remote", 65534, 65534), 0);
		}
		TMMkdirP("/var/lib/ha");
		size_t before = TMSyslog().size();
		TMResult r = HookRun("pre");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(TMExists("/var/lib/ha/info_hd.remote"), c.saved);
		if (c.saved) {
			EXPECT_EQ(TMReadFile("/var/lib/ha/info_hd.remote"), "disks\n");
		}
		std::string log = TMSyslog().substr(before);
		EXPECT_EQ(log.find("Failed to copy /tmp/ha/info_hd.remote") != std::string::npos,
		          c.running && !c.saved);
	}
}
