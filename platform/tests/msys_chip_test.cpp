// The MSys chip model: eight partitions laid end to end by the table the
// kernel keeps, managed writes that raise a partition's data length, the
// format that loses every byte, the partition request that lays out fresh
// partitions within the formatted units, and the fault file over the three
// MSys requests.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform_mtd.h"
#include "testmachine.h"
#include "tm_flash.h"

namespace
{

const uint32_t kU = PLATFORM_MTD_MSYS_UNIT;

// Partitions of 1, 2, 1 units holding "a", "bb", "c" runs; the rest empty.
void Lay()
{
	TMLayDownMsysFlash(10, {{1, std::string(100, 'a')}, {2, std::string(kU + 5, 'b')}, {1, "c"}});
}

int Open(int k)
{
	int fd = open(TMMsysDevice(k).c_str(), O_RDWR);
	EXPECT_GE(fd, 0) << k;
	return fd;
}

std::string Read(int fd, size_t len, off_t off)
{
	std::string s(len, '\0');
	ssize_t n = PlatformMtdRead(fd, &s[0], len, off);
	s.resize(n < 0 ? 0 : (size_t)n);
	return s;
}

MSYS_PARTITION_TABLE ReadTable(int fd)
{
	MSYS_PARTITION_TABLE t;
	memset(&t, 0xAB, sizeof t);
	EXPECT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_READ_TABLE, &t), 0);
	return t;
}

} // namespace

TEST(MsysChip, PartitionsLieEndToEndAndWritesReplaceBytes)
{
	Lay();
	int b = Open(1);
	struct mtd_info_user info;
	ASSERT_EQ(PlatformMtdIoctl(b, MEMGETINFO, &info), 0);
	EXPECT_EQ(info.size, 2 * kU);
	EXPECT_EQ(Read(b, 2 * kU + 9, 0), std::string(kU + 5, 'b') + std::string(kU - 5, '\xFF'));
	// A managed flash: the bytes are replaced, no erase needed; the data
	// length follows the furthest write.
	ASSERT_EQ(PlatformMtdWrite(b, "xyz", 3, 2 * kU - 3), 3);
	ASSERT_EQ(PlatformMtdWrite(b, "12", 2, 0), 2);
	EXPECT_EQ(Read(b, 3, 0), "12b");
	EXPECT_EQ(TMMsysTable().parts[1].dataLength, 2 * kU);
	EXPECT_EQ(TMMsysPartition(1).substr(2 * kU - 3), "xyz");
	// Cut at the partition's end; the neighbours keep their bytes.
	EXPECT_EQ(PlatformMtdWrite(b, "abcd", 4, 2 * kU - 2), 2);
	errno = 0;
	EXPECT_EQ(PlatformMtdWrite(b, "a", 1, 2 * kU), -1);
	EXPECT_EQ(errno, ENOSPC);
	EXPECT_EQ(TMMsysPartition(0), std::string(100, 'a') + std::string(kU - 100, '\xFF'));
	EXPECT_EQ(TMMsysPartition(2), "c" + std::string(kU - 1, '\xFF'));
	// A partition the table leaves empty has no bytes.
	int d = Open(3);
	EXPECT_EQ(PlatformMtdIoctl(d, MEMGETINFO, &info), 0);
	EXPECT_EQ(info.size, 0u);
	close(d);
	// The RedBoot flash's requests are not the MSys chip's.
	MTD_PARTITION_PLACEMENT p = {0, kU};
	errno = 0;
	EXPECT_EQ(PlatformMtdIoctl(b, PLATFORM_MTD_RESIZE_PARTITION, &p), -1);
	EXPECT_EQ(errno, ENOTTY);
	close(b);
}

