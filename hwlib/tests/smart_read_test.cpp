// The firmware, serial and SMART data reads against modelled disks on the
// fixture NAS: the IDE interface (sda, sdb), SAT (the USB disk sdq) and SAS
// (sda on a virtual platform); and the privilege section around the
// firmware and serial read.
#include <errno.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk_fixture.h"
#include "orva_smart.h"
#include "testmachine.h"
#include "tm_disk.h"

namespace
{

// The same three attributes as the command tests; the 194 entry gives SmartTemperature194Get 35
// from the low raw byte 0x23.
const std::vector<TMSmartAttr> kAttrs = {
    {1, 0x000F, 100, 100, 0, 6},
    {9, 0x0032, 98, 98, 1234, 0},
    {194, 0x0022, 117, 100, 0x002D000F0023ULL, 0},
};

// Every test disk gets the same model; only the serial and firmware vary.
TMIdentify Identity(const std::string &serial, const std::string &firmware = "82.00A82")
{
	TMIdentify id;
	id.model = "WDC WD40EFRX-68N32N0";
	id.serial = serial;
	id.firmware = firmware;
	return id;
}

void LayAtaDisk(const std::string &name, const TMIdentify &id)
{
	// Lays the pages anew, which also empties the disk's request log, as the counts below show.
	TMLayDownDisk(name, TMAtaDiskPages(id, kAttrs));
}

// The virtual platform: its disks are SAS disks.
void LayVirtualPlatform()
{
	// Appends the orvabios value qxmvm, which makes ORVASmartCommandInterfaceGet choose the SAS
	// interface for sda.
	TMWriteFile("/etc.defaults/orvainfo.conf",
	            TMReadFile("/etc.defaults/orvainfo.conf") + "orvabios=\"qxmvm\"\n");
}

struct Read {
	int ret;
	std::string firm, serial;
};

Read FirmAndSerial(const std::string &path, int keep = 1, int cbFirm = 32, int cbSerial = 64)
{
	// The 'x' fill shows a string left without a terminator.
	std::vector<char> firm(cbFirm, 'x'), serial(cbSerial, 'x');
	Read r;
	// keep 1 leaves the serial as read; keep 0 lets the masking rule apply.
	r.ret = DoSmartFirmAndSerialRead(path.c_str(), firm.data(), cbFirm, serial.data(), cbSerial, keep);
	if (r.ret == 0) {
		// strnlen stays inside the buffer even if no NUL was written.
		r.firm.assign(firm.data(), strnlen(firm.data(), firm.size()));
		r.serial.assign(serial.data(), strnlen(serial.data(), serial.size()));
		// Shorter than the buffer means the read wrote a terminator inside it.
		EXPECT_LT(r.firm.size(), firm.size());
		EXPECT_LT(r.serial.size(), serial.size());
	}
	return r;
}

std::string Joined(const std::vector<std::string> &lines)
{
	std::string s;
	for (const auto &l : lines)
		s += l + "\n";
	return s;
}

bool Logged(const std::string &text)
{
	// Searches the whole syslog, so a line from an earlier case or test also counts.
	return TMSyslog().find(text) != std::string::npos;
}

// ---- Firmware and serial ----

TEST(SmartFirmAndSerialRead, IdentifyGivesFirmwareAndACleanedSerialOnIdeAndSat)
{
	struct Case {
		std::string serial; // as the disk stores it (blank-padded to 20)
		std::string want;
	};
	// Leading and trailing blanks go, and each inner blank becomes one underscore: "  A B  C "
	// gives "A_B__C"; a full 20-character serial stays whole.
	const Case cases[] = {
	    {"WD-WCC7K4HX9Z2A", "WD-WCC7K4HX9Z2A"},
	    {" QX 123", "QX_123"},
	    {"  A B  C ", "A_B__C"},
	    {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
	};
	LayNas();
	for (const char *disk : {"sda", "sdq"}) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(disk) + " serial \"" + c.serial + "\"");
			LayAtaDisk(disk, Identity(c.serial));
			Read r = FirmAndSerial(std::string("/dev/") + disk);
			ASSERT_EQ(r.ret, 0);
			EXPECT_EQ(r.firm, "82.00A82");
			EXPECT_EQ(r.serial, c.want);
		}
	}
	// One IDENTIFY each, on a descriptor opened read-only and non-blocking
	// and closed.
	std::vector<std::string> ide = TMDiskRequests("sda");
	// Four requests, open, get_identity, the drive command and close, show the log holds only the
	// last read, since each case lays the disk anew.
	ASSERT_EQ(ide.size(), 4u) << Joined(ide);
	EXPECT_EQ(ide[0].rfind("open euid=0 egid=0 flags=", 0), 0u);
	// The logged flags are octal; only the access mode and O_NONBLOCK are compared.
	EXPECT_EQ(strtol(ide[0].substr(ide[0].find("flags=") + 6).c_str(), nullptr, 8) &
	              (O_ACCMODE | O_NONBLOCK),
	          O_RDONLY | O_NONBLOCK);
	EXPECT_EQ(ide[1], "get_identity");
	EXPECT_EQ(ide[2], "drive_cmd args=ec000001");
	EXPECT_EQ(ide[3], "close");
	std::vector<std::string> sat = TMDiskRequests("sdq");
	// SAT logs no get_identity: open, the pass-through and close.
	ASSERT_EQ(sat.size(), 3u) << Joined(sat);
	EXPECT_NE(sat[1].find("cmd=85080e0000000100000000000000ec00"), std::string::npos) << sat[1];
}

