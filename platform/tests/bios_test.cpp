// The BIOS device's ioctls worked on a regular file in place of the device,
// and passed to a real character device.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_bios.h"
#include "testmachine.h"

// The 32-bit build runs under qemu's user-mode emulator, which answers
// ENOSYS for ioctl requests it does not pass on to the kernel.
#if defined(__i386__)
#define QEMU_UNKNOWN_IOCTL ENOSYS
#else
// Other builds get the kernel's own answer, ENOTTY, for a request the device does not handle.
#define QEMU_UNKNOWN_IOCTL ENOTTY
#endif

// Each BiosFile test writes this path with TMWriteFile before opening it, so the file already has
// the contents the test means to check.
static const char kBios[] = "/dev/orvabios";

// Built from a length rather than a terminator, so zero bytes stay in the string and whole records
// can be compared as strings.
static std::string Bytes(const void *p, size_t n)
{
	return std::string(static_cast<const char *>(p), n);
}

// EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions returning
// void.
static int OpenBios()
{
	int fd = open(kBios, O_RDWR);
	EXPECT_GE(fd, 0) << strerror(errno);
	return fd;
}

// The memset zeroes padding and unused entries so byte comparisons hold. Entry i gets (seed+i)%60,
// (seed+i)%24 and 0x7F >> (i%7): seed 30, entry 0 gives 30, 6, 0x7F.
static AUTO_POWER_ON_SCHEDULE Schedule(int count, int enable, uint8_t seed)
{
	AUTO_POWER_ON_SCHEDULE s;
	memset(&s, 0, sizeof s);
	s.count = count;
	s.enable = enable;
	for (int i = 0; i < count; i++)
		s.entries[i] = {uint8_t((seed + i) % 60), uint8_t((seed + i) % 24), uint8_t(0x7F >> (i % 7))};
	return s;
}

// length is strlen(text) even where strncpy stops at sizeof data - 1; the memset leaves the rest
// of data zero, so the copy is always terminated.
static BIOS_CONTROL_REQUEST Control(int32_t code, const char *text)
{
	BIOS_CONTROL_REQUEST r;
	memset(&r, 0, sizeof r);
	r.code = code;
	r.length = (int32_t)strlen(text);
	strncpy(r.data, text, sizeof r.data - 1);
	return r;
}

// The schedule sits at bytes 28 to 335, after a 28-byte header that setting it leaves zero. A
// second set overwrites the first record instead of appending another.
TEST(BiosFile, ScheduleKeepsTheLastRecordAsSent)
{
	TMWriteFile(kBios, "");
	int fd = OpenBios();
	AUTO_POWER_ON_SCHEDULE first = Schedule(1, 1, 30), last = Schedule(AUTO_POWER_ON_MAX_ENTRIES, 0, 7);

	ASSERT_EQ(PlatformBiosIoctl(fd, PLATFORM_BIOS_SET_POWER_ON_SCHEDULE, &first), 0);
	std::string file = TMReadFile(kBios);
	ASSERT_EQ(file.size(), sizeof(PLATFORM_BIOS_FILE));
	EXPECT_EQ(file.substr(28, 308), Bytes(&first, sizeof first));
	EXPECT_EQ(file.substr(0, 28), std::string(28, '\0'));

	ASSERT_EQ(PlatformBiosIoctl(fd, PLATFORM_BIOS_SET_POWER_ON_SCHEDULE, &last), 0);
	file = TMReadFile(kBios);
	ASSERT_EQ(file.size(), sizeof(PLATFORM_BIOS_FILE));
	EXPECT_EQ(file.substr(28, 308), Bytes(&last, sizeof last));
	close(fd);
}

TEST(BiosFile, ControlRequestsAreAppendedInOrder)
{
	// Starting from an empty file and from one with a header already set.
	PLATFORM_BIOS_FILE head;
	memset(&head, 0, sizeof head);
	head.eunitSupport = 5;
	head.schedule = Schedule(2, 1, 3);
	// Each pass starts over. An empty file gains a zeroed header of sizeof head bytes, while a
	// header already present is kept byte for byte, and requests follow it in the order sent.
	for (std::string start : {std::string(), Bytes(&head, sizeof head)}) {
		SCOPED_TRACE(start.size());
		TMWriteFile(kBios, start);
		std::vector<BIOS_CONTROL_REQUEST> sent = {Control(0x5700, ""), Control(0x5100, "front"),
		                                          Control(-1, std::string(127, 'x').c_str())};
		int fd = OpenBios();
		for (BIOS_CONTROL_REQUEST &r : sent)
			ASSERT_EQ(PlatformBiosIoctl(fd, PLATFORM_BIOS_CONTROL, &r), 0);
		close(fd);

		std::string file = TMReadFile(kBios);
		ASSERT_EQ(file.size(), sizeof head + sent.size() * sizeof(BIOS_CONTROL_REQUEST));
		EXPECT_EQ(file.substr(0, sizeof head),
		          start.empty() ? std::string(sizeof head, '\0') : start);
		// Records are compared at a 136-byte stride, the size the test expects of
		// BIOS_CONTROL_REQUEST.
		for (size_t i = 0; i < sent.size(); i++)
			EXPECT_EQ(file.substr(sizeof head + i * 136, 136), Bytes(&sent[i], 136))
			    << "request " << i;
	}
}

