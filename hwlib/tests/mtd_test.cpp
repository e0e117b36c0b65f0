// The MTD flash partition functions against the flash-chip model: the
// directory read with and without a buffer, erase and range erase, resize,
// directory-entry change, lock and unlock, and their refusals.
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orva_mtd.h"
#include "testmachine.h"
#include "tm_flash.h"

namespace
{

const uint32_t kE = 0x1000;

// Boot loader, kernel and directory; directory entries "RedBoot", "zImage",
// "FIS directory".
void Flash()
{
	TMLayDownFlash(16 * kE, kE,
	               {{"RedBoot", "/dev/mtd0", 0, 2 * kE, "loader"},
	                {"zImage", "/dev/mtd1", 2 * kE, 4 * kE, std::string(4 * kE, 'k')},
	                {"FIS directory", "/dev/mtd5", 15 * kE, kE, ""}});
}

std::string Window(const char *dev, uint32_t off, uint32_t len)
{
	return TMFlashImage().substr(TMFlashPlacement(dev).offset + off, len);
}

} // namespace

TEST(MtdAccess, DirectoryReadWithAndWithoutABuffer)
{
	struct Case {
		const char *what;
		int entries;   // directory entries before the end marker
		int bufSize;   // -1: counting call (null buffer, size 0)
		bool nullBuf;
		int result;
		int bytes;     // byte count afterwards (-7: untouched)
	} cases[] = {
	    {"count", 3, -1, true, 3, 768},
	    {"copy", 3, 768, false, 3, 768},
	    {"buffer one entry short", 3, 512, false, -1, -7},
	    {"empty directory", 0, -1, true, 0, 0},
	    {"null buffer with a size", 3, 768, true, -1, -7},
	    {"size 0 with a buffer", 3, 0, false, -1, -7},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Flash();
		if (c.entries == 0) // the first entry starts with 0xFF
			TMWriteFile(kTMFlashImage, TMFlashImage().replace(15 * kE, 1, "\xFF"));
		std::vector<FIS_ENTRY> buf(4);
		int bytes = -7;
		int n = ORVAMTDGetPartitionInfo("/dev/mtd5", c.nullBuf ? nullptr : buf.data(),
		                                c.bufSize < 0 ? 0 : c.bufSize, &bytes);
		EXPECT_EQ(n, c.result);
		EXPECT_EQ(bytes, c.bytes);
		if (c.result == 3 && !c.nullBuf) {
			EXPECT_STREQ(buf[1].name, "zImage");
			EXPECT_EQ(buf[1].flashBase, 2 * kE);
			EXPECT_EQ(buf[1].size, 4 * kE);
			EXPECT_EQ(buf[1].dataLength, 4 * kE);
		}
	}
	// A directory that ends without its 0xFF entry is a failure; so is a
	// device that cannot be read, and a missing byte count.
	Flash();
	int bytes = 0;
	EXPECT_EQ(ORVAMTDGetPartitionInfo("/dev/mtd1", nullptr, 0, &bytes), -1);
	EXPECT_EQ(ORVAMTDGetPartitionInfo("/dev/mtd9", nullptr, 0, &bytes), -1);
	EXPECT_EQ(ORVAMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, nullptr), -1);
	TMFlashFail(PLATFORM_MTD_KIND_READ, 2);
	EXPECT_EQ(ORVAMTDGetPartitionInfo("/dev/mtd5", nullptr, 0, &bytes), -1);
}

TEST(MtdAccess, EraseAndRangeErase)
{
	struct Case {
		uint32_t start, length;
		int result;
	} cases[] = {
	    {0, 4 * kE, 0},         {kE, 2 * kE, 0},        {3 * kE, kE, 0},
	    {4 * kE, kE, -1},       // start at the size
	    {kE, 3 * kE + 1, -1},   // one byte beyond
	    {0, 0, -1},             {0xFFFFF000u, 2 * kE, -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << c.start << "+" << c.length);
		Flash();
		std::string before = TMFlashImage();
		int fd = ORVAMTDOpenPartition("/dev/mtd1", O_RDWR);
		ASSERT_GE(fd, 0);
		EXPECT_EQ(ORVAMTDErasePartitionRange(fd, "/dev/mtd1", c.start, c.length), c.result);
		EXPECT_EQ(fcntl(fd, F_GETFD), 0); // still open
		close(fd);
		std::string want = before;
		if (c.result == 0)
			want.replace(2 * kE + c.start, c.length, std::string(c.length, '\xFF'));
		EXPECT_EQ(TMFlashImage(), want);
	}
	Flash();
	EXPECT_EQ(ORVAMTDErasePartitionRange(-1, "x", 0, kE), -1);
	EXPECT_EQ(ORVAMTDErasePartitionRange(0, nullptr, 0, kE), -1);
	std::string before = TMFlashImage();
	ASSERT_EQ(ORVAMTDErasePartition("/dev/mtd1"), 0);
	EXPECT_EQ(TMFlashImage(), before.replace(2 * kE, 4 * kE, std::string(4 * kE, '\xFF')));
	TMFlashFail(PLATFORM_MTD_KIND_ERASE, 1);
	EXPECT_EQ(ORVAMTDErasePartition("/dev/mtd0"), -1);
	EXPECT_EQ(ORVAMTDErasePartition(nullptr), -1);
	EXPECT_EQ(Window("/dev/mtd0", 0, 6), "loader");
}