TEST(SmartFirmAndSerialRead, TheCallersSizesBoundWhatIsWritten)
{
	LayNas();
	LayAtaDisk("sda", Identity("ABCDEFGHIJKLMNOPQRST", "FW123456"));
	// Sizes of 8 and 20 are the smallest accepted; one byte of each goes to the terminator, so 7
	// and 19 characters come back.
	Read r = FirmAndSerial("/dev/sda", 1, 8, 20);
	ASSERT_EQ(r.ret, 0);
	EXPECT_EQ(r.firm, "FW12345");
	EXPECT_EQ(r.serial, "ABCDEFGHIJKLMNOPQRS");
}

// A disk that rejects IDENTIFY DEVICE and answers IDENTIFY PACKET DEVICE.
TEST(SmartFirmAndSerialRead, IdentifyPacketIsTriedWhenIdentifyFails)
{
	struct Case {
		const char *disk;
		std::string rejected, answered; // the two requests
	};
	const Case cases[] = {
	    {"sda", "drive_cmd args=ec000001", "drive_cmd args=a1000001"},
	    {"sdq", "cmd=85080e0000000100000000000000ec00", "cmd=85080e0000000100000000000000a100"},
	};
	LayNas();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.disk);
		TMIdentify id = Identity("PK 42", "PKT1");
		std::string packet = TMDiskIdentify(id);
		LayAtaDisk(c.disk, id);
		// The identity answer of a disk that is no packet device, so the
		// IDE interface asks for IDENTIFY DEVICE first.
		TMDiskRemovePage(c.disk, PLATFORM_DISK_PAGE_IDENTIFY);
		// The packet page holds the full identity data, so the second command brings the firmware
		// and serial.
		TMDiskSetPage(c.disk, PLATFORM_DISK_PAGE_IDENTIFY_PACKET, packet);
		Read r = FirmAndSerial(std::string("/dev/") + c.disk);
		ASSERT_EQ(r.ret, 0);
		EXPECT_EQ(r.firm, "PKT1");
		EXPECT_EQ(r.serial, "PK_42");
		std::string log = Joined(TMDiskRequests(c.disk));
		size_t first = log.find(c.rejected), second = log.find(c.answered);
		EXPECT_NE(first, std::string::npos) << log;
		EXPECT_NE(second, std::string::npos) << log;
		// The rejected command must come first in the log.
		EXPECT_LT(first, second) << log;
	}
}

