// The machine identity digests: agreement with the independent oracle on
// fixture machines (one and several interfaces, "support_xa" yes or not,
// with and without a running cluster), the length limits, the address file
// rules and the serial failures.
#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "identity_fixture.h"
#include "testmachine.h"
#include "updater_vault.h"

// A digest function fills its first outlen bytes and returns false when it cannot; each OrvaHW
// digest below is called through this shape.
typedef bool (*DIGEST)(uint8_t *out, size_t outlen);

// Returns the lower-case hex of the first len bytes, e.g. 32 characters for len 16, or "failed".
// "failed" holds letters that are not hex digits, so it can never equal a real digest. The 64-byte
// buffer covers the largest length the tests expect to succeed.
static std::string Digest(DIGEST fn, size_t len)
{
	uint8_t out[64];
	memset(out, 0, sizeof(out));
	if (!fn(out, len))
		return "failed";
	return Hex(out, len);
}

// Same contract as Digest, for the two vault key getters, which always fill ORVA_PKI_KEY_SIZE
// bytes.
static std::string KeyHex(bool (*fn)(uint8_t *))
{
	uint8_t key[ORVA_PKI_KEY_SIZE];
	return fn(key) ? Hex(key, sizeof(key)) : "failed";
}

TEST(IdentityOracle, DigestsKeysAndNonceAgree)
{
	// libsodium returns -1 only when it cannot initialise; 0 or 1 both mean it is ready.
	ASSERT_NE(sodium_init(), -1);
	const std::vector<std::string> one = {"0011322a4b5c"};
	const std::vector<std::string> three = {"0011322a4b5c", "0011322A4B5D", "f0debc9a7856"};
	struct Case {
		const char *name;
		IdMachine machine;
		std::string hashed; // the serial the digests must be made of
	} cases[] = {
	    {"one interface, no support_xa", {"21B0QXN123456", one, "", ""}, "21B0QXN123456"},
	    {"three interfaces, support_xa no", {"21B0QXN123457", three, "no", ""}, "21B0QXN123457"},
	    {"support_xa yes, no cluster", {"21B0QXN123458", three, "yes", ""}, "21B0QXN123458"},
	    {"support_xa yes, cluster", {"21B0QXN123459", one, "yes", "HA-CLUSTER-77"}, "HA-CLUSTER-77"},
	    // Compared byte for byte: capital letters are not "yes".
	    {"support_xa YES, cluster", {"21B0QXN123460", one, "YES", "HA-CLUSTER-77"}, "21B0QXN123460"},
	    {"no support_xa, cluster", {"21B0QXN123461", three, "", "HA-CLUSTER-78"}, "21B0QXN123461"},
	    {"35 characters", {std::string(34, 'Z') + "9", three, "", ""}, std::string(34, 'Z') + "9"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		IdLayDown(c.machine);
		// The oracle is given c.hashed, not the box's serial, so the cluster case checks that the
		// cluster's serial replaced the box's in every serial-based value.
		auto want = Oracle(c.hashed, c.machine.macs, {"--len", "16", "--len", "24", "--len", "64"});
		// Only the two ends of the accepted range are compared here; length 24 is asked of the
		// oracle for the nonce alone.
		for (size_t len : {16, 64}) {
			std::string n = std::to_string(len);
			EXPECT_EQ(Digest(OrvaHWSerialDigest, len), want["serial" + n]);
			EXPECT_EQ(Digest(OrvaHWMacDigest, len), want["mac" + n]);
			EXPECT_EQ(Digest(OrvaHWCpuDigest, len), want["cpu" + n]);
		}
		EXPECT_EQ(Digest(OrvaHWNonceDigest, 24), want["nonce"]);
		// The nonce is the serial digest at 24 bytes; this holds the oracle to that, so the C
		// nonce is checked against both.
		EXPECT_EQ(want["nonce"], want["serial24"]);
		EXPECT_EQ(KeyHex(OrvaPKIVaultKeyGet), want["key"]);
		EXPECT_EQ(KeyHex(OrvaPKIVaultLegacyKeyGet), want["legacy_key"]);
		// On each fixture the legacy key must differ from the current one, or a vault sealed with
		// one could be opened with the other.
		EXPECT_NE(want["key"], want["legacy_key"]);
	}
}

// The legacy key's processor part is /proc/cpuinfo without the lines that
// change with the clock: fixture files laid over /proc/cpuinfo, compared
// with the oracle; only the clock lines may change without changing the key.
TEST(IdentityOracle, LegacyKeyIgnoresClockLines)
{
	ASSERT_NE(sodium_init(), -1);
	const IdMachine box = {"CPUINFO-SN-1", {"0011322a4b5c"}, "", ""};
	IdLayDown(box);
	const std::string base = "processor\t: 0\nmodel name\t: Fixture CPU\r 2.0GHz\n";
	struct Case {
		const char *name;
		std::string text;
		bool sameKey; // as the first case's
	} cases[] = {
	    {"first", base + "cpu MHz\t\t: 1996.000\r(boost)\nbogomips\t: 3992.00\n\n", true},
	    {"other clock", base + "cpu MHz\t\t: 800.125\nbogomips\t: 1600.25\n\n", true},
	    {"no clock lines", base + "\n", true},
	    {"other model", "processor\t: 0\nmodel name\t: Fixture CPU 2.1GHz\ncpu MHz\t\t: 1996.000\n\n", false},
	    {"last line without its end", base + "cpu MHz\t\t: 1996.000\nflags\t\t: fpu", false},
	};
	// Bind-mounting over /proc/cpuinfo needs the rights to mount; the assertion below stops the
	// case if that is refused.
	const std::string fixture = "/run/cpuinfo-fixture";
	std::string first;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMWriteFile(fixture, c.text);
		ASSERT_EQ(mount(fixture.c_str(), "/proc/cpuinfo", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
		// The key is read while the fixture is mounted, and the mount is removed before the oracle
		// runs, which reads the fixture file itself through --cpuinfo.
		std::string got = KeyHex(OrvaPKIVaultLegacyKeyGet);
		umount("/proc/cpuinfo");
		auto want = Oracle(box.serial, box.macs, {"--cpuinfo", fixture});
		EXPECT_EQ(got, want["legacy_key"]);
		// got is never empty (hex or "failed"), so only the first case sets the baseline that
		// later cases compare against.
		if (first.empty())
			first = got;
		EXPECT_EQ(got == first, c.sameKey);
	}
}

TEST(IdentityDigests, LengthLimits)
{
	ASSERT_NE(sodium_init(), -1);
	IdLayDown({"LEN-SN-1", {"001122334455"}, "", ""});
	// Lengths 0, 15 and 65 must fail and 16 and 64 succeed, for every digest function alike.
	for (DIGEST fn : {OrvaHWSerialDigest, OrvaHWNonceDigest, OrvaHWMacDigest, OrvaHWCpuDigest}) {
		EXPECT_EQ(Digest(fn, 15), "failed");
		EXPECT_EQ(Digest(fn, 65), "failed");
		EXPECT_EQ(Digest(fn, 0), "failed");
		EXPECT_NE(Digest(fn, 16), "failed");
		EXPECT_NE(Digest(fn, 64), "failed");
	}
	// The same machine gives the same digests on every call.
	EXPECT_EQ(Digest(OrvaHWCpuDigest, 16), Digest(OrvaHWCpuDigest, 16));
	// Both keys must also come out the same on repeated calls.
	EXPECT_EQ(KeyHex(OrvaPKIVaultKeyGet), KeyHex(OrvaPKIVaultKeyGet));
	EXPECT_EQ(KeyHex(OrvaPKIVaultLegacyKeyGet), KeyHex(OrvaPKIVaultLegacyKeyGet));
	// The common body has no limit of its own beyond the hash's.
	EXPECT_EQ(Digest(OrvaHWSerialHash, 32), Digest(OrvaHWSerialDigest, 32));
}

TEST(IdentityDigests, AddressFileRules)
{
	ASSERT_NE(sodium_init(), -1);
	IdLayDown({"MAC-SN-1", {"001122334455", "66778899aabb"}, "", ""});
	// The baseline: two interfaces, lower-case addresses, both entries ending in a newline.
	const std::string two = Digest(OrvaHWMacDigest, 16);
	ASSERT_NE(two, "failed");
	struct Case {
		const char *name;
		const char *count; // null: no count entry
		const char *lines; // null: no address entry
		std::string expect; // "failed", "two" (the digest above) or "other"
	} cases[] = {
	    {"the same in capitals", "2\n", "001122334455\n66778899AABB\n", "two"},
	    {"lines after the count are not read", "2\n", "001122334455\n66778899aabb\nnot an address\n", "two"},
	    {"count without a line end", "2", "001122334455\n66778899aabb\n", "two"},
	    {"one more interface", "3\n", "001122334455\n66778899aabb\n66778899aabc\n", "other"},
	    {"fewer lines than the count", "2\n", "001122334455\n", "failed"},
	    {"last line without its end", "2\n", "001122334455\n66778899aabb", "failed"},
	    {"separators", "1\n", "00:11:22:33:\n", "failed"},
	    {"signs and blanks", "1\n", "+1 1223344556\n", "failed"},
	    {"too long", "1\n", "0011223344556\n", "failed"},
	    {"too short", "1\n", "00112233445\n", "failed"},
	    {"empty line", "1\n", "\n", "failed"},
	    {"count 0", "0\n", "001122334455\n", "failed"},
	    {"count above 65535", "65536\n", "001122334455\n", "failed"},
	    {"negative count", "-1\n", "001122334455\n", "failed"},
	    {"count not a number", "two\n", "001122334455\n", "failed"},
	    {"no count entry", nullptr, "001122334455\n", "failed"},
	    {"no address entry", "1\n", nullptr, "failed"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Both entries are removed before each case, so a null count or lines leaves the entry
		// absent instead of the previous case's value.
		unlink("/proc/sys/kernel/orva_internal_netif_num");
		unlink("/proc/sys/kernel/orva_mac_addresses");
		if (c.count)
			TMSetKernelEntry("orva_internal_netif_num", c.count);
		if (c.lines)
			TMSetKernelEntry("orva_mac_addresses", c.lines);
		std::string got = Digest(OrvaHWMacDigest, 16);
		if (c.expect == "two")
			EXPECT_EQ(got, two);
		else if (c.expect == "other")
			EXPECT_TRUE(got != two && got != "failed") << got;
		else
			EXPECT_EQ(got, "failed");
		// Whenever the MAC digest fails, both vault keys must fail as well, since neither key can
		// be formed without it.
		if (c.expect == "failed") {
			uint8_t key[ORVA_PKI_KEY_SIZE];
			EXPECT_FALSE(OrvaPKIVaultKeyGet(key));
			EXPECT_FALSE(OrvaPKIVaultLegacyKeyGet(key));
		}
	}
	// No digest function logs.
	EXPECT_EQ(TMSyslog(), "");
}

TEST(IdentityDigests, SerialFailures)
{
	ASSERT_NE(sodium_init(), -1);
	struct Case {
		const char *name;
		const char *entry; // null: no serial entry
		const char *supportXa;
		const char *clusterSerial;
	} cases[] = {
	    {"empty serial", "\n", "", ""},
	    {"empty serial, support_xa yes", "\n", "yes", ""},
	    {"no serial entry", nullptr, "", ""},
	    {"cluster without a serial of its own or the box's", nullptr, "yes", "HA-X"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The serial "unused" is laid down only to build the rest of the machine; its entry is
		// removed just below.
		IdLayDown({"unused", {"001122334455"}, c.supportXa, c.clusterSerial});
		// Empties the cluster's serial, so neither the cluster's nor the box's serial is left to
		// hash.
		if (std::string(c.clusterSerial) == "HA-X")
			TMWriteFile(HA_CONF_FILE, "ha_sn=\"\"\n");
		unlink("/proc/sys/kernel/orva_serial");
		if (c.entry)
			TMSetKernelEntry("orva_serial", c.entry);
		// With no usable serial, the serial digest, the nonce and the current key all fail; the
		// legacy key is not checked here.
		EXPECT_EQ(Digest(OrvaHWSerialDigest, 16), "failed");
		EXPECT_EQ(Digest(OrvaHWNonceDigest, 24), "failed");
		EXPECT_EQ(KeyHex(OrvaPKIVaultKeyGet), "failed");
		// The MAC and CPU digests do not depend on the serial.
		EXPECT_NE(Digest(OrvaHWMacDigest, 16), "failed");
		EXPECT_NE(Digest(OrvaHWCpuDigest, 16), "failed");
	}
}
