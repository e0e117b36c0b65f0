// The CPU-mitigation (KPTI) setting hook: runs of the real updater with
// -k pre on the active node of a cluster, the peer played by the recording
// crm_node stand-in that writes the answer file later; and the answer file's
// trust, with the hook called in-process.
#include <regex.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hook_fixture.h"
#include "testmachine.h"
#include "updater_hook.h"

static const char kLocalOn[] = "{\"success\":true,\"data\":{\"enable_spectre_meltdown_mitigation\":true}}\n";
static const char kLocalOff[] =
    "{\"success\":true,\"data\":{\"enable_spectre_meltdown_mitigation\":false}}\n";
static const char kAnswerPath[] = "/tmp/ha/ha.webapi.return.{reqpid}";

enum Passive { kBothOnline, kNoPassive, kUnknown };

// A case names what differs from the active node of a cluster with both
// nodes online, the built-in layout, a capable machine whose local setting
// is on and a peer named nodeB.
struct KptiCase {
	const char *name;
	bool package = false;
	bool active = true;
	Passive passive = kBothOnline;
	bool capable = true;
	std::string local = kLocalOn;     // the local web API's answer
	std::string peerName = "nodeB\n"; // the cluster tool's answer to --remote-name
	int mesgStatus = 0;               // exit status of the message tool
	std::string answer = "";          // the peer's answer ("" none)
	int status = 0;                   // the updater's exit status
	std::string enable = "";          // the value requested of the peer ("" no request)
	std::vector<std::string> logs = {};
};

static const KptiCase kCases[] = {
    {.name = "EnabledPackage",
     .package = true,
     .answer = "{\"success\": true}",
     .enable = "true",
     .logs = {"Start synchronizing KPTI setting", "Retrieving KPTI setting", "KPTI setting: enabled",
              "Setting remote KPTI", "Succeeded in synchronizing KPTI setting"}},
    {.name = "EnabledBuiltin",
     .answer = "{\"success\": true}",
     .enable = "true",
     .logs = {"KPTI setting: enabled", "Succeeded in synchronizing KPTI setting"}},
    {.name = "Disabled",
     .local = kLocalOff,
     .answer = "{\"success\":true}",
     .enable = "false",
     .logs = {"KPTI setting: disabled", "Succeeded in synchronizing KPTI setting"}},
    {.name = "PassiveServerUnknownGoesOn",
     .passive = kUnknown,
     .answer = "{\"success\":true}",
     .enable = "true",
     .logs = {"Succeeded in synchronizing KPTI setting"}},
    {.name = "PeerNameWithoutLineEnd",
     .peerName = "nodeB",
     .answer = "{\"success\":true}",
     .enable = "true",
     .logs = {"Succeeded in synchronizing KPTI setting"}},
    {.name = "SuccessOneIsNoBoolean",
     .answer = "{\"success\": 1}",
     .status = 255,
     .enable = "true",
     .logs = {"WebAPI failure: /tmp/ha/ha.webapi.return.", "Failed to set remote KPTI"}},
    {.name = "SuccessFalse",
     .answer = "{\"success\": false}",
     .status = 255,
     .enable = "true",
     .logs = {"WebAPI failure: /tmp/ha/ha.webapi.return.", "Failed to set remote KPTI"}},
    {.name = "AnswerNotJson",
     .answer = "done",
     .status = 255,
     .enable = "true",
     .logs = {"WebAPI failure: /tmp/ha/ha.webapi.return."}},
    {.name = "PeerNeverAnswers",
     .status = 255,
     .enable = "true",
     .logs = {"No response: /tmp/ha/ha.webapi.return.", "Failed to set remote KPTI",
              "upgrade flow is interruptted by hard type pre-hook, err=255"}},
    {.name = "MessageToolFails",
     .mesgStatus = 3,
     .answer = "{\"success\":true}",
     .status = 255,
     .enable = "true",
     .logs = {"Command failure", "Failed to set remote KPTI"}},
    {.name = "NoPeerName",
     .peerName = "\n",
     .status = 255,
     .logs = {"Failed to get remote host name", "Failed to get remote hostname",
              "Failed to set remote KPTI"}},
    {.name = "LocalWithoutData",
     .local = "{\"enable_spectre_meltdown_mitigation\":true}",
     .status = 255,
     .logs = {"Failed to check KPTI resposne", "Failed to get local KPTI setting"}},
    {.name = "LocalNotBoolean",
     .local = "{\"data\":{\"enable_spectre_meltdown_mitigation\":\"true\"}}",
     .status = 255,
     .logs = {"Failed to check KPTI resposne", "Failed to get local KPTI setting"}},
    {.name = "LocalSilent",
     .local = "",
     .status = 255,
     .logs = {"Failed to check KPTI resposne", "Failed to get local KPTI setting"}},
    {.name = "NoPassiveServer",
     .passive = kNoPassive,
     .logs = {"Cluster without passive server, skip synchronizing KPTI setting"}},
    {.name = "NotCapable", .capable = false, .logs = {"Do not support KPTI"}},
    {.name = "PassiveNode", .active = false},
};

