// The MSys flash operations issued in-process in a caller's order over the
// MSys chip model: a re-partitioning update, an update that fits, refusals
// that leave the flash untouched, failing writes rolled back, and rollbacks
// that cannot finish.
#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "msys_fixture.h"

namespace
{

using MsysRun = RunTest;

const std::string kUpdate = kUpdateDir;

std::string Erased(size_t n)
{
	return std::string(n, '\xFF');
}

} // namespace

// The ramdisk grew by one unit: the kernel's partition lends it, the flash
// is formatted and cut anew, and every partition is written, the images
// from the update and the rest from their dumps, each with its own data.
TEST_F(MsysRun, RepartitioningUpdateRewritesEveryPartition)
{
	const uint32_t U = kMsysU;
	RepartitionMachine();
	const std::vector<TMMsysPart> old = OldMsysParts();
	MsysOutcome o = RunMsysUpdate();
	EXPECT_TRUE(o.Updated());
	EXPECT_EQ(o.repartitioned, 1);
	EXPECT_TRUE(Logged("NEED RE-PARTITION!!"));

	const uint32_t units[] = {4, 7, 9, 1, 1, 1, 2, 2};
	MSYS_PARTITION_TABLE t = TMMsysTable();
	for (int k = 0; k < MSYS_PARTITION_COUNT; k++) {
		SCOPED_TRACE(k);
		std::string data = k == 1 ? NewMsysKernel() : k == 2 ? NewMsysRamdisk() : old[k].content;
		EXPECT_EQ(t.parts[k].size, units[k] * U);
		EXPECT_EQ(t.parts[k].dataLength, data.size());
		EXPECT_TRUE(TMMsysPartition(k) == data + Erased(units[k] * U - data.size()));
	}
	EXPECT_EQ(TMFlashFaults().count[PLATFORM_MTD_KIND_MSYS_FORMAT], 1u);
	// The directory entries read before the update describe the old table.
	EXPECT_EQ(o.entries[2].flashBase, 12 * U);
	EXPECT_EQ(o.entries[2].size, 8 * U);
	EXPECT_STREQ(o.entries[4].name, "RedBoot Config");
}

// An image that fits is written over its partition, the others are not
// touched, and the table is not rewritten.
TEST_F(MsysRun, UpdateThatFitsWritesOnlyItsPartitions)
{
	const uint32_t U = kMsysU;
	MsysMachine({{"zImage", NewMsysKernel()}, {"mtd7", FlashBytes(2 * U, 21)}});
	MsysOutcome o = RunMsysUpdate();
	EXPECT_TRUE(o.Updated());
	EXPECT_EQ(o.repartitioned, 0);
	EXPECT_FALSE(Logged("NEED RE-PARTITION!!"));
	PLATFORM_MTD_FAULTS f = TMFlashFaults();
	EXPECT_EQ(f.count[PLATFORM_MTD_KIND_MSYS_FORMAT], 0u);
	EXPECT_EQ(f.count[PLATFORM_MTD_KIND_MSYS_PARTITION], 0u);
	const std::vector<TMMsysPart> old = OldMsysParts();
	std::string kernel = NewMsysKernel();
	// The kernel's partition keeps the old bytes past the new image.
	EXPECT_TRUE(TMMsysPartition(1) ==
	            kernel + old[1].content.substr(kernel.size()) + Erased(8 * U - old[1].content.size()));
	EXPECT_TRUE(TMMsysPartition(7) == FlashBytes(2 * U, 21));
	for (int k : {0, 2, 3, 4, 5, 6})
		EXPECT_TRUE(TMMsysPartition(k) == old[k].content + Erased(old[k].units * U - old[k].content.size())) << k;
	EXPECT_EQ(TMMsysTable().parts[7].dataLength, 2 * U);
}

