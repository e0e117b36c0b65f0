/*
 * Tests for the cluster-running check, the role marker, the passive-server answer, serial-number
 * lookup and logging. HAIsRunning combines two marker files in /tmp with the support_ha key of the
 * defaults file and the runha key of the run file, and it leaves its own negative marker when the
 * answer is no. Most tests here set those files, then check both the answer and the marker left
 * behind. PlantAt puts a link, a group-writable file, another user's file, a directory or a hard
 * link at a marker's name, and the tests expect the library to disregard each of them.
 */
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "ha_fixture.h"
#include "olibc_error.h"

// support_ha is read from the defaults file and runha from the run file. With no marker present,
// both must say yes for the answer to be 1.
static const char kSupport[] = "/etc.defaults/orvainfo.conf";
static const char kRun[] = "/etc/orvainfo.conf";

TEST(HAIsRunning, MarkersAndConfiguration)
{
	// Each case lists which markers exist, the two key values (null writes an empty file), the
	// expected answer, and whether the negative marker exists afterwards.
	struct Case {
		bool running, notRunning;
		const char *supportHa, *runha;
		int expect;
		bool markerAfter;
	} cases[] = {
	    {true, true, nullptr, nullptr, 1, true},  {true, false, nullptr, nullptr, 1, false},
	    {false, true, "yes", "yes", 0, true},     {false, false, "YES", "yes", 1, false},
	    {false, false, "yes", nullptr, 0, true},  {false, false, nullptr, "yes", 0, true},
	    {false, false, "no", "yes", 0, true},
	};
	// The running marker wins even when the negative one exists too. The negative marker alone
	// gives 0 even with both keys set. With no marker the keys decide ("YES" counts like "yes"),
	// and a 0 answer leaves a negative marker behind.
	for (const auto &c : cases) {
		unlink("/tmp/.ha.running");
		unlink("/tmp/.ha.not.running");
		if (c.running)
			TMWriteFile("/tmp/.ha.running", "");
		if (c.notRunning)
			TMWriteFile("/tmp/.ha.not.running", "");
		TMWriteFile(kSupport, c.supportHa ? std::string("support_ha=\"") + c.supportHa + "\"\n" : "");
		TMWriteFile(kRun, c.runha ? std::string("runha=\"") + c.runha + "\"\n" : "");
		EXPECT_EQ(HAIsRunning(), c.expect) << c.running << c.notRunning << c.supportHa << c.runha;
		EXPECT_EQ(HAIsRunningAlias(), c.expect);
		EXPECT_EQ(TMExists("/tmp/.ha.not.running"), c.markerAfter);
	}
	EXPECT_EQ(HAStubZero(), 0);
}

TEST(HAIsRunning, NegativeAnswerIsKeptAndMarkerIsOwnEvenUnderOpenUmask)
{
	TMWriteFile(kSupport, "support_ha=yes\n");
	// umask(0) would expose any mode left to the umask, yet the marker must still be a 0644
	// regular file.
	mode_t old = umask(0);
	EXPECT_EQ(HAIsRunning(), 0);
	umask(old);
	struct stat st;
	ASSERT_EQ(lstat("/tmp/.ha.not.running", &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 0777, 0644u);
	TMWriteFile(kRun, "runha=yes\n");
	// Once written, the negative marker keeps the answer at 0 even after runha turns yes.
	EXPECT_EQ(HAIsRunning(), 0);
}

// Ways to plant something at a marker's name that root must not trust.
enum Plant { kLinkToRootFile, kGroupWritable, kOtherOwner, kDirectory, kHardLink };

static void PlantAt(const char *path, Plant plant)
{
	// Both unlink and rmdir run because the previous plant at this name may be a file or a
	// directory.
	unlink(path);
	rmdir(path);
	switch (plant) {
	case kLinkToRootFile:
		TMWriteFile("/root-owned-target", "");
		ASSERT_EQ(symlink("/root-owned-target", path), 0);
		break;
	case kGroupWritable:
		TMWriteFile(path, "", 0664);
		break;
	case kOtherOwner:
		TMWriteFile(path, "");
		ASSERT_EQ(chown(path, 65534, 65534), 0);
		break;
	case kDirectory:
		ASSERT_EQ(mkdir(path, 0755), 0);
		break;
	case kHardLink:
		// A second name of a root-owned file (any user may make one where
		// hard links are not protected).
		TMWriteFile("/tmp/.root-owned-target", "");
		ASSERT_EQ(link("/tmp/.root-owned-target", path), 0);
		break;
	}
}

TEST(HAIsRunning, PlantedMarkersAreNotTrusted)
{
	for (Plant p : {kLinkToRootFile, kGroupWritable, kOtherOwner, kDirectory, kHardLink}) {
		unlink("/tmp/.ha.not.running");
		PlantAt("/tmp/.ha.running", p);
		TMWriteFile(kSupport, "");
		// With support_ha empty the answer stays 0, so none of the plants at the running marker
		// counts as a running cluster.
		EXPECT_EQ(HAIsRunning(), 0) << p;

		// A planted negative marker does not hide a configured cluster, and
		// is replaced by the library's own when the answer is no.
		unlink("/tmp/.ha.running");
		rmdir("/tmp/.ha.running");
		PlantAt("/tmp/.ha.not.running", p);
		TMWriteFile(kSupport, "support_ha=yes\n");
		TMWriteFile(kRun, "runha=yes\n");
		EXPECT_EQ(HAIsRunning(), 1) << p;
		TMWriteFile(kRun, "");
		EXPECT_EQ(HAIsRunning(), 0) << p;
		struct stat st;
		// The directory plant is left out of the file check, and the rmdir below clears it before
		// the next round.
		if (p != kDirectory) {
			ASSERT_EQ(lstat("/tmp/.ha.not.running", &st), 0);
			// The marker left behind must be a root-owned regular file with no group or other
			// write bit and a single link, which each kind of plant would break.
			EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0 &&
				    st.st_nlink == 1)
			    << p;
		}
		rmdir("/tmp/.ha.not.running");
	}
}

