/*
 * Tests of the cluster configuration layer, built on the fixture's helpers that write the
 * configuration file, set the local host name and mark the cluster as running, with results
 * checked against the configuration, the cache file and the system log. HAConfGet answers most
 * types from a cache file that it creates and adds to as types are read. HAConfSet and
 * HAConfHashCommit write the configuration and then keep or drop the cache. The direction tests
 * check how the local node is matched to host 0 or host 1, and that virtual local and remote types
 * fail when it matches neither or both. The record, reset, interface, host and MAC tests cover
 * whole-record save and load, restoring defaults, per-interface lookups and clearing the remote's
 * keys.
 */
#include <dirent.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ha_fixture.h"
#include "olibc_file.h"

// The value of key in a key/value file ("<none>" when absent).
static std::string KeyOf(const char *file, const char *key)
{
	char value[1024] = {0};
	int n = OLIBCFileGetKeyValue(file, key, value, sizeof(value), 0);
	return n > 0 ? value : n == 0 && TMReadFile(file).find(std::string(key) + "=") != std::string::npos
				       ? ""
				       : "<none>";
}

static std::string Get(int type, int index = 0, int len = 64)
{
	char buf[1024];
	// The buffer is prefilled with x so that a value without its terminator shows as trailing x's.
	// Any nonzero return becomes "<fail>".
	memset(buf, 'x', sizeof(buf));
	int ret = HAConfGet(type, index, buf, len);
	return ret == 0 ? std::string(buf) : "<fail>";
}

