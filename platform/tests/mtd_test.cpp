// MTD ioctls worked on a regular file in place of the partition device (its
// ".state" file beside it), and passed to a real character device.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform_mtd.h"
#include "testmachine.h"

// The 32-bit build runs under qemu's user-mode emulator, which answers
// ENOSYS for ioctl requests it does not pass on to the kernel.
#if defined(__i386__)
#define QEMU_UNKNOWN_IOCTL ENOSYS
#else
// The kernel's own answer for a request a device does not recognise is ENOTTY, so on these builds
// the /dev/null test accepts only that errno.
#define QEMU_UNKNOWN_IOCTL ENOTTY
#endif

// Copies n raw bytes, padding included, so whole structs can be compared byte for byte with the
// contents of a state file.
static std::string Bytes(const void *p, size_t n)
{
	return std::string(static_cast<const char *>(p), n);
}

static PLATFORM_MTD_STATE DefaultState()
{
	PLATFORM_MTD_STATE s;
	// Zeroing the whole struct, padding as well, lets Bytes() of an expected state match a state
	// file written by the code under test.
	memset(&s, 0, sizeof s);
	// 65536 is the erase size the tests expect from a device with no state file, and from a state
	// file made from nothing.
	s.eraseSize = 65536;
	return s;
}

static PLATFORM_MTD_STATE ReadState(const std::string &device)
{
	std::string file = TMReadFile(device + ".state");
	EXPECT_EQ(file.size(), sizeof(PLATFORM_MTD_STATE));
	PLATFORM_MTD_STATE s;
	memset(&s, 0, sizeof s);
	// A short or empty state file still gives a fully initialised struct: only the bytes present
	// are copied over the zeros, and a longer file is cut at sizeof s.
	memcpy(&s, file.data(), std::min(file.size(), sizeof s));
	return s;
}

static int OpenDevice(const std::string &device)
{
	int fd = open(device.c_str(), O_RDWR);
	// EXPECT rather than ASSERT, so a failed open is reported with its cause and the caller goes
	// on with fd -1.
	EXPECT_GE(fd, 0) << device << ": " << strerror(errno);
	return fd;
}

// A partition of size bytes whose byte i is i * 7 + 1 (never 0xFF at i = 0).
static std::string Content(size_t size)
{
	// The pattern repeats every 256 bytes: i = 0 gives 0x01, i = 1 gives 0x08, i = 37 gives 0x04.
	// Because it is not all 0xFF, an erase of any range shows up in the compare.
	std::string s(size, '\0');
	for (size_t i = 0; i < size; i++)
		s[i] = char(i * 7 + 1);
	return s;
}

// Builds one 256-byte directory record. The name is zero-padded into bytes 0-15, and base, size
// and dataLength are stored in host byte order at 16, 24 and 32.
static std::string FisEntry(const char *name, uint32_t base, uint32_t size, uint32_t dataLength)
{
	std::string e(256, '\0');
	// Filling every byte after the name with a nonzero pattern makes a stray write anywhere in the
	// record break the compare.
	for (size_t i = 16; i < 256; i++)
		e[i] = char(0x40 + i % 50); // memory base, entry point, reserved, checksums
	strncpy(&e[0], name, 16);
	memcpy(&e[16], &base, 4);
	memcpy(&e[24], &size, 4);
	memcpy(&e[32], &dataLength, 4);
	return e;
}