TEST(HAIsRoleActive, NeedsRunningClusterAndTrustedMarker)
{
	// Without the role marker the answer is 0. With it, the cluster must also count as running.
	EXPECT_EQ(HAIsRoleActive(), 0);
	TMWriteFile("/tmp/ha_role_active", "");
	EXPECT_EQ(HAIsRoleActive(), 0); // the cluster does not run
	// The negative marker written by the earlier call is removed, since it would keep the cluster
	// counted as not running.
	unlink("/tmp/.ha.not.running");
	HaRunning();
	EXPECT_EQ(HAIsRoleActive(), 1);
	for (Plant p : {kLinkToRootFile, kGroupWritable, kOtherOwner, kDirectory, kHardLink}) {
		// Every kind of plant at the role marker's name turns the answer back to 0.
		PlantAt("/tmp/ha_role_active", p);
		EXPECT_EQ(HAIsRoleActive(), 0) << p;
	}
}

TEST(HAHasPassiveServer, ByClusterStatus)
{
	// Each case lists the status lines, the configured host1, whether the cluster runs, and the
	// expected cluster status and passive-server answer. Statuses 1 and 2 give 1, status 3 and a
	// stopped cluster give -1, and an empty host1 gives 0.
	struct Case {
		const char *status, *host1;
		bool running;
		int clusterStatus, expect;
	} cases[] = {
	    {"nodeA:ONLINE\nnodeB:ONLINE\n", "nodeB", true, 1, 1},
	    {"nodeA:ONLINE\nnodeB:OFFLINE\n", "nodeB", true, 2, 1},
	    {"nodeA:ONLINE ONFAIL\nnodeB:ONLINE\n", "nodeB", true, 3, -1},
	    {"nodeA:ONLINE\n", "nodeB", false, 4, -1},
	    {"nodeA:ONLINE\n", "", true, 5, 0},
	};
	for (const auto &c : cases) {
		HaCluster(c.status);
		// host1 is rewritten per case and kHaCache unlinked, as elsewhere after the configuration
		// changes.
		HaConf(std::string("host0=\"nodeA\"\nhost1=\"") + c.host1 + "\"\n");
		unlink(kHaCache);
		if (!c.running) {
			// For the stopped case the running marker is removed and a negative marker is written
			// in its place.
			unlink("/tmp/.ha.running");
			TMWriteFile("/tmp/.ha.not.running", "");
		}
		EXPECT_EQ(HAClusterStatusGet(), c.clusterStatus) << c.status;
		EXPECT_EQ(HAHasPassiveServer(), c.expect) << c.status;
		unlink("/tmp/.ha.not.running");
	}
}

