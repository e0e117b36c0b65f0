// Runs of the real "updater -p" in the test machine, in both sample
// languages: the machine that may take the update, and every blocking
// check on each side of its limit.
#include <sys/stat.h>
#include <unistd.h>

#include "olibc_volume.h"
#include "precheck_fixture.h"

using namespace precheck;

namespace
{

// A fixture that adds nothing to RunTest; the separate name only groups these blocking cases.
class PreCheckBlock : public RunTest
{
};

// How many calls of the recording stand-ins name begins with.
size_t CallsOf(const std::string &name)
{
	// Counts the recorded calls whose text starts with name and then a space, so "orvapkg version
	// Hollowmere" counts for "orvapkg" but a call of "orvapkgd" does not, and neither does a bare
	// "orvapkg" with no arguments.
	size_t n = 0;
	for (const auto &c : TMCalls())
		n += c.compare(0, name.size() + 1, name + " ") == 0;
	return n;
}

} // namespace

TEST_F(PreCheckBlock, MachineThatMayTakeTheUpdate)
{
	UpdateMachine();
	for (const char *lang : kLanguages) {
		SCOPED_TRACE(lang);
		TMResult r = PreCheck(lang);
		EXPECT_EQ(r.status, 0) << TMSyslog();
		ExpectPassed(lang, "");
		// lstat rather than stat, so a verdict left as a symlink fails the regular-file check
		// instead of being followed; it must also be owned by root and not writable by group or
		// others (mode & 022 == 0).
		struct stat st;
		ASSERT_EQ(lstat(kVerdict, &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(st.st_mode & 022, 0u);
	}
	// Nothing of the cluster's checks ran.
	EXPECT_EQ(CallsOf("orvapkg"), 0u);
}

TEST_F(PreCheckBlock, InstalledVersionOnEachSideOfEveryLimit)
{
	// Rows sit on each side of every version limit: 5.2-5564 is blocked naming 5.2-5565, while
	// 5.2-5565 passes that limit and is blocked by the next one, 6.0-7321. Only 6.0-7321 passes
	// everything.
	struct Case {
		int major, minor, build;
		const char *osName;  // "" : the default name
		const char *minimum; // the version the text names; "" : the check passes
	} cases[] = {
	    {2, 0, 3000, "", "QXM 2.1"},         {2, 1, 3000, "", "QXM 4.3"},
	    {4, 2, 3000, "", "QXM 4.3"},         {4, 3, 3000, "", "QXM 5.0"},
	    {4, 99, 5000, "", "QXM 5.0"},        {5, 0, 5000, "", "QXM 5.2-5565"},
	    {5, 2, 5564, "Orvix", "Orvix 5.2-5565"}, {5, 2, 5565, "", "QXM 6.0-7321"},
	    {6, 0, 7320, "", "QXM 6.0-7321"},    {6, 0, 7321, "", ""},
	};
	UpdateMachine();
	for (const char *lang : kLanguages) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(lang) + " " + std::to_string(c.major) + "." + std::to_string(c.minor) +
			             "-" + std::to_string(c.build));
			InstalledSystem(c.major, c.minor, c.build, c.osName);
			TMResult r = PreCheck(lang);
			// An empty minimum marks the one passing row; continue skips the blocked-text checks.
			if (c.minimum[0] == '\0') {
				EXPECT_EQ(r.status, 0) << TMSyslog();
				ExpectPassed(lang, "");
				continue;
			}
			// Every blocked run in these tests expects exit status 62.
			EXPECT_EQ(r.status, 62);
			ExpectBlocked(Filled(Text(lang, "not_enough_version"), {c.minimum}));
		}
	}
}