TEST(SmartFirmAndSerialRead, TheIdentifyChecksumIsTestedOnlyWithItsSignature)
{
	struct Case {
		const char *name;
		bool signature;
		bool corrupt; // one byte changed after the checksum was made
		int want;
	};
	// Only with the integrity signature is a changed byte noticed; without it the read succeeds.
	const Case cases[] = {
	    {"good", true, false, 0},
	    {"bad", true, true, -1},
	    {"no signature", false, true, 0},
	};
	LayNas();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMIdentify id = Identity("CK1");
		id.integrity = c.signature;
		std::string identify = TMDiskIdentify(id);
		// Flips one bit after TMDiskIdentify built the image, so the checksum no longer adds up.
		if (c.corrupt)
			identify[100] ^= 0x01;
		LayAtaDisk("sda", id);
		TMDiskSetPage("sda", PLATFORM_DISK_PAGE_IDENTIFY, identify);
		Read r = FirmAndSerial("/dev/sda");
		EXPECT_EQ(r.ret, c.want);
		if (c.want == 0) {
			EXPECT_EQ(r.serial, "CK1");
		}
	}
	EXPECT_TRUE(Logged("Read identify failed"));
	EXPECT_TRUE(Logged("DoSmartFirmAndSerialRead("));
	EXPECT_TRUE(Logged(") AtaSmartFirmAndSerialRead fail"));
}

TEST(SmartFirmAndSerialRead, BothIdentifyCommandsRejectedFail)
{
	LayNas();
	LayAtaDisk("sdq", Identity("X1"));
	TMDiskRemovePage("sdq", PLATFORM_DISK_PAGE_IDENTIFY);
	// With the IDENTIFY page gone on the SAT disk, the read fails as a whole.
	EXPECT_EQ(FirmAndSerial("/dev/sdq").ret, -1);
	EXPECT_TRUE(Logged(") AtaSmartFirmAndSerialRead fail"));
}

TEST(SmartFirmAndSerialRead, BadParametersAndAnUnopenableDeviceFail)
{
	LayNas();
	LayAtaDisk("sda", Identity("X1"));
	char firm[32], serial[32];
	EXPECT_EQ(DoSmartFirmAndSerialRead(nullptr, firm, 32, serial, 32, 1), -1);
	EXPECT_EQ(DoSmartFirmAndSerialRead("/dev/sda", nullptr, 32, serial, 32, 1), -1);
	EXPECT_EQ(DoSmartFirmAndSerialRead("/dev/sda", firm, 32, nullptr, 32, 1), -1);
	// A firmware buffer below 8 or a serial buffer below 20 is a bad parameter, refused before the
	// device is opened.
	EXPECT_EQ(DoSmartFirmAndSerialRead("/dev/sda", firm, 7, serial, 32, 1), -1);
	EXPECT_EQ(DoSmartFirmAndSerialRead("/dev/sda", firm, 32, serial, 19, 1), -1);
	EXPECT_TRUE(TMDiskRequests("sda").empty());
	EXPECT_TRUE(Logged("DoSmartFirmAndSerialRead(") && Logged(") bad parameter"));
	// A failed open is logged with the device path.
	TMDiskFailErrno("sda", "open", EACCES);
	EXPECT_EQ(DoSmartFirmAndSerialRead("/dev/sda", firm, 32, serial, 32, 1), -1);
	EXPECT_TRUE(Logged(") open device /dev/sda fail"));
}

TEST(SmartFirmAndSerialRead, ScsiDiskGivesTheSerialPageAndTheRevision)
{
	LayNas();
	LayVirtualPlatform();
	TMLayDownDisk("sda", TMScsiDiskPages("SEAGATE", "ST600MM0088", "N004", "  W420 ABCD ", 37));
	Read r = FirmAndSerial("/dev/sda");
	ASSERT_EQ(r.ret, 0);
	EXPECT_EQ(r.firm, "N004");
	// Inner blanks of the SCSI serial become underscores and the outer ones are trimmed, as on ATA
	// disks; the revision serves as firmware.
	EXPECT_EQ(r.serial, "W420_ABCD");
	std::vector<std::string> log = TMDiskRequests("sda");
	ASSERT_EQ(log.size(), 4u) << Joined(log);
	// The serial page is asked for before the standard INQUIRY.
	EXPECT_NE(log[1].find("cmd=12018000fc0000000000"), std::string::npos) << log[1];
	EXPECT_NE(log[2].find("cmd=12000000240000000000"), std::string::npos) << log[2];
}

TEST(SmartFirmAndSerialRead, ScsiDiskRejectingInquiryFails)
{
	LayNas();
	LayVirtualPlatform();
	for (const char *fault :
	     {"scsi 12 80 check fixed key=5 asc=24 ascq=0", "scsi 12 check fixed key=5 asc=24 ascq=0"}) {
		SCOPED_TRACE(fault);
		TMLayDownDisk("sda", TMScsiDiskPages("SEAGATE", "ST600MM0088", "N004", "W420ABCD", 37));
		TMDiskInjectFault("sda", fault);
		EXPECT_EQ(FirmAndSerial("/dev/sda").ret, -1);
	}
	// The SAS interface's failure message is expected in the syslog.
	EXPECT_TRUE(Logged("sas_command_interface get temp failed."));
	EXPECT_TRUE(Logged(") ScsiSmartFirmAndSerialRead fail"));
}