TEST(HAGetSn, FromConfiguration)
{
	HaConf("ha_sn=\"HASERIAL01\"\nha_sn_custom=\"CUSTOM-7\"\n");
	// The kernel entry is also set, so these cases show the configured values take precedence over
	// it.
	TMSetKernelEntry("orva_serial", "KERNELSN\n");
	char buf[64];
	EXPECT_EQ(HAGetSn(0, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "HASERIAL01");
	EXPECT_EQ(HAGetSn(1, buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "CUSTOM-7");
	// A configured serial longer than the buffer is cut and terminated.
	EXPECT_EQ(HAGetSn(0, buf, 5), 0);
	EXPECT_STREQ(buf, "HASE");
	// No fallback message is logged while the configuration supplies the serial.
	EXPECT_EQ(TMSyslog().find("Failed to get HA serial number from conf."), std::string::npos);
}

TEST(HAGetSn, FromKernelEntries)
{
	const std::string forty(40, 'S');
	struct Case {
		const char *entry;
		std::string content;
		size_t len;
		int expect;
		std::string serial;
		// len is the buffer size passed. On failure the whole passed length must read as zeros and
		// the error code must be recorded.
		int err;
	} cases[] = {
	    {"orva_serial", "ABC123\n", 16, 0, "ABC123", 0},
	    {"orva_custom_serial", "CUST99\n", 16, 0, "CUST99", 0},
	    {"orva_serial", "ABC123\n", 7, 0, "ABC123", 0},
	    // Exactly as long as the buffer: no room for the terminator.
	    {"orva_serial", "ABC123\n", 6, -1, "", ORVAERR_BAD_PARAMETER},
	    // Only the first 35 characters count.
	    {"orva_serial", forty + "\n", 64, 0, std::string(35, 'S'), 0},
	    {"orva_serial", forty, 35, -1, "", ORVAERR_BAD_PARAMETER},
	};
	for (const auto &c : cases) {
		// Both entries are emptied before each case, so only the entry the case names has content.
		TMSetKernelEntry("orva_serial", "");
		TMSetKernelEntry("orva_custom_serial", "");
		TMSetKernelEntry(c.entry, c.content);
		OLIBCErrSet(0, "", 0);
		char buf[64];
		memset(buf, 'x', sizeof(buf));
		// which is 1 for the custom entry and 0 for the plain one.
		int which = strcmp(c.entry, "orva_custom_serial") == 0;
		EXPECT_EQ(HAGetSn(which, buf, c.len), c.expect) << c.content << " " << c.len;
		// The trailing newline is dropped, so a 7-byte buffer fits ABC123 and its terminator,
		// while 6 bytes fails. Forty S characters yield 35 in a large buffer. With a 35-byte
		// buffer those 35 leave no room for the terminator, so the call fails.
		EXPECT_EQ(std::string(buf, strnlen(buf, c.len)), c.serial);
		if (c.expect < 0) {
			EXPECT_EQ(std::string(c.len, '\0'), std::string(buf, c.len));
			EXPECT_EQ(OLIBCErrGet(), c.err);
		}
	}
	// Across the cases, the error prefix with the source file name and the conf fallback message
	// are each logged at least once.
	EXPECT_NE(TMSyslog().find("[HA-ERROR] ha_get_sn.cpp:"), std::string::npos);
	EXPECT_NE(TMSyslog().find(": Failed to get HA serial number from conf."), std::string::npos);
}

// A configured serial that is present but empty counts as absent.
TEST(HAGetSn, EmptyConfiguredSerialFallsBackToTheKernel)
{
	const struct {
		int which;
		const char *conf;
	} cases[] = {
	    {0, "ha_sn=\"\"\nha_sn_custom=\"CUSTOM-7\"\n"},
	    {0, "ha_sn=\n"},
	    {1, "ha_sn=\"HASERIAL01\"\nha_sn_custom=\"\"\n"},
	};
	// Both kernel entries hold values, so an empty ha_sn or ha_sn_custom, quoted or bare, falls
	// back to the matching kernel entry even when the other key is set.
	TMSetKernelEntry("orva_serial", "KERNELSN\n");
	TMSetKernelEntry("orva_custom_serial", "KCUSTOM\n");
	for (const auto &c : cases) {
		unlink(kHaCache);
		HaConf(c.conf);
		char buf[64];
		memset(buf, 'x', sizeof(buf));
		EXPECT_EQ(HAGetSn(c.which, buf, sizeof(buf)), 0) << c.conf;
		EXPECT_STREQ(buf, c.which ? "KCUSTOM" : "KERNELSN") << c.conf;
	}
	EXPECT_NE(TMSyslog().find(": Failed to get HA serial number from conf."), std::string::npos);
}

TEST(HAGetSn, BadArgumentsAndNoSource)
{
	char buf[16];
	// A zero length or a null buffer is refused with an invalid-argument log before any lookup, so
	// no lookup failure is logged.
	EXPECT_EQ(HAGetSn(0, buf, 0), -1);
	EXPECT_EQ(HAGetSn(0, nullptr, 16), -1);
	EXPECT_NE(TMSyslog().find(": Invalid argument"), std::string::npos);
	EXPECT_EQ(TMSyslog().find("Failed to get serial number"), std::string::npos);
	unlink("/proc/sys/kernel/orva_serial");
	// With the kernel entry removed no source is left, and the call fails with its own lookup
	// message.
	EXPECT_EQ(HAGetSn(0, buf, sizeof(buf)), -1);
	EXPECT_NE(TMSyslog().find("Failed to get serial number"), std::string::npos);
}

TEST(HALog, PrefixAndLevel)
{
	// HALog formats printf-style and sends the resulting text to syslog.
	HALog(LOG_WARNING, "[HA-%s] %s:%d: value %d", "WARN", "x.cpp", 12, 7);
	EXPECT_NE(TMSyslog().find("[HA-WARN] x.cpp:12: value 7"), std::string::npos);
}
