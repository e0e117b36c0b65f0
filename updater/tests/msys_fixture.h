// The MSys flash layout driven in-process: eight partitions of 4, 8, 8, 1,
// 1, 1, 2 and 2 units ("RedBoot", "zImage", "rd.gz", "vendor",
// "RedBoot Config", "FIS directory", "mtd6", "mtd7") on a chip formatted for
// 967 units, an update directory with the images, and the operations issued
// in the order a caller issues them: read the table, plan, dump, write, and
// on a failed write roll back. The standard update carries a kernel that
// shrank and a ramdisk that grew by one unit, so that the flash is
// re-partitioned: the kernel's partition lends the unit.
#ifndef MSYS_FIXTURE_H
#define MSYS_FIXTURE_H

#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "flash_fixture.h"
#include "updater_msys.h"

static const uint32_t kMsysU = PLATFORM_MTD_MSYS_UNIT;

// The flash table and the name-to-device table the caller fills for the
// layout: record k names entry k and is written to "/dev/mtdk".
static const PATCHINFO kMsysRecords[UPDT_MSYS_PART_COUNT] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0, 1},
    {"FIS directory", "FIS directory", 0, 0, 0, 0, 0, 0, 1},
    {"mtd6", "mtd6", 0, 0, 0, 0, 0, 0, 1},
    {"mtd7", "mtd7", 0, 0, 0, 0, 0, 0, 1},
};
static const MTD_DEVICE kMsysDevices[UPDT_MSYS_PART_COUNT] = {
    {"RedBoot", "/dev/mtd0"}, {"zImage", "/dev/mtd1"},         {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},  {"RedBoot Config", "/dev/mtd4"}, {"FIS directory", "/dev/mtd5"},
    {"mtd6", "/dev/mtd6"},    {"mtd7", "/dev/mtd7"},
};

static inline std::vector<TMMsysPart> OldMsysParts()
{
	const uint32_t U = kMsysU;
	return {{4, FlashBytes(3 * U + 5, 1)}, {8, FlashBytes(6 * U + 11, 2)}, {8, FlashBytes(7 * U + 13, 3)},
	        {1, FlashBytes(100, 4)},      {1, FlashBytes(200, 5)},        {1, FlashBytes(300, 6)},
	        {2, FlashBytes(U - 7, 7)},    {2, FlashBytes(U + 9, 8)}};
}

static inline std::string NewMsysKernel()
{
	return FlashBytes(5 * kMsysU - 17, 12);
}

// One unit more than the ramdisk's partition holds.
static inline std::string NewMsysRamdisk()
{
	return FlashBytes(8 * kMsysU + 100, 13);
}

// The whole firmware of the MSys layout: the table and every partition's
// bytes.
static inline std::string MsysFirmware()
{
	MSYS_PARTITION_TABLE t = TMMsysTable();
	std::string s((const char *)&t, sizeof t);
	for (int k = 0; k < MSYS_PARTITION_COUNT; k++)
		s += "|" + TMMsysPartition(k);
	return s;
}

// The old flash and an update directory carrying the given images (by file
// name).
static inline void MsysMachine(const std::vector<std::pair<std::string, std::string>> &images)
{
	TMLayDownMsysFlash(967, OldMsysParts());
	TMMkdirP(kUpdateDir);
	for (const auto &image : images)
		TMWriteFile(std::string(kUpdateDir) + "/" + image.first, image.second);
}

// The update that re-partitions: a smaller kernel and a grown ramdisk.
static inline void RepartitionMachine()
{
	MsysMachine({{"zImage", NewMsysKernel()}, {"rd.bin", NewMsysRamdisk()}});
}

// A kernel that grew within its partition (by more than a unit of data),
// and an image for the last partition: the flash is not re-partitioned, but
// both writes end beyond their partition's old data length.
static inline std::string GrownMsysKernel()
{
	return FlashBytes(7 * kMsysU + 10, 14);
}

static inline void InPlaceMachine()
{
	MsysMachine({{"zImage", GrownMsysKernel()}, {"mtd7", FlashBytes(2 * kMsysU, 21)}});
}

// Removes the update directory, for cases run one after another in one
// machine.
static inline void ClearMsysMachine()
{
	ASSERT_EQ(chdir("/"), 0);
	std::error_code ec;
	std::filesystem::remove_all(kUpdateDir, ec);
	EXPECT_FALSE(ec) << ec.message();
}

// The results of the operations a caller issued, in its order; an
// operation after a failed one is not issued (0). The rollback is issued
// only after a failed write.
struct MsysOutcome {
	int info = 0, plan = 0, backup = 0, patch = 0, rollback = 0;
	int repartitioned = 0;
	bool rolledBack = false;
	FIS_ENTRY entries[UPDT_MSYS_PART_COUNT];

	bool Updated() const
	{
		return info == UPDT_MSYS_PART_COUNT && plan == 0 && backup == 0 && patch == 0 && !rolledBack;
	}
	// Failed, and the flash was left as it was or put back.
	bool FailedAndRestored() const
	{
		return info < 0 || plan != 0 || backup != 0 || (patch != 0 && rollback == 0);
	}
};

// The operations in a caller's order, each only after the one before
// succeeded.
static inline void IssueMsysOperations(MsysOutcome &o, bool group)
{
	o.info = UPDTMSysGetPartitionInfo(o.entries);
	if (o.info < 0)
		return;
	o.plan = UPDTMSysInitPatchInfo(o.entries, o.info);
	if (o.plan != 0)
		return;
	if (!group) {
		o.backup = UPDTBackupOldPartition(o.entries, o.info);
		if (o.backup != 0)
			return;
	}
	o.patch = UPDTMSysDoPatch(o.entries, o.info, &o.repartitioned);
	if (o.patch != 0) {
		o.rolledBack = true;
		o.rollback = UPDTMSysRollBack(o.entries, o.info, o.repartitioned);
	}
}

// What a caller sets before the first operation: the layout's tables, the
// update directory as the working directory, group mode or not.
static inline void SetUpMsysCaller(bool group)
{
	memset(gPatchInfoTable, 0, sizeof(gPatchInfoTable));
	memcpy(gPatchInfoTable, kMsysRecords, sizeof kMsysRecords);
	gPatchInfoCount = UPDT_MSYS_PART_COUNT;
	memset(gMtdDeviceTable, 0, sizeof(gMtdDeviceTable));
	memcpy(gMtdDeviceTable, kMsysDevices, sizeof kMsysDevices);
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kUpdateDir);
	gGroupUpdate = group ? 1 : 0;
	EXPECT_EQ(chdir(kUpdateDir), 0);
}

// The update of the MSys flash as a caller issues it, from the update
// directory (a group update makes no dumps).
static inline MsysOutcome RunMsysUpdate(bool group = false)
{
	MsysOutcome o;
	memset(o.entries, 0, sizeof o.entries);
	SetUpMsysCaller(group);
	IssueMsysOperations(o, group);
	gGroupUpdate = 0;
	return o;
}

#endif
