// The power-on schedule, the control codes over the serial port and the BIOS
// device, and the hardware model string.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "olibc_error.h"
#include "orva_external.h"
#include "platform_bios.h"
#include "testmachine.h"

// The BIOS device path, laid as a regular file. kControlType is a type inside the accepted ranges
// that TypesAndLengths probes (1 to 8, 101 to 104).
static const char kBios[] = "/dev/orvabios";
static const int kControlType = 3;

// The BIOS device as a regular file; failMask makes the requests with those
// numbers fail.
static void LayBios(uint64_t failMask = 0)
{
	// The file is the header with failMask; a set bit n makes request n fail (0x13 is the
	// schedule, 0x01 a control code). Control requests are appended after the header. Relaying
	// resets both the schedule and the sent codes.
	PLATFORM_BIOS_FILE head;
	memset(&head, 0, sizeof(head));
	head.failMask = failMask;
	TMWriteFile(kBios, std::string((const char *)&head, sizeof(head)), 0600);
}

// A file shorter than the header leaves the rest zeroed; std::min keeps memcpy inside the file.
static AUTO_POWER_ON_SCHEDULE SentSchedule()
{
	PLATFORM_BIOS_FILE head;
	memset(&head, 0, sizeof(head));
	std::string file = TMReadFile(kBios);
	memcpy(&head, file.data(), std::min(file.size(), sizeof(head)));
	return head.schedule;
}

static std::vector<BIOS_CONTROL_REQUEST> SentControls()
{
	std::string file = TMReadFile(kBios);
	std::vector<BIOS_CONTROL_REQUEST> sent;
	// Reads each whole request after the header; a partial trailing record is ignored.
	for (size_t at = sizeof(PLATFORM_BIOS_FILE); at + sizeof(BIOS_CONTROL_REQUEST) <= file.size();
	     at += sizeof(BIOS_CONTROL_REQUEST)) {
		BIOS_CONTROL_REQUEST r;
		memcpy(&r, file.data() + at, sizeof(r));
		sent.push_back(r);
	}
	return sent;
}

// tzset makes the new TZ take effect for the conversion in ORVAAutoPowerOnHWSet.
static void SetZone(const char *tz)
{
	setenv("TZ", tz, 1);
	tzset();
}

// With supportuart2 yes, control codes go out on /dev/ttyS1 instead of the BIOS device, so
// SentControls stays empty.
static void UseUart2()
{
	TMWriteFile("/etc.defaults/orvainfo.conf", "supportuart2=\"yes\"\n");
}

// Entries initialize as minute, hour, weekday mask: {30, 6, 0x02} prints as 06:30/0x02.
static std::string Entry(AUTO_POWER_ON_ENTRY e)
{
	char text[32];
	snprintf(text, sizeof(text), "%02u:%02u/0x%02x", e.hour, e.minute, e.weekdays);
	return text;
}

struct ZoneCase {
	const char *tz;
	AUTO_POWER_ON_ENTRY local, utc;
};

