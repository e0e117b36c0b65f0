// The flash-chip model: partitions are windows into one flash image, the
// resize request moves a window, writes program bits as NOR flash does, and
// the chip counts requests and fails the chosen one.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform_mtd.h"
#include "testmachine.h"
#include "tm_flash.h"

namespace
{

const uint32_t kE = 0x1000;

// Three partitions of two blocks each: "a", "b", "c".
void ThreeParts()
{
	TMLayDownFlash(8 * kE, kE,
	               {{"a", "/dev/mtd0", 0, 2 * kE, std::string(2 * kE, 'a')},
	                {"b", "/dev/mtd1", 2 * kE, 2 * kE, std::string(2 * kE, 'b')},
	                {"c", "/dev/mtd2", 4 * kE, 2 * kE, std::string(2 * kE, 'c')}});
}

int Open(const char *dev)
{
	int fd = open(dev, O_RDWR);
	EXPECT_GE(fd, 0) << dev;
	return fd;
}

std::string Read(int fd, size_t len, off_t off)
{
	std::string s(len, '\0');
	ssize_t n = PlatformMtdRead(fd, &s[0], len, off);
	s.resize(n < 0 ? 0 : (size_t)n);
	return s;
}

} // namespace

TEST(MtdChip, WindowsMoveOverTheOneImage)
{
	ThreeParts();
	int fd = Open("/dev/mtd1");
	struct mtd_info_user info;
	ASSERT_EQ(PlatformMtdIoctl(fd, MEMGETINFO, &info), 0);
	EXPECT_EQ(info.size, 2 * kE);
	EXPECT_EQ(info.erasesize, kE);
	EXPECT_EQ(Read(fd, 2 * kE + 10, 0), std::string(2 * kE, 'b')); // short at the end
	// Moved one block down and grown by one: it sees a's last block first.
	MTD_PARTITION_PLACEMENT p = {kE, 3 * kE};
	ASSERT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_RESIZE_PARTITION, &p), 0);
	EXPECT_EQ(Read(fd, 3 * kE, 0), std::string(kE, 'a') + std::string(2 * kE, 'b'));
	// Erasing and writing its first block clobbers "a", as on the device.
	struct erase_info_user r = {0, kE};
	ASSERT_EQ(PlatformMtdIoctl(fd, MEMERASE, &r), 0);
	ASSERT_EQ(PlatformMtdWrite(fd, "xy", 2, 0), 2);
	int a = Open("/dev/mtd0");
	EXPECT_EQ(Read(a, 3, kE), std::string("xy\xFF"));
	close(a);
	// Misaligned or outside the chip: refused, nothing moves.
	MTD_PARTITION_PLACEMENT bad[] = {{kE + 1, kE}, {kE, kE + 1}, {7 * kE, 2 * kE}, {0, 0}};
	for (auto b : bad) {
		errno = 0;
		EXPECT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_RESIZE_PARTITION, &b), -1);
		EXPECT_EQ(errno, EINVAL);
	}
	EXPECT_EQ(TMFlashPlacement("/dev/mtd1").offset, kE);
	close(fd);
}

TEST(MtdChip, WritesOnlyClearBitsAndEraseNeedsWholeBlocks)
{
	ThreeParts();
	int fd = Open("/dev/mtd2");
	struct erase_info_user r = {0, kE};
	ASSERT_EQ(PlatformMtdIoctl(fd, MEMERASE, &r), 0);
	ASSERT_EQ(PlatformMtdWrite(fd, "\x0F", 1, 0), 1);
	ASSERT_EQ(PlatformMtdWrite(fd, "\xF3", 1, 0), 1);
	EXPECT_EQ(Read(fd, 1, 0), "\x03");
	struct erase_info_user bad[] = {{1, kE}, {0, kE - 1}, {kE, 2 * kE}};
	for (auto b : bad) {
		errno = 0;
		EXPECT_EQ(PlatformMtdIoctl(fd, MEMERASE, &b), -1);
		EXPECT_EQ(errno, EINVAL);
	}
	// A write at the end has no room; one across it is cut short.
	errno = 0;
	EXPECT_EQ(PlatformMtdWrite(fd, "z", 1, 2 * kE), -1);
	EXPECT_EQ(errno, ENOSPC);
	EXPECT_EQ(PlatformMtdWrite(fd, "zz", 2, 2 * kE - 1), 1);
	close(fd);
	// Nothing outside the window changed.
	std::string chip = TMFlashImage();
	EXPECT_EQ(chip.substr(0, 4 * kE), std::string(2 * kE, 'a') + std::string(2 * kE, 'b'));
	EXPECT_EQ(chip.substr(6 * kE), std::string(2 * kE, '\xFF'));
}

// Each kind's nth request fails alone (a write leaves half its bytes), and
// every request is counted by its kind and overall.
TEST(MtdChip, FailsTheNthRequestOfAKind)
{
	struct Case {
		uint32_t kind, nth;
		int failing; // which of the five requests below fails (-1: none)
	} cases[] = {
	    {PLATFORM_MTD_KIND_ANY, 3, 2},   {PLATFORM_MTD_KIND_WRITE, 2, 4}, {PLATFORM_MTD_KIND_READ, 1, 3},
	    {PLATFORM_MTD_KIND_ERASE, 1, 1}, {PLATFORM_MTD_KIND_UNLOCK, 1, 0}, {PLATFORM_MTD_KIND_RESIZE, 1, -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.kind << "/" << c.nth);
		ThreeParts();
		TMFlashFail(c.kind, c.nth, c.kind == PLATFORM_MTD_KIND_READ ? EBADMSG : 0);
		int fd = Open("/dev/mtd0");
		struct erase_info_user r = {0, kE};
		char buf[4];
		int rc[5] = {
		    PlatformMtdIoctl(fd, MEMUNLOCK, &r),
		    PlatformMtdIoctl(fd, MEMERASE, &r),
		    (int)PlatformMtdWrite(fd, "wxyz", 4, 0),
		    (int)PlatformMtdRead(fd, buf, 4, 0),
		    (int)PlatformMtdWrite(fd, "\x01\x01\x01\x01", 4, 8),
		};
		close(fd);
		for (int k = 0; k < 5; k++)
			EXPECT_EQ(rc[k] < 0, k == c.failing) << k;
		PLATFORM_MTD_FAULTS f = TMFlashFaults();
		EXPECT_EQ(f.count[PLATFORM_MTD_KIND_ANY], 5u);
		EXPECT_EQ(f.count[PLATFORM_MTD_KIND_WRITE], 2u);
		EXPECT_EQ(f.count[PLATFORM_MTD_KIND_READ], 1u);
		std::string chip = TMFlashImage();
		std::string head = "wxyz";
		if (c.failing == 1) // not erased: the write programs over 'a'
			head = {char('a' & 'w'), char('a' & 'x'), char('a' & 'y'), char('a' & 'z')};
		if (c.failing == 2) // half the write reached the chip
			head = "wx\xFF\xFF";
		EXPECT_EQ(chip.substr(0, 4), head);
		EXPECT_EQ(chip.substr(8, 4), c.failing == 4 ? std::string("\x01\x01\xFF\xFF") : std::string(4, '\x01'));
	}
}
