/*
 * Tests for the library's node-state, host, path, interface, environment, binding-progress,
 * cluster-IP and line-queue functions. Each test builds its input files with the fixture helpers
 * and then calls the library directly. Most tests start from HaCluster, which writes the running
 * marker, both daemon pid files, the local name nodeA and a two-host configuration, so the local
 * node is host 0 unless a test rewrites the local name. Tests that change the configuration after
 * a first read also unlink kHaCache before reading again. The node-state numbers expected here
 * follow the name table checked in HANodeStateName.Names.
 */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ha_fixture.h"

TEST(HANodeState, FromNodeStatusFile)
{
	// Each case gives a status file and the expected states of host 0 and host 1 plus the cluster
	// status. Per the names table, 3 is online, 4 warning_online, 5 warning_offline, 6 offline, 7
	// error and 0 unknown, so "ONLINE STANDBY" gives 4 and an absent node gives 0. The cluster
	// status is 1 when both are online, 3 with an ONFAIL word, and 2 otherwise.
	struct Case {
		const char *status;
		int host0, host1, cluster;
	} cases[] = {
	    {"nodeA:ONLINE\nnodeB:OFFLINE UNCLEAN\n", 3, 6, 2},
	    {"nodeA:ONLINE\n", 3, 0, 2},
	    {"nodeA:ONLINE\nnodeB:ONLINE STANDBY\n", 3, 4, 2},
	    {"nodeA:ONLINE\nnodeB:OFFLINE STANDBY\n", 3, 5, 2},
	    {"nodeA:ONFAIL ONLINE\nnodeB:ONLINE\n", 7, 3, 3},
	    {"nodeA:ONLINE\nnodeB:ONLINE\n", 3, 3, 1},
	    {"nodeA:ONLINE\nnodeA:OFFLINE\nnodeB:ONLINE\n", 6, 3, 2}, // the last line wins
	    {"nodeA ONLINE\nnodeB:PENDING\n", 0, 0, 2},               // no ":"; no state word
	    {"nodeA:online\nnodeB:OFFLINE\n", 0, 6, 2},                // words are case-sensitive
	};
	// Because this machine's name is nodeA, the local node is host 0 and the remote node is host 1
	// in every case, so LOCAL and REMOTE must equal the host0 and host1 columns.
	for (const auto &c : cases) {
		HaCluster(c.status);
		EXPECT_EQ(HANodeStateGet(HA_NODE_HOST0), c.host0) << c.status;
		EXPECT_EQ(HANodeStateGet(HA_NODE_HOST1), c.host1) << c.status;
		EXPECT_EQ(HANodeStateGet(HA_NODE_LOCAL), c.host0) << c.status;
		EXPECT_EQ(HANodeStateGet(HA_NODE_REMOTE), c.host1) << c.status;
		EXPECT_EQ(HAClusterStatusGet(), c.cluster) << c.status;
	}
	// Types outside the selectors used above, here 0 and 5, answer 0 (unknown).
	EXPECT_EQ(HANodeStateGet(0), 0);
	EXPECT_EQ(HANodeStateGet(5), 0);
	// Flags come from the status file written last, which is the final case's file, where nodeB is
	// OFFLINE. A null name yields no flags.
	EXPECT_EQ(HANodeFlagsGet("nodeB"), HA_NODE_FLAG_OFFLINE);
	EXPECT_EQ(HANodeFlagsGet(nullptr), 0);
}

TEST(HANodeState, LocalNodeIsHost1)
{
	HaCluster("nodeA:ONLINE\nnodeB:ONLINE STANDBY\n");
	// Renaming the local machine to nodeB swaps the roles: LOCAL now reads nodeB's standby state
	// 4, and REMOTE reads nodeA's online state 3.
	HaLocalName("nodeB");
	EXPECT_EQ(HANodeStateGet(HA_NODE_LOCAL), 4);
	EXPECT_EQ(HANodeStateGet(HA_NODE_REMOTE), 3);
	// Neither configured host is this machine.
	HaLocalName("nodeC\n");
	// When no configured host matches the local name, neither role resolves, so both read 0 and a
	// failure is logged.
	EXPECT_EQ(HANodeStateGet(HA_NODE_LOCAL), 0);
	EXPECT_EQ(HANodeStateGet(HA_NODE_REMOTE), 0);
	EXPECT_NE(TMSyslog().find("Failed to check node 2"), std::string::npos);
}

