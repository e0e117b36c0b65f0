// The upgrade handlers that the peer preparations insert into the cluster's
// message handler: each sed program run by the real GNU sed on a copy of the
// handler, compared byte for byte, and the edited handler run by /bin/sh on
// crafted message files, with stand-ins for the programs it calls.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hook_fixture.h"
#include "hook_handler.h"
#include "testmachine.h"
#include "updater_hook.h"

static const char kEdited[] = "/tmp/ha/handle_ais.sh";
static const char kMessage[] = "/tmp/ha/message";
static const char kHandlerLog[] = "/tmp/handler.log";

// Runs the sed programs on a fresh copy of the pristine handler at kEdited.
static void EditHandler(const std::vector<const char *> &programs)
{
	TMMkdirP("/tmp/ha");
	TMWriteFile(kEdited, kPristineHandler);
	for (const char *p : programs) {
		TMResult r = TMRun({"/bin/sed", "-i", p, kEdited});
		ASSERT_EQ(r.status, 0) << r.err;
	}
}

TEST(HookSedPrograms, InsertTheBranchesByteForByte)
{
	struct Case {
		const char *program, *label, *branch;
	} cases[] = {
	    {gHookSedPatchCheck, "P_CHKREQ", kPatchCheckBranch},
	    {gHookSedPassiveStart, "START   ", kPassiveStartBranch},
	    {gHookSedUpdtPre, "STRUCT  ", kUpdtPreBranch},
	};
	for (const auto &c : cases) {
		EditHandler({c.program});
		EXPECT_EQ(TMReadFile(kEdited), InsertBefore(kPristineHandler, c.label, c.branch)) << c.label;
	}
	EditHandler({gHookSedPatchCheck, gHookSedPassiveStart});
	EXPECT_EQ(TMReadFile(kEdited), ExpectedHandler(true));
	EditHandler({gHookSedUpdtPre});
	EXPECT_EQ(TMReadFile(kEdited), ExpectedHandler(false));
}

// Waits up to seconds for done() to hold.
template <typename F> static bool WaitFor(F done, int seconds = 20)
{
	for (int i = 0; i < seconds * 20; i++) {
		if (done())
			return true;
		usleep(50000);
	}
	return done();
}

// Runs the edited handler on a message of type (8 bytes) and body.
static void RunHandler(const std::string &type, const std::string &body)
{
	TMWriteFile(kMessage, type + body);
	// The branch's background subshell must not hold the run's output pipes.
	TMResult r = TMRun(
	    {"/bin/sh", "-c", "exec /bin/sh \"$0\" \"$1\" </dev/null >/dev/null 2>&1", kEdited, kMessage});
	EXPECT_EQ(r.status, 0) << r.err;
}

// The programs the branches call: the web API, the key/value tools, the
// upgrade tool, the cluster's tools. crm_node keeps a copy of the response
// file it is asked to send (the branch removes it after the call), the
// upgrade tool a copy of the size file (removed at the branch's end).
static void InstallHandlerStandins()
{
	TMInstallTool(kWebApi);
	TMInstallTool("/usr/bin/orvagetkeyvalue");
	TMInstallTool("/usr/bin/orvasetkeyvalue");
	TMInstallTool(kBuiltinTool);
	TMInstallTool("/sbin/initctl");
	TMInstallTool("/bin/crm");
	TMWriteFile("/usr/bin/crm_node",
	            "#!/bin/sh\nprintf '%s\\n' \"$@\" >> /tmp/crm_node.args\n"
	            "cat -- \"${2#--mesg=-fIlE-:}\" > /tmp/response.copy\n",
	            0755);
	// The call is recorded last, so that a test that sees it may lay down
	// the next case's status without the call still reading it.
	TMWriteFile("/usr/orva/sbin/orvaupgrade",
	            "#!/bin/sh\nstatus=\"$(cat /tmp/orvaupgrade.status 2>/dev/null || echo 0)\"\n"
	            "if [ -e /tmp/server.pat.size ]; then cat /tmp/server.pat.size >> /tmp/size.seen; fi\n"
	            "echo upgrade-tool-output\n"
	            "printf '%s\\n' \"$*\" >> /tmp/orvaupgrade.calls\n"
	            "exit \"$status\"\n",
	            0755);
}

static std::string Allow(bool allow, const std::string &extra = "")
{
	return std::string("{ \"data\": { \"allow_upgrade\": ") + (allow ? "true" : "false") + extra +
	       " } }\n";
}