TEST(MtdFile, GetInfoAnswersTheFileSizeAndTheStateEraseSize)
{
	PLATFORM_MTD_STATE full = DefaultState();
	full.eraseSize = 131072;
	PLATFORM_MTD_STATE zero = DefaultState();
	zero.eraseSize = 0;
	// Eight bytes only, so the state file in the second case is far shorter than
	// PLATFORM_MTD_STATE, yet the erase size still reads as 65536.
	uint64_t mask = 1ull << 0x30; // a request number of no MTD ioctl
	struct Case {
		const char *what;
		bool stateFile;
		std::string state;
		uint32_t eraseSize;
	} cases[] = {
	    {"no state file", false, "", 65536},
	    {"state holding only the failure mask", true, Bytes(&mask, sizeof mask), 65536},
	    {"full state", true, Bytes(&full, sizeof full), 131072},
	    {"erase size 0", true, Bytes(&zero, sizeof zero), 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// The device name is shared by every case, so the previous case's state file is removed
		// first. Without that, "no state file" would read the one left behind.
		unlink("/dev/mtd5.state");
		TMWriteFile("/dev/mtd5", Content(0x30000));
		if (c.stateFile)
			TMWriteFile("/dev/mtd5.state", c.state);
		int fd = OpenDevice("/dev/mtd5");
		struct mtd_info_user info;
		// Filling with 0x5A means any field the ioctl leaves unset, padding included, fails its
		// check.
		memset(&info, 0x5A, sizeof info);
		ASSERT_EQ(PlatformMtdIoctl(fd, MEMGETINFO, &info), 0);
		close(fd);
		EXPECT_EQ(info.type, MTD_NORFLASH);
		EXPECT_EQ(info.flags, (uint32_t)MTD_CAP_NORFLASH);
		EXPECT_EQ(info.size, 0x30000u);
		EXPECT_EQ(info.erasesize, c.eraseSize);
		EXPECT_EQ(info.writesize, 1u);
		EXPECT_EQ(info.oobsize, 0u);
		EXPECT_EQ(info.padding, 0u);
		// Reading the geometry changes no file.
		EXPECT_EQ(TMExists("/dev/mtd5.state"), c.stateFile);
		if (c.stateFile) {
			EXPECT_EQ(TMReadFile("/dev/mtd5.state"), c.state);
		}
		EXPECT_EQ(TMReadFile("/dev/mtd5"), Content(0x30000));
	}
}

TEST(MtdFile, EraseFillsTheRangeWithFF)
{
	const std::string content = Content(0x30000);
	TMWriteFile("/dev/mtd1", content);
	int fd = OpenDevice("/dev/mtd1");
	// Erases only the middle 64 KiB block, 0x10000 to 0x1FFFF. The blocks on either side must keep
	// their Content bytes.
	struct erase_info_user range = {0x10000, 0x10000};
	ASSERT_EQ(PlatformMtdIoctl(fd, MEMERASE, &range), 0);
	std::string expect = content;
	expect.replace(0x10000, 0x10000, std::string(0x10000, '\xFF'));
	EXPECT_EQ(TMReadFile("/dev/mtd1"), expect);

	range = {0, 0x30000};
	ASSERT_EQ(PlatformMtdIoctl(fd, MEMERASE, &range), 0);
	EXPECT_EQ(TMReadFile("/dev/mtd1"), std::string(0x30000, '\xFF'));
	close(fd);
	EXPECT_FALSE(TMExists("/dev/mtd1.state"));
}

TEST(MtdFile, EraseBeyondThePartitionIsRefused)
{
	const std::string content = Content(0x30000);
	// The last two ranges wrap in 32 bits. For example 0x2FFFF + 0xFFFFFFFF is 0x2FFFE, which
	// would pass a plain end <= size check, so they must still be refused.
	struct erase_info_user ranges[] = {
	    {0x30000, 1}, {0, 0x30001}, {0x10000, 0x20001}, {0xFFFFFFFF, 2}, {0x2FFFF, 0xFFFFFFFF},
	};
	for (struct erase_info_user range : ranges) {
		SCOPED_TRACE(std::to_string(range.start) + "+" + std::to_string(range.length));
		TMWriteFile("/dev/mtd1", content);
		int fd = OpenDevice("/dev/mtd1");
		errno = 0;
		EXPECT_EQ(PlatformMtdIoctl(fd, MEMERASE, &range), -1);
		EXPECT_EQ(errno, EINVAL);
		close(fd);
		// Each case rewrites the file first, so this checks that the refused erase left every byte
		// unchanged.
		EXPECT_EQ(TMReadFile("/dev/mtd1"), content);
	}
}

TEST(MtdFile, LockAndUnlockAreRecordedInTheState)
{
	// A state with a non-default erase size, fail mask and placement shows that lock and unlock
	// rewrite only locked and lastLock, keeping the other fields.
	PLATFORM_MTD_STATE laid = DefaultState();
	laid.eraseSize = 4096;
	laid.failMask = 1ull << 0x30;
	laid.placement = {0x40000, 0x20000};
	TMWriteFile("/dev/mtd2", Content(0x20000));
	TMWriteFile("/dev/mtd2.state", Bytes(&laid, sizeof laid));
	int fd = OpenDevice("/dev/mtd2");

	struct erase_info_user range = {0, 0x20000};
	ASSERT_EQ(PlatformMtdIoctl(fd, MEMLOCK, &range), 0);
	PLATFORM_MTD_STATE expect = laid;
	expect.locked = 1;
	expect.lastLock = range;
	EXPECT_EQ(Bytes(&expect, sizeof expect), TMReadFile("/dev/mtd2.state"));

	// Unlocking a sub-range still clears the single locked flag; lastLock records the range that
	// was passed in.
	range = {0x1000, 0x2000};
	ASSERT_EQ(PlatformMtdIoctl(fd, MEMUNLOCK, &range), 0);
	expect.locked = 0;
	expect.lastLock = range;
	EXPECT_EQ(Bytes(&expect, sizeof expect), TMReadFile("/dev/mtd2.state"));
	close(fd);
	EXPECT_EQ(TMReadFile("/dev/mtd2"), Content(0x20000));

	// Without a state file one is made, with the defaults.
	TMWriteFile("/dev/mtd3", "");
	// The device file is empty, yet the lock still succeeds and writes a state file.
	fd = OpenDevice("/dev/mtd3");
	ASSERT_EQ(PlatformMtdIoctl(fd, MEMLOCK, &range), 0);
	close(fd);
	expect = DefaultState();
	expect.locked = 1;
	expect.lastLock = range;
	EXPECT_EQ(Bytes(&expect, sizeof expect), TMReadFile("/dev/mtd3.state"));
}

TEST(MtdFile, ResizeKeepsTheContentAndAnswersTheNewSize)
{
	struct Case {
		uint32_t offset, size;
	} cases[] = {{0x60000, 0x30000}, {0x20000, 0x10000}, {0x40000, 0x20000}};
	// The cases grow the partition (0x20000 to 0x30000), shrink it (to 0x10000) and keep its size.
	// The offset is only recorded in the state.
	for (const Case &c : cases) {
		SCOPED_TRACE(c.size);
		const std::string content = Content(0x20000);
		unlink("/dev/mtd2.state");
		TMWriteFile("/dev/mtd2", content);
		int fd = OpenDevice("/dev/mtd2");
		MTD_PARTITION_PLACEMENT placement = {c.offset, c.size};
		ASSERT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_RESIZE_PARTITION, &placement), 0);

		struct mtd_info_user info;
		ASSERT_EQ(PlatformMtdIoctl(fd, MEMGETINFO, &info), 0);
		EXPECT_EQ(info.size, c.size);
		close(fd);
		// Growing pads with 0xFF. For 0x30000 that is the 0x20000 content bytes followed by
		// 0x10000 bytes of 0xFF; shrinking to 0x10000 keeps only the first 0x10000 bytes.
		std::string expect = content.substr(0, c.size);
		expect.append(c.size - expect.size(), '\xFF');
		EXPECT_EQ(TMReadFile("/dev/mtd2"), expect);
		PLATFORM_MTD_STATE state = ReadState("/dev/mtd2");
		EXPECT_EQ(state.placement.offset, c.offset);
		EXPECT_EQ(state.placement.size, c.size);
		// No state file existed before the resize, so the one it made holds the default erase
		// size.
		EXPECT_EQ(state.eraseSize, 65536u);
	}
}