TEST(BiosFile, ClockAndExpansionUnitSupportAreReadFromTheFile)
{
	PLATFORM_BIOS_FILE head;
	memset(&head, 0, sizeof head);
	head.eunitSupport = 0x12345678;
	head.clockSet = 1;
	head.clock = {45, 58, 23, {1, 2, 3, 4}};
	TMWriteFile(kBios, Bytes(&head, sizeof head));
	int fd = OpenBios();

	BIOS_CLOCK_RECORD clock;
	// The 0xEE fill exposes any byte the read leaves unwritten.
	memset(&clock, 0xEE, sizeof clock);
	ASSERT_EQ(PlatformBiosIoctl(fd, PLATFORM_BIOS_READ_CLOCK, &clock), 0);
	EXPECT_EQ(Bytes(&clock, sizeof clock), Bytes(&head.clock, sizeof head.clock));

	uint32_t support = 0;
	ASSERT_EQ(PlatformBiosIoctl(fd, PLATFORM_BIOS_EUNIT_SUPPORT, &support), 0);
	EXPECT_EQ(support, 0x12345678u);
	close(fd);
	// Reading the clock and the support word must not write the file.
	EXPECT_EQ(TMReadFile(kBios), Bytes(&head, sizeof head));
}

TEST(BiosFile, ClockWithoutARecordIsTheCurrentUtcTime)
{
	// A local zone far from UTC shows a clock read in local time.
	setenv("TZ", "<+0830>-8:30", 1);
	// tzset makes the new TZ take effect. A clock built from local time would then be eight and a
	// half hours off and fall outside the window below.
	tzset();
	TMWriteFile(kBios, "");
	int fd = OpenBios();
	BIOS_CLOCK_RECORD clock;
	memset(&clock, 0xEE, sizeof clock);
	time_t before = time(nullptr);
	ASSERT_EQ(PlatformBiosIoctl(fd, PLATFORM_BIOS_READ_CLOCK, &clock), 0);
	time_t after = time(nullptr);
	close(fd);

	long seconds = clock.hours * 3600L + clock.minutes * 60L + clock.seconds;
	// elapsed runs forward from before's time of day to the clock's, wrapped modulo 86400 so that
	// a read across midnight still counts small: before at 86399 and a clock of 0 give 1.
	long from = before % 86400, elapsed = (seconds - from + 86400) % 86400;
	EXPECT_LE(elapsed, after - before)
	    << int(clock.hours) << ":" << int(clock.minutes) << ":" << int(clock.seconds);
	// With no stored record, the four rest bytes must come back zero.
	EXPECT_EQ(Bytes(clock.rest, 4), std::string(4, '\0'));

	uint32_t support = 99;
	ASSERT_EQ(PlatformBiosIoctl(fd = OpenBios(), PLATFORM_BIOS_EUNIT_SUPPORT, &support), 0);
	// A file with no header must give a support word of 0, replacing the 99.
	EXPECT_EQ(support, 0u);
	close(fd);
}