TEST_F(PreCheckBlock, NearlyFullVolumeWithLuns)
{
	// The blocking edge is 104857600 available bytes (100 × 1024 × 1024): exactly that blocks, and
	// one byte more passes on spacefs. The tmpfs rows step by 4096 bytes instead. A configuration
	// with no LUN section passes even with 0 bytes free.
	struct Case {
		const char *conf;    // the LUN configuration, relative to the volume
		const char *content; // its content
		uint64_t available;
		bool bytes; // a volume counted to the byte (spacefs), else a tmpfs
		bool blocks;
	} cases[] = {
	    {"@iSCSITrg/iscsi_lun.conf", "[lun1]\nsize=1\n", 104857600, true, true},
	    {"@iSCSITrg/iscsi_lun.conf", "[lun1]\nsize=1\n", 104857601, true, false},
	    {"@iSCSI/LUN/iscsi_lun.conf", "[lun1]\n[lun2]\n", 104857600, true, true},
	    {"@iSCSI/LUN/iscsi_lun.conf", "[lun1]\n", 104857601, true, false},
	    {"@iSCSITrg/iscsi_lun.conf", "; no LUN\n", 0, true, false},
	    {"@iSCSITrg/iscsi_lun.conf", "[lun1]\n", 104857600, false, true},
	    {"@iSCSITrg/iscsi_lun.conf", "[lun1]\n", 104857600 + 4096, false, false},
	};
	UpdateMachine();
	// The volume table lists /volume2, so the check walks it and finds the LUN configuration
	// there.
	TMWriteFile(VOL_TAB_PATH, VolumeRow("/volume1") + VolumeRow("/volume2"));
	for (const char *lang : kLanguages) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(lang) + " " + c.conf + " " + std::to_string(c.available) +
			             (c.bytes ? " spacefs" : " tmpfs"));
			if (c.bytes) {
				// Clears every row's spacefs tree, so a configuration left at one path (@iSCSITrg)
				// cannot linger into a row that uses the other (@iSCSI/LUN).
				TMRun({"/bin/rm", "-rf", "/run/spacefs"});
				TMWriteFile(std::string("/run/spacefs/volume2/") + c.conf, c.content);
				SpaceVolume("/volume2", c.available);
			} else {
				TMAddVolume("/volume2", 128 * kMiB);
				TMWriteFile(std::string("/volume2/") + c.conf, c.content);
				SetAvailable("/volume2", c.available);
			}
			TMResult r = PreCheck(lang);
			if (c.blocks) {
				EXPECT_EQ(r.status, 62);
				ExpectBlocked(Text(lang, "full_volume_desc") + "<br>[/volume2]");
				EXPECT_TRUE(Logged("Out of free space for iSCSI LUN updater. root path: /volume2"));
			} else {
				EXPECT_EQ(r.status, 0) << TMSyslog();
				ExpectPassed(lang, "");
			}
			// Unmounted so that the next row lays /volume2 out afresh.
			TMUnmount("/volume2");
		}
	}
}

TEST_F(PreCheckBlock, LdapServerUnderRunningCluster)
{
	// Only a running cluster with the LDAP server enabled on build 15016 blocks; build 15017, or
	// either condition missing, passes.
	struct Case {
		bool cluster;
		bool ldap;
		int build;
		bool blocks;
	} cases[] = {
	    {true, true, 15016, true},   {true, true, 15017, false}, {true, false, 15016, false},
	    {false, true, 15016, false},
	};
	UpdateMachine();
	for (const char *lang : kLanguages) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(lang) + " cluster " + std::to_string(c.cluster) + " ldap " +
			             std::to_string(c.ldap) + " build " + std::to_string(c.build));
			// The markers of the previous row are removed, so each row's cluster and LDAP state is
			// only what it sets itself.
			unlink("/tmp/.ha.running");
			unlink("/tmp/.ha.not.running");
			unlink("/tmp/ha_role_active");
			unlink("/usr/orva/etc/orvaservice.d/ldap-server.cfg");
			if (c.cluster)
				Cluster(true);
			if (c.ldap)
				LdapServerEnabled();
			InstalledSystem(6, 2, c.build);
			TMResult r = PreCheck(lang);
			if (c.blocks) {
				EXPECT_EQ(r.status, 62);
				ExpectBlocked(Text(lang, "ldap_with_opw_desc") + "<br>");
			} else {
				EXPECT_EQ(r.status, 0) << TMSyslog();
				ExpectPassed(lang, "");
			}
		}
	}
}

TEST_F(PreCheckBlock, PackageThatCannotRunUnderTheCluster)
{
	UpdateMachine();
	PackageToolKnows("Hollowmere");
	// Without the cluster the package tool is not asked.
	EXPECT_EQ(PreCheck("enu").status, 0) << TMSyslog();
	EXPECT_EQ(CallsOf("orvapkg"), 0u);
	Cluster(true);
	for (const char *lang : kLanguages) {
		SCOPED_TRACE(lang);
		EXPECT_EQ(PreCheck(lang).status, 62);
		ExpectBlocked(Filled(Text(lang, "not_supported_pkg_for_opw"), {"Hollowmere"}));
	}
	// Two calls, one per language run under the cluster; the run without the cluster made none.
	std::vector<std::string> want(2, "orvapkg version Hollowmere");
	EXPECT_EQ(TMCalls(), want);
	// A package the tool does not know passes.
	unlink("/run/machine/orvapkg/Hollowmere");
	EXPECT_EQ(PreCheck("enu").status, 0) << TMSyslog();
	ExpectPassed("enu", "");
}