TEST(MtdAccess, ResizeMovesThePartition)
{
	Flash();
	ASSERT_EQ(ORVAMTDModifyPartitionSize("/dev/mtd1", 3 * kE, 5 * kE), 0);
	struct mtd_info_user info;
	ASSERT_EQ(ORVAMTDGetDeviceInfo("/dev/mtd1", &info, sizeof info), 0);
	EXPECT_EQ(info.size, 5 * kE);
	EXPECT_EQ(info.erasesize, kE);
	EXPECT_EQ(TMFlashPlacement("/dev/mtd1").offset, 3 * kE);
	// The partition now reads the bytes of its new place.
	EXPECT_EQ(Window("/dev/mtd1", 0, 3), "kkk");
	EXPECT_EQ(ORVAMTDModifyPartitionSize("/dev/mtd1", 3 * kE + 1, kE), -1);
	EXPECT_EQ(ORVAMTDModifyPartitionSize(nullptr, 0, kE), -1);
	EXPECT_EQ(ORVAMTDModifyPartitionSize("/dev/mtd9", 0, kE), -1);
	char small[16];
	EXPECT_EQ(ORVAMTDGetDeviceInfo("/dev/mtd1", small, sizeof small), -1);
	EXPECT_EQ(TMFlashPlacement("/dev/mtd1").offset, 3 * kE);
}

TEST(MtdAccess, EntryChangeCutsTheNameTo15Characters)
{
	Flash();
	// A name of 16 characters or more reaches the driver cut to 15, which
	// matches no entry here; the exact name matches, ignoring case.
	struct Case {
		const char *name;
		int result;
	} cases[] = {{"ZIMAGE", 0}, {"zImage", 0}, {"zImag", -1}, {"vendor", -1}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FIS_ENTRY_UPDATE req;
		memset(&req, 0, sizeof req);
		strncpy(req.name, c.name, 15);
		req.flashBase = 3 * kE;
		req.size = 5 * kE;
		req.dataLength = 123;
		EXPECT_EQ(ORVAMTDModifyFISEntry("/dev/mtd5", &req), c.result);
	}
	std::vector<FIS_ENTRY> dir(3);
	int bytes = 0;
	ASSERT_EQ(ORVAMTDGetPartitionInfo("/dev/mtd5", dir.data(), 768, &bytes), 3);
	EXPECT_EQ(dir[1].flashBase, 3 * kE);
	EXPECT_EQ(dir[1].dataLength, 123u);
	EXPECT_STREQ(dir[1].name, "zImage");
	EXPECT_EQ(std::string((char *)dir[1].reserved, 4), TMFisEntry("", 0, 0, 0).substr(36, 4));
	EXPECT_EQ(ORVAMTDModifyFISEntry("/dev/mtd5", nullptr), -1);
}

TEST(MtdAccess, LockAndUnlock)
{
	struct Case {
		int lock;
		uint32_t locked;
	} cases[] = {{1, 1}, {0, 0}, {2, 0}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.lock);
		Flash();
		ASSERT_EQ(ORVAMTDILock("/dev/mtd1", 1 - c.locked), 0);
		ASSERT_EQ(ORVAMTDILock("/dev/mtd1", c.lock), 0);
		PLATFORM_MTD_STATE s;
		std::string file = TMReadFile("/dev/mtd1.state");
		memcpy(&s, file.data(), sizeof s);
		EXPECT_EQ(s.locked, c.locked);
		EXPECT_EQ(s.lastLock.start, 0u);
		EXPECT_EQ(s.lastLock.length, 4 * kE);
	}
	ASSERT_EQ(ORVAMTDILock("/dev/mtd1", 1), 0);
	TMFlashFail(PLATFORM_MTD_KIND_UNLOCK, 1);
	EXPECT_EQ(ORVAMTDUnlock("/dev/mtd1"), -1);
	EXPECT_EQ(ORVAMTDUnlock("/dev/mtd1"), 0);
	EXPECT_EQ(ORVAMTDUnlock(nullptr), -1);
}

TEST(MtdAccess, StatusDumpIgnoresTheToolsStatus)
{
	for (int status : {0, 3}) {
		TMWriteFile("/usr/orva/sbin/orva_system_dump",
		            "#!/bin/sh\necho \"$@\" >> /tmp/dumped\nexit " + std::to_string(status) + "\n", 0755);
		EXPECT_EQ(ORVASysStatusDump(), 0);
	}
	EXPECT_EQ(TMReadFile("/tmp/dumped"), "DState\nDState\n");
}
