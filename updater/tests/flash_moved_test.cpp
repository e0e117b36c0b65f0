// A partition that the size adjustment only moves, and whose directory entry
// says it holds no data, is moved erased: nothing is copied into it, and the
// update completes instead of failing every try on an empty copy.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "flash_fixture.h"

using FlashMoved = RunTest;

TEST_F(FlashMoved, EmptyPartitionMovesErased)
{
	const uint32_t E = kFlashE;
	LayDownSystem(6, 2, 7400);
	RoomySystemPartition();
	TMAddVolume("/volume1", 64 << 20);
	std::vector<TMFlashPart> parts = OldFlashParts();
	parts[2].content = ""; // the ramdisk partition holds nothing
	TMLayDownFlash(23 * E, E, parts);
	UpdateVersion v;
	v.extractKB = v.packageKB = 0;
	LayDownUpdate(kUpdateDir, v);
	// A kernel one block larger than its partition; no ramdisk in the update.
	const std::string kernel = FlashBytes(8 * E + 100, 21);
	TMWriteFile(std::string(kUpdateDir) + "/zImage", kernel);
	TMWriteFile(std::string(kUpdateDir) + "/hda1.tgz", "system archive");

	TMResult r = RunUpdater(kUpdateDir, {});
	EXPECT_EQ(r.status, 0) << TMSyslog();
	ExpectProgress('R', 0);
	EXPECT_EQ(History().back(), kDoneLine);
	MTD_PARTITION_PLACEMENT kp = TMFlashPlacement("/dev/mtd1"), rp = TMFlashPlacement("/dev/mtd2");
	EXPECT_EQ(kp.offset, 4 * E);
	EXPECT_EQ(kp.size, 9 * E);
	EXPECT_EQ(rp.offset, 13 * E);
	EXPECT_EQ(rp.size, 7 * E);
	std::string image = TMFlashImage();
	EXPECT_EQ(image.substr(4 * E, kernel.size()), kernel);
	EXPECT_EQ(image.substr(13 * E, 7 * E), std::string(7 * E, '\xFF'));
	// The directory says where each of them lies now.
	EXPECT_EQ(image.substr(22 * E + 256, 256), TMFisEntry("zImage", 4 * E, 9 * E, (uint32_t)kernel.size()));
	EXPECT_EQ(image.substr(22 * E + 512, 256), TMFisEntry("rd.gz", 13 * E, 7 * E, 0));
	EXPECT_FALSE(TMExists(std::string(kUpdateDir) + "/b@ckup"));
}
