// Disk temperature: the order of its sources (debug override, SCT status
// through the pass-through tool, SMART attributes 194 and 190, the SAS
// temperature log page), and the SCT support probe.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk_fixture.h"
#include "olibc_error.h"
#include "orva_disk.h"
#include "orva_disk_action.h"
#include "orva_smart.h"
#include "tm_disk.h"

namespace
{

const char kDisk[] = "/dev/sda";
// The exact command line that sg_raw is expected to be run with when the SCT status is read; it is
// compared as text against the recorded calls.
const char kSgRawCall[] = "sg_raw -r 512 /dev/sda 85 08 0e 00 00 00 01 00 e0 00 00 00 00 00 2f 00";

// Rewrites the defaults file as its current text plus the given lines, so keys laid down earlier
// stay in force.
void AddOrvaInfo(const std::string &lines)
{
	LayOrvaInfo(TMReadFile("/etc.defaults/orvainfo.conf") + lines);
}

// sda modelled with the SMART attributes; the two tools installed.
void LaySataDisk(const std::vector<TMSmartAttr> &attrs, bool sct = false)
{
	TMIdentify id;
	id.sct = sct;
	TMLayDownDisk("sda", TMAtaDiskPages(id, attrs));
	TMInstallStandin("sg_raw", "/usr/orva/bin/sg_raw");
	TMInstallStandin("sg_sat_identify", "/usr/orva/bin/sg_sat_identify");
	// The tools' per-disk answers are files named after the disk in these directories, such as
	// /run/machine/sg_raw/sda written by LaySctStatus; the tests treat a missing file as no dump.
	TMMkdirP("/run/machine/sg_raw");
	TMMkdirP("/run/machine/sg_sat_identify");
}

// An SCT status sector whose byte 200 is the temperature.
void LaySctStatus(uint8_t temperature)
{
	// The 512 bytes match the -r 512 read length in kSgRawCall; every byte not set here stays
	// zero.
	std::string status(512, '\0');
	status[0] = 0x03;
	status[200] = (char)temperature;
	status[201] = 0x7f;
	TMWriteFile("/run/machine/sg_raw/sda", status);
}

std::vector<std::string> ToolCalls(const std::string &tool)
{
	std::vector<std::string> calls;
	// Only calls whose text starts with the tool name and a space are kept, so an argument that
	// merely mentions the tool does not count.
	for (const auto &c : TMCalls())
		if (c.compare(0, tool.size() + 1, tool + " ") == 0)
			calls.push_back(c);
	return calls;
}

// The expected readings match the lowest byte of the raw value: 0x26 is 38 for attribute 194 and
// 0x1F is 31 for attribute 190.
const TMSmartAttr k194 = {194, 0x22, 100, 100, 0x0000002A0026ull};
const TMSmartAttr k190 = {190, 0x22, 67, 55, 0x00320014001Full};

class DiskTemp : public ::testing::Test
{
      protected:
	void SetUp() override
	{
		LayNas();
	}
};

TEST_F(DiskTemp, SmartAttributes)
{
	static const struct {
		const char *what;
		std::vector<TMSmartAttr> attrs;
		int temp;
	} cases[] = {{"194", {k190, k194}, 38},
	             {"190 without 194", {{5, 0x33, 100, 100, 0}, k190}, 31},
	             {"neither", {{5, 0x33, 100, 100, 0}}, -1},
	             {"201 is no reading", {{194, 0x22, 100, 100, 201}}, 0}};
	for (const auto &c : cases) {
		// The disk is laid anew for each case, so its pages hold only that case's attributes.
		LaySataDisk(c.attrs);
		// The "194" case lists 190 first, so the order of the attributes does not decide the pick;
		// 194 wins when both are present.
		EXPECT_EQ(ORVADiskTemperatureGet(kDisk), c.temp) << c.what;
	}
	// Without the SCT attribute no pass-through tool runs.
	EXPECT_TRUE(ToolCalls("sg_raw").empty());
	// A failed SMART read ends the attempt.
	LaySataDisk({k194});
	// With the SMART data page removed, the whole lookup returns -1 even though attribute 194 was
	// laid.
	TMDiskRemovePage("sda", PLATFORM_DISK_PAGE_SMART_DATA);
	EXPECT_EQ(ORVADiskTemperatureGet(kDisk), -1);
	EXPECT_NE(TMSyslog().find("read value /dev/sda fail"), std::string::npos);
}

TEST_F(DiskTemp, NotRunningOrErasingSendsNothing)
{
	LaySataDisk({k194}, true);
	LayCache("sda", "sct_cmd_support", "1\n");
	LaySctStatus(40);
	// An offline device state makes the call return -1 before any disk request or tool run,
	// although SCT support is cached and a status is waiting.
	TMWriteFile("/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/state", "offline\n");
	EXPECT_EQ(ORVADiskTemperatureGet(kDisk), -1);
	EXPECT_EQ(TMDiskRequests("sda"), std::vector<std::string>());
	EXPECT_TRUE(ToolCalls("sg_raw").empty());

	TMWriteFile("/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/state", "running\n");
	// An erase record for /dev/sda naming this process's pid; with it the read again sends nothing
	// and returns -1.
	TMWriteFile(DISK_ERASING_PID_FILE, "/dev/sda=" + std::to_string(getpid()) + "\n");
	chmod(DISK_ERASING_PID_FILE, 0644);
	EXPECT_EQ(ORVADiskTemperatureGet(kDisk), -1);
	EXPECT_EQ(TMDiskRequests("sda"), std::vector<std::string>());
	EXPECT_TRUE(ToolCalls("sg_raw").empty());
	EXPECT_EQ(ORVADiskTemperatureGet(nullptr), -1);
}

TEST_F(DiskTemp, DebugOverrideComesFirst)
{
	AddOrvaInfo("support_disk_status_debug=\"yes\"\n");
	LaySataDisk({k194}, true);
	LayCache("sda", "sct_cmd_support", "1\n");
	LaySctStatus(40);
	// An override of 250 yields 0, not 250 or -1, while 57 is returned as is. Neither runs sg_raw,
	// even with SCT support cached.
	TMWriteFile(DISK_STATUS_DEBUG_FILE, "[QXM0000001]\ntemp=250\n");
	EXPECT_EQ(ORVADiskTemperatureGet(kDisk), 0);
	TMWriteFile(DISK_STATUS_DEBUG_FILE, "[QXM0000001]\ntemp=57\n");
	EXPECT_EQ(ORVADiskTemperatureGet(kDisk), 57);
	EXPECT_TRUE(ToolCalls("sg_raw").empty());
	// Without an override the SCT status answers.
	TMWriteFile(DISK_STATUS_DEBUG_FILE, "[QXM0000001]\nunc=1\n");
	// The unc=1 section has no temp key, so the lookup goes on to the SCT status and returns the
	// laid 40.
	EXPECT_EQ(ORVADiskTemperatureGet(kDisk), 40);
}

TEST_F(DiskTemp, SctStatus)
{
	LaySataDisk({k194}, true);
	LaySctStatus(41);
	// Not known to support SCT: no tool runs.
	EXPECT_EQ(ORVADiskSctTemperatureGet(kDisk), -1);
	// A cached 0 also skips SCT, so the temperature comes from attribute 194 as 38.
	LayCache("sda", "sct_cmd_support", "0\n");
	EXPECT_EQ(ORVADiskTemperatureGet(kDisk), 38);
	EXPECT_TRUE(ToolCalls("sg_raw").empty());

	LayCache("sda", "sct_cmd_support", "1\n");
	// Requests are cleared so that the empty check below covers only the SCT-path call.
	TMDiskClearRequests("sda");
	EXPECT_EQ(ORVADiskTemperatureGet(kDisk), 41);
	EXPECT_EQ(ToolCalls("sg_raw"), std::vector<std::string>{kSgRawCall});
	// The SMART attributes were not read.
	EXPECT_EQ(TMDiskRequests("sda"), std::vector<std::string>());

	static const struct {
		const char *what;
		int status; // of the tool
		int sct;    // byte 200; -1: no dump
		int expect; // of the SCT read
	} cases[] = {{"0 degrees", 0, 0, 0},
	             {"100 degrees", 0, 100, 100},
	             {"101 is not a reading", 0, 0x65, -1},
	             {"tool fails", 3, 41, -1},
	             {"no dump", 0, -1, -1}};
	// 0 and 100 pass while 101 (0x65) is rejected, so the accepted SCT range in these cases is 0
	// to 100. A nonzero tool exit gives -1 even with a valid dump of 41.
	for (const auto &c : cases) {
		// The previous case's dump is removed, so a case with sct -1 truly has none.
		unlink("/run/machine/sg_raw/sda");
		if (c.sct >= 0)
			LaySctStatus((uint8_t)c.sct);
		TMSetStandinStatus("sg_raw", c.status);
		EXPECT_EQ(ORVADiskSctTemperatureGet(kDisk), c.expect) << c.what;
		// A failed SCT read falls to the SMART attributes.
		EXPECT_EQ(ORVADiskTemperatureGet(kDisk), c.expect == -1 ? 38 : c.expect) << c.what;
	}
	EXPECT_EQ(ORVADiskSctTemperatureGet(nullptr), -1);
	// A null disk sets ORVAERR_BAD_PARAMETER besides returning -1.
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	// With the sg_raw program removed, the SCT read returns -1 although support is still cached.
	unlink("/usr/orva/bin/sg_raw");
	EXPECT_EQ(ORVADiskSctTemperatureGet(kDisk), -1);
}

TEST_F(DiskTemp, SasLogPage)
{
	AddOrvaInfo("orvabios=\"qxmvm\"\n");
	TMInstallStandin("sg_raw", "/usr/orva/bin/sg_raw");
	static const struct {
		const char *what;
		uint8_t temp;
		uint8_t page;
		int expect;
	} cases[] = {{"45", 45, 0x0D, 45},
	             {"0 on the page", 0, 0x0D, 0},
	             {"0 on another page", 0, 0x0E, -1},
	             {"230", 230, 0x0D, 0}};
	for (const auto &c : cases) {
		TMLayDownDisk("sda", TMScsiDiskPages("SEAGATE", "ST4000NM0023", "0003", "Z1Z0AAAA", c.temp));
		std::string page = TMDiskLogTemperature(c.temp);
		// Byte 0 is replaced by the case's page code. A zero reading counts as 0 on page 0x0D and
		// as no reading (-1) on 0x0E; 230 gives 0, as the debug override of 250 did.
		page[0] = (char)c.page;
		TMDiskSetPage("sda", "logsense_0d", page);
		EXPECT_EQ(ORVADiskTemperatureGet(kDisk), c.expect) << c.what;
		// Every case must have sent a log-sense request (cmd=4d) to the disk, so the result was
		// read from the device.
		bool logSense = false;
		for (const auto &line : TMDiskRequests("sda"))
			logSense |= line.find("cmd=4d") != std::string::npos;
		EXPECT_TRUE(logSense) << c.what;
	}
	TMLayDownDisk("sda", TMScsiDiskPages("SEAGATE", "ST4000NM0023", "0003", "Z1Z0AAAA", 45));
	// An injected errno 5 on the 4d command, then errno 13 on open, each end the lookup with -1.
	TMDiskFailErrno("sda", "scsi 4d", 5);
	EXPECT_EQ(ORVADiskTemperatureGet(kDisk), -1);
	TMDiskFailErrno("sda", "open", 13);
	EXPECT_EQ(ORVADiskTemperatureGet(kDisk), -1);
}

// Byte 9 is a temperature only on the temperature page, in its parameter
// 0000h, covered by both the transfer and the page length.
TEST_F(DiskTemp, SasLogPageWithoutTheTemperatureParameter)
{
	AddOrvaInfo("orvabios=\"qxmvm\"\n");
	const std::string good = TMDiskLogTemperature(45);
	// A supported-pages list whose byte 9 is 21: a reader that skipped the page check would return
	// 21 instead of -1.
	std::string supported(16, '\0'); // the supported pages list
	supported[3] = 4;
	supported[4] = 0x00;
	supported[5] = 0x0D;
	supported[6] = 0x0E;
	supported[9] = 21;
	// Keeps the 4-byte header and the 6 bytes from offset 10, then sets byte 3 to that length of
	// 6, so byte 9 now falls in a parameter other than 0000h.
	std::string referenceOnly = good.substr(0, 4) + good.substr(10, 6);
	referenceOnly[3] = 6;
	std::string shortLength = good, shortParam = good;
	// A page length of 5 ends the page at byte 8 (4 header bytes plus 5), one short of byte 9.
	shortLength[3] = 5;
	// A parameter length of 1 covers only byte 8, right after the parameter's 4-byte header at
	// bytes 4 to 7.
	shortParam[7] = 1;
	const struct {
		const char *what;
		std::string page;
		const char *fault;
	} cases[] = {
	    {"supported pages list", supported, ""},
	    {"only the reference temperature", referenceOnly, ""},
	    {"page length ends before byte 9", shortLength, ""},
	    {"parameter length ends before byte 9", shortParam, ""},
	    {"page cut before byte 9", good.substr(0, 9), ""},
	    {"transfer cut before byte 9", good, "scsi 4d 0d short 9"},
	    {"empty page", "", ""},
	};
	for (const auto &c : cases) {
		TMLayDownDisk("sda", TMScsiDiskPages("SEAGATE", "ST4000NM0023", "0003", "Z1Z0AAAA", 45));
		TMDiskSetPage("sda", "logsense_0d", c.page);
		if (c.fault[0] != '\0')
			TMDiskInjectFault("sda", c.fault);
		EXPECT_EQ(ORVADiskTemperatureGet(kDisk), -1) << c.what;
	}
	TMLayDownDisk("sda", TMScsiDiskPages("SEAGATE", "ST4000NM0023", "0003", "Z1Z0AAAA", 45));
	// A transfer of 10 bytes just reaches byte 9, so the reading of 45 stands.
	TMDiskInjectFault("sda", "scsi 4d 0d short 10");
	EXPECT_EQ(ORVADiskTemperatureGet(kDisk), 45);
}

TEST_F(DiskTemp, SctSupportCache)
{
	// A missing cache gives 0 with ORVAERR_OPEN and unparsable text gives 0 with ORVAERR_READ, so
	// 0 alone does not tell no-support from failure.
	EXPECT_EQ(ORVADiskSctCmdSupportGet(kDisk), 0);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
	LayCache("sda", "sct_cmd_support", "x\n");
	EXPECT_EQ(ORVADiskSctCmdSupportGet(kDisk), 0);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_READ);
	LayCache("sda", "sct_cmd_support", "1\n");
	EXPECT_EQ(ORVADiskSctCmdSupportGet(kDisk), 1);
	// Only a /dev/ path is accepted: both a bare name and a path that climbs out with .. give 0.
	EXPECT_EQ(ORVADiskSctCmdSupportGet("sda"), 0);
	EXPECT_EQ(ORVADiskSctCmdSupportGet("/dev/../x"), 0);
	EXPECT_EQ(ORVADiskSctCmdSupportGet(nullptr), 0);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST_F(DiskTemp, CachedTemperature)
{
	LayCache("sda", "temperature", "37\n");
	EXPECT_EQ(ORVADiskTemperatureGetFromCache("sda"), 37);
	// Unlike the SCT support reader, this one takes either a bare name or a /dev/ path.
	EXPECT_EQ(ORVADiskTemperatureGetFromCache("/dev/sda"), 37);
	EXPECT_EQ(ORVADiskTemperatureGetFromCache("sdb"), -1);
	// If a name were simply joined into the cache path, /run/orvastorage/disks/.. and
	// disks/sda/../.. would both reach this file's 12; both still give -1.
	TMWriteFile("/run/orvastorage/temperature", "12\n");
	EXPECT_EQ(ORVADiskTemperatureGetFromCache(".."), -1);
	EXPECT_EQ(ORVADiskTemperatureGetFromCache("sda/../.."), -1);
	LayCache("sda", "temperature", "hot\n");
	EXPECT_EQ(ORVADiskTemperatureGetFromCache("sda"), -1);
	EXPECT_EQ(ORVADiskTemperatureGetFromCache(nullptr), -1);
}

TEST_F(DiskTemp, SctSupportProbe)
{
	TMWriteFile("/etc.defaults/VERSION", "buildnumber=\"42218\"\n");
	// SCT_OFF is listed for models matching ^ST, which the fourth case's ST4000VN does.
	TMWriteFile(DISK_ACTION_FILE,
	            "<?xml version=\"1.0\"?>\n<disk_control><disk model=\"^ST\">SCT_OFF</disk>"
	            "</disk_control>\n");
	static const struct {
		const char *what;
		const char *info;
		bool sct;
		const char *model;
		int expect;
		bool probed;
	} cases[] = {{"not enabled", "", true, "WDC WD40EFRX", 0, false},
	             {"supported", "support_sct_cmd=\"yes\"\n", true, "WDC WD40EFRX", 1, true},
	             {"not supported", "support_sct_cmd=\"yes\"\n", false, "WDC WD40EFRX", 0, true},
	             {"SCT_OFF listed", "support_sct_cmd=\"yes\"\n", true, "ST4000VN", 0, false}};
	// The base defaults text is read once, so each case appends its own key to the same start
	// instead of piling keys up.
	std::string info = TMReadFile("/etc.defaults/orvainfo.conf");
	for (const auto &c : cases) {
		LayOrvaInfo(info + c.info);
		TMWriteFile("/sys/devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/model",
		            std::string(c.model) + "\n");
		TMIdentify id;
		id.sct = c.sct;
		LaySataDisk({k194}, c.sct);
		TMWriteFile("/run/machine/sg_sat_identify/sda", TMDiskIdentify(id));
		// Clearing the call log makes the check below see only this case's tool runs.
		TMWriteFile("/run/machine/calls", "");
		// Without support_sct_cmd="yes" no probe runs, and a model listed as SCT_OFF answers 0
		// without running sg_sat_identify.
		EXPECT_EQ(ORVADiskSctCmdSupportCheck(kDisk), c.expect) << c.what;
		EXPECT_EQ(ToolCalls("sg_sat_identify"),
		          c.probed ? std::vector<std::string>{"sg_sat_identify /dev/sda"}
		                   : std::vector<std::string>())
		    << c.what;
	}
	// No dump (a failing tool): not supported.
	unlink("/run/machine/sg_sat_identify/sda");
	EXPECT_EQ(ORVADiskSctCmdSupportCheck(kDisk), 0);
	EXPECT_EQ(ORVADiskSctCmdSupportCheck(nullptr), 0);
}

} // namespace