// Cases print as their names.
static void PrintTo(const KptiCase &c, std::ostream *os)
{
	*os << c.name;
}

class HookKpti : public testing::TestWithParam<KptiCase>
{
};

// The request's process id, when text is exactly the request for enable.
static std::string RequestPid(const std::string &text, const std::string &enable)
{
	regex_t re;
	std::string pattern =
	    "^API_REQ ( *[0-9]+)--exec api=ORVA\\.Core\\.Hardware\\.SpectreMeltdown method=set "
	    "version=1 enable_spectre_meltdown_mitigation=" +
	    enable + "$";
	EXPECT_EQ(regcomp(&re, pattern.c_str(), REG_EXTENDED), 0);
	regmatch_t m[2];
	std::string pid;
	if (regexec(&re, text.c_str(), 2, m, 0) == 0 && m[1].rm_eo - m[1].rm_so == 8)
		pid = text.substr(text.find_first_not_of(' ', m[1].rm_so),
		                  m[1].rm_eo - text.find_first_not_of(' ', m[1].rm_so));
	regfree(&re);
	return pid;
}

TEST_P(HookKpti, RealRun)
{
	const KptiCase &c = GetParam();
	HookBuild("25000");
	HookCluster(c.active, c.passive != kUnknown, c.passive == kBothOnline);
	HookLayout(c.package);
	if (c.capable)
		TMWriteFile("/etc.defaults/orvainfo.conf", "support_spectre_meltdown_mitigation=\"yes\"\n");
	// The KPTI hook's own tools.
	const char *tool = c.package ? "/usr/local/bin/orvaha" : kBuiltinTool;
	const char *mesg = c.package ? "/usr/local/bin/crm_node" : "/usr/bin/crm_node";
	TMInstallTool(tool);
	TMInstallTool(mesg);
	TMInstallTool(kWebApi);
	TMToolReply({"orvaha", "--status"}, 0, "standby\n"); // the peer preparations pass by
	TMToolReply({"orvaha", "--remote-name"}, 0, c.peerName);
	TMToolReply(
	    {"orvawebapi", "--exec", "api=ORVA.Core.Hardware.SpectreMeltdown", "method=get", "version=1"}, 0,
	    c.local);
	if (c.mesgStatus != 0)
		TMToolReply({"crm_node", "*"}, c.mesgStatus);
	if (!c.answer.empty())
		TMToolWriteLater({"crm_node", "*"}, 600, kAnswerPath, c.answer);

	time_t start = time(nullptr);
	size_t before = TMSyslog().size();
	TMResult r = HookRun("pre");
	time_t took = time(nullptr) - start;
	std::string log = TMSyslog().substr(before);
	EXPECT_EQ(r.status, c.status);
	for (const auto &line : c.logs)
		EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
	EXPECT_EQ(log.find("Start synchronizing KPTI setting") != std::string::npos, c.active);

	auto requests = CallsOf("crm_node");
	if (c.enable.empty()) {
		EXPECT_TRUE(requests.empty());
		return;
	}
	ASSERT_EQ(requests.size(), 1u);
	ASSERT_EQ(requests[0].size(), 5u);
	EXPECT_EQ(requests[0][1], "--node");
	EXPECT_EQ(requests[0][2], "nodeB");
	EXPECT_EQ(requests[0][3], "--mesg");
	std::string pid = RequestPid(requests[0][4], c.enable);
	ASSERT_FALSE(pid.empty()) << requests[0][4];
	std::string answerFile = "/tmp/ha/ha.webapi.return." + pid;
	if (c.answer.empty() && c.mesgStatus == 0) {
		EXPECT_NE(log.find("No response: " + answerFile), std::string::npos);
		// 42 checks, 41 pauses of a quarter second; the upper bound only
		// shows that the wait ends, with room for an emulated run on a
		// busy machine.
		EXPECT_GE(took, 10);
		EXPECT_LE(took, 60);
	}
	if (c.mesgStatus == 0 && !c.answer.empty()) {
		// The answer was read and removed.
		EXPECT_FALSE(TMExists(answerFile));
		if (c.status != 0) {
			EXPECT_NE(log.find("WebAPI failure: " + answerFile), std::string::npos);
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, HookKpti, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<KptiCase> &info) {
	                         return std::string(info.param.name);
                         });

// An answer file counts only as a regular file owned by root and writable by
// no one else, opened without following a link; an old one is removed before
// the request. The peer (a crm_node script) lays the answer down as each case
// says; every case but the trusted file ends without a response.
struct AnswerCase {
	const char *name;
	const char *before; // shell text run by the test before the request
	const char *peer;   // shell text run by the peer after the request
	bool taken;
};

static const AnswerCase kAnswers[] = {
    {"Trusted", "", "printf '{\"success\":true}' > \"$A.w\"; mv \"$A.w\" \"$A\"", true},
    {"OldAnswerRemoved", "printf '{\"success\":true}' > \"$A\"", "", false},
    {"Link", "", "printf '{\"success\":true}' > /tmp/ha/good; ln -s /tmp/ha/good \"$A\"", false},
    {"GroupWritable", "", "printf '{\"success\":true}' > \"$A.w\"; chmod 0664 \"$A.w\"; mv \"$A.w\" \"$A\"",
     false},
    {"OtherOwner", "",
     "printf '{\"success\":true}' > \"$A.w\"; chown 65534:65534 \"$A.w\"; mv \"$A.w\" \"$A\"", false},
    {"Directory", "", "mkdir \"$A\"", false},
};

// Cases print as their names.
static void PrintTo(const AnswerCase &c, std::ostream *os)
{
	*os << c.name;
}

class HookKptiAnswer : public testing::TestWithParam<AnswerCase>
{
};

TEST_P(HookKptiAnswer, OnlyATrustedFileCounts)
{
	const AnswerCase &c = GetParam();
	HookCluster(true);
	TMInstallTool(kBuiltinTool);
	TMToolReply({"orvaha", "--remote-name"}, 0, "nodeB\n");
	std::string answer = "/tmp/ha/ha.webapi.return." + std::to_string(getpid());
	std::string setA = "A=" + answer + "\n";
	TMRun({"/bin/sh", "-c", setA + c.before});
	TMWriteFile("/usr/bin/crm_node",
	            "#!/bin/sh\n" + setA + "(sleep 0.3; " + (c.peer[0] ? c.peer : ":") +
	                ") >/dev/null 2>&1 &\n",
	            0755);
	EXPECT_EQ(UPDTSetRemoteKPTI(true), c.taken);
	EXPECT_EQ(Logged("No response: " + answer), !c.taken);
	if (c.taken) {
		EXPECT_FALSE(TMExists(answer));
	}
}

INSTANTIATE_TEST_SUITE_P(Cases, HookKptiAnswer, testing::ValuesIn(kAnswers),
                         [](const testing::TestParamInfo<AnswerCase> &info) {
	                         return std::string(info.param.name);
                         });