// A GOOD answer that is not what was asked: a device that ignores EVPD
// (standard INQUIRY data for the serial page), another page, a page length
// beyond what came, an empty or cut transfer, INQUIRY data cut before the
// end of the revision field.
TEST(SmartFirmAndSerialRead, ScsiAnswersThatAreNotWhatWasAskedFail)
{
	LayNas();
	LayVirtualPlatform();
	const std::string inquiry = TMDiskInquiry("SEAGATE", "ST600MM0088", "N004");
	std::string otherPage = TMDiskVpd80("W420ABCD");
	// Changes the page code in byte 1, so the answer is no longer the serial page.
	otherPage[1] = (char)0x83;
	const struct {
		const char *what, *page, *fault;
		std::string bytes;
	} cases[] = {
	    {"EVPD ignored", "vpd80", "", inquiry},
	    {"another page", "vpd80", "", otherPage},
	    {"length beyond the page", "vpd80", "", TMDiskVpd80("W420ABCD").substr(0, 8)},
	    {"empty page", "vpd80", "", ""},
	    {"header only", "vpd80", "", TMDiskVpd80("W420ABCD").substr(0, 3)},
	    {"serial page cut in transfer", "", "scsi 12 80 short 6", ""},
	    {"inquiry before the revision", "inquiry", "", inquiry.substr(0, 30)},
	    {"inquiry within the revision", "inquiry", "", inquiry.substr(0, 35)},
	    // The first matching line decides: the serial page is not cut.
	    {"inquiry cut in transfer", "", "scsi 12 80 short 252\nscsi 12 short 35", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		TMLayDownDisk("sda", TMScsiDiskPages("SEAGATE", "ST600MM0088", "N004", "W420ABCD", 37));
		if (c.page[0] != '\0')
			TMDiskSetPage("sda", c.page, c.bytes);
		if (c.fault[0] != '\0')
			TMDiskInjectFault("sda", c.fault);
		EXPECT_EQ(FirmAndSerial("/dev/sda").ret, -1);
	}
	EXPECT_TRUE(Logged(") ScsiSmartFirmAndSerialRead fail"));
	// A serial that ends exactly where the transfer ends is whole.
	TMLayDownDisk("sda", TMScsiDiskPages("SEAGATE", "ST600MM0088", "N004", "W420ABCD", 37));
	// 12 bytes are the 4-byte header and the 8-character serial, so the transfer ends where the
	// serial does.
	TMDiskInjectFault("sda", "scsi 12 80 short 12");
	Read r = FirmAndSerial("/dev/sda");
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.serial, "W420ABCD");
}

