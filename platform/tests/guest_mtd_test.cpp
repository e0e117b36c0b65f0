// The platform layer's MTD call on a real flash device: the test guest's
// mtdram (runs only in the guest, testing/vm/run; skipped elsewhere). The
// stock driver answers the standard requests (geometry, erase) and refuses
// the maker's own; reads and writes are plain file I/O on the device.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_mtd.h"
#include "testmachine.h"

// Bytes that differ from block to block and are never 0xFF at a block's start.
static std::string Pattern(size_t size, unsigned seed)
{
	std::string s(size, '\0');
	for (size_t i = 0; i < size; i++)
		s[i] = char((i * 13 + seed) % 251);
	return s;
}

// "" when the flash holds what was expected, else where it first differs
// (a whole flash in a failure message would flood the guest's console).
static std::string Difference(const std::string &have, const std::string &want)
{
	if (have == want)
		return "";
	size_t i = 0;
	while (i < have.size() && i < want.size() && have[i] == want[i])
		i++;
	char text[128];
	snprintf(text, sizeof text, "%zu bytes, expected %zu; first difference at %zu: 0x%02x, expected 0x%02x",
		 have.size(), want.size(), i, i < have.size() ? (unsigned char)have[i] : 0,
		 i < want.size() ? (unsigned char)want[i] : 0);
	return text;
}

static std::string ReadAll(int fd, size_t size)
{
	std::string s(size, '\0');
	ssize_t n = pread(fd, &s[0], size, 0);
	EXPECT_EQ(n, (ssize_t)size) << strerror(errno);
	s.resize(n > 0 ? (size_t)n : 0);
	return s;
}

class GuestMtd : public testing::Test {
protected:
	void SetUp() override
	{
		TM_GUEST_ONLY();
		ASSERT_TRUE(TMGuestSysfs());
		flash = TMGuestMtdram();
		ASSERT_NE(flash.eraseBytes, 0u);
		node = TMGuestDevice("mtd0");
		ASSERT_FALSE(node.empty());
		fd = open(node.c_str(), O_RDWR);
		ASSERT_GE(fd, 0) << node << ": " << strerror(errno);
	}
	void TearDown() override
	{
		if (fd >= 0)
			close(fd);
	}
	TMGuestFlash flash;
	std::string node;
	int fd = -1;
};

TEST_F(GuestMtd, GetInfoAnswersTheDriversGeometry)
{
	struct mtd_info_user info;
	memset(&info, 0x5A, sizeof info);
	ASSERT_EQ(PlatformMtdIoctl(fd, MEMGETINFO, &info), 0) << strerror(errno);
	EXPECT_EQ(info.type, MTD_RAM);
	EXPECT_EQ(info.flags, (uint32_t)MTD_CAP_RAM);
	EXPECT_EQ(info.size, flash.sizeBytes);
	EXPECT_EQ(info.erasesize, flash.eraseBytes);
	EXPECT_EQ(info.writesize, 1u);
	EXPECT_EQ(info.oobsize, 0u);
	// The same geometry in sysfs.
	EXPECT_EQ(TMReadFile("/sys/class/mtd/mtd0/type"), "ram\n");
	EXPECT_EQ(TMReadFile("/sys/class/mtd/mtd0/name"), "mtdram test device\n");
	EXPECT_EQ(strtoull(TMReadFile("/sys/class/mtd/mtd0/size").c_str(), nullptr, 10), flash.sizeBytes);
	EXPECT_EQ(strtoull(TMReadFile("/sys/class/mtd/mtd0/erasesize").c_str(), nullptr, 10), flash.eraseBytes);
}