TEST(AutoPowerOn, ConvertsLocalTimeToUtc)
{
	// Bit n of the mask is weekday n, and a day shift rotates the mask. Example: in IST-5:30,
	// 00:10 on weekday 2 (0x04) minus 5:30 is 18:40 on weekday 1 (0x02). In NST3:30, 22:45 plus
	// 3:30 is 02:15 the next day, so bits 0 and 6 (0x41) become bits 1 and 0 (0x03).
	const ZoneCase cases[] = {
	    // UTC+8: the previous day, weekday 1 becomes weekday 0.
	    {"CST-8", {30, 6, 0x02}, {30, 22, 0x01}},
	    {"CST-8", {0, 0, 0x01}, {0, 16, 0x40}},
	    {"CST-8", {0, 12, 0x7f}, {0, 4, 0x7f}},
	    // UTC-5: the next day, weekday 6 becomes weekday 0.
	    {"EST5", {15, 21, 0x40}, {15, 2, 0x01}},
	    {"EST5", {59, 23, 0x7f}, {59, 4, 0x7f}},
	    {"EST5", {0, 10, 0x22}, {0, 15, 0x22}},
	    // UTC+5:30: the minutes borrow an hour.
	    {"IST-5:30", {10, 0, 0x7f}, {40, 18, 0x7f}},
	    {"IST-5:30", {10, 0, 0x04}, {40, 18, 0x02}},
	    {"IST-5:30", {45, 23, 0x01}, {15, 18, 0x01}},
	    {"IST-5:30", {20, 5, 0x01}, {50, 23, 0x40}},
	    // UTC-3:30: the minutes carry into the next hour and day.
	    {"NST3:30", {45, 22, 0x41}, {15, 2, 0x03}},
	    // Daylight-saving time all year: UTC-3 in standard time, UTC-2 now.
	    {"AAA3BBB,J1/0,J365/25", {30, 23, 0x40}, {30, 1, 0x01}},
	    {"AAA3BBB,J1/0,J365/25", {0, 12, 0x08}, {0, 14, 0x08}},
	    {"UTC0", {7, 9, 0x55}, {7, 9, 0x55}},
	};
	for (const ZoneCase &c : cases) {
		SetZone(c.tz);
		LayBios();
		AUTO_POWER_ON_SCHEDULE s;
		memset(&s, 0, sizeof(s));
		// Two equal entries show that every entry up to the count is converted, and entry 2 shows
		// that the rest are not.
		s.count = 2;
		s.enable = 1;
		s.entries[0] = c.local;
		s.entries[1] = c.local;
		ASSERT_EQ(ORVAAutoPowerOnHWSet(&s), 0) << c.tz;
		AUTO_POWER_ON_SCHEDULE sent = SentSchedule();
		EXPECT_EQ(sent.count, 2) << c.tz;
		EXPECT_EQ(sent.enable, 1) << c.tz;
		EXPECT_EQ(Entry(sent.entries[0]), Entry(c.utc)) << c.tz << " " << Entry(c.local);
		EXPECT_EQ(Entry(sent.entries[1]), Entry(c.utc)) << c.tz << " " << Entry(c.local);
		// Entries beyond the count go to the device zeroed.
		EXPECT_EQ(Entry(sent.entries[2]), Entry({0, 0, 0})) << c.tz;
	}
}

TEST(AutoPowerOn, DaylightSavingZoneIsInDaylightTime)
{
	// The conversion case above relies on this zone being in daylight time.
	SetZone("AAA3BBB,J1/0,J365/25");
	// The zone's daylight period runs from day 1 to day 365, so any current date should be in
	// daylight time, 2 hours west of UTC.
	time_t now = time(nullptr);
	struct tm local;
	ASSERT_NE(localtime_r(&now, &local), nullptr);
	EXPECT_GT(local.tm_isdst, 0);
	EXPECT_EQ(local.tm_gmtoff, -2 * 3600);
}

TEST(AutoPowerOn, EnableAndDisableCodesFollowTheSchedule)
{
	SetZone("CST-8");
	LayBios();
	AUTO_POWER_ON_SCHEDULE s;
	// Filling every byte with 0xA5 makes any changed byte, even beyond the count, show in the
	// memcmp below.
	memset(&s, 0xA5, sizeof(s)); // beyond the count, too, the record goes unchanged
	s.count = 1;
	s.enable = 0;
	s.entries[0] = {30, 6, 0x02};
	ASSERT_EQ(ORVAAutoPowerOnHWSet(&s), 0);
	AUTO_POWER_ON_SCHEDULE sent = SentSchedule();
	EXPECT_EQ(memcmp(&sent, &s, sizeof(s)), 0) << "a disabled schedule is not converted";

	s.enable = 1;
	ASSERT_EQ(ORVAAutoPowerOnHWSet(&s), 0);

	// Each call sends one control code chosen by enable: the disabled call the disable code, the
	// enabled call the enable code.
	auto controls = SentControls();
	ASSERT_EQ(controls.size(), 2u);
	EXPECT_EQ(controls[0].code, ORVA_CTL_AUTO_POWER_ON_DISABLE);
	EXPECT_EQ(controls[1].code, ORVA_CTL_AUTO_POWER_ON_ENABLE);
	for (const auto &c : controls) {
		EXPECT_EQ(c.length, 0);
		EXPECT_EQ(std::string(c.data, sizeof(c.data)), std::string(sizeof(c.data), '\0'));
	}
}

