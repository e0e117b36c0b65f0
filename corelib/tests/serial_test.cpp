// The serial-number readers: the kernel's entries and their buffer rules,
// the serial the system presents (cluster, dual-head, box), the container
// edition's reader and the trusted chassis serial file.
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "child_util.h"
#include "olibc_error.h"
#include "olibc_serial.h"
#include "orvaha.h"
#include "testmachine.h"

static const char kHaConfFile[] = "/usr/orva/etc/packages/Pairwatch/ha.conf";

// Calls read with a buffer of len bytes (filled with 'x' first): its result,
// the buffer's text and the error code it recorded.
struct ReadOut {
	int result;
	std::string text;
	int err;
	bool allZero; // the whole buffer is zero bytes
};
template <typename F> static ReadOut ReadWith(F read, int len)
{
	char buf[128];
	memset(buf, 'x', sizeof(buf));
	OLIBCErrSet(0, nullptr, 0);
	ReadOut out;
	out.result = read(buf, len);
	out.err = OLIBCErrGet();
	out.text = std::string(buf, strnlen(buf, sizeof(buf)));
	out.allZero = len > 0 && std::string(buf, (size_t)len) == std::string((size_t)len, '\0');
	return out;
}

TEST(SerialKernel, EntriesAndBuffers)
{
	const std::string twenty = "ABCDEFGHIJ0123456789";
	const std::string forty(40, 'S');
	struct Case {
		const char *entry; // null: the entry is missing
		std::string content;
		int which, len, result;
		std::string text;
		int err;
		bool allZero;
	} cases[] = {
	    {"orva_serial", twenty + "\n", 0, 21, 0, twenty, 0, false},
	    // No room for the terminator: success with an empty buffer.
	    {"orva_serial", twenty + "\n", 0, 20, 0, "", ORVAERR_BAD_PARAMETER, true},
	    {"orva_custom_serial", "CUST-9\n", 1, 36, 0, "CUST-9", 0, false},
	    // Without a line end the serial is taken whole; one line end only is cut.
	    {"orva_serial", "NOEOL", 0, 36, 0, "NOEOL", 0, false},
	    {"orva_serial", "TWO\n\n", 0, 36, 0, "TWO\n", 0, false},
	    // At most 35 bytes are read.
	    {"orva_serial", forty + "\n", 0, 64, 0, std::string(35, 'S'), 0, false},
	    {"orva_serial", "X\n", 2, 36, -1, "xxx", 0, false},
	    {"orva_serial", "X\n", -1, 36, -1, "xxx", 0, false},
	    {nullptr, "", 0, 36, -1, "xxx", 0, false},
	    {nullptr, "", 1, 36, -1, "xxx", 0, false},
	    {"orva_serial", "X\n", 0, 0, -1, "xxx", ORVAERR_BAD_PARAMETER, false},
	    {"orva_serial", "X\n", 0, -5, -1, "xxx", ORVAERR_BAD_PARAMETER, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.entry ? c.entry : "(none)") + " " + c.content + " len " +
		             std::to_string(c.len) + " which " + std::to_string(c.which));
		unlink("/proc/sys/kernel/orva_serial");
		unlink("/proc/sys/kernel/orva_custom_serial");
		if (c.entry)
			TMSetKernelEntry(c.entry, c.content);
		ReadOut out = ReadWith([&](char *b, int l) { return ORVAGetKernelSerialNumber(b, l, c.which); }, c.len);
		EXPECT_EQ(out.result, c.result);
		// A failed read leaves the buffer untouched.
		EXPECT_EQ(out.text.substr(0, c.result == 0 ? std::string::npos : 3), c.text);
		EXPECT_EQ(out.err, c.err);
		EXPECT_EQ(out.allZero, c.allZero);
	}
	EXPECT_EQ(ORVAGetKernelSerialNumber(nullptr, 36, 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(SerialKernel, LocalReadersAreTheBoxsOwn)
{
	TMSetKernelEntry("orva_serial", "BOX-1\n");
	TMSetKernelEntry("orva_custom_serial", "BOXC-1\n");
	EXPECT_EQ(ReadWith(ORVAGetLocalSerialNumber, 36).text, "BOX-1");
	EXPECT_EQ(ReadWith(ORVAGetLocalCustomSerialNumber, 36).text, "BOXC-1");
}

// The presented serials on one machine, read in a fresh child each so that
// the per-process answers (dual-head, cluster) start anew.
TEST(SerialPresented, ClusterDualHeadAndBox)
{
	struct Case {
		const char *name;
		bool cluster, dualHead;
		int result;
		const char *serial, *custom; // expected texts when result is 0
	} cases[] = {
	    {"box", false, false, 0, "BOX-7", "BOXC-7"},
	    {"cluster", true, false, 0, "HA-SN-1", "HA-CSN-1"},
	    // The cluster's serial wins even on a dual-head machine.
	    {"cluster on dual-head", true, true, 0, "HA-SN-1", "HA-CSN-1"},
	    {"dual-head outside a cluster", false, true, -1, nullptr, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (const char *m : {"/tmp/.ha.running", "/tmp/.ha.not.running", "/tmp/.ha.conf", "/tmp/.dualhead",
		                      "/tmp/.not.dualhead"})
			unlink(m);
		TMSetKernelEntry("orva_serial", "BOX-7\n");
		TMSetKernelEntry("orva_custom_serial", "BOXC-7\n");
		TMWriteFile("/etc.defaults/orvainfo.conf",
		            std::string("support_dual_head=\"") + (c.dualHead ? "yes" : "no") + "\"\n");
		TMWriteFile(kHaConfFile, "ha_sn=\"HA-SN-1\"\nha_sn_custom=\"HA-CSN-1\"\n");
		if (c.cluster)
			TMWriteFile(HA_RUNNING_MARKER, "");
		int status = RunInChild([&] {
			ReadOut s = ReadWith(ORVAGetSerialNumber, 36);
			ReadOut cs = ReadWith(ORVAGetCustomSerialNumber, 36);
			ReadOut local = ReadWith(ORVAGetLocalSerialNumber, 36);
			if (s.result != c.result || cs.result != c.result || local.text != "BOX-7")
				return 1;
			if (c.result == 0 && (s.text != c.serial || cs.text != c.custom))
				return 2;
			return 0;
		});
		EXPECT_EQ(status, 0);
	}
	// The cluster is asked only with a usable buffer.
	TMWriteFile(HA_RUNNING_MARKER, "");
	ASSERT_EQ(HAIsRunning(), 1);
	EXPECT_EQ(ReadWith(ORVAGetSerialNumber, -1).result, -1);
	EXPECT_EQ(ReadWith(ORVAGetCustomSerialNumber, 0).err, ORVAERR_BAD_PARAMETER);
}

TEST(SerialDqxm, NeverTheEditionAndItsReader)
{
	EXPECT_EQ(ORVADqxmIsRunning(), 0);
	struct Case {
		const char *content; // null: no file
		int len, result;
		std::string text;
		int err;
	} cases[] = {
	    {"DQ-123\n", 36, 0, "DQ-123", 0},
	    {"DQ-123", 36, 0, "DQ-123", 0},
	    {"DQ-123\n", 6, 0, "", ORVAERR_BAD_PARAMETER},
	    {nullptr, 36, -1, "xxx", ORVAERR_OPEN},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.content ? c.content : "(none)");
		unlink(ORVA_SERIAL_DQXM);
		if (c.content)
			TMWriteFile(ORVA_SERIAL_DQXM, c.content);
		ReadOut out = ReadWith(ORVADqxmGetSerialNumber, c.len);
		EXPECT_EQ(out.result, c.result);
		EXPECT_EQ(out.text.substr(0, c.text.size() + (c.result == 0)), c.text);
		EXPECT_EQ(out.err, c.err);
	}
	// A directory in the file's place cannot be read.
	unlink(ORVA_SERIAL_DQXM);
	TMMkdirP(ORVA_SERIAL_DQXM);
	EXPECT_EQ(ReadWith(ORVADqxmGetSerialNumber, 36).err, ORVAERR_READ);
	EXPECT_EQ(ReadWith(ORVADqxmGetSerialNumber, 0).result, -1);
	EXPECT_EQ(ORVADqxmGetSerialNumber(nullptr, 36), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	std::string log = TMSyslog();
	EXPECT_NE(log.find("serial_dqxm_get.cpp:"), std::string::npos) << log;
	EXPECT_NE(log.find(" Invaild Argument (0 < cbSize)=[0]"), std::string::npos) << log;
	EXPECT_NE(log.find(" Invaild Argument (((void *)0) != szSerial)=[0]"), std::string::npos) << log;
}

TEST(SerialChassis, OnlyATrustedFile)
{
	enum Plant { kFile, kLink, kDir, kHardLink };
	struct Case {
		const char *name;
		Plant plant;
		std::string content;
		mode_t mode;
		uid_t uid;
		int len, result;
		std::string text;
		int err;
	} cases[] = {
	    {"trimmed and unquoted", kFile, "  \"CH-42\"  \nsecond line\n", 0644, 0, 36, 0, "CH-42", 0},
	    {"cut to the buffer", kFile, "CH-42\n", 0600, 0, 4, 0, "CH-", 0},
	    {"35 characters of a long line", kFile, std::string(50, 'C') + "\n", 0644, 0, 64, 0,
	     std::string(35, 'C'), 0},
	    {"empty", kFile, "", 0644, 0, 36, -1, "xxx", ORVAERR_READ},
	    {"group-writable", kFile, "CH-42\n", 0664, 0, 36, -1, "xxx", ORVAERR_OPEN},
	    {"other-writable", kFile, "CH-42\n", 0646, 0, 36, -1, "xxx", ORVAERR_OPEN},
	    {"not root's", kFile, "CH-42\n", 0644, 4242, 36, -1, "xxx", ORVAERR_OPEN},
	    {"a link to a trusted file", kLink, "CH-42\n", 0644, 0, 36, -1, "xxx", ORVAERR_OPEN},
	    {"a directory", kDir, "", 0755, 0, 36, -1, "xxx", ORVAERR_OPEN},
	    {"a second name of a trusted file", kHardLink, "CH-42\n", 0644, 0, 36, -1, "xxx", ORVAERR_OPEN},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unlink(ORVA_SERIAL_CHASSIS);
		rmdir(ORVA_SERIAL_CHASSIS);
		unlink("/tmp/.chassis-target");
		bool elsewhere = c.plant == kLink || c.plant == kHardLink;
		std::string target = elsewhere ? "/tmp/.chassis-target" : ORVA_SERIAL_CHASSIS;
		if (c.plant == kDir) {
			TMMkdirP(ORVA_SERIAL_CHASSIS);
		} else {
			TMWriteFile(target, c.content);
			ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
			ASSERT_EQ(chown(target.c_str(), c.uid, 0), 0);
		}
		if (c.plant == kLink) {
			ASSERT_EQ(symlink(target.c_str(), ORVA_SERIAL_CHASSIS), 0);
		}
		if (c.plant == kHardLink) {
			ASSERT_EQ(link(target.c_str(), ORVA_SERIAL_CHASSIS), 0);
		}
		ReadOut out = ReadWith(ORVAGetChassisSerialNumber, c.len);
		EXPECT_EQ(out.result, c.result);
		EXPECT_EQ(out.text.substr(0, c.text.size() + (c.result == 0)), c.text);
		EXPECT_EQ(out.err, c.err);
	}
	EXPECT_EQ(ReadWith(ORVAGetChassisSerialNumber, 0).result, -1);
}

// A program that links the core library only presents the serial the
// updater presents: the cluster's while it runs, read through the
// high-availability library it loads. Without that library on a running
// cluster it presents none rather than another serial.
TEST(SerialPresented, ProgramLinkingTheCoreLibraryOnly)
{
	struct Case {
		const char *name;
		bool cluster, libraryGone;
		const char *out;
	} cases[] = {
	    {"cluster", true, false, "0 HA-SN-1\n0 HA-CSN-1\n"},
	    {"box", false, false, "0 BOX-7\n0 BOXC-7\n"},
	    {"box without the library", false, true, "0 BOX-7\n0 BOXC-7\n"},
	    {"cluster without the library", true, true, "-1 \n-1 \n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (const char *m : {"/tmp/.ha.running", "/tmp/.ha.not.running", "/tmp/.ha.conf"})
			unlink(m);
		TMSetKernelEntry("orva_serial", "BOX-7\n");
		TMSetKernelEntry("orva_custom_serial", "BOXC-7\n");
		TMWriteFile("/etc.defaults/orvainfo.conf", "support_dual_head=\"no\"\n");
		TMWriteFile(kHaConfFile, "ha_sn=\"HA-SN-1\"\nha_sn_custom=\"HA-CSN-1\"\n");
		if (c.cluster)
			TMWriteFile(HA_RUNNING_MARKER, "");
		// An empty file system over the build tree's library hides it from
		// the program (this machine only).
		if (c.libraryGone)
			TMAddVolume(HA_LIBRARY_DIR, 1 << 20);
		TMResult r = TMRun({SERIAL_PROBE_BIN});
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, c.out);
		if (c.libraryGone && c.cluster) {
			std::string log = TMSyslog();
			EXPECT_NE(log.find("The cluster runs but its serial cannot be read"), std::string::npos) << log;
		}
		if (c.libraryGone)
			TMUnmount(HA_LIBRARY_DIR);
	}
}