TEST(HANodeState, NoClusterOrDaemons)
{
	HaCluster("nodeA:ONLINE\nnodeB:ONLINE\n");
	// Removing only the corosync pid file is enough to count the daemons as down; the logged
	// "pcmk:1" shows pacemaker still counts as alive.
	unlink(HA_COROSYNC_PID_FILE);
	// Types 1 and 3 answer standalone, while types 2, 4 and 7 answer none.
	for (int type : {1, 3})
		EXPECT_EQ(HANodeStateGet(type), HA_NODE_STATE_STANDALONE);
	for (int type : {2, 4, 7})
		EXPECT_EQ(HANodeStateGet(type), HA_NODE_STATE_NONE);
	EXPECT_EQ(HAClusterStatusGet(), HA_CLUSTER_NOT_RUNNING);
	EXPECT_NE(TMSyslog().find("ERROR. corosync:0. pcmk:1."), std::string::npos);
}

TEST(HANodeState, PlantedStatusFileIsNotTrusted)
{
	HaCluster("nodeA:ONLINE\nnodeB:ONLINE\n");
	// With the file in its normal form the same lines give status 1, so the zeros below come from
	// the file's mode and kind, not from its lines.
	EXPECT_EQ(HAClusterStatusGet(), 1);
	// A status file writable by group and others is ignored, so the flags read 0 although nodeA is
	// listed ONLINE.
	chmod(HA_NODE_STATUS_FILE, 0666);
	EXPECT_EQ(HANodeFlagsGet("nodeA"), 0);
	TMWriteFile("/status-elsewhere", "nodeA:ONLINE\nnodeB:ONLINE\n");
	unlink(HA_NODE_STATUS_FILE);
	// A symbolic link in place of the status file is ignored too, even though its target holds the
	// same lines.
	ASSERT_EQ(symlink("/status-elsewhere", HA_NODE_STATUS_FILE), 0);
	EXPECT_EQ(HANodeFlagsGet("nodeA"), 0);
	unlink(HA_NODE_STATUS_FILE);
	TMWriteFile(HA_NODE_STATUS_FILE, "nodeA:ONLINE\n");
	// A regular file inside a directory writable by everyone is also ignored, so the parent
	// directory's mode counts as well.
	chmod("/tmp/ha", 0777);
	EXPECT_EQ(HANodeFlagsGet("nodeA"), 0);
}

TEST(HANodeStateName, Names)
{
	const char *names[] = {"unknown", "standalone",      "none",    "online",
			       "warning_online", "warning_offline", "offline", "error"};
	for (unsigned s = 0; s < 8; s++)
		EXPECT_STREQ(HANodeStateName(s), names[s]);
	// Values 0 to 7 each have a fixed name, and 8 falls back to "unknown".
	EXPECT_STREQ(HANodeStateName(8), "unknown");
}