// Over SAT a GOOD answer that brought less than the sector is no IDENTIFY
// or SMART data.
TEST(SmartFirmAndSerialRead, ShortSatTransfersFail)
{
	LayNas();
	const struct {
		const char *what, *fault;
		bool identify;
	} cases[] = {
	    {"identify", "ata ec short 511", true},
	    {"identify empty", "ata ec short 0", true},
	    {"smart data", "ata b0 d0 short 256", false},
	    {"thresholds", "ata b0 d1 short 511", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		LayAtaDisk("sdq", Identity("D1"));
		TMDiskInjectFault("sdq", c.fault);
		if (c.identify) {
			EXPECT_EQ(FirmAndSerial("/dev/sdq").ret, -1);
			continue;
		}
		unsigned char values[512], thresholds[512];
		// The SMART data cases go through SmartDataRead instead.
		EXPECT_EQ(SmartDataRead("/dev/sdq", values, thresholds), -1);
	}
}

// With keep 0, a masked serial of a rotating drive of the maker's reads '1'
// where the disk has '0' as the fourth character.
TEST(SmartFirmAndSerialRead, TheFourthCharacterOfAMaskedMakersSerial)
{
	struct Case {
		const char *name;
		const char *disk; // sdb is an SSD
		const char *serial;
		const char *mask;
		const char *vendor;
		int keep;
		const char *want;
	};
	// Each row after the first breaks one condition: keep 1, an SSD, mask 0, another vendor, a
	// fourth character that is not '0', or no fourth character; a '0' elsewhere stays.
	const Case cases[] = {
	    {"masked maker's disk", "sda", "ZA10ABCD", "1", "Orvantix", 0, "ZA11ABCD"},
	    {"kept as read", "sda", "ZA10ABCD", "1", "Orvantix", 1, "ZA10ABCD"},
	    {"SSD", "sdb", "ZA10ABCD", "1", "Orvantix", 0, "ZA10ABCD"},
	    {"not masked", "sda", "ZA10ABCD", "0", "Orvantix", 0, "ZA10ABCD"},
	    {"other maker", "sda", "ZA10ABCD", "1", "ATA", 0, "ZA10ABCD"},
	    {"fourth not 0", "sda", "ZA1XA0CD", "1", "Orvantix", 0, "ZA1XA0CD"},
	    {"short", "sda", "ZA0", "1", "Orvantix", 0, "ZA0"},
	};
	LayNas();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayAtaDisk(c.disk, Identity(c.serial));
		// Per-disk cache values; each ends with a newline.
		LayCache(c.disk, "mask_serial", std::string(c.mask) + "\n");
		LayCache(c.disk, "vendor", std::string(c.vendor) + "\n");
		Read r = FirmAndSerial(std::string("/dev/") + c.disk, c.keep);
		ASSERT_EQ(r.ret, 0);
		EXPECT_EQ(r.serial, c.want);
	}
}

TEST(SmartFirmAndSerialRead, TheWrappersKeepOrNot)
{
	LayNas();
	LayAtaDisk("sda", Identity("ZA10ABCD", "FWX"));
	LayCache("sda", "mask_serial", "1\n");
	LayCache("sda", "vendor", "Orvantix\n");
	char firm[16] = "", serial[32] = "";
	// SmartFirmAndSerialRead keeps the serial as read, ZA10ABCD, while SmartSerialRead applies the
	// mask and gives ZA11ABCD.
	ASSERT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof(firm), serial, sizeof(serial)), 0);
	EXPECT_STREQ(firm, "FWX");
	EXPECT_STREQ(serial, "ZA10ABCD");
	ASSERT_EQ(SmartSerialRead("/dev/sda", serial, sizeof(serial)), 0);
	EXPECT_STREQ(serial, "ZA11ABCD");
}

// ---- The privilege section ----

// Effective ids for the test's own process, its real and saved ids stay 0.
void SetEffective(uid_t uid, gid_t gid)
{
	// Root first, since only a privileged effective uid may set the effective gid to 4343; the uid
	// is dropped last.
	ASSERT_EQ(setresuid(-1, 0, -1), 0);
	ASSERT_EQ(setresgid(-1, gid, -1), 0);
	ASSERT_EQ(setresuid(-1, uid, -1), 0);
}

TEST(SmartPrivSection, TheReadRunsAsRootAndTheCallersIdsComeBack)
{
	LayNas();
	LayAtaDisk("sda", Identity("PRIV1"));
	struct Case {
		uid_t uid;
		gid_t gid;
		const char *path;
	};
	// Any mix of ids, and a failed read too, must leave the caller's ids restored.
	const Case cases[] = {
	    {4242, 4343, "/dev/sda"},
	    {4242, 0, "/dev/sda"},
	    {0, 4343, "/dev/sda"},
	    {4242, 4343, "/dev/nosuchdisk"}, // a failed read too
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.uid) + "/" + std::to_string(c.gid) + " " + c.path);
		TMDiskClearRequests("sda");
		SetEffective(c.uid, c.gid);
		char firm[16], serial[32];
		int ret = DoSmartFirmAndSerialRead(c.path, firm, sizeof(firm), serial, sizeof(serial), 1);
		uid_t euid = geteuid();
		gid_t egid = getegid();
		// Reads the ids before regaining root, so the checks see what the read left behind.
		SetEffective(0, 0);
		EXPECT_EQ(euid, c.uid);
		EXPECT_EQ(egid, c.gid);
		if (strcmp(c.path, "/dev/sda") == 0) {
			EXPECT_EQ(ret, 0);
			std::vector<std::string> log = TMDiskRequests("sda");
			ASSERT_FALSE(log.empty());
			// The open is logged with the ids in force, which must be 0 and 0.
			EXPECT_EQ(log[0].rfind("open euid=0 egid=0 ", 0), 0u) << log[0];
		} else {
			EXPECT_EQ(ret, -1);
		}
	}
	// Changing ids is logged as a warning; no ERROR line may appear.
	EXPECT_TRUE(Logged("WARNING: setresgid(-1, 0, -1)"));
	EXPECT_TRUE(Logged("WARNING: setresuid(-1, 0, -1)"));
	EXPECT_FALSE(Logged("ERROR:"));
}