TEST(HAConfGet, FillsCacheAndAnswersFromIt)
{
	HaConf("host0=\"nodeA\"\ncorosync_key=\"k1\"\nha_ip3=\"10.0.0.3\"\n");
	EXPECT_EQ(Get(HA_CONF_HOST0), "nodeA");
	// After the first read the cache holds only host0, unquoted and with mode 0644; other types
	// are added as they are read.
	EXPECT_EQ(TMReadFile(kHaCache), "host0=nodeA\n");
	struct stat st;
	ASSERT_EQ(lstat(kHaCache, &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0644u);
	EXPECT_EQ(Get(HA_CONF_HA_IP, 3), "10.0.0.3");
	EXPECT_EQ(KeyOf(kHaCache, "ha_ip3"), "10.0.0.3");

	// Later reads of a cached type come from the cache.
	HaConf("host0=\"changed\"\ncorosync_key=\"k2\"\n");
	// host0 is cached, so the changed configuration value is not seen.
	EXPECT_EQ(Get(HA_CONF_HOST0), "nodeA");
	// The Corosync key setting is read from the configuration every time.
	EXPECT_EQ(Get(HA_CONF_COROSYNC_KEY), "k2");
	// The Corosync key never enters the cache.
	EXPECT_EQ(KeyOf(kHaCache, "corosync_key"), "<none>");
	// A key missing from the cache comes from the configuration.
	HaConf("host1=\"nodeB\"\n");
	EXPECT_EQ(Get(HA_CONF_HOST1), "nodeB");
	EXPECT_EQ(KeyOf(kHaCache, "host1"), "nodeB");
	// A type absent from both the cache and the configuration fails.
	EXPECT_EQ(Get(HA_CONF_SN0), "<fail>");
}

TEST(HAConfGet, ArgumentsAndWidths)
{
	HaConf("ha_sn_custom=\"" + std::string(40, 'C') + "\"\nha_ip11=\"1.1.1.1\"\n");
	// 40 characters read through a 32-byte buffer come back as 31 characters plus a terminator.
	EXPECT_EQ(Get(HA_CONF_HA_SN_CUSTOM, 0, 32), std::string(31, 'C'));
	// A buffer exactly as wide as the field is still terminated.
	EXPECT_EQ(Get(HA_CONF_HA_SN_CUSTOM, 0, 31), std::string(30, 'C'));
	EXPECT_EQ(Get(HA_CONF_HA_IP, 11), "1.1.1.1");
	// Index 11 of HA_CONF_HA_IP is accepted and 12 is refused. A negative index, the type numbers
	// 49 and -1, a zero length and a null buffer are refused too.
	EXPECT_EQ(Get(HA_CONF_HA_IP, 12), "<fail>");
	EXPECT_EQ(Get(HA_CONF_HA_IP, -1), "<fail>");
	EXPECT_EQ(Get(49), "<fail>");
	EXPECT_EQ(Get(-1), "<fail>");
	EXPECT_EQ(Get(HA_CONF_HOST0, 0, 0), "<fail>");
	EXPECT_EQ(HAConfGet(HA_CONF_HOST0, 0, nullptr, 8), -1);
	EXPECT_NE(TMSyslog().find("Invalid argument"), std::string::npos);
}

TEST(HAConfGet, PlantedCacheIsNotTrustedAndIsReplaced)
{
	enum Plant { kLink, kGroupWritable, kOtherOwner };
	// Each kind of cache file already in place (a symbolic link, a group-writable file, a file of
	// another owner) is not read. The answer comes from the configuration, the cache becomes a
	// regular root-owned file with no group or other write bit, and the link's target keeps its
	// content.
	for (Plant p : {kLink, kGroupWritable, kOtherOwner}) {
		unlink(kHaCache);
		HaConf("host0=\"nodeA\"\n");
		TMWriteFile("/etc/secret", "host0=evil\nroot:hash\n");
		if (p == kLink) {
			ASSERT_EQ(symlink("/etc/secret", kHaCache), 0);
		} else {
			TMWriteFile(kHaCache, "host0=evil\n", p == kGroupWritable ? 0664 : 0644);
			if (p == kOtherOwner) {
				ASSERT_EQ(chown(kHaCache, 65534, 65534), 0);
			}
		}
		EXPECT_EQ(Get(HA_CONF_HOST0), "nodeA") << p;
		struct stat st;
		ASSERT_EQ(lstat(kHaCache, &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0) << p;
		EXPECT_EQ(TMReadFile(kHaCache), "host0=nodeA\n") << p;
		EXPECT_EQ(TMReadFile("/etc/secret"), "host0=evil\nroot:hash\n") << p;
	}
}

TEST(HAConfSet, WritesConfigurationAndCache)
{
	// The comment line and the key order survive, and new keys are appended in the order they are
	// set.
	HaConf("# cluster\nhost0=\"nodeA\"\n");
	EXPECT_EQ(Get(HA_CONF_HOST0), "nodeA");
	EXPECT_EQ(HAConfSet(HA_CONF_HOST0, 0, "nodeC"), 0);
	EXPECT_EQ(HAConfSet(HA_CONF_HA_BOND_IP, 2, "10.1.1.2"), 0);
	EXPECT_EQ(HAConfSet(HA_CONF_COROSYNC_KEY, 0, "k"), 0);
	EXPECT_EQ(TMReadFile(kHaConf),
		  "# cluster\nhost0=\"nodeC\"\nha_bond_ip2=\"10.1.1.2\"\ncorosync_key=\"k\"\n");
	// The cache gets the quoted form for the keys set here, but never the Corosync key.
	EXPECT_EQ(TMReadFile(kHaCache), "host0=\"nodeC\"\nha_bond_ip2=\"10.1.1.2\"\n");
	EXPECT_EQ(Get(HA_CONF_HOST0), "nodeC");
	EXPECT_EQ(HAConfSet(HA_CONF_HOST0, 0, nullptr), -1);
	// A null value and index 12 are refused.
	EXPECT_EQ(HAConfSet(HA_CONF_HA_IP, 12, "1.2.3.4"), -1);
}

TEST(HAConfSet, RefusesValuesThatWouldAddLines)
{
	HaConf("host0=\"nodeA\"\n");
	// A newline, double quote, carriage return, tab or DEL character is refused by both HAConfSet
	// and HAConfHashSet, and the configuration file stays byte for byte as it was.
	for (const char *v : {"x\nrunha=yes", "x\"", "a\rb", "tab\there", "\x7f"}) {
		EXPECT_EQ(HAConfSet(HA_CONF_HA_GATEWAY, 0, v), -1) << v;
		SZHASH *hash = OLIBCSzHashAlloc(1024);
		EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HA_GATEWAY, v, 0), -1) << v;
		OLIBCSzHashFree(hash);
	}
	EXPECT_EQ(TMReadFile(kHaConf), "host0=\"nodeA\"\n");
	// A host name containing a space is refused; a valid one reads back unchanged.
	EXPECT_EQ(HAConfHostnameSet("bad name"), -1);
	EXPECT_EQ(HAConfHostnameSet("cluster-1"), 0);
	char buf[64];
	EXPECT_EQ(HAConfHostnameGet(buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "cluster-1");
}

// Which configured host this node is, by its original host-name file.
TEST(HAHostDirection, BothHostsWithAndWithoutNewline)
{
	// The original host-name file or its temporary variant, with or without a final newline,
	// decides the side. nodeA gives direction 0, with host0 local and the first heartbeat address;
	// nodeB gives direction 1 with the second. LOCAL_MAC index 2 then reads mac0_2 or mac1_2.
	struct Case {
		const char *file, *content;
		int direction;
		const char *local, *remote, *localDrbd;
	} cases[] = {
	    {HA_HOSTNAME_ORIGINAL, "nodeA\n", 0, "nodeA", "nodeB", "169.254.1.1"},
	    {HA_HOSTNAME_ORIGINAL, "nodeA", 0, "nodeA", "nodeB", "169.254.1.1"},
	    {HA_HOSTNAME_ORIGINAL, "nodeB\n", 1, "nodeB", "nodeA", "169.254.1.2"},
	    {HA_HOSTNAME_ORIGINAL, "nodeB", 1, "nodeB", "nodeA", "169.254.1.2"},
	    {HA_HOSTNAME_ORIGINAL_TMP, "nodeA\n", 0, "nodeA", "nodeB", "169.254.1.1"},
	    {HA_HOSTNAME_ORIGINAL_TMP, "nodeB\n", 1, "nodeB", "nodeA", "169.254.1.2"},
	};
	for (const auto &c : cases) {
		// The cache and both host-name files are removed so that only this case's file decides.
		unlink(kHaCache);
		unlink(HA_HOSTNAME_ORIGINAL);
		unlink(HA_HOSTNAME_ORIGINAL_TMP);
		HaConf("host0=\"nodeA\"\nhost1=\"nodeB\"\ndrbd_ip0=\"169.254.1.1\"\ndrbd_ip1=\"169.254.1.2\"\n"
		       "mac0_2=\"aa\"\nmac1_2=\"bb\"\n");
		TMWriteFile(c.file, c.content);
		EXPECT_EQ(HAHostDirectionGet(), c.direction) << c.content;
		EXPECT_EQ(Get(HA_CONF_LOCAL_HOST), c.local) << c.content;
		EXPECT_EQ(Get(HA_CONF_REMOTE_HOST), c.remote) << c.content;
		EXPECT_EQ(Get(HA_CONF_LOCAL_DRBD_IP), c.localDrbd) << c.content;
		EXPECT_EQ(Get(HA_CONF_LOCAL_MAC, 2), c.direction == 0 ? "aa" : "bb") << c.content;
		EXPECT_EQ(HANodeTypeToConfType(1), HA_CONF_LOCAL_HOST);
	}
}

TEST(HAHostDirection, MissingHost0)
{
	HaConf("host1=\"nodeB\"\n");
	HaLocalName("nodeB\n");
	// Without host0 no side can be found, and the virtual local heartbeat address fails with the
	// three log lines below.
	EXPECT_EQ(HAHostDirectionGet(), -1);
	EXPECT_EQ(Get(HA_CONF_LOCAL_DRBD_IP), "<fail>");
	std::string log = TMSyslog();
	EXPECT_NE(log.find("Failed to get conf host0"), std::string::npos);
	EXPECT_NE(log.find("Failed to get host direction"), std::string::npos);
	EXPECT_NE(log.find("Failed to map virtual conf type 41 to real conf type"), std::string::npos);
}

// A node that is neither configured host, or both, has no side: every
// virtual type fails instead of taking host 0 for the remote.
TEST(HAHostDirection, NoSideUnlessExactlyOneHost)
{
	// The cases: a name matching neither host, one differing only in case, a configuration naming
	// the same host twice, and one naming only host 0 while the local node is another.
	struct Case {
		const char *conf, *local;
	} cases[] = {
	    {"host0=\"nodeA\"\nhost1=\"nodeB\"\n", "cluster1\n"},
	    {"host0=\"nodeA\"\nhost1=\"nodeB\"\n", "nodea\n"},
	    {"host0=\"nodeA\"\nhost1=\"nodeA\"\n", "nodeA\n"},
	    {"host0=\"nodeA\"\n", "nodeB\n"},
	};
	for (const auto &c : cases) {
		unlink(kHaCache);
		HaConf(std::string(c.conf) + "drbd_ip0=\"169.254.1.1\"\nip0=\"10.0.0.1\"\n");
		HaLocalName(c.local);
		EXPECT_EQ(HAHostDirectionGet(), -1) << c.conf << c.local;
		EXPECT_EQ(Get(HA_CONF_REMOTE_HOST), "<fail>") << c.conf << c.local;
		EXPECT_EQ(Get(HA_CONF_LOCAL_HOST), "<fail>") << c.conf << c.local;
		EXPECT_EQ(Get(HA_CONF_REMOTE_DRBD_IP), "<fail>") << c.conf << c.local;
		// Writes through virtual types are refused too, and the configuration's keys stay as they
		// were.
		EXPECT_EQ(HAConfSet(HA_CONF_REMOTE_IP, 0, ""), -1) << c.conf << c.local;
		EXPECT_EQ(HAConfRemoteClear(), -1) << c.conf << c.local;
		EXPECT_EQ(KeyOf(kHaConf, "ip0"), "10.0.0.1") << c.conf << c.local;
		EXPECT_EQ(KeyOf(kHaConf, "host0"), "nodeA") << c.conf << c.local;
		EXPECT_NE(TMSyslog().find("is not exactly one of the configured hosts"), std::string::npos);
	}
}

// A record with every field set to a recognisable value.
static HA_CONF_INFO SampleRecord()
{
	HA_CONF_INFO info;
	// Zeroed first so that unset fields and padding are all zero, which the byte-by-byte compare
	// in SaveThenLoad needs.
	memset(&info, 0, sizeof(info));
	snprintf(info.host0, sizeof(info.host0), "nodeA");
	snprintf(info.host1, sizeof(info.host1), "nodeB");
	snprintf(info.corosync_key, sizeof(info.corosync_key), "secretkey");
	snprintf(info.ha_sn, sizeof(info.ha_sn), "SN123");
	snprintf(info.lan_num, sizeof(info.lan_num), "4");
	snprintf(info.drbd_bond_mode_origin, sizeof(info.drbd_bond_mode_origin), "4");
	for (int i = 0; i < HA_CONF_IF_COUNT; i++) {
		snprintf(info.ha_ip[i], sizeof(info.ha_ip[i]), "10.0.0.%d", i);
		snprintf(info.mac1_[i], sizeof(info.mac1_[i]), "00:11:22:33:44:%02d", i);
	}
	return info;
}

TEST(HAConfRecord, SaveThenLoad)
{
	HaConf("corosync_key=\"keep\"\n");
	HA_CONF_INFO info = SampleRecord();
	// Save writes every record field, empty ones included as key="", and keeps the configuration's
	// Corosync key instead of the record's.
	ASSERT_EQ(HAConfSave(&info), 0);
	std::string conf = TMReadFile(kHaConf);
	auto lines = TMLines(conf);
	EXPECT_EQ(lines.size(), 1u + 29 + 132);
	EXPECT_NE(conf.find("host0=\"nodeA\"\n"), std::string::npos);
	EXPECT_NE(conf.find("ha_ip11=\"10.0.0.11\"\n"), std::string::npos);
	EXPECT_NE(conf.find("ha_bond_if0=\"\"\n"), std::string::npos);
	EXPECT_NE(conf.find("corosync_key=\"keep\"\n"), std::string::npos);
	EXPECT_EQ(conf.find("secretkey"), std::string::npos);

	HA_CONF_INFO loaded;
	memset(&loaded, 0, sizeof(loaded));
	EXPECT_EQ(HAConfLoad(&loaded), 0);
	// The expected record takes the kept key; then every byte, padding included, must match what
	// Load read back.
	memset(info.corosync_key, 0, sizeof(info.corosync_key));
	snprintf(info.corosync_key, sizeof(info.corosync_key), "keep");
	for (size_t i = 0; i < sizeof(info); i++) {
		ASSERT_EQ(((char *)&loaded)[i], ((char *)&info)[i]) << "offset " << i;
	}
}

TEST(HAConfRecord, LoadLeavesAbsentFieldsAlone)
{
	HaConf("lan_num=\"2\"\n");
	HA_CONF_INFO info;
	// Filled with Z so that any field Load writes shows; fields absent from the configuration keep
	// their Z bytes.
	memset(&info, 'Z', sizeof(info));
	EXPECT_EQ(HAConfLoad(&info), 0);
	EXPECT_STREQ(info.lan_num, "2");
	EXPECT_EQ(info.host0[0], 'Z');
	EXPECT_EQ(info.mac1_[11][17], 'Z');
	HaConf("");
	// An empty configuration and a null record both make Load fail.
	EXPECT_EQ(HAConfLoad(&info), -1);
	EXPECT_EQ(HAConfLoad(nullptr), -1);
	EXPECT_NE(TMSyslog().find("There is no key:ha_if0"), std::string::npos);
}

TEST(HAConfRecord, SaveRefusesFieldThatWouldAddLines)
{
	HaConf("host0=\"nodeA\"\n");
	HA_CONF_INFO info = SampleRecord();
	snprintf(info.ha_gateway, sizeof(info.ha_gateway), "1\nrunha=1");
	// One field containing a line break refuses the whole save and leaves the file unchanged.
	EXPECT_EQ(HAConfSave(&info), -1);
	EXPECT_EQ(TMReadFile(kHaConf), "host0=\"nodeA\"\n");
	// A field filling its whole width without a terminator is cut at it.
	info = SampleRecord();
	memset(info.lan_num, '9', sizeof(info.lan_num));
	EXPECT_EQ(HAConfSave(&info), 0);
	// The value written is one character shorter than the field, as the seven nines show.
	EXPECT_NE(TMReadFile(kHaConf).find("lan_num=\"9999999\"\n"), std::string::npos);
}

TEST(HAConfHash, CommitWritesAndDropsCache)
{
	HaConf("host0=\"nodeA\"\n");
	EXPECT_EQ(Get(HA_CONF_HOST0), "nodeA");
	ASSERT_TRUE(TMExists(kHaCache));
	SZHASH *hash = OLIBCSzHashAlloc(1024);
	// Values are staged in the hash and only the commit writes them. The commit also removes the
	// cache, so the next read comes from the new configuration.
	EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HOST0, "nodeZ", 0), 0);
	EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HA_IF, "eth0", 20), 0); // no upper bound here
	EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_HA_IF, "eth0", -1), -1);
	// A negative index and a virtual type are refused at staging.
	EXPECT_EQ(HAConfHashSet(&hash, HA_CONF_LOCAL_HOST, "x", 0), -1);
	EXPECT_EQ(HAConfHashCommit(hash), 0);
	OLIBCSzHashFree(hash);
	EXPECT_FALSE(TMExists(kHaCache));
	std::string conf = TMReadFile(kHaConf);
	EXPECT_NE(conf.find("host0=\"nodeZ\"\n"), std::string::npos);
	EXPECT_NE(conf.find("ha_if20=\"eth0\"\n"), std::string::npos);
	EXPECT_EQ(Get(HA_CONF_HOST0), "nodeZ");
	EXPECT_EQ(HAConfHashCommit(nullptr), -1);
}