// Updates that cannot be written are refused before the flash changes: the
// operation named fails, and a rollback after a refused write finds
// nothing to restore.
TEST_F(MsysRun, RefusalsLeaveTheFlashUntouched)
{
	const uint32_t U = kMsysU;
	struct Case {
		const char *name;
		std::vector<std::pair<std::string, std::string>> images;
		bool group;
		int MsysOutcome::*fails;
		const char *log;
	} cases[] = {
	    // A fixed partition never grows: its image must fit as it is.
	    {"vendor too large", {{"zImage", NewMsysKernel()}, {"vendor", FlashBytes(U + 1, 30)}}, false,
	     &MsysOutcome::patch, "bytes for partition [vendor]"},
	    // A group update makes no dumps: re-partitioning needs every image.
	    {"group update without every image", {{"rd.bin", NewMsysRamdisk()}}, true, &MsysOutcome::patch,
	     "failed to update. [RedBoot.msys] does not exist"},
	    // No partition can lend the units the ramdisk lacks.
	    {"no donor", {{"rd.bin", FlashBytes(13 * U, 31)}}, false, &MsysOutcome::patch, "negative balance"},
	    // More data than the flash holds.
	    {"beyond the flash", {{"mtd7", FlashBytes(967 * U, 32)}}, false, &MsysOutcome::plan,
	     "the binary size exceeds flash size limit(total = "},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		MsysMachine(c.images);
		const std::string before = MsysFirmware();
		MsysOutcome o = RunMsysUpdate(c.group);
		EXPECT_EQ(o.*c.fails, -1);
		EXPECT_TRUE(o.FailedAndRestored());
		EXPECT_EQ(o.repartitioned, 0);
		EXPECT_TRUE(Logged(c.log)) << TMSyslog();
		EXPECT_TRUE(MsysFirmware() == before);
		PLATFORM_MTD_FAULTS f = TMFlashFaults();
		EXPECT_EQ(f.count[PLATFORM_MTD_KIND_WRITE], 0u);
		EXPECT_EQ(f.count[PLATFORM_MTD_KIND_MSYS_FORMAT], 0u);
		ClearMsysMachine();
	}
}