TEST(MtdFile, ChangeFisEntryRewritesThatEntrysPlacement)
{
	// The fourth record, all 0xFF, ends the directory. The "vendor" record after it must not be
	// found.
	const std::string directory = FisEntry("RedBoot", 0, 0x40000, 0x3F000) +
	                              FisEntry("zImage", 0x40000, 0x200000, 0x1F0000) +
	                              FisEntry("FIS directory", 0xFE0000, 0x10000, 0x1000) +
	                              std::string(256, '\xFF') + FisEntry("vendor", 0x240000, 0x20000, 0x100);
	TMWriteFile("/dev/mtd5", directory);
	int fd = OpenDevice("/dev/mtd5");
	// Names are matched ignoring case, as the callers compare them.
	FIS_ENTRY_UPDATE req = {"zimage", 0x50000, 0x210000, 0x20A000};
	// The lower-case name still matches. The stored name keeps its own case "zImage", and only the
	// second record, bytes 256 to 511, is rewritten.
	ASSERT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_CHANGE_FIS_ENTRY, &req), 0);
	std::string expect = directory;
	expect.replace(256, 256, FisEntry("zImage", 0x50000, 0x210000, 0x20A000));
	EXPECT_EQ(TMReadFile("/dev/mtd5"), expect);

	// Entries after the end marker, and names that are only close, are
	// not in the directory.
	for (const char *name : {"vendor", "zImag", "zImage2", ""}) {
		SCOPED_TRACE(name);
		// The zeroed name plus strncpy of at most 15 bytes keeps the name terminated.
		FIS_ENTRY_UPDATE missing = {{0}, 1, 2, 3};
		strncpy(missing.name, name, sizeof missing.name - 1);
		errno = 0;
		EXPECT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_CHANGE_FIS_ENTRY, &missing), -1);
		EXPECT_EQ(errno, ENOENT);
		EXPECT_EQ(TMReadFile("/dev/mtd5"), expect);
	}
	close(fd);
	EXPECT_FALSE(TMExists("/dev/mtd5.state"));
}