struct PatchCheckCase {
	const char *name;
	std::string path;       // bytes 17 on of the message
	bool patchExists;       // a 1000-byte file at path
	std::string product;    // installed productversion
	std::string webapi;     // the web API's answer
	int checkStatus;        // exit status of the upgrade tool's check
	std::string ret;        // last line of the response
	std::string checks;     // the upgrade tool's calls
	std::string sizes;      // the size file at each check
	std::string patchAfter; // where the patch is afterwards ("" removed)
};

TEST(HookHandler, PatchCheckBranch)
{
	const std::string injected = "/tmp/x$(touch${IFS}/tmp/pwned);touch${IFS}/tmp/pwned2";
	const PatchCheckCase cases[] = {
	    {"check passes", "/volume1/upd@te.pat", true, "6.2.2", Allow(true), 0, "0",
	     "--check-pat /volume1/upd@te.pat\n", "1000", "/volume1/upd@te.pat"},
	    {"half the size before 6.2.2", "/volume1/upd@te.pat", true, "7.0", Allow(true), 0, "0",
	     "--check-pat /volume1/upd@te.pat\n", "500", "/volume1/upd@te.pat"},
	    {"check fails twice", "/volume1/upd@te.pat", true, "7.0", Allow(true), 1, "3",
	     "--check-pat /volume1/upd@te.pat\n--check-pat /run/volume1/upd@te.pat\n", "500500", ""},
	    {"no volume space", "/volume1/upd@te.pat", true, "7.0",
	     Allow(false, ", \"reason\": \"no enough volume space\""), 0, "2", "", "", ""},
	    {"upgrade not allowed", "/volume1/upd@te.pat", true, "7.0", Allow(false), 0, "1", "", "", ""},
	    {"no answer from the web API", "/volume1/upd@te.pat", true, "7.0", "", 0, "1", "", "", ""},
	    {"path with ..", "/volume1/../etc/upd@te.pat", false, "7.0", Allow(true), 0, "1", "", "", ""},
	    {"path with a blank", "/volume1/upd te.pat", false, "7.0", Allow(true), 0, "1", "", "", ""},
	    {"path with a control character", "/volume1/upd\x01te.pat", false, "7.0", Allow(true), 0, "1", "",
	     "", ""},
	    {"relative path", "volume1/upd@te.pat", false, "7.0", Allow(true), 0, "1", "", "", ""},
	    {"empty path", "", false, "7.0", Allow(true), 0, "1", "", "", ""},
	    {"shell text in the path stays text", injected, false, "7.0", Allow(true), 0, "1", "", "", ""},
	    {"shell text in a patch's name stays text", injected + ".pat", true, "7.0", Allow(true), 0, "0",
	     "--check-pat " + injected + ".pat\n", "500", injected + ".pat"},
	};
	EditHandler({gHookSedPatchCheck, gHookSedPassiveStart});
	InstallHandlerStandins();
	TMMkdirP("/run/volume1");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (const char *f :
		     {"/tmp/crm_node.args", "/tmp/response.copy", "/tmp/orvaupgrade.calls", "/tmp/size.seen",
		      kHandlerLog, "/tmp/orvaupgrade.status", "/run/machine/cluster/replies/0",
		      "/run/machine/cluster/replies/1", "/run/machine/cluster/calls"})
			unlink(f);
		if (c.patchExists)
			TMWriteFile(c.path, std::string(1000, 'p'));
		TMToolReply({"orvawebapi", "*"}, 0, c.webapi);
		TMToolReply({"orvagetkeyvalue", "/etc.defaults/VERSION", "productversion"}, 0,
		            c.product + "\n");
		if (c.checkStatus != 0)
			TMWriteFile("/tmp/orvaupgrade.status", std::to_string(c.checkStatus));
		RunHandler("P_CHKREQ", "    4321" + c.path);
		ASSERT_TRUE(WaitFor([] { return !TMExists(kMessage); }));
		// The response, sent to the peer through crm_node, then removed.
		EXPECT_EQ(TMReadFile("/tmp/response.copy"), "P_CHKRES\n4321\n" + c.ret);
		auto args = TMLines(TMReadFile("/tmp/crm_node.args"));
		ASSERT_EQ(args.size(), 2u);
		EXPECT_EQ(args[0], "--node=nodeB");
		EXPECT_EQ(args[1].rfind("--mesg=-fIlE-:/tmp/ha/.ha.patch.check.", 0), 0u) << args[1];
		EXPECT_FALSE(TMExists(args[1].substr(14)));
		EXPECT_EQ(TMReadFile("/tmp/orvaupgrade.calls"), c.checks);
		EXPECT_EQ(TMReadFile("/tmp/size.seen"), c.sizes);
		EXPECT_FALSE(TMExists("/tmp/server.pat.size"));
		if (!c.patchAfter.empty()) {
			EXPECT_TRUE(TMExists(c.patchAfter));
		} else if (c.patchExists) {
			EXPECT_FALSE(TMExists(c.path) || TMExists("/run" + c.path));
		}
		EXPECT_FALSE(TMExists("/tmp/pwned") || TMExists("/tmp/pwned2"));
		std::string log = TMReadFile(kHandlerLog);
		EXPECT_EQ(log.rfind("log: [check patch_new]\n", 0), 0u) << log;
		EXPECT_EQ(log.find("old P_CHKREQ"), std::string::npos);
		EXPECT_EQ(log.find("check-pat failed: orvaupgrade --check-pat fail") != std::string::npos,
		          c.patchExists && c.ret != "0")
		    << log;
		if (c.ret == "3") {
			EXPECT_NE(log.find("notice: check patch failed\nnotice: upgrade-tool-output\n"),
			          std::string::npos);
		}
		if (c.ret == "2") {
			EXPECT_NE(log.find("err: {\"data\":{\"allow_upgrade\":false,\"reason\":\"no enough "
			                   "volume space\"}}"),
			          std::string::npos)
			    << log;
		}
	}
}