TEST(HANodeHostGet, ValidNamesOnly)
{
	// An empty status still leaves both host names configured, and REMOTE resolves to nodeB
	// because the local name is nodeA.
	HaCluster("", "");
	char buf[64];
	EXPECT_EQ(HANodeHostGet(HA_NODE_REMOTE, buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "nodeB");
	// Type 0 selects no host, so it yields 0.
	EXPECT_EQ(HANodeHostGet(0, buf, sizeof(buf)), 0);
	// A host name holding quote, bracket, bar and slash characters is rejected: the call returns 0
	// and leaves the buffer empty.
	HaConf("host0=\"nodeA\"\nhost1=\"node']|//x\"\n");
	unlink(kHaCache);
	EXPECT_EQ(HANodeHostGet(HA_NODE_HOST1, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "");
	// An empty configured name is refused in the same way.
	HaConf("host0=\"nodeA\"\nhost1=\"\"\n");
	unlink(kHaCache);
	EXPECT_EQ(HANodeHostGet(HA_NODE_HOST1, buf, sizeof(buf)), 0);
}

TEST(HANodeSyncLogPathGet, Sides)
{
	HaCluster("");
	// Each case gives a node type, a log kind, and the expected return and path. Kinds 0 and 1
	// select the orvaha and orvalogset logs, and types 1 and 3 give the left side while 2 and 4
	// give the right. Kind 2 and types outside 1 to 4 fail with -1 and leave an empty buffer.
	struct Case {
		int type, kind, ret;
		const char *path;
	} cases[] = {
	    {2, 1, 0, "/var/lib/ha/sync/orvalogset_right.log"}, {1, 0, 0, "/var/lib/ha/sync/orvaha_left.log"},
	    {3, 0, 0, "/var/lib/ha/sync/orvaha_left.log"},      {4, 1, 0, "/var/lib/ha/sync/orvalogset_right.log"},
	    {1, 2, -1, ""},                                      {0, 0, -1, ""},
	    {5, 0, -1, ""},                                      {-1, 0, -1, ""},
	};
	for (const auto &c : cases) {
		char buf[64] = {0};
		EXPECT_EQ(HANodeSyncLogPathGet(c.type, c.kind, buf, sizeof(buf)), c.ret) << c.type << c.kind;
		EXPECT_STREQ(buf, c.path);
	}
	char small[10];
	// A 10-byte buffer cannot hold the path, and that counts as a failure rather than a cut.
	EXPECT_EQ(HANodeSyncLogPathGet(1, 0, small, sizeof(small)), -1);
	HaLocalName("nodeB\n");
	char buf[64] = {0};
	// Once the local name is nodeB, type 1 gives the right-side path, so the side depends on which
	// configured host this machine is as well as on the type.
	EXPECT_EQ(HANodeSyncLogPathGet(1, 0, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "/var/lib/ha/sync/orvaha_right.log");
}

TEST(HAClusterIfListGet, PlainAndBondStopsAtTwelve)
{
	HaRunning();
	// Entry 0 is a plain interface and entry 1 a bond. Entry 2, enabled as "TRUE" with no
	// interface name, is not listed, hence the count of 2.
	HaConf("ha_if_enabled0=\"true\"\nha_if0=\"eth0\"\nha_ip0=\"10.0.0.1\"\nha_netmask0=\"255.0.0.0\"\n"
	       "ha_bond_if_enabled1=\"true\"\nha_bond_if1=\"bond1\"\nha_bond_ip1=\"10.1.0.1\"\n"
	       "ha_if_enabled2=\"TRUE\"\n");
	HA_IF_INFO entries[HA_IF_INFO_COUNT + 1];
	// The 0x5a fill makes any byte the call leaves unwritten show up.
	memset(entries, 0x5a, sizeof(entries));
	ASSERT_EQ(HAClusterIfListGet(entries, HA_IF_INFO_COUNT), 2);
	EXPECT_STREQ(entries[0].name, "eth0");
	EXPECT_STREQ(entries[0].ip, "10.0.0.1");
	EXPECT_STREQ(entries[0].netmask, "255.0.0.0");
	EXPECT_STREQ(entries[1].name, "bond1");
	EXPECT_STREQ(entries[1].ip, "10.1.0.1");
	EXPECT_STREQ(entries[1].netmask, "");
	// The slot after the last listed entry is cleared, so its name reads empty.
	EXPECT_STREQ(entries[2].name, "");
	// A capacity of 11, below the table size, is refused with -1.
	EXPECT_EQ(HAClusterIfListGet(entries, 11), -1);

	std::string conf;
	// Twelve indices each enable one plain and one bond interface, offering 24 entries. The list
	// fills in index order with plain before bond (eth0, bond0, …, eth5, bond5), so it stops at 12
	// with bond5 last.
	for (int i = 0; i < 12; i++) {
		std::string n = std::to_string(i);
		conf += "ha_if_enabled" + n + "=\"true\"\nha_if" + n + "=\"eth" + n + "\"\n";
		conf += "ha_bond_if_enabled" + n + "=\"true\"\nha_bond_if" + n + "=\"bond" + n + "\"\n";
	}
	HaConf(conf);
	unlink(kHaCache);
	memset(entries, 0x5a, sizeof(entries));
	EXPECT_EQ(HAClusterIfListGet(entries, HA_IF_INFO_COUNT), 12);
	EXPECT_STREQ(entries[11].name, "bond5");
	EXPECT_EQ(((unsigned char *)&entries[12])[0], 0x5a); // nothing past the table
}

TEST(HAEnvSetup, PathAndOcfRoot)
{
	// The package's usr/bin and sbin directories go before the old PATH and /usr/local/bin after
	// it. An unset or empty PATH gives only the three added directories, with no empty element.
	struct Case {
		const char *path, *expect;
	} cases[] = {
	    {"/bin:/sbin", "/var/packages/Pairwatch/target/usr/bin:/var/packages/Pairwatch/target/sbin:/bin:/sbin:"
			   "/usr/local/bin"},
	    {nullptr, "/var/packages/Pairwatch/target/usr/bin:/var/packages/Pairwatch/target/sbin:/usr/local/bin"},
	    {"", "/var/packages/Pairwatch/target/usr/bin:/var/packages/Pairwatch/target/sbin:/usr/local/bin"},
	};
	for (const auto &c : cases) {
		if (c.path)
			setenv("PATH", c.path, 1);
		else
			unsetenv("PATH");
		ASSERT_EQ(HAEnvSetup(), 0);
		EXPECT_STREQ(getenv("PATH"), c.expect);
		// Done once more, nothing changes.
		ASSERT_EQ(HAEnvSetup(), 0);
		EXPECT_STREQ(getenv("PATH"), c.expect);
		// OCF_ROOT is set to the package's OCF directory, ending in a slash, whatever PATH was.
		EXPECT_STREQ(getenv("OCF_ROOT"), "/var/packages/Pairwatch/target/lib/ocf/");
	}
}

TEST(HABinding, ProgressAndState)
{
	int progress = -1;
	// With no status file yet, reading progress fails with -1 and binding reads as off.
	EXPECT_EQ(HABindingProgressGet(&progress), -1);
	EXPECT_EQ(HAIsBinding(), 0);
	EXPECT_EQ(HABindingProgressSet(3), 0);
	EXPECT_EQ(HAUnbindingProgressSet(5), 0);
	// Each setter keeps the other key, and both are written as quoted KEY="n" lines in the order
	// they were first set.
	EXPECT_EQ(TMReadFile(HA_STATUS_FILE), "BINDING=\"3\"\nUNBINDING=\"5\"\n");
	EXPECT_EQ(HABindingProgressGet(&progress), 0);
	EXPECT_EQ(progress, 3);
	EXPECT_EQ(HAUnbindingProgressGet(&progress), 0);
	EXPECT_EQ(progress, 5);
	EXPECT_EQ(HAIsBinding(), 1);
	EXPECT_EQ(HABindingProgressSet(7), 0);
	// Binding progress 3 counts as binding while 7 does not. The passive-binding flag file counts
	// as binding on its own.
	EXPECT_EQ(HAIsBinding(), 0);
	TMWriteFile(HA_PASSIVE_BINDING_FLAG, "");
	EXPECT_EQ(HAIsBinding(), 1);
	unlink(HA_PASSIVE_BINDING_FLAG);

	// A planted status file is neither read nor written through.
	TMWriteFile("/etc/other", "BINDING=2\n");
	unlink(HA_STATUS_FILE);
	// With a link at the status file's name, reads find nothing. A write replaces the name with a
	// file holding only the new key, and the link's target is left unchanged.
	ASSERT_EQ(symlink("/etc/other", HA_STATUS_FILE), 0);
	EXPECT_EQ(HAIsBinding(), 0);
	EXPECT_EQ(HABindingProgressGet(&progress), -1);
	EXPECT_EQ(HABindingProgressSet(1), 0);
	EXPECT_EQ(TMReadFile("/etc/other"), "BINDING=2\n");
	EXPECT_EQ(TMReadFile(HA_STATUS_FILE), "BINDING=\"1\"\n");
}

TEST(HAIsClusterIp, LocalAndRemoteLists)
{
	// Addresses match after surrounding spaces and carriage returns are stripped; blank lines
	// match nothing.
	TMWriteFile(HA_IP_LOCAL_FILE, "10.0.0.1\n  10.0.0.2 \r\n");
	TMWriteFile(HA_IP_REMOTE_FILE, "\n10.0.0.9\n");
	EXPECT_EQ(HAIsClusterIp("10.0.0.2"), 0); // the cluster does not run
	HaRunning();
	EXPECT_EQ(HAIsClusterIp("10.0.0.2"), 1);
	EXPECT_EQ(HAIsClusterIp("10.0.0.9"), 1);
	EXPECT_EQ(HAIsClusterIp("10.0.0.3"), 0);
	// A null address and a missing file both answer 0 rather than an error.
	EXPECT_EQ(HAIsClusterIp(nullptr), 0);
	EXPECT_EQ(HAFileHasLine("/missing", "x"), 0);
}

// The rewritten file keeps the old file's owner and mode.
TEST(HAFileLinePop, KeepsOwnerAndMode)
{
	const struct {
		uid_t uid;
		gid_t gid;
		mode_t mode;
	} cases[] = {{0, 0, 0644}, {1234, 5678, 0640}, {0, 100, 0664}, {4321, 4321, 0600}};
	// Each case gives the file an owner and mode the library did not choose, pops one line, and
	// then checks both were kept. lstat is used, so a link left at the name would fail the mode
	// check.
	for (const auto &c : cases) {
		TMWriteFile("/var/lib/ha/queue", "first\nsecond\n");
		ASSERT_EQ(chown("/var/lib/ha/queue", c.uid, c.gid), 0);
		ASSERT_EQ(chmod("/var/lib/ha/queue", c.mode), 0);
		char buf[64];
		ASSERT_EQ(HAFileLinePop("/var/lib/ha/queue", buf, sizeof(buf)), 0);
		struct stat st;
		ASSERT_EQ(lstat("/var/lib/ha/queue", &st), 0);
		EXPECT_EQ(st.st_uid, c.uid);
		EXPECT_EQ(st.st_gid, c.gid);
		EXPECT_EQ(st.st_mode & 07777, c.mode);
		EXPECT_EQ(TMReadFile("/var/lib/ha/queue"), "second\n");
	}
}

TEST(HAFileLinePop, TakesFirstLine)
{
	TMWriteFile("/var/lib/ha/queue", "first\nsecond\nthird");
	char buf[64];
	ASSERT_EQ(HAFileLinePop("/var/lib/ha/queue", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "first\n");
	EXPECT_EQ(TMReadFile("/var/lib/ha/queue"), "second\nthird");
	char small[4];
	// A 4-byte buffer receives the first three characters of the line plus the terminator.
	ASSERT_EQ(HAFileLinePop("/var/lib/ha/queue", small, sizeof(small)), 0);
	EXPECT_STREQ(small, "sec");
	TMWriteFile("/var/lib/ha/empty", "");
	strcpy(buf, "keep");
	// Popping from an empty file succeeds and leaves the buffer as it was.
	ASSERT_EQ(HAFileLinePop("/var/lib/ha/empty", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "keep");
	EXPECT_EQ(HAFileLinePop("/var/lib/ha/missing", buf, sizeof(buf)), -1);
	// A missing file and a zero-size buffer both fail with -1.
	EXPECT_EQ(HAFileLinePop("/var/lib/ha/queue", buf, 0), -1);
	EXPECT_EQ(TMLines(TMReadFile("/dev/null")).size(), 0u);
}