TEST(SmartPrivSection, EnterAndLeaveByThemselves)
{
	SetEffective(4242, 4343);
	PRIV_SECTION section;
	// EINVAL beforehand shows that each call sets errno to 0 itself.
	errno = EINVAL;
	ENTERCriticalSection(&section);
	int errEnter = errno;
	uid_t inUid = geteuid();
	gid_t inGid = getegid();
	errno = EINVAL;
	LEAVECriticalSection(&section);
	int errLeave = errno;
	uid_t outUid = geteuid();
	gid_t outGid = getegid();
	SetEffective(0, 0);
	// The section stores the caller's ids, which LEAVECriticalSection restores.
	EXPECT_EQ(section.euid, 4242u);
	EXPECT_EQ(section.egid, 4343u);
	EXPECT_EQ(inUid, 0u);
	EXPECT_EQ(inGid, 0u);
	EXPECT_EQ(errEnter, 0);
	EXPECT_EQ(outUid, 4242u);
	EXPECT_EQ(outGid, 4343u);
	EXPECT_EQ(errLeave, 0);
}

// A process that cannot become root: the failed change is logged, errno is
// EPERM, and the read still runs, with the process's own ids.
TEST(SmartPrivSection, AFailedChangeIsLoggedAndTheWorkStillRuns)
{
	LayNas();
	LayAtaDisk("sda", Identity("PRIV2"));
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		// All three ids are set for good, so the process can never become root again; exit 2 marks
		// a failed setup.
		if (setresgid(4343, 4343, 4343) != 0 || setresuid(4242, 4242, 4242) != 0)
			_exit(2);
		PRIV_SECTION section;
		ENTERCriticalSection(&section);
		int err = errno;
		int fd = PlatformDiskOpen("/dev/sda", O_RDONLY | O_NONBLOCK);
		LEAVECriticalSection(&section);
		// Success needs EPERM from the enter, a working open and the uid unchanged.
		_exit(err == EPERM && fd >= 0 && geteuid() == 4242 ? 0 : 1);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	std::vector<std::string> log = TMDiskRequests("sda");
	ASSERT_FALSE(log.empty());
	// The open ran with the process's own ids.
	EXPECT_EQ(log[0].rfind("open euid=4242 egid=4343 ", 0), 0u) << log[0];
	EXPECT_TRUE(Logged("ERROR: setresgid(-1, 0, -1) ["));
	EXPECT_TRUE(Logged("ERROR: ENTERCriticalSection"));
	EXPECT_FALSE(Logged("setresuid(-1, 0, -1)")); // skipped after the failure
}

// ---- SMART data ----

TEST(SmartDataRead, ValuesAndThresholdsOnIdeAndSat)
{
	LayNas();
	for (const char *disk : {"sda", "sdq"}) {
		SCOPED_TRACE(disk);
		LayAtaDisk(disk, Identity("D1"));
		unsigned char values[512], thresholds[512];
		// The 0x5A fill shows any byte the read leaves unwritten.
		memset(values, 0x5A, sizeof(values));
		memset(thresholds, 0x5A, sizeof(thresholds));
		ASSERT_EQ(SmartDataRead((std::string("/dev/") + disk).c_str(), values, thresholds), 0);
		EXPECT_EQ(TMDiskHex(std::string((char *)values, 512)), TMDiskHex(TMDiskSmartData(kAttrs)));
		EXPECT_EQ(TMDiskHex(std::string((char *)thresholds, 512)),
		          TMDiskHex(TMDiskSmartThresholds(kAttrs)));
		EXPECT_EQ(SmartTemperature194Get(values), 35);
	}
}

