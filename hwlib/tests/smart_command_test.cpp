// The four command interfaces against modelled disks: the exact request each
// command number makes (from the disk's request log), the data it brings
// back, the numbers each interface refuses without a request, rejected
// commands, and the choice of the interface for a disk.
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "disk_fixture.h"
#include "olibc_error.h"
#include "orva_smart.h"
#include "platform_disk.h"
#include "testmachine.h"
#include "tm_disk.h"

namespace
{

// Three attributes laid into every modelled ATA disk of this file; the third raw value carries
// 0x23, that is 35, in its lowest byte.
const std::vector<TMSmartAttr> kAttrs = {
    {1, 0x000F, 100, 100, 0, 6},
    {9, 0x0032, 98, 98, 1234, 0},
    {194, 0x0022, 117, 100, 0x002D000F0023ULL, 0},
};

// The identity that LayAtaDisk uses by default; the packet test copies it and sets only its packet
// flag.
TMIdentify AtaIdentity()
{
	TMIdentify id;
	id.model = "WDC WD40EFRX-68N32N0";
	id.serial = "WD-WCC7K4HX9Z2A";
	id.firmware = "82.00A82";
	return id;
}

// Lays the ATA pages built from the identity and kAttrs under the disk name, so a call with the
// default identity gives the same disk each time.
void LayAtaDisk(const std::string &name, const TMIdentify &id = AtaIdentity())
{
	TMLayDownDisk(name, TMAtaDiskPages(id, kAttrs));
}

void LayScsiDisk(const std::string &name)
{
	// The 37 is the temperature the log page reports: DataInCommandsBringThePagesBack compares the
	// answer against TMDiskLogTemperature(37).
	TMLayDownDisk(name, TMScsiDiskPages("SEAGATE", "ST600MM0088", "N004", "W420ABCD", 37));
}

// An open descriptor of a modelled disk, with its request log emptied.
int OpenDisk(const std::string &name)
{
	// The open itself shows up in the disk's request log, so clearing it here lets each expected
	// list start with the command's own request.
	int fd = PlatformDiskOpen(TMDiskPath(name).c_str(), O_RDONLY | O_NONBLOCK);
	EXPECT_GE(fd, 0) << strerror(errno);
	TMDiskClearRequests(name);
	return fd;
}

// Ends every request with a newline, so a failed comparison prints one request per line, and an
// empty list gives the empty string.
std::string Lines(const std::vector<std::string> &lines)
{
	std::string s;
	for (const auto &l : lines)
		s += l + "\n";
	return s;
}

// Builds the line the modelled disk logs for one SG_IO request; the comparison is plain string
// equality, so the field order and spelling must match exactly.
std::string Sg(const char *dir, int cmdLen, const std::string &cmd, int sense, int dxfer, int timeout)
{
	return std::string("sg_io if=S dir=") + dir + " cmd_len=" + std::to_string(cmdLen) + " cmd=" + cmd +
	       " mx_sb_len=" + std::to_string(sense) + " dxfer_len=" + std::to_string(dxfer) +
	       " timeout=" + std::to_string(timeout);
}

std::string Sat(const char *dir, const std::string &cmd, int dxfer)
{
	// ATA pass-through over SAT: a 16-byte command, a 32-byte sense buffer and a 20000 timeout,
	// e.g. Sat("none", cmd, 0) gives "sg_io if=S dir=none cmd_len=16 cmd=... mx_sb_len=32
	// dxfer_len=0 timeout=20000".
	return Sg(dir, 16, cmd, 32, dxfer, 20000);
}

std::string Sas(const char *dir, const std::string &cmd, int dxfer)
{
	// SAS commands differ from SAT only in the 10-byte command and the 30000 timeout.
	return Sg(dir, 10, cmd, 32, dxfer, 30000);
}

std::string Mv(const std::string &cmd)
{
	// Every Marvell request is logged with 540 bytes in and out, whatever the command.
	return "send_command inlen=540 outlen=540 cmd=" + cmd;
}

std::string Ide(const std::string &args)
{
	return "drive_cmd args=" + args;
}

// What a command returns in its data buffer: a page of the disk, or the
// first byte only.
struct Want {
	// The command number handed to the interface under test.
	int command;
	// The exact requests, in order, that the command must leave in the cleared log.
	std::vector<std::string> requests;
	std::string page; // "" nothing; "power_mode": one byte
};

void RunTable(const std::string &disk, SMART_COMMAND_INTERFACE iface, const std::vector<Want> &table)
{
	// One descriptor serves the whole table; only the request log is cleared between commands.
	int fd = OpenDisk(disk);
	for (const auto &w : table) {
		SCOPED_TRACE("command " + std::to_string(w.command));
		TMDiskClearRequests(disk);
		char data[512];
		// The 0x5A fill shows any byte the command fails to write.
		memset(data, 0x5A, sizeof(data));
		// Every interface returns 0 for a command that went through.
		EXPECT_EQ(iface(fd, w.command, data), 0);
		EXPECT_EQ(Lines(TMDiskRequests(disk)), Lines(w.requests));
		// For the power mode only the first byte is checked; the modelled disk answers 0xFF there.
		if (w.page == PLATFORM_DISK_PAGE_POWER_MODE) {
			EXPECT_EQ((unsigned char)data[0], 0xFF);
		} else if (!w.page.empty()) {
			std::string page = TMReadFile(TMDiskFile(disk, w.page));
			// Pads a shorter page with zeros, so the command must overwrite all 512 bytes of the
			// 0x5A fill to match.
			page.resize(512, '\0');
			EXPECT_EQ(TMDiskHex(std::string(data, 512)), TMDiskHex(page));
		}
	}
	PlatformDiskClose(fd);
}

TEST(SmartCommandIde, EachCommandSendsItsRegistersThroughTheIdeCommandIoctl)
{
	// The two log pages get different fill bytes, 0x10 and 0x16, so the directory read and the
	// self-test log read cannot be mistaken for each other.
	LayAtaDisk("sda");
	TMDiskSetPage("sda", "log0", std::string(512, '\x10'));
	TMDiskSetPage("sda", "log6", std::string(512, '\x16'));
	// SMART_IDENTIFY logs get_identity before its drive command, and SMART_PROBE sends the ioctl
	// with null arguments.
	RunTable("sda", ata_command_interface,
	         {
	             {SMART_ENABLE, {Ide("b001d800")}, ""},
	             {SMART_READ_VALUES, {Ide("b000d001")}, PLATFORM_DISK_PAGE_SMART_DATA},
	             {SMART_READ_THRESHOLDS, {Ide("b001d101")}, PLATFORM_DISK_PAGE_SMART_THRESHOLDS},
	             {SMART_READ_LOG_SELFTEST, {Ide("b006d501")}, "log6"},
	             {SMART_CHECK_POWER_MODE, {Ide("e5000000")}, PLATFORM_DISK_PAGE_POWER_MODE},
	             {SMART_STANDBY_IMMEDIATE, {Ide("e0000000")}, ""},
	             {SMART_IDENTIFY, {"get_identity", Ide("ec000001")}, PLATFORM_DISK_PAGE_IDENTIFY},
	             {SMART_PROBE, {"drive_cmd args=null"}, ""},
	             {SMART_READ_LOG_DIRECTORY, {Ide("b000d501")}, "log0"},
	         });
}

TEST(SmartCommandSat, EachCommandSendsAtaPassThrough16)
{
	// Over SAT the identify-packet page gets its own fill byte 0x3C, so SMART_PIDENTIFY is seen to
	// bring that page and not the IDENTIFY data.
	LayAtaDisk("sda");
	TMDiskSetPage("sda", "log0", std::string(512, '\x10'));
	TMDiskSetPage("sda", "log6", std::string(512, '\x16'));
	TMDiskSetPage("sda", PLATFORM_DISK_PAGE_IDENTIFY_PACKET, std::string(512, '\x3C'));
	// SMART_PROBE over SAT sends no request at all, and only the Sat rows carry a transfer length,
	// 512 for data-in and 0 for none.
	RunTable(
	    "sda", sat_command_interface,
	    {
	        {SMART_ENABLE, {Sat("none", "85060c00d800000001004f00c200b000", 0)}, ""},
	        {SMART_READ_VALUES,
	         {Sat("from_dev", "85080e00d000010000004f00c200b000", 512)},
	         PLATFORM_DISK_PAGE_SMART_DATA},
	        {SMART_READ_THRESHOLDS,
	         {Sat("from_dev", "85080e00d100010001004f00c200b000", 512)},
	         PLATFORM_DISK_PAGE_SMART_THRESHOLDS},
	        {SMART_READ_LOG_SELFTEST, {Sat("from_dev", "85080e00d500010006004f00c200b000", 512)}, "log6"},
	        {SMART_CHECK_POWER_MODE,
	         {Sat("none", "85062c0000000000000000000000e500", 0)},
	         PLATFORM_DISK_PAGE_POWER_MODE},
	        {SMART_STANDBY_IMMEDIATE, {Sat("none", "85060c0000000000000000000000e000", 0)}, ""},
	        {SMART_IDENTIFY,
	         {Sat("from_dev", "85080e0000000100000000000000ec00", 512)},
	         PLATFORM_DISK_PAGE_IDENTIFY},
	        {SMART_PIDENTIFY,
	         {Sat("from_dev", "85080e0000000100000000000000a100", 512)},
	         PLATFORM_DISK_PAGE_IDENTIFY_PACKET},
	        {SMART_PROBE, {}, ""},
	        {SMART_READ_LOG_DIRECTORY,
	         {Sat("from_dev", "85080e00d500010000004f00c200b000", 512)},
	         "log0"},
	    });
}

TEST(SmartCommandMarvell, EachCommandSendsTheVendorRequest)
{
	LayAtaDisk("sda");
	TMDiskSetPage("sda", "log6", std::string(512, '\x16'));
	// The Marvell table has no SMART_PIDENTIFY and no SMART_READ_LOG_DIRECTORY row; SMART_PROBE
	// sends the vendor request with a null argument.
	RunTable(
	    "sda", marvell_command_interface,
	    {
	        {SMART_ENABLE, {Mv("0c0000000600b001d800000000000000")}, ""},
	        {SMART_READ_VALUES, {Mv("0c0000000600b000d001000000000000")}, PLATFORM_DISK_PAGE_SMART_DATA},
	        {SMART_READ_THRESHOLDS,
	         {Mv("0c0000000600b001d101000000000000")},
	         PLATFORM_DISK_PAGE_SMART_THRESHOLDS},
	        {SMART_READ_LOG_SELFTEST, {Mv("0c0000000600b006d501000000000000")}, "log6"},
	        {SMART_CHECK_POWER_MODE,
	         {Mv("0c0000000600e5000000000000000000")},
	         PLATFORM_DISK_PAGE_POWER_MODE},
	        {SMART_STANDBY_IMMEDIATE, {Mv("0c0000000600e0000000000000000000")}, ""},
	        {SMART_IDENTIFY, {Mv("0c0000000600ec000001000000000000")}, PLATFORM_DISK_PAGE_IDENTIFY},
	        {SMART_PROBE, {"send_command null"}, ""},
	    });
}

TEST(SmartCommandMarvell, IdleTakesItsTimerFromTheDataAndOnlyMarvellHonoursIt)
{
	LayAtaDisk("sda");
	int fd = OpenDisk("sda");
	// The first data byte, 0x0C, is the timer; it appears in the request after e3000.
	char data[512] = {0x0C};
	EXPECT_EQ(marvell_command_interface(fd, SMART_IDLE, data), 0);
	EXPECT_EQ(Lines(TMDiskRequests("sda")), Lines({Mv("0c0000000600e300000c000000000000")}));
	TMDiskClearRequests("sda");
	// The other three interfaces refuse SMART_IDLE with -1 and, as the empty log shows, without
	// sending anything.
	EXPECT_EQ(ata_command_interface(fd, SMART_IDLE, data), -1);
	EXPECT_EQ(sat_command_interface(fd, SMART_IDLE, data), -1);
	EXPECT_EQ(sas_command_interface(fd, SMART_IDLE, data), -1);
	EXPECT_TRUE(TMDiskRequests("sda").empty());
	PlatformDiskClose(fd);
}

TEST(SmartCommandSas, EachCommandSendsItsScsiCommandInTenBytes)
{
	LayScsiDisk("sda");
	// A single zero byte as the status TEST UNIT READY answers with, so that command succeeds in
	// the table.
	TMDiskSetPage("sda", PLATFORM_DISK_PAGE_TUR_STATUS, std::string(1, '\0'));
	// The data pages are not compared here (every page is ""); DataInCommandsBringThePagesBack
	// checks them.
	RunTable(
	    "sda", sas_command_interface,
	    {
	        {SMART_SCSI_INQUIRY, {Sas("from_dev", "12000000240000000000", 36)}, ""},
	        {SMART_SCSI_INQUIRY_UNIT_SERIAL, {Sas("from_dev", "12018000fc0000000000", 252)}, ""},
	        {SMART_SCSI_LOG_SENSE_READ_ERROR, {Sas("from_dev", "4d004300000000004000", 512)}, ""},
	        {SMART_SCSI_LOG_SENSE_WRITE_ERROR, {Sas("from_dev", "4d004200000000003800", 512)}, ""},
	        {SMART_SCSI_LOG_SENSE_VERIFY_ERROR, {Sas("from_dev", "4d004500000000004000", 512)}, ""},
	        {SMART_SCSI_LOG_SENSE_TEMPERATURE, {Sas("from_dev", "4d004d00000000001000", 512)}, ""},
	        {SMART_SCSI_LOG_SENSE_BACKGROUND_SCAN, {Sas("from_dev", "4d005500000000001400", 512)}, ""},
	        {SMART_SCSI_LOG_SENSE_SELFTEST, {Sas("from_dev", "4d005000000000019400", 512)}, ""},
	        {SMART_SCSI_MODE_SENSE_IEC, {Sas("from_dev", "1a001c00400000000000", 512)}, ""},
	        {SMART_SCSI_MODE_SENSE_IEC_CHANGEABLE, {Sas("from_dev", "1a005c00400000000000", 512)}, ""},
	        {SMART_SCSI_MODE_SENSE_CONTROL, {Sas("from_dev", "1a000a00400000000000", 512)}, ""},
	        {SMART_SCSI_REQUEST_SENSE, {Sas("from_dev", "03000000120000000000", 512)}, ""},
	        {SMART_SCSI_SYNCHRONIZE_CACHE, {Sas("none", "35000000000000000000", 0)}, ""},
	        {SMART_SCSI_TEST_UNIT_READY, {Sas("none", "00000000000000000000", 0)}, ""},
	    });
}

// The SCSI answers land in the caller's buffer: the INQUIRY data, the
// serial number page, the temperature log page.
TEST(SmartCommandSas, DataInCommandsBringThePagesBack)
{
	LayScsiDisk("sda");
	int fd = OpenDisk("sda");
	struct Case {
		int command;
		std::string page;
	};
	const Case cases[] = {
	    {SMART_SCSI_INQUIRY, TMDiskInquiry("SEAGATE", "ST600MM0088", "N004")},
	    {SMART_SCSI_INQUIRY_UNIT_SERIAL, TMDiskVpd80("W420ABCD")},
	    {SMART_SCSI_LOG_SENSE_TEMPERATURE, TMDiskLogTemperature(37)},
	};
	for (const auto &c : cases) {
		char data[512];
		memset(data, 0, sizeof(data));
		ASSERT_EQ(sas_command_interface(fd, c.command, data), 0) << c.command;
		// Only the first page.size() bytes are compared; the rest of the zeroed buffer is not
		// looked at.
		EXPECT_EQ(TMDiskHex(std::string(data, c.page.size())), TMDiskHex(c.page)) << c.command;
	}
	PlatformDiskClose(fd);
}

TEST(SmartCommandSas, ModeSelectSendsItsParameterListAndStartStopItsStartBit)
{
	LayScsiDisk("sda");
	int fd = OpenDisk("sda");
	// A parameter list setting the informational exceptions page.
	char list[512] = {0, 0, 0, 0, 0x1C, 0x0A, 0x08, 0x00, 0x00, 0x00, 0x00, 0x05};
	// Only the first 24 bytes of the list go out, as the out= field of the expected request shows.
	EXPECT_EQ(sas_command_interface(fd, SMART_SCSI_MODE_SELECT, list), 0);
	char start[1] = {0x03};
	// Bit 0 of data[0] sets the start bit: 0x03 gives 01 in the command, 0x02 gives 00, and a null
	// buffer is sent like 0x02.
	EXPECT_EQ(sas_command_interface(fd, SMART_SCSI_START_STOP_UNIT, start), 0);
	start[0] = 0x02;
	EXPECT_EQ(sas_command_interface(fd, SMART_SCSI_START_STOP_UNIT, start), 0);
	EXPECT_EQ(sas_command_interface(fd, SMART_SCSI_START_STOP_UNIT, nullptr), 0);
	EXPECT_EQ(
	    Lines(TMDiskRequests("sda")),
	    Lines({Sas("to_dev", "15110000180000000000", 24) + " out=" + TMDiskHex(std::string(list, 24)),
	           Sas("none", "1b010000010000000000", 0), Sas("none", "1b010000000000000000", 0),
	           Sas("none", "1b010000000000000000", 0)}));
	PlatformDiskClose(fd);
}

// Numbers an interface does not have fail without any request.
TEST(SmartCommand, NumbersAnInterfaceDoesNotHaveFailWithoutARequest)
{
	LayAtaDisk("sda");
	int fd = OpenDisk("sda");
	struct Case {
		const char *name;
		SMART_COMMAND_INTERFACE iface;
		std::vector<int> commands;
	};
	// Each list holds numbers outside the interface's table: SMART_IDLE for IDE and SAT, negatives
	// and 1000 for all four.
	const Case cases[] = {
	    {"ide", ata_command_interface, {SMART_IDLE, 10, 11, 17, 25, 27, -1, 1000}},
	    {"sat", sat_command_interface, {SMART_IDLE, 10, 11, 17, 25, 27, -1, 1000}},
	    {"sas", sas_command_interface, {0, 1, 2, 4, 7, 8, 9, 26, 27, -1, 1000}},
	    {"marvell", marvell_command_interface, {10, 11, 17, 25, 26, 27, -1, 1000}},
	};
	for (const auto &c : cases) {
		for (int command : c.commands) {
			// A zeroed buffer, so no number can fail because of what the data holds.
			char data[512] = {0};
			EXPECT_EQ(c.iface(fd, command, data), -1) << c.name << " " << command;
		}
	}
	// The empty log proves every refusal came before any request.
	EXPECT_TRUE(TMDiskRequests("sda").empty()) << Lines(TMDiskRequests("sda"));
	std::string log = TMSyslog();
	EXPECT_NE(log.find("unknown command:5 "), std::string::npos);
	// The SAS interface logs its refusal of 26 under its own name.
	EXPECT_NE(log.find("sas_command_interface unknown command:26"), std::string::npos);
	PlatformDiskClose(fd);
}

// The IDE command ioctl: a packet device (identity word 0 bit 15) gets the
// other identify command; the probe takes "invalid" as present.
TEST(SmartCommandIde, APacketDeviceGetsTheOtherIdentifyCommand)
{
	TMIdentify id = AtaIdentity();
	// With the packet flag set, the identity answer marks a packet device.
	id.packet = true;
	LayAtaDisk("sda", id);
	int fd = OpenDisk("sda");
	char data[512];
	EXPECT_EQ(ata_command_interface(fd, SMART_IDENTIFY, data), 0);
	// SMART_IDENTIFY still brings the full identify data, while the log shows it sent a1;
	// SMART_PIDENTIFY on the same device sends ec and fails, so for a packet device the two
	// commands trade places.
	EXPECT_EQ(TMDiskHex(std::string(data, 512)), TMDiskHex(TMDiskIdentify(id)));
	EXPECT_EQ(ata_command_interface(fd, SMART_PIDENTIFY, data), -1);
	EXPECT_EQ(Lines(TMDiskRequests("sda")),
	          Lines({"get_identity", Ide("a1000001"), "get_identity", Ide("ec000001")}));
	PlatformDiskClose(fd);
}

TEST(SmartCommandIde, WithoutTheIdentityAnswerTheIdentifyCommandIsSentAsAsked)
{
	LayAtaDisk("sda");
	// Without the identity page get_identity is still logged, but the interface then sends the
	// command it was given, ec.
	TMDiskRemovePage("sda", PLATFORM_DISK_PAGE_IDENTITY);
	int fd = OpenDisk("sda");
	char data[512];
	EXPECT_EQ(ata_command_interface(fd, SMART_IDENTIFY, data), 0);
	EXPECT_EQ(Lines(TMDiskRequests("sda")), Lines({"get_identity", Ide("ec000001")}));
	PlatformDiskClose(fd);
}

// The probe: a transport that answers the request without data, or refuses
// it as invalid, is there; any other error (a device without the ioctl)
// is not.
TEST(SmartCommandProbe, InvalidCountsAsPresentAnyOtherErrorDoesNot)
{
	struct Case {
		const char *name;
		SMART_COMMAND_INTERFACE iface;
		const char *path;
		int want;
		const char *request; // "" none
	};
	// SAT answers 0 and sends nothing even on /dev/null; IDE and Marvell fail there, and nothing
	// reaches sda's log.
	const Case cases[] = {
	    {"ide", ata_command_interface, "/dev/sda", 0, "drive_cmd args=null"},
	    {"marvell", marvell_command_interface, "/dev/sda", 0, "send_command null"},
	    {"sat", sat_command_interface, "/dev/sda", 0, ""},
	    {"ide on no disk", ata_command_interface, "/dev/null", -1, ""},
	    {"marvell on no disk", marvell_command_interface, "/dev/null", -1, ""},
	    {"sat on no disk", sat_command_interface, "/dev/null", 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The disk is laid anew each case, so earlier faults or requests do not carry over.
		LayAtaDisk("sda");
		int fd = PlatformDiskOpen(c.path, O_RDONLY | O_NONBLOCK);
		ASSERT_GE(fd, 0);
		TMDiskClearRequests("sda");
		// Clears the library error, so the check below sees only what this probe set.
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(c.iface(fd, SMART_PROBE, nullptr), c.want);
		if (c.iface == ata_command_interface) {
			// Only the IDE interface is checked for its error code: 0 on success,
			// ORVAERR_ATA_COMMAND on failure.
			EXPECT_EQ(OLIBCErrGet(), c.want == 0 ? 0 : ORVAERR_ATA_COMMAND);
		}
		EXPECT_EQ(Lines(TMDiskRequests("sda")), c.request[0] ? std::string(c.request) + "\n" : "");
		PlatformDiskClose(fd);
	}
}

// A command the disk or the transport rejects is a failure on every
// interface, whatever the ioctl answered; its buffer is never taken as data.
TEST(SmartCommand, ARejectedCommandFails)
{
	struct Case {
		const char *name;
		SMART_COMMAND_INTERFACE iface;
		// An empty fault removes the thresholds page, so the disk rejects that read.
		std::string fault; // a fault line; "" the page is missing
		int command;
	};
	const Case cases[] = {
	    {"ide errno", ata_command_interface, "drive_cmd errno 5", SMART_READ_VALUES},
	    {"ide aborted", ata_command_interface, "ata b0 d0 check desc", SMART_READ_VALUES},
	    {"ide no thresholds", ata_command_interface, "", SMART_READ_THRESHOLDS},
	    {"sat errno", sat_command_interface, "sg_io errno 5", SMART_READ_VALUES},
	    {"sat aborted desc", sat_command_interface, "ata b0 d0 check desc", SMART_READ_VALUES},
	    {"sat aborted fixed", sat_command_interface, "ata b0 d0 check fixed", SMART_READ_VALUES},
	    {"sat no thresholds", sat_command_interface, "", SMART_READ_THRESHOLDS},
	    {"sat host", sat_command_interface, "sg_io host 7", SMART_READ_VALUES},
	    {"sat driver", sat_command_interface, "sg_io driver 6", SMART_IDENTIFY},
	    {"sat enable", sat_command_interface, "ata b0 d8 check desc", SMART_ENABLE},
	    {"sat standby", sat_command_interface, "ata e0 check fixed", SMART_STANDBY_IMMEDIATE},
	    {"sat power aborted", sat_command_interface, "ata e5 check desc", SMART_CHECK_POWER_MODE},
	    {"sat power host", sat_command_interface, "ata e5 host 1", SMART_CHECK_POWER_MODE},
	    {"marvell errno", marvell_command_interface, "send_command errno 5", SMART_READ_VALUES},
	    {"marvell aborted", marvell_command_interface, "ata b0 d0 check desc", SMART_READ_VALUES},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayAtaDisk("sda");
		if (c.fault.empty())
			TMDiskRemovePage("sda", PLATFORM_DISK_PAGE_SMART_THRESHOLDS);
		else
			TMDiskInjectFault("sda", c.fault);
		int fd = OpenDisk("sda");
		char data[512];
		memset(data, 0x5A, sizeof(data));
		// The 0x5A buffer must not be taken as data: every case fails with -1.
		EXPECT_EQ(c.iface(fd, c.command, data), -1);
		// Exactly one request: no interface retries a rejected command.
		EXPECT_EQ(TMDiskRequests("sda").size(), 1u) << Lines(TMDiskRequests("sda"));
		PlatformDiskClose(fd);
	}
}

TEST(SmartCommandSas, ARejectedCommandFailsAndTestUnitReadyGivesItsStatus)
{
	struct Case {
		const char *fault;
		int command;
		int status; // TEST UNIT READY: the SCSI status in data[0]
	};
	// Each fault line names the command it hits; the last one fails TEST UNIT READY with a CHECK
	// CONDITION.
	const Case cases[] = {
	    {"scsi 12 check fixed key=5 asc=24 ascq=0", SMART_SCSI_INQUIRY, -1},
	    {"scsi 12 80 check desc key=5 asc=24 ascq=0", SMART_SCSI_INQUIRY_UNIT_SERIAL, -1},
	    {"scsi 4d 0d host 1", SMART_SCSI_LOG_SENSE_TEMPERATURE, -1},
	    {"scsi 1a driver 4", SMART_SCSI_MODE_SENSE_IEC, -1},
	    {"sg_io errno 5", SMART_SCSI_INQUIRY, -1},
	    {"scsi 0 check fixed key=2 asc=4 ascq=2", SMART_SCSI_TEST_UNIT_READY, 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.fault);
		LayScsiDisk("sda");
		TMDiskInjectFault("sda", c.fault);
		int fd = OpenDisk("sda");
		char data[512];
		memset(data, 0x5A, sizeof(data));
		EXPECT_EQ(sas_command_interface(fd, c.command, data), -1);
		if (c.status >= 0) {
			// Even on failure TEST UNIT READY leaves the SCSI status in data[0], here 2, CHECK
			// CONDITION.
			EXPECT_EQ(data[0], c.status);
		}
		PlatformDiskClose(fd);
	}
}

// CHECK POWER MODE over SAT asks for the registers back: the CHECK
// CONDITION that carries them, in either sense format, is the answer.
TEST(SmartCommandSat, CheckPowerModeTakesTheCountFromTheAtaStatusReturn)
{
	// Six runs: both sense formats, each with the counts 0x00, 0x80 and 0xFF.
	for (bool descriptor : {true, false}) {
		for (int count : {0x00, 0x80, 0xFF}) {
			SCOPED_TRACE(std::string(descriptor ? "descriptor" : "fixed") + " count " +
			             std::to_string(count));
			LayAtaDisk("sda");
			char fields[64];
			// The count is written in hex, e.g. 0x80 gives count=80 in the fault fields.
			snprintf(fields, sizeof(fields), "key=1 asc=0 ascq=1d status=50 error=0 count=%x",
			         count);
			TMDiskFailCheck("sda", "ata e5", descriptor, fields);
			int fd = OpenDisk("sda");
			char data[1] = {0x5A};
			// The CHECK CONDITION carrying the registers is taken as success, and the count
			// register ends up in data[0].
			EXPECT_EQ(sat_command_interface(fd, SMART_CHECK_POWER_MODE, data), 0);
			EXPECT_EQ((unsigned char)data[0], count);
			PlatformDiskClose(fd);
		}
	}
}

// ---- Choosing the interface ----

TEST(SmartCommandInterfaceGet, ByProtocolContainerAndHostDriver)
{
	struct Case {
		const char *path;
		const char *bios;   // orvabios value, "" none
		const char *driver; // sda's host driver
		SMART_COMMAND_INTERFACE want;
	};
	// sdq gets SAT whatever the platform; on sda the qxmvm and qxmkvm values give SAS even with
	// mvSata, otherwise mvSata gives Marvell, mv14xx SAT and ahci IDE.
	const Case cases[] = {
	    {"/dev/sda", "", "ahci", ata_command_interface},
	    {"/dev/sdq", "", "ahci", sat_command_interface},
	    {"/dev/sda", "qxmvm", "ahci", sas_command_interface},
	    {"/dev/sdq", "qxmvm", "ahci", sat_command_interface},
	    {"/dev/sda", "", "mvSata", marvell_command_interface},
	    {"/dev/sda", "", "mv14xx", sat_command_interface},
	    {"/dev/sda", "qxmkvm", "mvSata", sas_command_interface},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.path) + " bios " + c.bios + " driver " + c.driver);
		pid_t pid = fork(); // the platform answer is read once per process
		ASSERT_GE(pid, 0);
		if (pid == 0) {
			// The NAS is laid inside the child, so each case starts from a fresh platform.
			LayNas();
			if (c.bios[0] != '\0')
				TMWriteFile("/etc.defaults/orvainfo.conf",
				            TMReadFile("/etc.defaults/orvainfo.conf") + "orvabios=\"" +
				                c.bios + "\"\n");
			// The host driver is read from the proc_name of the SCSI host under ata1.
			TMWriteFile(
			    "/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/scsi_host/host0/proc_name",
			    std::string(c.driver) + "\n");
			// _exit reports the result through the exit status and skips the atexit handlers that
			// the parent's test framework set up.
			_exit(ORVASmartCommandInterfaceGet(c.path) == c.want ? 0 : 1);
		}
		int status = 0;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	}
}

TEST(SmartCommandInterfaceGet, WithoutAContainerTheIdeInterface)
{
	LayNas();
	// An unknown disk falls back to the IDE interface and logs why.
	EXPECT_EQ(ORVASmartCommandInterfaceGet("/dev/nosuchdisk"), ata_command_interface);
	EXPECT_NE(TMSyslog().find(
	              "Failed to get container of /dev/nosuchdisk, return ata_command_interface instead"),
	          std::string::npos);
}

} // namespace