TEST(AutoPowerOn, Failures)
{
	SetZone("UTC0");
	AUTO_POWER_ON_SCHEDULE s;
	memset(&s, 0, sizeof(s));
	s.enable = 1;
	s.count = 1;

	// No device.
	EXPECT_EQ(ORVAAutoPowerOnHWSet(&s), -1);

	// Bad records are refused before the device is touched.
	LayBios();
	OLIBCErrSet(0, "", 0);
	EXPECT_EQ(ORVAAutoPowerOnHWSet(nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	// One more than the maximum and a negative count are both refused.
	for (int count : {AUTO_POWER_ON_MAX_ENTRIES + 1, -1}) {
		OLIBCErrSet(0, "", 0);
		s.count = count;
		EXPECT_EQ(ORVAAutoPowerOnHWSet(&s), -1) << count;
		EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER) << count;
	}
	// The device still holds LayBios's zeroed schedule and no codes.
	EXPECT_EQ(SentSchedule().count, 0);
	EXPECT_TRUE(SentControls().empty());
	// Exactly the maximum is accepted.
	s.count = AUTO_POWER_ON_MAX_ENTRIES;
	EXPECT_EQ(ORVAAutoPowerOnHWSet(&s), 0);
	EXPECT_EQ(SentSchedule().count, AUTO_POWER_ON_MAX_ENTRIES);

	// A failing schedule request sends no code.
	s.count = 1;
	LayBios(1ull << 0x13);
	EXPECT_EQ(ORVAAutoPowerOnHWSet(&s), -1);
	EXPECT_TRUE(SentControls().empty());

	// A schedule whose enable code fails may not be armed: a failure.
	LayBios(1ull << 0x01);
	// The schedule itself did reach the device (count 1), yet the result is -1.
	EXPECT_EQ(ORVAAutoPowerOnHWSet(&s), -1);
	EXPECT_EQ(SentSchedule().count, 1);
}

TEST(AutoPowerOn, EnableCodeOverTheSerialPort)
{
	SetZone("UTC0");
	UseUart2();
	LayBios();
	int master = TMPtyAt("/dev/ttyS1");
	ASSERT_GE(master, 0);
	AUTO_POWER_ON_SCHEDULE s;
	memset(&s, 0, sizeof(s));
	s.count = 1;
	s.enable = 1;
	ASSERT_EQ(ORVAAutoPowerOnHWSet(&s), 0);
	// Over the serial port, enable sends s and disable sends r, matching codes 0x5700 and 0x5701
	// in the table below.
	EXPECT_EQ(TMPtyRead(master), "s");
	s.enable = 0;
	ASSERT_EQ(ORVAAutoPowerOnHWSet(&s), 0);
	EXPECT_EQ(TMPtyRead(master), "r");
	EXPECT_TRUE(SentControls().empty());

	// Without the serial port the enable code cannot go out.
	unlink("/dev/ttyS1");
	s.enable = 1;
	// errno 2 is ENOENT, from opening the removed port.
	EXPECT_EQ(ORVAAutoPowerOnHWSet(&s), -1);
	EXPECT_NE(TMSyslog().find("open uart2 error, error=(2)"), std::string::npos);
}

struct SerialCase {
	int code;
	std::string bytes;
};

TEST(ExternalControl, SerialCodeTable)
{
	UseUart2();
	int master = TMPtyAt("/dev/ttyS1");
	ASSERT_GE(master, 0);
	// Codes 0x5205 to 0x5207 send three bytes. Codes other than the named ones may still map to 8
	// or ;, and others send a single NUL byte, including 0, a negative code and a code above
	// 0xFFFF.
	const SerialCase cases[] = {
	    {0x4002, "4"},
	    {0x4003, "5"},
	    {0x5100, "B"},
	    {0x5101, "@"},
	    {0x5102, "A"},
	    {0x5200, "8"},
	    {0x5201, ":"},
	    {0x5202, ";"},
	    {0x5203, "7"},
	    {0x5204, "9"},
	    {0x5205, "LA1"},
	    {0x5206, "LA2"},
	    {0x5207, "LA3"},
	    {0x5400, "1"},
	    {0x5500, "q"},
	    {0x5600, "p"},
	    {0x5700, "s"},
	    {0x5701, "r"},
	    {0x5800, "u"},
	    {0x5801, "t"},
	    {0x0800, "8"},
	    {0x08FF, "8"},
	    {0x1001, "8"},
	    {0x0900, ";"},
	    {0x1155, ";"},
	    {0x5208, std::string(1, '\0')},
	    {0x0000, std::string(1, '\0')},
	    {0x10800, std::string(1, '\0')},
	    {-1, std::string(1, '\0')},
	};
	for (const SerialCase &c : cases) {
		// The serial path uses neither the length nor the data.
		ASSERT_EQ(ORVAHWExternalControl(c.code, 4, "data", kControlType), 0) << std::hex << c.code;
		EXPECT_EQ(TMPtyRead(master, 50), c.bytes) << std::hex << c.code;
	}

	// The line is left raw, 9600 baud, 8N1.
	int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY);
	// The port is opened with O_NOCTTY so that the test does not take the pty as its controlling
	// terminal.
	ASSERT_GE(fd, 0);
	struct termios t;
	ASSERT_EQ(tcgetattr(fd, &t), 0);
	close(fd);
	EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
	EXPECT_EQ(cfgetispeed(&t), (speed_t)B9600);
	EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), (tcflag_t)CS8);
	EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), (tcflag_t)(CREAD | CLOCAL));
	EXPECT_EQ(t.c_lflag, 0u);
}