// A request that fails after the re-partitioning began: the write fails,
// the old table is laid out again and every partition takes its dump back;
// a read-back that differs fails the same way.
TEST_F(MsysRun, FailedWriteIsRolledBack)
{
	struct Case {
		const char *name;
		uint32_t kind, nth;
	} cases[] = {
	    {"the kernel's write", PLATFORM_MTD_KIND_WRITE, 8},
	    {"a read-back", PLATFORM_MTD_KIND_READ, 40},
	    {"the partition request", PLATFORM_MTD_KIND_MSYS_PARTITION, 1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		RepartitionMachine();
		const std::string before = MsysFirmware();
		TMFlashFail(c.kind, c.nth);
		MsysOutcome o = RunMsysUpdate();
		EXPECT_EQ(o.patch, -1);
		EXPECT_EQ(o.repartitioned, 1);
		EXPECT_TRUE(o.rolledBack);
		EXPECT_EQ(o.rollback, 0);
		EXPECT_TRUE(MsysFirmware() == before);
		// The rollback laid the old table out again.
		EXPECT_EQ(TMFlashFaults().count[PLATFORM_MTD_KIND_MSYS_FORMAT], 2u);
		ClearMsysMachine();
	}
}

// A failing update that does not re-partition: every partition and the
// table, data lengths included, are the old ones again. A write beyond a
// partition's old data length raised it, so the rollback lays the old table
// out again; one that stayed within them writes back only what it touched.
TEST_F(MsysRun, FailedUpdateInPlaceRestoresTheTable)
{
	const uint32_t U = kMsysU;
	const std::vector<std::pair<std::string, std::string>> grown = {{"zImage", GrownMsysKernel()},
	                                                                {"mtd7", FlashBytes(2 * U, 21)}};
	const std::vector<std::pair<std::string, std::string>> within = {{"zImage", NewMsysKernel()},
	                                                                 {"rd.bin", FlashBytes(6 * U, 22)}};
	struct Case {
		const char *name;
		const std::vector<std::pair<std::string, std::string>> &images;
		uint32_t kind, nth;
		int err;
		uint32_t formats; // by the rollback
		const char *log;  // with the failing request's own errno
	} cases[] = {
	    {"the grown kernel's write", grown, PLATFORM_MTD_KIND_WRITE, 3, EROFS, 1,
	     "write file [/dev/mtd1] error: (30) Read-only file system."},
	    // The kernel is written and read back whole before the next image.
	    {"the last partition's write", grown, PLATFORM_MTD_KIND_WRITE, 9, EIO, 1,
	     "write file [/dev/mtd7] error: (5) Input/output error."},
	    // The dumps take 35 reads.
	    {"a read-back of the grown kernel", grown, PLATFORM_MTD_KIND_READ, 40, EBADMSG, 1,
	     "read back [/dev/mtd1] error: (74) Bad message."},
	    {"the write after a smaller kernel", within, PLATFORM_MTD_KIND_WRITE, 6, EIO, 0,
	     "write file [/dev/mtd2] error: (5) Input/output error."},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		MsysMachine(c.images);
		const std::string before = MsysFirmware();
		TMFlashFail(c.kind, c.nth, c.err);
		MsysOutcome o = RunMsysUpdate();
		EXPECT_EQ(o.patch, -1);
		EXPECT_TRUE(Logged(c.log)) << TMSyslog();
		EXPECT_EQ(o.repartitioned, 0);
		EXPECT_TRUE(o.rolledBack);
		EXPECT_EQ(o.rollback, 0);
		EXPECT_TRUE(MsysFirmware() == before);
		MSYS_PARTITION_TABLE t = TMMsysTable();
		EXPECT_EQ(t.parts[1].dataLength, 6 * U + 11);
		EXPECT_EQ(TMFlashFaults().count[PLATFORM_MTD_KIND_MSYS_FORMAT], c.formats);
		ClearMsysMachine();
	}
}

// A boot loader that the update writes lends units like any other partition
// it writes: the one with the most spare units gives the ramdisk the unit it
// lacks, and the partitions between them move.
TEST_F(MsysRun, WrittenBootLoaderLendsAUnit)
{
	const uint32_t U = kMsysU;
	const std::string loader = FlashBytes(U, 23);
	MsysMachine({{"RedBoot.msys", loader}, {"rd.bin", NewMsysRamdisk()}});
	const std::vector<TMMsysPart> old = OldMsysParts();
	MsysOutcome o = RunMsysUpdate();
	EXPECT_TRUE(o.Updated());
	EXPECT_EQ(o.repartitioned, 1);
	const uint32_t units[] = {3, 8, 9, 1, 1, 1, 2, 2};
	MSYS_PARTITION_TABLE t = TMMsysTable();
	for (int k = 0; k < MSYS_PARTITION_COUNT; k++) {
		SCOPED_TRACE(k);
		std::string data = k == 0 ? loader : k == 2 ? NewMsysRamdisk() : old[k].content;
		EXPECT_EQ(t.parts[k].size, units[k] * U);
		EXPECT_EQ(t.parts[k].dataLength, data.size());
		EXPECT_TRUE(TMMsysPartition(k) == data + Erased(units[k] * U - data.size()));
	}
}

// A format that keeps failing: the write fails, the rollback cannot lay the
// old table out again and says so, and the dumps stay for a later recovery.
TEST_F(MsysRun, RollbackWithoutTheOldTableFailsAndKeepsTheDumps)
{
	RepartitionMachine();
	const std::string before = MsysFirmware();
	PLATFORM_MTD_STATE s;
	std::string file = TMReadFile("/dev/mtd0.state");
	ASSERT_EQ(file.size(), sizeof s);
	memcpy(&s, file.data(), sizeof s);
	s.failMask = 1ull << (PLATFORM_MTD_MSYS_FORMAT & 0xFF);
	TMWriteFile("/dev/mtd0.state", std::string((const char *)&s, sizeof s));
	MsysOutcome o = RunMsysUpdate();
	EXPECT_EQ(o.patch, -1);
	EXPECT_EQ(o.repartitioned, 1);
	EXPECT_EQ(o.rollback, -1);
	EXPECT_FALSE(o.FailedAndRestored());
	EXPECT_EQ(TMReadFile(kUpdate + "/b@ckup/mtd_rd.gz").size(), 8 * kMsysU);
	EXPECT_TRUE(MsysFirmware() == before);
}

// A write-back that fails does not stop the rollback: every other
// partition and the old table are back, and the rollback reports the
// failure.
TEST_F(MsysRun, RollbackTriesEveryPartition)
{
	RepartitionMachine();
	const std::string before = MsysFirmware();
	const std::vector<TMMsysPart> old = OldMsysParts();
	MsysOutcome o;
	memset(o.entries, 0, sizeof o.entries);
	SetUpMsysCaller(false);
	ASSERT_EQ(UPDTMSysGetPartitionInfo(o.entries), UPDT_MSYS_PART_COUNT);
	ASSERT_EQ(UPDTMSysInitPatchInfo(o.entries, UPDT_MSYS_PART_COUNT), 0);
	ASSERT_EQ(UPDTBackupOldPartition(o.entries, UPDT_MSYS_PART_COUNT), 0);
	TMFlashFail(PLATFORM_MTD_KIND_WRITE, 8);
	ASSERT_EQ(UPDTMSysDoPatch(o.entries, UPDT_MSYS_PART_COUNT, &o.repartitioned), -1);
	ASSERT_EQ(o.repartitioned, 1);
	// The first write-back (of the boot loader's partition) fails.
	TMFlashFail(PLATFORM_MTD_KIND_WRITE, 1);
	EXPECT_EQ(UPDTMSysRollBack(o.entries, UPDT_MSYS_PART_COUNT, o.repartitioned), -1);
	MSYS_PARTITION_TABLE t = TMMsysTable();
	for (int k = 0; k < MSYS_PARTITION_COUNT; k++) {
		SCOPED_TRACE(k);
		EXPECT_EQ(t.parts[k].size, old[k].units * kMsysU);
		if (k > 0) {
			EXPECT_TRUE(TMMsysPartition(k) ==
			            old[k].content + Erased(old[k].units * kMsysU - old[k].content.size()));
		}
	}
	EXPECT_FALSE(TMMsysPartition(0) == old[0].content + Erased(4 * kMsysU - old[0].content.size()));
	EXPECT_NE(MsysFirmware(), before);
	// Counted since the second injection: the rollback's own format.
	EXPECT_EQ(TMFlashFaults().count[PLATFORM_MTD_KIND_MSYS_FORMAT], 1u);
}

// A flash table of fewer than eight records cannot be written: the
// re-partitioning would lay the partitions without a record out empty.
// Refused before the flash changes.
TEST_F(MsysRun, TableOfFewerThanEightRecordsIsRefused)
{
	RepartitionMachine();
	const std::string before = MsysFirmware();
	MsysOutcome o;
	memset(o.entries, 0, sizeof o.entries);
	SetUpMsysCaller(false);
	ASSERT_EQ(UPDTMSysGetPartitionInfo(o.entries), UPDT_MSYS_PART_COUNT);
	memset(&gPatchInfoTable[6], 0, 2 * sizeof gPatchInfoTable[0]);
	gPatchInfoCount = 6;
	ASSERT_EQ(UPDTMSysInitPatchInfo(o.entries, UPDT_MSYS_PART_COUNT), 0);
	ASSERT_EQ(UPDTBackupOldPartition(o.entries, UPDT_MSYS_PART_COUNT), 0);
	EXPECT_EQ(UPDTMSysDoPatch(o.entries, UPDT_MSYS_PART_COUNT, &o.repartitioned), -1);
	EXPECT_EQ(o.repartitioned, 0);
	EXPECT_TRUE(MsysFirmware() == before);
	EXPECT_EQ(TMFlashFaults().count[PLATFORM_MTD_KIND_MSYS_FORMAT], 0u);
}