// Only a regular file whose name ends in ".pat" is a patch: a forged
// request naming a link, a directory or any other file gets failure (1) and
// nothing is checked, moved or removed, even when the check would fail.
TEST(HookHandler, PatchCheckTakesOnlyARegularPatchFile)
{
	const struct {
		const char *name, *path;
	} cases[] = {
	    {"a link to a patch", "/volume1/link.pat"},
	    {"a directory named like a patch", "/volume1/dir.pat"},
	    {"a file that is no patch", "/volume1/data.img"},
	    {"a name that only holds .pat", "/volume1/upd.pat.sh"},
	    {"a top-level file", "/initrd"},
	    {"a missing patch", "/volume1/gone.pat"},
	};
	EditHandler({gHookSedPatchCheck, gHookSedPassiveStart});
	InstallHandlerStandins();
	TMMkdirP("/run/volume1");
	TMWriteFile("/volume1/upd@te.pat", std::string(1000, 'p'));
	ASSERT_EQ(symlink("upd@te.pat", "/volume1/link.pat"), 0);
	TMMkdirP("/volume1/dir.pat");
	TMWriteFile("/volume1/data.img", "data");
	TMWriteFile("/volume1/upd.pat.sh", "script");
	TMToolReply({"orvawebapi", "*"}, 0, Allow(true));
	TMToolReply({"orvagetkeyvalue", "/etc.defaults/VERSION", "productversion"}, 0, "7.0\n");
	TMWriteFile("/tmp/orvaupgrade.status", "1");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (const char *f : {"/tmp/crm_node.args", "/tmp/response.copy", "/tmp/orvaupgrade.calls"})
			unlink(f);
		bool existed = TMExists(c.path);
		RunHandler("P_CHKREQ", std::string("    4321") + c.path);
		ASSERT_TRUE(WaitFor([] { return !TMExists(kMessage); }));
		EXPECT_EQ(TMReadFile("/tmp/response.copy"), "P_CHKRES\n4321\n1");
		EXPECT_EQ(TMReadFile("/tmp/orvaupgrade.calls"), "");
		EXPECT_EQ(TMExists(c.path), existed);
		EXPECT_FALSE(TMExists(std::string("/run") + c.path));
	}
	struct stat st;
	ASSERT_EQ(lstat("/volume1/link.pat", &st), 0);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
	EXPECT_EQ(TMReadFile("/volume1/upd@te.pat"), std::string(1000, 'p'));
	EXPECT_TRUE(TMExists("/volume1/dir.pat"));
}