TEST(ExternalControl, SerialPauses)
{
	UseUart2();
	int master = TMPtyAt("/dev/ttyS1");
	ASSERT_GE(master, 0);
	const struct {
		int code;
		const char *bytes;
		int pauseMs;
	} cases[] = {{0x5301, "3", 1200}, {0x5302, "2", 600}, {0x5400, "1", 0}};
	// 0x5301 and 0x5302 pause before returning, 1200 and 600 ms; 0x5400 does not. Each may
	// overshoot by at most 500 ms.
	for (const auto &c : cases) {
		auto start = std::chrono::steady_clock::now();
		ASSERT_EQ(ORVAHWExternalControl(c.code, 0, nullptr, kControlType), 0);
		auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
		              std::chrono::steady_clock::now() - start)
		              .count();
		EXPECT_GE(ms, c.pauseMs) << std::hex << c.code;
		EXPECT_LT(ms, c.pauseMs + 500) << std::hex << c.code;
		EXPECT_EQ(TMPtyRead(master, 50), c.bytes);
	}
}

TEST(ExternalControl, TypesAndLengths)
{
	LayBios();
	// Each rejected type logs its own failure line and writes nothing.
	for (int type : {0, 9, 100, 105, -1}) {
		EXPECT_EQ(ORVAHWExternalControl(0x5700, 0, nullptr, type), -1) << type;
		EXPECT_NE(TMSyslog().find("CheckControlType failed, type=" + std::to_string(type)),
		          std::string::npos);
	}
	// A positive length with null data is refused; a negative length with data returns 0 yet sends
	// nothing.
	EXPECT_EQ(ORVAHWExternalControl(0x5700, 3, nullptr, 1), -1);
	EXPECT_EQ(ORVAHWExternalControl(0x5700, -1, "x", 1), 0);
	EXPECT_TRUE(SentControls().empty()) << "nothing may reach the device";

	// Types 1, 8, 101 and 104 are the edges of the accepted ranges, and each sends one request.
	for (int type : {1, 8, 101, 104})
		EXPECT_EQ(ORVAHWExternalControl(0x5700, 0, nullptr, type), 0) << type;
	EXPECT_EQ(SentControls().size(), 4u);
}

TEST(ExternalControl, SerialPathSendsNothingForANegativeLength)
{
	UseUart2();
	int master = TMPtyAt("/dev/ttyS1");
	ASSERT_GE(master, 0);
	// The negative length returns 0 but puts no byte on the line, and the bad type puts none
	// either.
	EXPECT_EQ(ORVAHWExternalControl(0x5700, -5, "x", 1), 0);
	EXPECT_EQ(ORVAHWExternalControl(0x5700, 0, nullptr, 9), -1);
	EXPECT_EQ(TMPtyRead(master, 100), "");
}