TEST(BiosFile, InjectedFailureFailsOnlyThatRequestAndChangesNothing)
{
	struct Case {
		unsigned long request;
		int32_t failErrno, expectErrno;
	} cases[] = {
	    {PLATFORM_BIOS_CONTROL, 0, EIO},
	    {PLATFORM_BIOS_READ_CLOCK, EBUSY, EBUSY},
	    {PLATFORM_BIOS_SET_POWER_ON_SCHEDULE, ENODEV, ENODEV},
	    {PLATFORM_BIOS_EUNIT_SUPPORT, 0, EIO},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.request);
		PLATFORM_BIOS_FILE head;
		memset(&head, 0, sizeof head);
		// One failMask bit per request, at the request number's low byte. The cases table expects
		// EIO when failErrno is 0.
		head.failMask = 1ull << (c.request & 0xFF);
		head.failErrno = c.failErrno;
		head.eunitSupport = 9;
		head.clockSet = 1;
		head.clock = {1, 2, 3, {0, 0, 0, 0}};
		TMWriteFile(kBios, Bytes(&head, sizeof head));
		int fd = OpenBios();

		union {
			BIOS_CONTROL_REQUEST control;
			BIOS_CLOCK_RECORD clock;
			AUTO_POWER_ON_SCHEDULE schedule;
			uint32_t support;
		} arg, untouched;
		// The 0x5A fill and its copy show that a failed request writes nothing to its argument.
		memset(&arg, 0x5A, sizeof arg);
		untouched = arg;
		errno = 0;
		EXPECT_EQ(PlatformBiosIoctl(fd, c.request, &arg), -1);
		EXPECT_EQ(errno, c.expectErrno);
		EXPECT_EQ(memcmp(&arg, &untouched, sizeof arg), 0);
		EXPECT_EQ(TMReadFile(kBios), Bytes(&head, sizeof head));

		// The other requests still answer.
		for (unsigned long other : {PLATFORM_BIOS_EUNIT_SUPPORT, PLATFORM_BIOS_READ_CLOCK}) {
			// The failing request is skipped here, since its failMask bit is still set.
			if (other == c.request)
				continue;
			memset(&arg, 0, sizeof arg);
			EXPECT_EQ(PlatformBiosIoctl(fd, other, &arg), 0) << other;
		}
		close(fd);
	}
}

TEST(BiosFile, UnknownRequestsAndNullRecordsAreRefused)
{
	PLATFORM_BIOS_FILE head;
	memset(&head, 0, sizeof head);
	head.eunitSupport = 1;
	TMWriteFile(kBios, Bytes(&head, sizeof head));
	int fd = OpenBios();
	char buf[512] = {0};
	struct Case {
		unsigned long request;
		void *arg;
		int expectErrno;
	} cases[] = {
	    {0xC0804B01, buf, ENOTTY}, // the control number with another size
	    {0xC0884C01, buf, ENOTTY}, // another type
	    {0x80044B28, buf, ENOTTY},
	    {0, buf, ENOTTY},
	    {PLATFORM_BIOS_CONTROL, nullptr, EFAULT},
	    {PLATFORM_BIOS_READ_CLOCK, nullptr, EFAULT},
	    {PLATFORM_BIOS_SET_POWER_ON_SCHEDULE, nullptr, EFAULT},
	    {PLATFORM_BIOS_EUNIT_SUPPORT, nullptr, EFAULT},
	};
	// None of these requests may touch the file, which the final check compares with the header.
	for (const Case &c : cases) {
		errno = 0;
		EXPECT_EQ(PlatformBiosIoctl(fd, c.request, c.arg), -1) << c.request;
		EXPECT_EQ(errno, c.expectErrno) << c.request;
	}
	close(fd);
	EXPECT_EQ(TMReadFile(kBios), Bytes(&head, sizeof head));
}

TEST(BiosDevice, CharacterDeviceGetsTheRealIoctl)
{
	// /dev/null knows none of the BIOS requests.
	int fd = open("/dev/null", O_RDWR);
	// /dev/null is a character device, so every request goes to the real ioctl. buf must stay all
	// 0x5A, showing nothing was copied out.
	ASSERT_GE(fd, 0);
	char buf[512];
	for (unsigned long request : {PLATFORM_BIOS_CONTROL, PLATFORM_BIOS_READ_CLOCK,
	                              PLATFORM_BIOS_SET_POWER_ON_SCHEDULE, PLATFORM_BIOS_EUNIT_SUPPORT}) {
		memset(buf, 0x5A, sizeof buf);
		errno = 0;
		EXPECT_EQ(PlatformBiosIoctl(fd, request, buf), -1) << request;
		EXPECT_TRUE(errno == ENOTTY || errno == QEMU_UNKNOWN_IOCTL)
		    << request << ": " << strerror(errno);
		EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\x5A'));
	}
	close(fd);
	errno = 0;
	// An invalid descriptor fails as well: EBADF from the kernel, unless qemu answers first.
	EXPECT_EQ(PlatformBiosIoctl(-1, PLATFORM_BIOS_READ_CLOCK, buf), -1);
	EXPECT_TRUE(errno == EBADF || errno == QEMU_UNKNOWN_IOCTL) << strerror(errno);
}