TEST(HAConfReset, FromDefaultsOrBlank)
{
	HaConf("host0=\"nodeA\"\nip0=\"1.2.3.4\"\n");
	// Without a defaults file the keys are kept with empty values; with one, the configuration
	// becomes an exact copy of it.
	EXPECT_EQ(HAConfReset(), 0);
	EXPECT_EQ(KeyOf(kHaConf, "host0"), "");
	EXPECT_EQ(KeyOf(kHaConf, "ip0"), "");
	TMWriteFile(HA_CONF_DEFAULT, "host0=\"default\"\n");
	EXPECT_EQ(HAConfReset(), 0);
	EXPECT_EQ(TMReadFile(kHaConf), "host0=\"default\"\n");
}

TEST(HAConfReset, FailedCopyKeepsConfiguration)
{
	HaConf("host0=\"nodeA\"\n");
	chmod(kHaConf, 0640);
	TMWriteFile(HA_CONF_DEFAULT, "host0=\"default\"\n");
	// A copy that dies half-way (a full disk): the target is already cut.
	std::string cp = TMReadFile("/bin/cp");
	// The replacement cp empties its third argument and exits 1. Reset must fail and leave the
	// configuration's content as it was.
	TMWriteFile("/bin/cp", "#!/bin/sh\n: > \"$3\"\nexit 1\n", 0755);
	EXPECT_EQ(HAConfReset(), -1);
	EXPECT_EQ(TMReadFile(kHaConf), "host0=\"nodeA\"\n");
	EXPECT_NE(TMSyslog().find("Failed to copy ha.conf."), std::string::npos);
	TMWriteFile("/bin/cp", cp, 0755);
	// With the real cp back, reset succeeds, keeps the configuration's mode 0640 and leaves no
	// other file in its directory.
	EXPECT_EQ(HAConfReset(), 0);
	EXPECT_EQ(TMReadFile(kHaConf), "host0=\"default\"\n");
	struct stat st;
	ASSERT_EQ(stat(kHaConf, &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0640u); // the configuration keeps its mode
	// No temporary file is left beside it.
	DIR *dir = opendir("/usr/orva/etc/packages/Pairwatch");
	ASSERT_NE(dir, nullptr);
	while (struct dirent *e = readdir(dir)) {
		if (e->d_name[0] != '.') {
			EXPECT_STREQ(e->d_name, "ha.conf");
		}
	}
	closedir(dir);
}

TEST(HAConfIf, GetByInterfaceName)
{
	HaRunning();
	// Index 1 is configured under both the plain and the bond keys. eth1 and ovs_eth1 read the
	// plain group, bond1 and ovs_bond1 the bond group, and each counts as enabled only where its
	// flag is "true".
	HaConf("ha_ip1=\"10.0.0.1\"\nha_netmask1=\"255.0.0.0\"\nha_if_enabled1=\"true\"\n"
	       "ha_bond_ip1=\"10.9.0.1\"\nha_bond_netmask1=\"255.255.0.0\"\nha_bond_if_enabled1=\"false\"\n"
	       "ha_if_main=\"bond1\"\n");
	struct Case {
		const char *name, *ip, *mask;
		int enabled;
	} cases[] = {{"eth1", "10.0.0.1", "255.0.0.0", 1},
		     {"bond1", "10.9.0.1", "255.255.0.0", 0},
		     {"ovs_bond1", "10.9.0.1", "255.255.0.0", 0},
		     {"ovs_eth1", "10.0.0.1", "255.0.0.0", 1}};
	for (const auto &c : cases) {
		char ip[20], mask[20];
		int enabled = -1;
		ASSERT_EQ(HAConfIfGet(c.name, ip, sizeof(ip), mask, sizeof(mask), &enabled), 0) << c.name;
		EXPECT_STREQ(ip, c.ip);
		EXPECT_STREQ(mask, c.mask);
		EXPECT_EQ(enabled, c.enabled);
	}
	char buf[20];
	EXPECT_EQ(HAConfIfValueGet(1, "bond1", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "10.9.0.1");
	// Value kind 4 and an unconfigured interface name are refused.
	EXPECT_EQ(HAConfIfValueGet(4, "bond1", buf, sizeof(buf)), -1);
	EXPECT_EQ(HAConfIfValueGet(1, "wlan0", buf, sizeof(buf)), -1);
	int enabled;
	EXPECT_EQ(HAConfIfGet("eth2", buf, sizeof(buf), buf, sizeof(buf), &enabled), -1);
	EXPECT_NE(TMSyslog().find("Failed to get ip from conf. [eth2] 2."), std::string::npos);
	EXPECT_EQ(HAConfMainIfGet(buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "bond1");
	// Once the running flag file is gone, the main-interface and interface lookups fail.
	unlink("/tmp/.ha.running");
	EXPECT_EQ(HAConfMainIfGet(buf, sizeof(buf)), -1);
	EXPECT_EQ(HAConfIfGet("eth1", buf, sizeof(buf), buf, sizeof(buf), &enabled), -1);
}

TEST(HAHostGet, RunningOrNot)
{
	char buf[64];
	// A 63-byte buffer is refused.
	EXPECT_EQ(HAHostGet(buf, 63, 1), -1);
	HaLocalName("nodeB\n");
	HaConf("host0=\"nodeA\"\nhost1=\"nodeB\"\n");
	// While the cluster is not running the host name is the kernel's, cut at its first dot. Once
	// it runs, the name is the configured one: nodeB with 1 and nodeA with 0.
	EXPECT_EQ(HAHostGet(buf, sizeof(buf), 1), 0);
	char kernel[256] = {0};
	gethostname(kernel, sizeof(kernel) - 1);
	EXPECT_EQ(std::string(buf), std::string(kernel).substr(0, std::string(kernel).find('.')));
	unlink("/tmp/.ha.not.running");
	HaRunning();
	EXPECT_EQ(HAHostGet(buf, sizeof(buf), 1), 0);
	EXPECT_STREQ(buf, "nodeB");
	EXPECT_EQ(HAHostGet(buf, sizeof(buf), 0), 0);
	EXPECT_STREQ(buf, "nodeA");
}

TEST(HAOriginalMacGet, ConfigurationOrKernel)
{
	HaRunning();
	HaConf("ha_mac_2=\"00:11:22:33:44:55\"\n");
	char buf[18];
	EXPECT_EQ(HAOriginalMacGet(2, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "00:11:22:33:44:55");
	// Not configured: the live address of ovs_eth3, which this machine lacks.
	EXPECT_EQ(HAOriginalMacGet(3, buf, sizeof(buf)), -1);
	EXPECT_NE(TMSyslog().find("Failed to get original mac: ovs_eth3. No such device"), std::string::npos);
	EXPECT_EQ(HAOriginalMacGet(2, nullptr, 18), -1);
}

TEST(HAConfRemoteClear, ForgetsTheRemote)
{
	HaLocalName("nodeA\n");
	std::string conf = "host0=\"nodeA\"\nhost1=\"nodeB\"\nip1=\"10.0.0.2\"\nis_hybrid=\"true\"\n";
	for (int i = 0; i < 12; i++)
		conf += "mac1_" + std::to_string(i) + "=\"m\"\nmac0_" + std::to_string(i) + "=\"k\"\n";
	HaConf(conf);
	// The local node is host 0, so the remote's keys (host1, ip1, mac1_*) are emptied and
	// is_hybrid becomes false, while host 0's keys stay.
	EXPECT_EQ(HAConfRemoteClear(), 0);
	EXPECT_EQ(KeyOf(kHaConf, "is_hybrid"), "false");
	EXPECT_EQ(KeyOf(kHaConf, "host1"), "");
	EXPECT_EQ(KeyOf(kHaConf, "ip1"), "");
	EXPECT_EQ(KeyOf(kHaConf, "mac1_11"), "");
	EXPECT_EQ(KeyOf(kHaConf, "mac0_11"), "k");
	EXPECT_EQ(KeyOf(kHaConf, "host0"), "nodeA");
}