TEST(MtdFile, MsysFormatPartitionAndReadTable)
{
	PLATFORM_MTD_STATE laid = DefaultState();
	for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
		laid.msysTable.parts[k] = {uint32_t(k + 1) * 0x8000, uint32_t(k + 1) * 0x1000};
	// The MSys table lives only in the state file. The 0x4000-byte device file must come through
	// all three requests unchanged.
	TMWriteFile("/dev/mtd0", Content(0x4000));
	TMWriteFile("/dev/mtd0.state", Bytes(&laid, sizeof laid));
	int fd = OpenDevice("/dev/mtd0");

	MSYS_PARTITION_TABLE table;
	memset(&table, 0x5A, sizeof table);
	ASSERT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_READ_TABLE, &table), 0);
	EXPECT_EQ(Bytes(&table, sizeof table), Bytes(&laid.msysTable, sizeof table));

	// The format request takes its unit count as the argument value itself, not as a pointer to
	// it.
	ASSERT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_FORMAT, (void *)(uintptr_t)967), 0);
	PLATFORM_MTD_STATE state = ReadState("/dev/mtd0");
	EXPECT_EQ(state.msysUnits, 967u);
	// Formatting clears every entry of the table, sizes and data lengths alike.
	EXPECT_EQ(Bytes(&state.msysTable, sizeof table), std::string(sizeof table, '\0'));

	uint32_t units[MSYS_PARTITION_COUNT] = {16, 128, 400, 2, 1, 1, 300, 119};
	// The units add up to 16+128+400+2+1+1+300+119 = 967, exactly the formatted count.
	ASSERT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_PARTITION, units), 0);
	ASSERT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_READ_TABLE, &table), 0);
	for (int k = 0; k < MSYS_PARTITION_COUNT; k++) {
		// Each unit is 16384 bytes, so for example partition 2 with 400 units is 6553600 bytes.
		EXPECT_EQ(table.parts[k].size, units[k] * 16384) << k;
		EXPECT_EQ(table.parts[k].dataLength, 0u) << k;
	}
	close(fd);
	state = ReadState("/dev/mtd0");
	EXPECT_EQ(state.msysUnits, 967u);
	EXPECT_EQ(state.eraseSize, 65536u);
	EXPECT_EQ(TMReadFile("/dev/mtd0"), Content(0x4000));
}