TEST(ExternalControl, BiosRequest)
{
	LayBios();
	std::string longText(200, 'x');
	// Marks bytes 126 and 127, so the copy's last kept byte and its cut are visible.
	longText[126] = 'y';
	longText[127] = 'z';
	ASSERT_EQ(ORVAHWExternalControl(0x5205, 5, "hello", 101), 0);
	ASSERT_EQ(ORVAHWExternalControl(0x1234, 200, longText.c_str(), 2), 0);
	auto controls = SentControls();
	ASSERT_EQ(controls.size(), 2u);
	EXPECT_EQ(controls[0].code, 0x5205);
	EXPECT_EQ(controls[0].length, 5);
	EXPECT_EQ(std::string(controls[0].data, 6), std::string("hello\0", 6));
	EXPECT_EQ(controls[1].length, 200);
	// At most 127 data bytes are copied, then a terminator at 127, while length still says 200.
	EXPECT_EQ(std::string(controls[1].data, 127), longText.substr(0, 127));
	EXPECT_EQ(controls[1].data[127], '\0');

	// The ioctl's failure is the result; no device at all is one too.
	LayBios(1ull << 0x01);
	// Bit 0x01 fails the control request, and that failure becomes the result.
	EXPECT_EQ(ORVAHWExternalControl(0x5205, 0, nullptr, 1), -1);
	unlink(kBios);
	EXPECT_EQ(ORVAHWExternalControl(0x5205, 0, nullptr, 1), -1);
	// With the device file removed, opening fails with a negative value.
	EXPECT_LT(ORVABiosDevOpen(), 0);
}

TEST(ExternalControl, DebugSwitchCountsOnlyAsRootsOwnFile)
{
	LayBios();
	const char kSwitch[] = "/tmp/hwexternalctl_dbg";
	const struct {
		const char *name;
		void (*lay)(const char *path);
		bool logs;
	} cases[] = {
	    {"absent", [](const char *) {}, false},
	    {"root's file", [](const char *p) { TMWriteFile(p, "", 0644); }, true},
	    {"writable by others", [](const char *p) { TMWriteFile(p, "", 0666); }, false},
	    {"other owner",
	     [](const char *p) {
		     TMWriteFile(p, "", 0644);
		     ASSERT_EQ(chown(p, 65534, 65534), 0);
	     },
	     false},
	    {"symbolic link",
	     [](const char *p) {
		     TMWriteFile("/run/dbg-target", "", 0644);
		     ASSERT_EQ(symlink("/run/dbg-target", p), 0);
	     },
	     false},
	};
	// Each case uses the next type, so each looks for a log line of its own in the shared syslog
	// rather than an earlier case's.
	int type = 1;
	for (const auto &c : cases) {
		unlink(kSwitch);
		c.lay(kSwitch);
		EXPECT_EQ(ORVAHWExternalControl(0x5700, 0, nullptr, type), 0);
		// The line logs only when the switch is a regular file owned by root and not writable by
		// others; a symlink does not count even to root's file.
		std::string line = "CheckControlType, type=" + std::to_string(type);
		EXPECT_EQ(TMSyslog().find(line) != std::string::npos, c.logs) << c.name;
		type++;
	}
}

TEST(HWVersion, ModelString)
{
	// The model is the first line cut at its first -j; a line without -j keeps its newline. The
	// result is truncated to the buffer size minus one (ABCD in 5 bytes).
	const struct {
		const char *entry;
		int cbBuf;
		std::string model;
	} cases[] = {
	    {"DS920+-j\n", 64, "DS920+"},  {"RS1221-j-jx\n", 64, "RS1221"},
	    {"RS1221\n", 64, "RS1221\n"},  {"RS1221\nsecond-j\n", 64, "RS1221\n"},
	    {"ABCDEFGHIJ-j\n", 5, "ABCD"},
	};
	for (const auto &c : cases) {
		TMSetKernelEntry("orva_hw_version", c.entry);
		// The buffer is pre-filled with Z, so a missing terminator would show in the comparison.
		std::vector<char> buf(c.cbBuf, 'Z');
		ASSERT_EQ(ORVAHWVersionGet(buf.data(), c.cbBuf), 0) << c.entry;
		EXPECT_EQ(std::string(buf.data()), c.model) << c.entry;
	}
	char buf[16];
	// An empty entry, a null buffer, a zero size and a missing entry all give -1.
	TMSetKernelEntry("orva_hw_version", "");
	EXPECT_EQ(ORVAHWVersionGet(buf, sizeof(buf)), -1);
	EXPECT_EQ(ORVAHWVersionGet(nullptr, 16), -1);
	EXPECT_EQ(ORVAHWVersionGet(buf, 0), -1);
	unlink("/proc/sys/kernel/orva_hw_version");
	EXPECT_EQ(ORVAHWVersionGet(buf, sizeof(buf)), -1);
}