TEST(MsysChip, FormatLosesEverythingAndPartitionLaysOutFreshPartitions)
{
	Lay();
	int fd = Open(0);
	uint32_t units[MSYS_PARTITION_COUNT] = {2, 1, 3, 0, 0, 0, 0, 4};
	// Beyond the formatted units: refused, nothing changes.
	uint32_t tooMany[MSYS_PARTITION_COUNT] = {2, 1, 3, 0, 0, 0, 0, 5};
	errno = 0;
	EXPECT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_PARTITION, tooMany), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(ReadTable(fd).parts[1].size, 2 * kU);
	errno = 0;
	EXPECT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_FORMAT, (void *)(uintptr_t)0), -1);
	EXPECT_EQ(errno, EINVAL);
	// So many units that a partition of them has no 32-bit size in bytes:
	// refused, or a partition of 2^18 units would read as empty.
	const uint32_t tooLarge[MSYS_PARTITION_COUNT] = {UINT32_MAX / kU + 1, 0, 0, 0, 0, 0, 0, 0};
	errno = 0;
	EXPECT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_FORMAT, (void *)(uintptr_t)tooLarge[0]), -1);
	EXPECT_EQ(errno, EINVAL);
	errno = 0;
	EXPECT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_PARTITION, (void *)tooLarge), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(ReadTable(fd).parts[1].size, 2 * kU);

	ASSERT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_FORMAT, (void *)(uintptr_t)10), 0);
	MSYS_PARTITION_TABLE t = ReadTable(fd);
	for (auto &part : t.parts) {
		EXPECT_EQ(part.size, 0u);
		EXPECT_EQ(part.dataLength, 0u);
	}
	ASSERT_EQ(PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_PARTITION, units), 0);
	t = ReadTable(fd);
	for (int k = 0; k < MSYS_PARTITION_COUNT; k++) {
		EXPECT_EQ(t.parts[k].size, units[k] * kU) << k;
		EXPECT_EQ(t.parts[k].dataLength, 0u) << k;
		EXPECT_EQ(TMMsysPartition(k), std::string(units[k] * kU, '\xFF')) << k;
	}
	// The last partition starts after the six units before it.
	int last = Open(7);
	ASSERT_EQ(PlatformMtdWrite(last, "z", 1, 0), 1);
	EXPECT_EQ(TMReadFile(kTMMsysImage).substr(6 * kU), "z");
	EXPECT_EQ(TMReadFile(kTMMsysImage).substr(0, 6 * kU), std::string(6 * kU, '\xFF'));
	EXPECT_EQ(ReadTable(fd).parts[7].dataLength, 1u);
	close(last);
	close(fd);
}

TEST(MsysChip, FaultsCountAndFailTheMsysRequests)
{
	struct Case {
		uint32_t kind;
		unsigned long request;
	} cases[] = {
	    {PLATFORM_MTD_KIND_MSYS_FORMAT, PLATFORM_MTD_MSYS_FORMAT},
	    {PLATFORM_MTD_KIND_MSYS_PARTITION, PLATFORM_MTD_MSYS_PARTITION},
	    {PLATFORM_MTD_KIND_MSYS_TABLE, PLATFORM_MTD_MSYS_READ_TABLE},
	};
	uint32_t units[MSYS_PARTITION_COUNT] = {1, 1, 1, 1, 1, 1, 1, 1};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.kind);
		Lay();
		const std::string image = TMReadFile(kTMMsysImage);
		const std::string state = TMReadFile("/dev/mtd0.state");
		MSYS_PARTITION_TABLE t;
		void *arg = c.request == PLATFORM_MTD_MSYS_FORMAT ? (void *)(uintptr_t)10
		            : c.request == PLATFORM_MTD_MSYS_PARTITION ? (void *)units
		                                                       : (void *)&t;
		TMFlashFail(c.kind, 2, ENOSPC);
		int fd = Open(0);
		EXPECT_EQ(PlatformMtdIoctl(fd, c.request, arg), 0);
		TMWriteFile(kTMMsysImage, image);
		TMWriteFile("/dev/mtd0.state", state);
		errno = 0;
		EXPECT_EQ(PlatformMtdIoctl(fd, c.request, arg), -1);
		EXPECT_EQ(errno, ENOSPC);
		// The failed request changed nothing.
		EXPECT_EQ(TMReadFile(kTMMsysImage), image);
		EXPECT_EQ(TMReadFile("/dev/mtd0.state"), state);
		PLATFORM_MTD_FAULTS f = TMFlashFaults();
		EXPECT_EQ(f.count[c.kind], 2u);
		EXPECT_EQ(f.count[PLATFORM_MTD_KIND_ANY], 2u);
		close(fd);
	}
	// A failing write replaces the first half of its bytes.
	Lay();
	TMFlashFail(PLATFORM_MTD_KIND_WRITE, 1);
	int fd = Open(2);
	EXPECT_EQ(PlatformMtdWrite(fd, "WXYZ", 4, 0), -1);
	EXPECT_EQ(errno, EIO);
	EXPECT_EQ(Read(fd, 5, 0), std::string("WX") + std::string(3, '\xFF'));
	close(fd);
}