TEST_F(PreCheckBlock, DisasterRecovery)
{
	// How the skip marker is laid down. In the rows, only TRUSTED (a regular file, mode 0644,
	// owned by the test's user) lifts the block while recovery runs. A world-writable file, a
	// symlink, a directory and a file owned by uid 1000 all still block.
	enum Skip { NONE, TRUSTED, WRITABLE, LINK, DIRECTORY, OTHER_OWNER };
	struct Case {
		bool running;
		Skip skip;
		bool blocks;
	} cases[] = {
	    {true, NONE, true},       {true, TRUSTED, false}, {true, WRITABLE, true},
	    {true, LINK, true},       {true, DIRECTORY, true}, {true, OTHER_OWNER, true},
	    {false, NONE, false},
	};
	const char skip[] = "/tmp/.skip_dr_upgrade_check";
	UpdateMachine();
	// The LINK row's symlink points at this existing regular file, so the link itself is what
	// blocks, not a dangling target.
	TMWriteFile("/etc/skip-target", "");
	for (const char *lang : kLanguages) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(lang) + " running " + std::to_string(c.running) + " skip " +
			             std::to_string(c.skip));
			// Both the file and the directory form of the marker are removed, since the DIRECTORY
			// row leaves one that unlink cannot take.
			unlink("/tmp/.systemdr.running");
			unlink(skip);
			rmdir(skip);
			if (c.running)
				TMWriteFile("/tmp/.systemdr.running", "");
			else
				TMWriteFile("/tmp/.systemdr.not.running", "");
			if (c.skip == TRUSTED || c.skip == WRITABLE || c.skip == OTHER_OWNER)
				TMWriteFile(skip, "", c.skip == WRITABLE ? 0666 : 0644);
			// chmod sets 0666 whatever the creation mode left.
			if (c.skip == WRITABLE)
				chmod(skip, 0666);
			if (c.skip == OTHER_OWNER) {
				ASSERT_EQ(chown(skip, 1000, 1000), 0);
			}
			if (c.skip == LINK) {
				ASSERT_EQ(symlink("/etc/skip-target", skip), 0);
			}
			if (c.skip == DIRECTORY) {
				ASSERT_EQ(mkdir(skip, 0755), 0);
			}
			TMResult r = PreCheck(lang);
			// The not-running marker is removed after the run, so a later running row sees only
			// its own marker.
			unlink("/tmp/.systemdr.not.running");
			if (c.blocks) {
				EXPECT_EQ(r.status, 62);
				ExpectBlocked(Text(lang, "block_new_qxm_dr_desc") + "<br>");
			} else {
				EXPECT_EQ(r.status, 0) << TMSyslog();
				ExpectPassed(lang, "");
			}
		}
	}
}

TEST_F(PreCheckBlock, ContainerEdition)
{
	UpdateMachine();
	TMInstallStandin("dqxmctl", "/var/packages/Boxport/target/tool/dqxmctl");
	EXPECT_EQ(PreCheck("enu").status, 0) << TMSyslog();
	TMWriteFile("/run/machine/dqxmctl/exists", "");
	for (const char *lang : kLanguages) {
		SCOPED_TRACE(lang);
		EXPECT_EQ(PreCheck(lang).status, 62);
		ExpectBlocked(Text(lang, "QXM7_not_support_dqxm"));
	}
	// Three calls: the passing run and one per language.
	std::vector<std::string> want(3, "dqxmctl --check-dqxm-exist");
	EXPECT_EQ(TMCalls(), want);
}

TEST_F(PreCheckBlock, ReelhavenPackageTooOld)
{
	// 3.1.0-1555 is the least version that passes. A version without a build, or with build 0,
	// blocks. An INFO without a version still exits 62, but writes no verdict and logs the failed
	// read.
	struct Case {
		const char *version; // "" : INFO without a version
		int status;
		bool verdict; // the blocking verdict is written
	} cases[] = {
	    {"3.1.0-1554", 62, true}, {"3.1.0-1555", 0, false}, {"3.1.0", 62, true},
	    {"3.1.0-0", 62, true},    {"", 62, false},
	};
	UpdateMachine();
	// The installed system's name "Orvix" fills both slots of the blocking text.
	InstalledSystem(6, 2, 25556, "Orvix");
	for (const char *lang : kLanguages) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(lang) + " " + c.version);
			Package("Reelhaven", c.version);
			TMResult r = PreCheck(lang);
			EXPECT_EQ(r.status, c.status) << TMSyslog();
			if (c.verdict)
				ExpectBlocked(Filled(Text(lang, "update_to_new_reelhaven"), {"Orvix", "Orvix"}));
			else if (c.status == 0)
				ExpectPassed(lang, "");
			else
				EXPECT_FALSE(TMExists(kVerdict));
		}
	}
	EXPECT_TRUE(Logged("Failed to get Reelhaven's version"));
}

TEST_F(PreCheckBlock, PassiveNodeLeavesTheVerdictAlone)
{
	UpdateMachine();
	// Each of these setups would block on an active node. Cluster(false) here must leave the
	// verdict written by the active node untouched: the same inode, mode and modification time,
	// with no tool called.
	InstalledSystem(5, 2, 5000); // would be blocked on the active node
	Cluster(false);
	PackageToolKnows("Hollowmere");
	TMWriteFile(kVerdict, "can_continue=no\nreason=from the active node\n", 0640);
	struct stat before;
	ASSERT_EQ(stat(kVerdict, &before), 0);
	for (const char *lang : kLanguages) {
		SCOPED_TRACE(lang);
		EXPECT_EQ(PreCheck(lang).status, 0);
		struct stat after;
		ASSERT_EQ(stat(kVerdict, &after), 0);
		EXPECT_EQ(TMReadFile(kVerdict), "can_continue=no\nreason=from the active node\n");
		EXPECT_EQ(after.st_ino, before.st_ino);
		EXPECT_EQ(after.st_mode, before.st_mode);
		EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
	}
	EXPECT_TRUE(TMCalls().empty());
}