// The size file at its fixed name in /tmp is never written through what
// stands there: a local user who links the name to a file or a device, and
// links it again while the branch runs (here: when the installed version is
// asked, between the patch's stat and the size's write), finds the linked
// file unchanged, while the check still finds the size at the name and no
// temporary file stays behind.
TEST(HookHandler, PatchSizeFileNotWrittenThroughALink)
{
	EditHandler({gHookSedPatchCheck, gHookSedPassiveStart});
	InstallHandlerStandins();
	TMWriteFile("/usr/bin/orvagetkeyvalue",
	            "#!/bin/sh\nln -sfn -- \"$(cat /tmp/link.target)\" /tmp/server.pat.size\necho 7.0\n",
	            0755);
	TMToolReply({"orvawebapi", "*"}, 0, Allow(true));
	TMWriteFile("/volume1/upd@te.pat", std::string(1000, 'p'));
	TMWriteFile("/etc/precious", "keep");
	// A terminal stands for the device: what is written to it arrives at
	// its master.
	int master = TMPtyAt("/dev/ttyS1");
	ASSERT_GE(master, 0);
	for (const char *target : {"/etc/precious", "/dev/ttyS1"}) {
		SCOPED_TRACE(target);
		for (const char *f : {"/tmp/size.seen", "/tmp/orvaupgrade.calls", "/tmp/response.copy"})
			unlink(f);
		TMWriteFile("/tmp/link.target", target);
		ASSERT_EQ(symlink(target, "/tmp/server.pat.size"), 0);
		RunHandler("P_CHKREQ", "    4321/volume1/upd@te.pat");
		ASSERT_TRUE(WaitFor([] { return !TMExists(kMessage); }));
		EXPECT_EQ(TMReadFile("/tmp/response.copy"), "P_CHKRES\n4321\n0");
		EXPECT_EQ(TMReadFile("/tmp/size.seen"), "500");
		EXPECT_EQ(TMReadFile("/etc/precious"), "keep");
		EXPECT_EQ(TMPtyRead(master, 50), "");
		struct stat st;
		EXPECT_NE(lstat("/tmp/server.pat.size", &st), 0);
		EXPECT_EQ(TMRun({"/bin/sh", "-c", "ls -d /tmp/server.pat.size.* 2>/dev/null"}).out, "");
	}
}

TEST(HookHandler, PassiveStartBranch)
{
	struct Case {
		const char *name, *version, *hybrid, *product;
		bool patchThere;
		int patchStatus;
		std::vector<std::vector<std::string>> calls; // of the cluster tool and the upgrade tool
		bool constraintKept;
	} cases[] = {
	    {"new package starts by itself",
	     "2.0.4-0557",
	     "false",
	     "7.0",
	     false,
	     0,
	     {{"orvaha", "--upg-start-passive"}},
	     true},
	    {"patch in place",
	     "2.0.4-0556",
	     "false",
	     "6.2",
	     true,
	     0,
	     {{"orvaha", "--upg-start-passive"}},
	     false},
	    {"hybrid patch applied", "2.0.4-0550", "true", "7.0", false, 0, {}, true},
	    {"patch fails", "2.0.4-0550", "false", "7.0", false, 1, {{"orvaha", "--unbind-local"}}, true},
	};
	EditHandler({gHookSedPatchCheck, gHookSedPassiveStart});
	InstallHandlerStandins();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (const char *f : {kHandlerLog, "/tmp/orvaupgrade.calls", "/tmp/orvaupgrade.status",
		                      "/upd@te.pat", "/run/machine/cluster/calls"})
			unlink(f);
		for (int n = 0; n < 8; n++)
			unlink(("/run/machine/cluster/replies/" + std::to_string(n)).c_str());
		TMWriteFile("/var/lib/ha/ha.upg", "role=\"active\"\n");
		TMWriteFile("/var/lib/ha/upg.passive.constraint", "");
		if (c.patchThere)
			TMWriteFile("/upd@te.pat", "patch");
		if (c.patchStatus != 0)
			TMWriteFile("/tmp/orvaupgrade.status", std::to_string(c.patchStatus));
		TMToolReply({"orvagetkeyvalue", "/var/packages/Pairwatch/INFO", "version"}, 0,
		            std::string(c.version) + "\n");
		TMToolReply({"orvagetkeyvalue", "/tmp/.ha.conf", "is_hybrid"}, 0,
		            std::string(c.hybrid) + "\n");
		TMToolReply({"orvagetkeyvalue", "/etc.defaults/VERSION", "productversion"}, 0,
		            std::string(c.product) + "\n");
		RunHandler("START   ", "");
		bool modified = std::string(c.version) != "2.0.4-0557";
		// The branch has ended once its last program ran.
		ASSERT_TRUE(WaitFor([&] {
			auto calls = TMToolCalls();
			if (!c.calls.empty())
				return !calls.empty() && calls.back() == c.calls.back();
			return TMReadFile("/tmp/orvaupgrade.calls") != "";
		}));
		usleep(200000);
		auto calls = TMToolCalls();
		ASSERT_FALSE(calls.empty());
		EXPECT_EQ(calls[0], (std::vector<std::string>{"initctl", "stop",
		                                              "pkg-orvaha-upgrade-passive-prestart"}));
		std::vector<std::vector<std::string>> acting;
		for (const auto &call : calls) {
			if (call[0] == "orvaha")
				acting.push_back(call);
		}
		EXPECT_EQ(acting, c.calls);
		ASSERT_EQ(CallsOf("orvasetkeyvalue").size(), modified ? 1u : 0u);
		if (modified) {
			EXPECT_EQ(CallsOf("orvasetkeyvalue")[0],
			          (std::vector<std::string>{"orvasetkeyvalue", "/var/lib/ha/ha.upg", "role",
			                                    "passive"}));
			EXPECT_FALSE(TMExists("/var/lib/ha/ha.upg"));
		}
		std::string upgrades = TMReadFile("/tmp/orvaupgrade.calls");
		if (!c.patchThere && modified) {
			EXPECT_EQ(upgrades,
			          std::string("--patch /run/") +
			              (std::string(c.hybrid) == "true" ? "upd@te_passv.pat" : "upd@te.pat") +
			              "\n");
		} else {
			EXPECT_EQ(upgrades, "");
		}
		EXPECT_EQ(TMExists("/var/lib/ha/upg.passive.constraint"), c.constraintKept);
		std::string log = TMReadFile(kHandlerLog);
		EXPECT_EQ(log.rfind("log: [upg start for passive_qxm]\n", 0), 0u) << log;
		EXPECT_EQ(log.find("old START"), std::string::npos);
		EXPECT_EQ(log.find("err: fail to orvaupgrade --patch /run/upd@te.pat") != std::string::npos,
		          c.patchStatus != 0);
	}
}