TEST(SmartDataRead, WithoutAThresholdsBufferNoThresholdsAreAsked)
{
	LayNas();
	LayAtaDisk("sda", Identity("D1"));
	unsigned char values[512];
	ASSERT_EQ(SmartDataRead("/dev/sda", values, nullptr), 0);
	// Only the values command runs between the open and the close; the open line, whose flags
	// vary, is taken from the log itself.
	EXPECT_EQ(Joined(TMDiskRequests("sda")),
	          Joined({TMDiskRequests("sda")[0], "drive_cmd args=b000d001", "close"}));
}

TEST(SmartDataRead, FailuresOfValuesAndThresholds)
{
	struct Case {
		const char *name;
		const char *fault;    // "" none
		bool badThresholdSum; // thresholds sector with a bad checksum
		bool badValuesSum;    // values sector with a bad checksum
		int want;
		const char *message;
		int valueReads;
	};
	// A rejected values command gives two values requests, every other case one; a bad checksum
	// fails only for the thresholds.
	const Case cases[] = {
	    {"values rejected", "ata b0 d0 check desc", false, false, -1, ") read value /dev/sda fail", 2},
	    {"thresholds rejected", "ata b0 d1 check desc", false, false, -1,
	     ") read threshhold /dev/sda fail", 1},
	    {"thresholds checksum", "", true, false, -1, ") read threshhold /dev/sda fail", 1},
	    {"values checksum not tested", "", false, true, 0, "", 1},
	};
	LayNas();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayAtaDisk("sda", Identity("D1"));
		if (c.fault[0] != '\0')
			TMDiskInjectFault("sda", c.fault);
		if (c.badThresholdSum) {
			std::string t = TMDiskSmartThresholds(kAttrs);
			// Changing the last byte by 0x40 breaks the modulo-256 sum.
			t[511] ^= 0x40;
			TMDiskSetPage("sda", PLATFORM_DISK_PAGE_SMART_THRESHOLDS, t);
		}
		if (c.badValuesSum) {
			std::string v = TMDiskSmartData(kAttrs);
			v[511] ^= 0x40;
			TMDiskSetPage("sda", PLATFORM_DISK_PAGE_SMART_DATA, v);
		}
		unsigned char values[512], thresholds[512];
		EXPECT_EQ(SmartDataRead("/dev/sda", values, thresholds), c.want);
		if (c.message[0] != '\0') {
			EXPECT_TRUE(Logged(std::string("SmartDataRead(")) && Logged(c.message));
		}
		std::string log = Joined(TMDiskRequests("sda"));
		int reads = 0;
		for (size_t at = log.find("args=b000d001"); at != std::string::npos;
		     at = log.find("args=b000d001", at + 1))
			reads++;
		EXPECT_EQ(reads, c.valueReads) << log;
		// Every case, failing or not, closes the device.
		EXPECT_NE(log.find("close"), std::string::npos) << log;
	}
}

TEST(SmartDataRead, ASasDiskFailsWithoutACommand)
{
	LayNas();
	LayVirtualPlatform();
	TMLayDownDisk("sda", TMScsiDiskPages("SEAGATE", "ST600MM0088", "N004", "W420ABCD", 37));
	unsigned char values[512], thresholds[512];
	EXPECT_EQ(SmartDataRead("/dev/sda", values, thresholds), -1);
	EXPECT_EQ(SmartDataRead("/dev/sda", values, nullptr), -1);
	// Only open and close are logged: no command goes to the SAS disk, with or without a
	// thresholds buffer.
	for (const auto &line : TMDiskRequests("sda"))
		EXPECT_TRUE(line.rfind("open", 0) == 0 || line == "close") << line;
	EXPECT_TRUE(Logged(") read value /dev/sda fail"));
}

TEST(SmartDataRead, BadParametersAndAnUnopenableDevice)
{
	LayNas();
	unsigned char values[512];
	// A null path or values buffer is refused as a bad parameter.
	EXPECT_EQ(SmartDataRead(nullptr, values, nullptr), -1);
	EXPECT_EQ(SmartDataRead("/dev/sda", nullptr, nullptr), -1);
	EXPECT_TRUE(Logged(") Bad parameter"));
	EXPECT_EQ(SmartDataRead("/dev/nosuchdisk", values, nullptr), -1);
	EXPECT_TRUE(Logged(") open device /dev/nosuchdisk fail"));
}

} // namespace