TEST(MtdFile, InjectedFailureFailsOnlyThatRequestAndChangesNothing)
{
	const std::string directory = FisEntry("zImage", 0x40000, 0x20000, 0x100) + std::string(256, '\xFF');
	// One storage for any request's argument, so a single memcmp can show that a failed request
	// wrote nothing back, even for requests that fill a record.
	union Arg {
		struct mtd_info_user info;
		struct erase_info_user range;
		MTD_PARTITION_PLACEMENT placement;
		FIS_ENTRY_UPDATE entry;
		uint32_t units[MSYS_PARTITION_COUNT];
		MSYS_PARTITION_TABLE table;
	};
	Arg valid;
	memset(&valid, 0, sizeof valid);
	struct Case {
		unsigned long request;
		Arg arg;
		int32_t failErrno, expectErrno;
	} cases[] = {
	    {MEMGETINFO, valid, 0, EIO},
	    {MEMERASE, {.range = {0, 0x200}}, EROFS, EROFS},
	    {MEMLOCK, {.range = {0, 0x200}}, 0, EIO},
	    {MEMUNLOCK, {.range = {0, 0x200}}, EPERM, EPERM},
	    {PLATFORM_MTD_RESIZE_PARTITION, {.placement = {0, 0x400}}, 0, EIO},
	    {PLATFORM_MTD_CHANGE_FIS_ENTRY, {.entry = {"zImage", 1, 2, 3}}, EINVAL, EINVAL},
	    {PLATFORM_MTD_MSYS_FORMAT, valid, 0, EIO},
	    {PLATFORM_MTD_MSYS_PARTITION, {.units = {1, 1, 1, 1, 1, 1, 1, 1}}, 0, EIO},
	    {PLATFORM_MTD_MSYS_READ_TABLE, valid, ENXIO, ENXIO},
	};
	for (Case &c : cases) {
		SCOPED_TRACE(c.request);
		PLATFORM_MTD_STATE laid = DefaultState();
		// Only the low byte of the request number picks the fault bit, so exactly this request is
		// made to fail.
		laid.failMask = 1ull << (c.request & 0xFF);
		// A failErrno of 0 makes the request fail with EIO, as the cases with 0 expect.
		laid.failErrno = c.failErrno;
		laid.locked = 1;
		// A non-empty table makes a wrongly cleared or rewritten table show in the state compare.
		laid.msysTable.parts[0] = {0x4000, 0x10};
		const std::string state = Bytes(&laid, sizeof laid);
		TMWriteFile("/dev/mtd0", directory);
		TMWriteFile("/dev/mtd0.state", state);
		int fd = OpenDevice("/dev/mtd0");

		Arg before = c.arg;
		// Format gets its unit count as the value; every other case passes the union's address.
		void *arg = c.request == PLATFORM_MTD_MSYS_FORMAT ? (void *)(uintptr_t)967 : &c.arg;
		errno = 0;
		EXPECT_EQ(PlatformMtdIoctl(fd, c.request, arg), -1);
		EXPECT_EQ(errno, c.expectErrno);
		EXPECT_EQ(memcmp(&before, &c.arg, sizeof before), 0);
		EXPECT_EQ(TMReadFile("/dev/mtd0"), directory);
		EXPECT_EQ(TMReadFile("/dev/mtd0.state"), state);

		// The other requests still answer.
		Arg out;
		// These two requests must still succeed while the fault bit is set. This shows the mask
		// fails only the chosen request.
		for (unsigned long other :
		     std::initializer_list<unsigned long>{MEMGETINFO, PLATFORM_MTD_MSYS_READ_TABLE}) {
			if (other != c.request) {
				EXPECT_EQ(PlatformMtdIoctl(fd, other, &out), 0) << other;
			}
		}
		close(fd);
	}
}

