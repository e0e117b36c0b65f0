/*
 * Exercises the cluster-resource and interface-configuration helpers against fake command-line
 * tools. Each test scripts replies with TMToolReply, calls an HACrm or HAConf function, then
 * checks the exact argument vectors recorded by TMToolCalls, the syslog text and the files left
 * behind. The Crm fixture gives every test a two-node cluster with nodeA as this node and the
 * tools installed. CibDefault adds a catch-all cibadmin reply; exact-argument replies take
 * precedence over it whether registered before or after. The HAConfIfSet tests also require that a
 * refused or failed change leaves ha.conf and its cache as they were and runs no tool.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ha_fixture.h"

using Call = std::vector<std::string>;
using Calls = std::vector<Call>;

// CibQueries maps this status to each query's unmatched answer, kept apart from 0 (matched) and -1
// (tool killed).
static const int kNoMatch = 105; // cibadmin: the XPath matched nothing

// Exact argv expected from HACrmResourceOnNode and HACrmResourceRunning for resource IP; recorded
// calls are compared to it element by element.
static const Call kLocateIp = {"crm_resource", "--resource", "IP", "--locate"};
// Matches only when IP carries is-managed=false, so per the CibQueries table HACrmIsManaged reads
// a match as 0 and HACrmIsIpUnmanaged reads it as 1.
static const Call kIsManagedIp = {"cibadmin", "-Ql", "--xpath",
				  "//nvpair[@id=\"IP-meta_attributes-is-managed\" and @name=\"is-managed\" and "
				  "@value=\"false\"]"};

// A running cluster of nodeA (this node, host 0) and nodeB, its tools
// installed; cibadmin queries match nothing unless a test says otherwise.
class Crm : public ::testing::Test {
      protected:
	void SetUp() override
	{
		// Both nodes ONLINE plus two DRBD addresses; tests needing other host lines call HaConf,
		// HaCluster or HaLocalName again afterwards.
		HaCluster("nodeA:ONLINE\nnodeB:ONLINE\n", "drbd_ip0=\"169.254.1.1\"\ndrbd_ip1=\"169.254.1.2\"\n");
		HaInstallTools();
	}
	// With the default kNoMatch every cibadmin query reads as absent; passing 0 makes every query
	// match, as ConstraintOnNodeWithoutPassive and RunAndCheckTimesOut need.
	void CibDefault(int status = kNoMatch) { TMToolReply({"cibadmin", "*"}, status); }
};

TEST_F(Crm, ResourceOnNode)
{
	// nodeA and nodeC must be found because they follow a colon, with the trailing "extra"
	// ignored. "no colon here" and "x:" name no node, so nodeB is absent.
	TMToolReply(kLocateIp, 0, "resource IP is running on: nodeA\nno colon here\nx:\n  other: nodeC extra\n");
	EXPECT_EQ(HACrmResourceOnNode("nodeA", "IP"), 1);
	EXPECT_EQ(HACrmResourceOnNode("nodeC", "IP"), 1);
	EXPECT_EQ(HACrmResourceOnNode("nodeB", "IP"), 0);
	EXPECT_EQ(HACrmResourceRunning("IP"), 1);
	EXPECT_EQ(TMToolCalls()[0], kLocateIp);

	// Exit status per resource. The test requires 234 to read as not running with no log line. It
	// requires 1 and a killed tool (-1) to give -1 and log the failure, even though the output
	// names nodeA.
	struct Case {
		const char *resource;
		int status;
		int expect;
		bool logged;
	} cases[] = {{"R234", 234, 0, false}, {"R1", 1, -1, true}, {"RKILL", -1, -1, true}};
	for (const auto &c : cases) {
		TMToolReply({"crm_resource", "--resource", c.resource, "--locate"}, c.status,
			    "resource is running on: nodeA\n");
		EXPECT_EQ(HACrmResourceOnNode("nodeA", c.resource), c.expect) << c.resource;
		EXPECT_EQ(TMSyslog().find(std::string("Failed to get resource location of ") + c.resource) !=
			      std::string::npos,
			  c.logged);
	}
	// A null resource must give 0, not the -1 of a failed query.
	EXPECT_EQ(HACrmResourceOnNode("nodeA", nullptr), 0);
	// A tool that cannot run gives no answer.
	unlink(ToolPath("crm_resource").c_str());
	EXPECT_EQ(HACrmResourceOnNode("nodeA", "IP"), -1);
	// Without the cluster daemons nothing is asked.
	unlink(HA_PACEMAKER_PID_FILE);
	// HACrmResourceRunning answers 0 here, so a missing daemon reads as "not running" rather than
	// as an error.
	EXPECT_EQ(HACrmResourceRunning("IP"), 0);
}

TEST_F(Crm, NodeList)
{
	// Only nodeA may survive. Row 2 is lost, and the double space in row 3 is enough to drop
	// nodeC. Row 4 has no state, and row 5 has extra fields.
	TMToolReply({"crm_node", "--list"}, 0, "1 nodeA member\n2 nodeB lost\n3  nodeC member\n4 nodeD\n5 nodeE x y\n");
	// Seeded with "old" to show the set is replaced, not merged.
	std::set<std::string> nodes = {"old"};
	EXPECT_EQ(HACrmNodeListGet(&nodes), 1);
	EXPECT_EQ(nodes, std::set<std::string>{"nodeA"});
	EXPECT_EQ(TMToolCalls()[0], (Call{"crm_node", "--list"}));
	TMToolReply({"crm_node", "--list"}, 1, "1 nodeB member\n");
	EXPECT_EQ(HACrmNodeListGet(&nodes), 1); // the first reply still answers
	// With crm_node gone the call returns -1 and must leave the previous set untouched.
	unlink(ToolPath("crm_node").c_str());
	EXPECT_EQ(HACrmNodeListGet(&nodes), -1);
	EXPECT_EQ(nodes, std::set<std::string>{"nodeA"});
}

// Every cibadmin query: its exact arguments, and its answers when the XPath
// matched, matched nothing, or the tool was killed.
TEST_F(Crm, CibQueries)
{
	// One row per query: its exact argv and the value wanted for exit 0 (matched) and kNoMatch
	// (unmatched); a killed tool must give -1 for all.
	struct Case {
		const char *what;
		std::function<int()> ask;
		Call call;
		int matched, unmatched;
	} cases[] = {
	    {"IsManaged", [] { return HACrmIsManaged("IP"); }, kIsManagedIp, 0, 1},
	    {"IsIpUnmanaged", [] { return HACrmIsIpUnmanaged(); }, kIsManagedIp, 1, 0},
	    {"HasTargetRole",
	     [] { return HACrmHasTargetRole("DRBD"); },
	     {"cibadmin", "-Ql", "--xpath", "//nvpair[@id=\"DRBD-meta_attributes-target-role\" and @name=\"target-role\"]"},
	     1,
	     0},
	    {"ConstraintExists",
	     [] { return HACrmConstraintExists("RULE_TEMP"); },
	     {"cibadmin", "-Ql", "--xpath", "//rsc_location[@id='RULE_TEMP']"},
	     1,
	     0},
	    {"ConstraintOnNode",
	     [] { return HACrmConstraintOnNode(HA_NODE_REMOTE, HA_RULE_SB); },
	     {"cibadmin", "--query", "--xpath", "//rsc_location[@id=\"RULE_SB_nodeB\" and @node=\"nodeB\"]"},
	     1,
	     0},
	    {"NodeHasRules",
	     [] { return HACrmNodeHasRules(HA_NODE_REMOTE); },
	     {"cibadmin", "--query", "--local", "--xpath",
	      "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" or @id=\"RULE_SPACE_SYNC\" or "
	      "@id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or @id=\"RULE_PING_SERVER\" or "
	      "@id=\"RULE_VER_MISMATCH\" or @id=\"RULE_TEMP\" or @id=\"RULE_SB_nodeB\") and (@node=\"nodeB\")]"},
	     1,
	     0},
	    {"IsNodeExist",
	     [] { return HACrmIsNodeExist(HA_NODE_HOST0); },
	     {"cibadmin", "--query", "--local", "--xpath", "//node[@id=\"nodeA\"]"},
	     1,
	     0},
	    {"NodeHasFailedOps",
	     [] { return HACrmNodeHasFailedOps(HA_NODE_LOCAL); },
	     {"cibadmin", "--query", "--local", "--xpath",
	      "//node_state[@id=\"nodeA\"]//nvpair[contains(@id,\"fail-count\")]"},
	     1,
	     0},
	};
	for (const auto &c : cases) {
		for (int status : {0, kNoMatch, -1}) {
			TMToolReply(c.call, status, "", true);
			size_t before = TMToolCalls().size();
			// For example, IsManaged with status 0 wants 0, with kNoMatch wants 1, and with -1
			// wants -1.
			int want = status == 0 ? c.matched : status == kNoMatch ? c.unmatched : -1;
			EXPECT_EQ(c.ask(), want) << c.what << " " << status;
			auto calls = TMToolCalls();
			// Exactly one cibadmin run per question. ASSERT stops the loop before calls.back()
			// could compare a call left from an earlier case.
			ASSERT_EQ(calls.size(), before + 1) << c.what;
			EXPECT_EQ(calls.back(), c.call) << c.what;
		}
	}
	// A cibadmin that cannot run gives no answer either.
	unlink(ToolPath("cibadmin").c_str());
	// Each query family must report -1 when its tool is missing, not an unmatched answer.
	EXPECT_EQ(HACrmIsManaged("IP"), -1);
	EXPECT_EQ(HACrmHasTargetRole("IP"), -1);
	EXPECT_EQ(HACrmConstraintExists("RULE_TEMP"), -1);
	// Text that would change the XPath is refused before any run.
	EXPECT_EQ(HACrmIsManaged("IP\"] | //x[\""), -1);
	// A single quote would end the literal in the //rsc_location[@id='...'] form, so it is refused
	// as well.
	EXPECT_EQ(HACrmConstraintExists("a' or '1'='1"), -1);
}

TEST_F(Crm, ConstraintOnNodeWithoutPassive)
{
	// An empty host1 leaves no remote node to build RULE_SB_ or RULE_TEMP checks for.
	HaConf("host0=\"nodeA\"\nhost1=\"\"\n");
	unlink(kHaCache);
	// Every cibadmin query would match here, so the 0 result with an empty call list shows the
	// answer comes without asking the CIB.
	CibDefault(0);
	EXPECT_EQ(HACrmConstraintOnNode(HA_NODE_REMOTE, HA_RULE_TEMP), 0);
	EXPECT_TRUE(TMToolCalls().empty());
}

TEST(HACrmConstraintIdGet, Identifiers)
{
	// Indexed by rule type 0..8; only the RULE_SB entry gets the node name appended.
	const char *ids[] = {"RULE_SYNC_DONE", "RULE_CONF_SYNC_DONE", "RULE_SPACE_SYNC", "RULE_SERV_FAIL", "RULE_MEMSIZE",
			     "RULE_PING_SERVER", "RULE_SB_nodeB", "RULE_VER_MISMATCH", "RULE_TEMP"};
	char out[HA_CRM_ID_SIZE];
	for (int type = 0; type < 9; type++) {
		EXPECT_EQ(HACrmConstraintIdGet(out, type, "nodeB"), 1);
		EXPECT_STREQ(out, ids[type]);
	}
	// Types outside 0..8 are rejected with 0.
	for (int type : {9, 10, -1})
		EXPECT_EQ(HACrmConstraintIdGet(out, type, "nodeB"), 0);
	// A null node or one holding a double quote is refused, since the name ends up inside quoted
	// XPath and XML attributes.
	EXPECT_EQ(HACrmConstraintIdGet(out, HA_RULE_SB, nullptr), 0);
	EXPECT_EQ(HACrmConstraintIdGet(out, HA_RULE_SB, "node\"B"), 0);
}

TEST_F(Crm, ConstraintAddAndRemove)
{
	// Makes RULE_SB_nodeB present just after the create, so the check following the add succeeds
	// on its first query.
	TMToolReply({"cibadmin", "-Ql", "--xpath", "//rsc_location[@id='RULE_SB_nodeB']"}, 0, "", true);
	CibDefault();
	// Add means create the rsc_location (DUMMY_START, -INFINITY) then one -Ql check. Remove means
	// delete by id then a check that must find nothing, which CibDefault's kNoMatch gives.
	EXPECT_EQ(HACrmConstraintSet(1, HA_NODE_REMOTE, HA_RULE_SB), 0);
	EXPECT_EQ(HACrmConstraintSet(0, HA_NODE_REMOTE, HA_RULE_TEMP), 0);
	Calls want = {
	    {"cibadmin", "--create", "-X",
	     "<configuration ><constraints ><rsc_location id=\"RULE_SB_nodeB\" node=\"nodeB\" rsc=\"DUMMY_START\" "
	     "score=\"-INFINITY\"/></constraints></configuration>"},
	    {"cibadmin", "-Ql", "--xpath", "//rsc_location[@id='RULE_SB_nodeB']"},
	    {"cibadmin", "--delete", "--xpath", "//rsc_location[@id='RULE_TEMP']"},
	    {"cibadmin", "-Ql", "--xpath", "//rsc_location[@id='RULE_TEMP']"},
	};
	EXPECT_EQ(TMToolCalls(), want);
	EXPECT_TRUE(TMExists("/tmp/ha/.ha.crm_operation.lock"));
	EXPECT_NE(TMSyslog().find("Add constraint RULE_SB_nodeB on node nodeB"), std::string::npos);
	// The node argument 0 and the rule HA_RULE_NONE are each refused with -1.
	EXPECT_EQ(HACrmConstraintSet(1, 0, HA_RULE_TEMP), -1);
	EXPECT_EQ(HACrmConstraintSet(0, HA_NODE_REMOTE, HA_RULE_NONE), -1);
}

TEST_F(Crm, ConstraintsRemoveAll)
{
	CibDefault();
	EXPECT_EQ(HACrmConstraintsRemoveAll(HA_NODE_REMOTE), 0);
	auto calls = ToolCallsOf("cibadmin");
	// Nine rules, a delete and a check each, so the delete of rule i sits at index 2*i.
	// RULE_SB_nodeB (i=6) is at 12 and RULE_TEMP (i=8) at 16.
	ASSERT_EQ(calls.size(), 18u);
	EXPECT_EQ(calls[0], (Call{"cibadmin", "--delete", "--xpath", "//rsc_location[@id='RULE_SYNC_DONE']"}));
	EXPECT_EQ(calls[12], (Call{"cibadmin", "--delete", "--xpath", "//rsc_location[@id='RULE_SB_nodeB']"}));
	EXPECT_EQ(calls[16], (Call{"cibadmin", "--delete", "--xpath", "//rsc_location[@id='RULE_TEMP']"}));
}

TEST_F(Crm, RunAndCheckTimesOut)
{
	CibDefault(0);
	char *argv[] = {(char *)HA_CRM_CRM, (char *)"configure", (char *)"x", nullptr};
	// The check is asked for answer 0, but CibDefault(0) makes HACrmConstraintExists return 1
	// every time. The command is therefore run and checked five times before giving up with 0 and
	// logging the timeout.
	EXPECT_EQ(HACrmRunAndCheck("RULE_TEMP", HACrmConstraintExists, 0, argv), 0);
	EXPECT_EQ(ToolCallsOf("crm").size(), 5u);
	EXPECT_EQ(ToolCallsOf("cibadmin").size(), 5u);
	EXPECT_NE(TMSyslog().find("check RULE_TEMP timeout"), std::string::npos);
}

TEST_F(Crm, IpRestart)
{
	// The two kIsManagedIp queries in want must differ: matched after is-managed=false, unmatched
	// (CibDefault) after is-managed=true.
	TMToolReply(kIsManagedIp, 0, "", true); // unmanaged once asked to be
	CibDefault();
	EXPECT_EQ(HACrmIpRestart(), 0);
	// Order the test fixes: unmanage IP, confirm, stop and start the address agent directly,
	// manage again, confirm.
	Calls want = {
	    {"crm_resource", "--resource", "IP", "--set-parameter", "is-managed", "--meta", "--parameter-value", "false"},
	    kIsManagedIp,
	    {"IPaddr2", "stop"},
	    {"IPaddr2", "start"},
	    {"crm_resource", "--resource", "IP", "--set-parameter", "is-managed", "--meta", "--parameter-value", "true"},
	    kIsManagedIp,
	};
	EXPECT_EQ(TMToolCalls(), want);
	auto env = TMToolEnv();
	// The third call, IPaddr2 stop, must see the package's ocf directory, while the test process's
	// own OCF_ROOT stays unset afterwards.
	EXPECT_EQ(env[2], "IPaddr2 /var/packages/Pairwatch/target/lib/ocf");
	EXPECT_EQ(getenv("OCF_ROOT"), nullptr);
	// The skip-hostname flag must not outlive the restart.
	EXPECT_FALSE(TMExists(HA_CRM_SKIP_HOSTNAME_FLAG));
}

TEST_F(Crm, IpRestartStopFails)
{
	TMToolReply(kIsManagedIp, 0);
	TMToolReply({"IPaddr2", "stop"}, 1);
	// A caller's own OCF_ROOT must survive the restart unchanged.
	setenv("OCF_ROOT", "/mine", 1);
	EXPECT_EQ(HACrmIpRestart(), -1);
	// A failed stop ends the sequence with -1: no start and no is-managed=true call follow.
	Calls want = {
	    {"crm_resource", "--resource", "IP", "--set-parameter", "is-managed", "--meta", "--parameter-value", "false"},
	    kIsManagedIp,
	    {"IPaddr2", "stop"},
	};
	EXPECT_EQ(TMToolCalls(), want);
	EXPECT_STREQ(getenv("OCF_ROOT"), "/mine");
	EXPECT_FALSE(TMExists(HA_CRM_SKIP_HOSTNAME_FLAG));
	EXPECT_NE(TMSyslog().find("Failed to stop IP, funcRet = 1"), std::string::npos);
	EXPECT_NE(TMSyslog().find("Failed to stop ip"), std::string::npos);
}

// The lines of a key/value file in any order: keys appended by one rewrite
// follow the writer's hash, not the order they were given in.
static std::multiset<std::string> LinesOf(const std::string &path)
{
	auto lines = TMLines(TMReadFile(path));
	// A multiset, not a set, so a duplicated line still shows as a difference.
	return std::multiset<std::string>(lines.begin(), lines.end());
}

TEST_F(Crm, IfSetRestartsAddress)
{
	TMToolReply(kIsManagedIp, 0, "", true);
	CibDefault();
	HaConf("host0=\"nodeA\"\nha_if1=\"eth1\"\nha_ip1=\"10.0.0.1\"\n");
	// ha.conf lacks ha_if_enabled1 and the cache says true. Disabling eth1 must append the key to
	// ha.conf and rewrite the cache value in place, keeping its position.
	TMWriteFile(kHaCache, "ha_if_enabled1=\"true\"\nha_ip1=\"10.0.0.1\"\n");
	EXPECT_EQ(HAConfIfSet("eth1", "10.9.9.9", "255.0.0.0", 0), 0);
	EXPECT_EQ(TMReadFile(kHaConf),
	          "host0=\"nodeA\"\nha_if1=\"eth1\"\nha_ip1=\"10.0.0.1\"\nha_if_enabled1=\"false\"\n");
	EXPECT_EQ(TMReadFile(kHaCache), "ha_if_enabled1=\"false\"\nha_ip1=\"10.0.0.1\"\n");
	// Two IPaddr2 runs (stop, start) and two cibadmin checks make up one restart of the address.
	EXPECT_EQ(ToolCallsOf("IPaddr2").size(), 2u);
	EXPECT_EQ(ToolCallsOf("cibadmin").size(), 2u);
	// Registered again for the second restart's unmanaged check.
	TMToolReply(kIsManagedIp, 0, "", true);
	// bond2 is not configured yet, so four ha_bond_*2 keys, numbered like the name, are added to
	// both files in an order the test leaves free.
	EXPECT_EQ(HAConfIfSet("bond2", "10.9.9.9", "255.0.0.0", 1), 0);
	const std::multiset<std::string> bond = {"ha_bond_if2=\"bond2\"", "ha_bond_ip2=\"10.9.9.9\"",
	                                         "ha_bond_netmask2=\"255.0.0.0\"",
	                                         "ha_bond_if_enabled2=\"true\""};
	std::multiset<std::string> want = {"host0=\"nodeA\"", "ha_if1=\"eth1\"", "ha_ip1=\"10.0.0.1\"",
	                                   "ha_if_enabled1=\"false\""};
	want.insert(bond.begin(), bond.end());
	EXPECT_EQ(LinesOf(kHaConf), want);
	want = {"ha_if_enabled1=\"false\"", "ha_ip1=\"10.0.0.1\""};
	want.insert(bond.begin(), bond.end());
	EXPECT_EQ(LinesOf(kHaCache), want);
	// The second restart brings the IPaddr2 runs to four.
	EXPECT_EQ(ToolCallsOf("IPaddr2").size(), 4u);
}

// Fills the file system holding dir: a file there takes every block left.
static void FillUp(const std::string &dir)
{
	// O_EXCL makes a second fill of the same directory fail the ASSERT instead of reusing the
	// file.
	int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
	ASSERT_GE(fd, 0) << strerror(errno);
	static const char block[4096] = {0};
	// Loops until write returns 0 or -1; ENOSPC is then expected as the reason.
	while (write(fd, block, sizeof(block)) > 0) {
	}
	EXPECT_EQ(errno, ENOSPC);
	close(fd);
}

static const char kHaConfDir[] = "/usr/orva/etc/packages/Pairwatch";

// With the configuration's partition full no change is half made: the
// configuration and the cache stay as they were, and the address resource
// is not restarted on the old settings.
TEST_F(Crm, IfSetOnFullConfigurationPartitionChangesNothing)
{
	const struct {
		const char *ifName;
		int enabled;
	} cases[] = {{"eth1", 1}, {"eth1", 0}, {"bond2", 1}};
	const std::string conf = "host0=\"nodeA\"\nhost1=\"nodeB\"\nha_if1=\"eth1\"\nha_ip1=\"10.0.0.1\"\n"
	                         "ha_netmask1=\"255.255.0.0\"\nha_if_enabled1=\"true\"\n";
	const std::string cache = "ha_ip1=\"10.0.0.1\"\nha_if_enabled1=\"true\"\n";
	// A 64 KiB volume at the configuration directory, made before HaConf writes ha.conf onto it.
	TMAddVolume(kHaConfDir, 64 * 1024);
	HaConf(conf);
	TMWriteFile(kHaCache, cache);
	FillUp(kHaConfDir);
	// Each change must fail with -1 and leave both files and the tool log untouched. Repeating on
	// the same state also shows an earlier failure left nothing half written.
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.ifName) + " " + std::to_string(c.enabled));
		EXPECT_EQ(HAConfIfSet(c.ifName, "10.9.9.9", "255.0.0.0", c.enabled), -1);
		EXPECT_EQ(TMReadFile(kHaConf), conf);
		EXPECT_EQ(TMReadFile(kHaCache), cache);
		EXPECT_TRUE(TMToolCalls().empty());
	}
	EXPECT_NE(TMSyslog().find("Failed to set keys to ha.conf"), std::string::npos);
	EXPECT_NE(TMSyslog().find("Failed to set config of eth1. idx:1. The address is not restarted."),
	          std::string::npos);
}

// A cache that cannot take the new values is dropped, so that the readers
// get them from the configuration; the address restarts on them.
TEST_F(Crm, IfSetOnFullCacheDropsTheCache)
{
	TMToolReply(kIsManagedIp, 0, "", true);
	CibDefault();
	// /tmp becomes the small volume, so only the cache at /tmp/.ha.conf runs out of room while
	// ha.conf can still be written.
	TMAddVolume("/tmp", 64 * 1024);
	HaCluster("nodeA:ONLINE\nnodeB:ONLINE\n", "ha_if1=\"eth1\"\nha_ip1=\"10.0.0.1\"\n"
	                                          "ha_netmask1=\"255.255.0.0\"\nha_if_enabled1=\"false\"\n");
	TMWriteFile(kHaCache, "ha_ip1=\"10.0.0.1\"\nha_netmask1=\"255.255.0.0\"\nha_if_enabled1=\"false\"\n");
	FillUp("/tmp");
	// The change still succeeds and restarts the address even though the cache write failed.
	EXPECT_EQ(HAConfIfSet("eth1", "10.9.9.9", "255.0.0.0", 1), 0);
	EXPECT_EQ(ToolCallsOf("IPaddr2").size(), 2u);
	char ip[20], mask[20];
	int enabled = 0;
	// The new values must be readable afterwards, with 1 for enabled.
	EXPECT_EQ(HAConfIfGet("eth1", ip, sizeof(ip), mask, sizeof(mask), &enabled), 0);
	EXPECT_STREQ(ip, "10.9.9.9");
	EXPECT_STREQ(mask, "255.0.0.0");
	EXPECT_EQ(enabled, 1);
	EXPECT_NE(TMSyslog().find("Failed to set keys to /tmp/.ha.conf"), std::string::npos);
}

// A refused value changes nothing: no key is written and the address
// resource is not restarted.
TEST_F(Crm, IfSetRefusesBadValuesBeforeWritingAnything)
{
	// Each row breaks one rule. The address rows cover an octet over 255, an embedded newline, an
	// empty string and IPv6. The mask rows cover non-contiguous, all-zero, quoted and
	// prefix-length masks. The names eth12, eth1x and bond1" are refused whatever the other
	// values.
	const struct {
		const char *ifName, *ip, *netmask;
		int enabled;
	} cases[] = {
	    {"eth1", "10.0.0.300", "255.0.0.0", 1},
	    {"eth1", "10.9.9.9\nrunha=yes", "255.0.0.0", 1},
	    {"eth1", "", "255.0.0.0", 1},
	    {"eth1", "fe80::1", "255.0.0.0", 1},
	    {"eth1", "10.9.9.9", "255.0.255.0", 1},
	    {"eth1", "10.9.9.9", "0.0.0.0", 1},
	    {"eth1", "10.9.9.9", "255.255.0.0\"", 1},
	    {"eth1", "10.9.9.9", "16", 1},
	    {"eth12", "10.9.9.9", "255.0.0.0", 1},
	    {"eth12", "", "", 0},
	    {"eth1x", "10.9.9.9", "255.0.0.0", 1},
	    {"bond1\"", "10.9.9.9", "255.0.0.0", 0},
	};
	const std::string conf = "host0=\"nodeA\"\nhost1=\"nodeB\"\nha_if1=\"eth1\"\nha_ip1=\"10.0.0.1\"\n"
	                         "ha_netmask1=\"255.255.0.0\"\nha_if_enabled1=\"true\"\n";
	HaConf(conf);
	for (const auto &c : cases) {
		EXPECT_EQ(HAConfIfSet(c.ifName, c.ip, c.netmask, c.enabled), -1)
		    << c.ifName << " " << c.ip << " " << c.netmask;
		// Compared after every case, so any partial write by an earlier refused call would also
		// show.
		EXPECT_EQ(TMReadFile(kHaConf), conf) << c.ifName << " " << c.ip << " " << c.netmask;
		EXPECT_TRUE(TMToolCalls().empty()) << c.ifName << " " << c.ip << " " << c.netmask;
	}
	EXPECT_NE(TMSyslog().find("Invalid argument"), std::string::npos);
}

TEST_F(Crm, StateCleanAndEpoch)
{
	TMToolReply({"cibadmin", "-Ql", "--xpath",
		     "//nvpair[@id=\"DRBD-meta_attributes-is-managed\" and @name=\"is-managed\" and @value=\"false\"]"},
		    kNoMatch);
	CibDefault();
	EXPECT_EQ(HACrmStateClean(), 0);
	// Seven non-cibadmin steps in fixed order: drop the two cli- constraints on DUMMY_START, clear
	// target-role on four resources, then DRBD's is-managed.
	Calls want = {
	    {"crm", "configure", "delete", "cli-standby-DUMMY_START"},
	    {"crm", "configure", "delete", "cli-prefer-DUMMY_START"},
	    {"crm_resource", "--resource", "INFO_SET", "--delete-parameter", "target-role", "--meta"},
	    {"crm_resource", "--resource", "CONF_SYNC", "--delete-parameter", "target-role", "--meta"},
	    {"crm_resource", "--resource", "CHECKPOINT_LAST", "--delete-parameter", "target-role", "--meta"},
	    {"crm_resource", "--resource", "DRBD", "--delete-parameter", "target-role", "--meta"},
	    {"crm_resource", "--resource", "DRBD", "--delete-parameter", "is-managed", "--meta"},
	};
	// cibadmin runs are filtered out here and only counted below, seven of them.
	Calls tools;
	for (const auto &c : TMToolCalls()) {
		if (c[0] != "cibadmin")
			tools.push_back(c);
	}
	EXPECT_EQ(tools, want);
	EXPECT_EQ(ToolCallsOf("cibadmin").size(), 7u);

	// HACrmEpochBump passes cibadmin's exit status through: 3 in, 3 out.
	TMToolReply({"cibadmin", "--modify", "--xml-text", "<cib admin_epoch=\"admin_epoch++\"/>"}, 3);
	EXPECT_EQ(HACrmEpochBump(), 3);
}

TEST_F(Crm, StandbyAndOnline)
{
	// Every crm_resource exits 234, read as not running, so no group resource is found on any
	// node.
	TMToolReply({"crm_resource", "*"}, 234);
	CibDefault();
	// Returns 1 because the fail-count query matches nothing under CibDefault.
	EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 1);
	Calls want = {
	    {"crm", "node", "standby", "nodeB"},
	    {"crm_resource", "--resource", "DUMMY_START", "--locate"},
	    {"crm_resource", "--resource", "CHECKPOINT_LAST", "--locate"},
	    {"crm_resource", "--resource", "CONF_SYNC", "--locate"},
	    {"crm_resource", "--resource", "DRBD", "--locate"},
	    {"crm_resource", "--resource", "INFO_SET", "--locate"},
	    {"cibadmin", "--query", "--local", "--xpath",
	     "//node_state[@id=\"nodeA\"]//nvpair[contains(@id,\"fail-count\")]"},
	};
	EXPECT_EQ(TMToolCalls(), want);

	// Already online: nothing to do.
	size_t before = TMToolCalls().size();
	// nodeB is ONLINE in the status table set up by the fixture.
	EXPECT_EQ(HACrmNodeOnline(HA_NODE_REMOTE), 1);
	EXPECT_EQ(TMToolCalls().size(), before);
}

TEST_F(Crm, StandbyWithFailedOps)
{
	TMToolReply({"crm_resource", "*"}, 234);
	CibDefault(0);
	// With fail counts matched (CibDefault(0)), standby returns 0 and logs it.
	EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
	EXPECT_NE(TMSyslog().find("Local has failed CRM operation"), std::string::npos);
}

TEST_F(Crm, LocalReadyWhenGroupEndRunsHere)
{
	TMToolReply({"crm_resource", "--resource", "DUMMY_END", "--locate"}, 0,
		    "resource DUMMY_END is running on: nodeA\n");
	EXPECT_EQ(HACrmLocalReadyWait(), 1);
	// DUMMY_END found on nodeA is enough: exactly two tool runs, then 1.
	EXPECT_EQ(TMToolCalls().size(), 2u);
}

TEST_F(Crm, ResourceStages)
{
	const char *group[] = {"DUMMY_END", "DUMMY_START", "CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"};
	for (const char *r : group)
		TMToolReply({"crm_resource", "--resource", r, "--locate"}, 0, "resource is running on: nodeB\n");
	// With every group member on nodeB the expected stages are 1 remotely, 3 locally and 0 for
	// host 0.
	EXPECT_EQ(HANodeResourceStageGet(HA_NODE_REMOTE), 1);
	EXPECT_EQ(HALocalResourceStageGet(), 3);
	EXPECT_EQ(HANodeResourceStageGet(HA_NODE_HOST0), 0);
	// The safe-mode flag changes the local stage to 5.
	TMWriteFile(HA_SAFEMODE_FLAG, "");
	EXPECT_EQ(HANodeResourceStageGet(HA_NODE_LOCAL), 5);
}

// A resource query whose tool was killed leaves the stage unknown (0),
// never the stage of a resource found not running.
TEST_F(Crm, ResourceStageUnknownWhenTheToolFails)
{
	TMToolReply({"crm_resource", "--resource", "DUMMY_END", "--locate"}, 0, "resource is running on: nodeA\n");
	// The exact DUMMY_END reply wins over this catch-all registered after it; every other resource
	// query sees a killed tool.
	TMToolReply({"crm_resource", "*"}, -1);
	EXPECT_EQ(HANodeResourceStageGet(HA_NODE_REMOTE), 0);
	EXPECT_EQ(HALocalResourceStageGet(), 1);
}

TEST_F(Crm, UnbindRefusesLocalAsRemote)
{
	// A forged configuration naming this node as both hosts.
	HaConf("host0=\"nodeA\"\nhost1=\"nodeA\"\n");
	unlink(kHaCache);
	// Refused with -1 before any tool runs.
	EXPECT_EQ(HAUnbindRemote("bye"), -1);
	EXPECT_TRUE(TMToolCalls().empty());
	// The remote named as this node through the other direction.
	HaConf("host0=\"nodeB\"\nhost1=\"nodeA\"\n");
	// This node now calls itself nodeB, so the second configuration names it as both hosts.
	HaLocalName("nodeB\n");
	unlink(kHaCache);
	HaConf("host0=\"nodeB\"\nhost1=\"nodeB\"\n");
	EXPECT_EQ(HAUnbindRemote("bye"), -1);
	EXPECT_TRUE(TMToolCalls().empty());
	EXPECT_NE(TMSyslog().find("Refused to unbind"), std::string::npos);
	// Host names do not differ by case: the cluster manager takes NODEB for
	// this node.
	HaConf("host0=\"nodeB\"\nhost1=\"NODEB\"\n");
	unlink(kHaCache);
	EXPECT_EQ(HAUnbindRemote("bye"), -1);
	EXPECT_TRUE(TMToolCalls().empty());
	// The log names the refused host as written, in capitals.
	EXPECT_NE(TMSyslog().find("Refused to unbind NODEB"), std::string::npos);
}

// After a rename this node's name matches neither configured host: the
// remote cannot be told, so no remote-node operation touches either host.
TEST_F(Crm, RemoteOperationsRefusedWhenThisNodeIsNeitherHost)
{
	// This node's name now matches neither nodeA nor nodeB.
	HaLocalName("cluster1\n");
	unlink(kHaCache);
	CibDefault();
	EXPECT_EQ(HAUnbindRemote("bye"), -1);
	EXPECT_EQ(HACrmStandby(HA_NODE_REMOTE), 0);
	EXPECT_EQ(HACrmConstraintSet(1, HA_NODE_REMOTE, HA_RULE_SYNC_DONE), -1);
	EXPECT_EQ(HACrmConstraintSet(0, HA_NODE_REMOTE, HA_RULE_SB), -1);
	// Result unchecked; only the tool calls it makes matter below.
	HACrmNodeOnline(HA_NODE_REMOTE);
	EXPECT_EQ(HAConfRemoteClear(), -1);
	// No argument of any recorded call may name either configured host.
	for (const auto &call : TMToolCalls())
		for (const auto &arg : call)
			EXPECT_TRUE(arg.find("nodeA") == std::string::npos &&
			            arg.find("nodeB") == std::string::npos)
			    << arg;
	// The host lines must still be in ha.conf, since HAConfRemoteClear was refused.
	EXPECT_NE(TMReadFile(kHaConf).find("host0=\"nodeA\"\nhost1=\"nodeB\""), std::string::npos);
	EXPECT_NE(TMSyslog().find("Refused to unbind"), std::string::npos);
}

TEST_F(Crm, UnbindRemote)
{
	// nodeB OFFLINE, and crm_node lists only nodeA.
	HaNodeStatus("nodeA:ONLINE\nnodeB:OFFLINE\n");
	TMToolReply({"crm_node", "--list"}, 0, "1 nodeA member\n");
	CibDefault();
	EXPECT_EQ(HAUnbindRemote("reason text"), 0);
	auto calls = TMToolCalls();
	// Expected prefix in order: message the remote with the reason, list, fence, clear state,
	// remove the node from the manager and membership, drop its nodes and status entries, delete
	// its member key, list twice, then begin constraint cleanup.
	Calls want = {
	    {"crm_node", "--node", "nodeB", "--mesg", "UNBIND  reason text"},
	    {"crm_node", "--list"},
	    {"crm", "-F", "node", "fence", "nodeB"},
	    {"crm", "-F", "node", "clearstate", "nodeB"},
	    {"crm", "node", "delete", "nodeB"},
	    {"crm_node", "-R", "33685161", "--force"},
	    {"cibadmin", "--delete", "--obj_type", "nodes", "--crm_xml", "<node uname=\"nodeB\"/>"},
	    {"cibadmin", "--delete", "--obj_type", "status", "--crm_xml", "<node_state uname=\"nodeB\"/>"},
	    {"corosync-objctl", "-d", "runtime.totem.pg.mrp.srp.members.nodeB"},
	    {"crm_node", "--list"},
	    {"crm_node", "--list"},
	    {"cibadmin", "--delete", "--xpath", "//rsc_location[@id='RULE_SYNC_DONE']"},
	};
	ASSERT_GE(calls.size(), want.size());
	EXPECT_EQ(Calls(calls.begin(), calls.begin() + want.size()), want);
	// want ends with the first of the 18 cleanup cibadmin calls, so the total is want minus that
	// one plus 18.
	EXPECT_EQ(calls.size(), want.size() - 1 + 18);
}