TEST_F(GuestMtd, WriteReadAndEraseOneBlock)
{
	const size_t size = flash.sizeBytes, block = flash.eraseBytes;
	const std::string content = Pattern(size, 7);
	ASSERT_EQ(pwrite(fd, content.data(), size, 0), (ssize_t)size) << strerror(errno);
	EXPECT_EQ(Difference(ReadAll(fd, size), content), "");

	// Erasing the second block fills it with 0xFF and leaves its
	// neighbours alone.
	struct erase_info_user range = {(uint32_t)block, (uint32_t)block};
	ASSERT_EQ(PlatformMtdIoctl(fd, MEMERASE, &range), 0) << strerror(errno);
	std::string expect = content;
	expect.replace(block, block, std::string(block, '\xFF'));
	EXPECT_EQ(Difference(ReadAll(fd, size), expect), "");

	// A write through lseek and write lands at the offset.
	const std::string part = Pattern(100, 3);
	ASSERT_EQ(lseek(fd, (off_t)block + 10, SEEK_SET), (off_t)block + 10);
	ASSERT_EQ(write(fd, part.data(), part.size()), (ssize_t)part.size());
	expect.replace(block + 10, part.size(), part);
	EXPECT_EQ(Difference(ReadAll(fd, size), expect), "");

	range = {0, (uint32_t)size};
	ASSERT_EQ(PlatformMtdIoctl(fd, MEMERASE, &range), 0) << strerror(errno);
	EXPECT_EQ(Difference(ReadAll(fd, size), std::string(size, '\xFF')), "");
}

// What the stock driver refuses, changing nothing: erases beyond the end
// (as the regular-file emulation does) and not on block boundaries, the
// lock requests mtdram lacks, and the maker's requests.
TEST_F(GuestMtd, RefusedRequestsChangeNothing)
{
	const uint32_t size = (uint32_t)flash.sizeBytes, block = (uint32_t)flash.eraseBytes;
	const std::string content = Pattern(size, 11);
	ASSERT_EQ(pwrite(fd, content.data(), size, 0), (ssize_t)size) << strerror(errno);
	struct erase_info_user beyond[] = {
	    {size, 1}, {0, size + 1}, {block, size - block + 1}, {0xFFFFFFFF, 2}, {size - 1, 0xFFFFFFFF},
	};
	struct erase_info_user unaligned[] = {{1, block}, {0, block - 1}, {block / 2, block}};
	struct erase_info_user whole = {0, size};
	MTD_PARTITION_PLACEMENT placement = {0, size};
	FIS_ENTRY_UPDATE fis = {"RedBoot", 0, size, 0};
	uint32_t units[MSYS_PARTITION_COUNT] = {1};
	MSYS_PARTITION_TABLE table;
	struct Case {
		std::string what;
		unsigned long request;
		void *arg;
		int err;
	};
	std::vector<Case> cases;
	for (auto &r : beyond)
		cases.push_back({"erase " + std::to_string(r.start) + "+" + std::to_string(r.length), MEMERASE, &r, EINVAL});
	for (auto &r : unaligned)
		cases.push_back({"erase " + std::to_string(r.start) + "+" + std::to_string(r.length), MEMERASE, &r, EINVAL});
	cases.push_back({"lock", MEMLOCK, &whole, EOPNOTSUPP});
	cases.push_back({"unlock", MEMUNLOCK, &whole, EOPNOTSUPP});
	cases.push_back({"resize", PLATFORM_MTD_RESIZE_PARTITION, &placement, ENOTTY});
	cases.push_back({"directory entry", PLATFORM_MTD_CHANGE_FIS_ENTRY, &fis, ENOTTY});
	cases.push_back({"MSys format", PLATFORM_MTD_MSYS_FORMAT, (void *)(uintptr_t)4, ENOTTY});
	cases.push_back({"MSys partition", PLATFORM_MTD_MSYS_PARTITION, units, ENOTTY});
	cases.push_back({"MSys table", PLATFORM_MTD_MSYS_READ_TABLE, &table, ENOTTY});
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		errno = 0;
		EXPECT_EQ(PlatformMtdIoctl(fd, c.request, c.arg), -1);
		EXPECT_EQ(errno, c.err) << strerror(errno);
	}
	EXPECT_EQ(Difference(ReadAll(fd, size), content), "");
}