// The built-in layout's branch waits for a patch and this node's standby
// (whole-word match of its name), then keeps the remote-busy marker away
// until the node shows online at a tenth pass.
TEST(HookHandler, UpdtPreBranch)
{
	EditHandler({gHookSedUpdtPre});
	InstallHandlerStandins();
	TMToolReply({"orvaha", "--local-name"}, 0, "nodeA\n");
	TMToolReply({"crm", "status"}, 0, "Node nodeAB: standby\n", true);
	TMToolReply({"crm", "status"}, 0, "Node nodeA: standby\nNode nodeB: online\n", true);
	TMToolReply({"crm", "status"}, 0, "Online: [ nodeA nodeB ]\n");
	TMWriteFile("/tmp/ha/ha_remote_busy", "");
	RunHandler("UPDT_PRE", "");
	// No patch yet: the cluster is not even asked.
	sleep(2);
	EXPECT_TRUE(CallsOf("crm").empty());
	EXPECT_TRUE(TMExists("/tmp/ha/ha_remote_busy"));
	TMWriteFile("/upd@te_passv.pat", "patch");
	ASSERT_TRUE(WaitFor([] { return CallsOf("crm").size() >= 2; }, 5));
	ASSERT_TRUE(WaitFor([] { return !TMExists("/tmp/ha/ha_remote_busy"); }, 3));
	// The marker is removed at every pass.
	TMWriteFile("/tmp/ha/ha_remote_busy", "");
	ASSERT_TRUE(WaitFor([] { return !TMExists("/tmp/ha/ha_remote_busy"); }, 3));
	EXPECT_EQ(CallsOf("crm").size(), 2u);
	// The tenth pass finds the node online and the branch ends.
	ASSERT_TRUE(WaitFor([] { return CallsOf("crm").size() >= 3; }, 15));
	sleep(2);
	EXPECT_EQ(CallsOf("crm").size(), 3u);
	TMWriteFile("/tmp/ha/ha_remote_busy", "");
	sleep(2);
	EXPECT_TRUE(TMExists("/tmp/ha/ha_remote_busy"));
	std::string log = TMReadFile(kHandlerLog);
	EXPECT_EQ(log, "log: [UPDT_PRE]\n");
}