TEST(MtdFile, UnknownRequestsAndNullRecordsAreRefused)
{
	TMWriteFile("/dev/mtd4", Content(0x1000));
	int fd = OpenDevice("/dev/mtd4");
	char buf[256] = {0};
	struct Case {
		unsigned long request;
		void *arg;
		int expectErrno;
	} cases[] = {
	    {0x40084D03, buf, ENOTTY}, // MEMWRITEOOB
	    {0x40104D16, buf, ENOTTY}, // the resize number with another size
	    {0x80204B01, buf, ENOTTY}, // another type
	    {MEMGETINFO, nullptr, EFAULT},
	    {MEMERASE, nullptr, EFAULT},
	    {MEMLOCK, nullptr, EFAULT},
	    {MEMUNLOCK, nullptr, EFAULT},
	    {PLATFORM_MTD_RESIZE_PARTITION, nullptr, EFAULT},
	    {PLATFORM_MTD_CHANGE_FIS_ENTRY, nullptr, EFAULT},
	    {PLATFORM_MTD_MSYS_PARTITION, nullptr, EFAULT},
	    {PLATFORM_MTD_MSYS_READ_TABLE, nullptr, EFAULT},
	};
	// The first three requests match no MTD ioctl, so ENOTTY is expected. The rest have known
	// numbers but a null record, so EFAULT is expected.
	for (const Case &c : cases) {
		errno = 0;
		EXPECT_EQ(PlatformMtdIoctl(fd, c.request, c.arg), -1) << c.request;
		EXPECT_EQ(errno, c.expectErrno) << c.request;
	}
	close(fd);
	// Refused requests neither change the device file nor make a state file.
	EXPECT_EQ(TMReadFile("/dev/mtd4"), Content(0x1000));
	EXPECT_FALSE(TMExists("/dev/mtd4.state"));
}

TEST(MtdDevice, CharacterDeviceGetsTheRealIoctl)
{
	// /dev/null knows none of the MTD requests.
	int fd = open("/dev/null", O_RDWR);
	ASSERT_GE(fd, 0);
	char buf[256];
	for (unsigned long request : std::initializer_list<unsigned long>{
	         MEMGETINFO, MEMERASE, MEMLOCK, MEMUNLOCK, PLATFORM_MTD_RESIZE_PARTITION,
	         PLATFORM_MTD_CHANGE_FIS_ENTRY, PLATFORM_MTD_MSYS_PARTITION, PLATFORM_MTD_MSYS_READ_TABLE}) {
		memset(buf, 0x5A, sizeof buf);
		errno = 0;
		// On a character device the request goes to the kernel. The check that buf is untouched
		// and the absent state file show that nothing was emulated.
		EXPECT_EQ(PlatformMtdIoctl(fd, request, buf), -1) << request;
		EXPECT_TRUE(errno == ENOTTY || errno == QEMU_UNKNOWN_IOCTL)
		    << request << ": " << strerror(errno);
		EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '\x5A'));
	}
	errno = 0;
	// Format is checked apart from the loop because its argument is a plain value, not a buffer.
	EXPECT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_FORMAT, (void *)(uintptr_t)967), -1);
	EXPECT_TRUE(errno == ENOTTY || errno == QEMU_UNKNOWN_IOCTL) << strerror(errno);
	close(fd);
	EXPECT_FALSE(TMExists("/dev/null.state"));
}
