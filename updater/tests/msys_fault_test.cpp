// Fault injection on the MSys flash operations, issued in-process in a
// caller's order (read the table, plan, dump, write, roll back a failed
// write): a clean update counts the chip's requests, then every one of them
// in turn fails in an update of its own. After each the whole firmware (the
// partition table with its data lengths and every partition's bytes) is the
// old one or the new one byte for byte, and the operations' results say
// which. Two updates are walked: one that re-partitions the flash, and one
// that writes its images in place, beyond their partitions' old data. The
// requests are shared out over the cases of each walk (request n goes to
// case n mod shards), each in a machine of its own; the printed lines add
// up to the walk.
#include <stdio.h>

#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "msys_fixture.h"

static const uint32_t kShards = 4;

// An update to walk: its names (printed, and in the case's name), its
// machine, and whether it re-partitions the flash.
struct MsysWalk {
	const char *name, *id;
	void (*machine)();
	int repartitioned;
};

static const MsysWalk kWalks[] = {
    {"re-partitioning", "Repartitioning", RepartitionMachine, 1},
    {"in place", "InPlace", InPlaceMachine, 0},
};

class MsysFault : public RunTest, public ::testing::WithParamInterface<std::tuple<int, uint32_t>>
{
};

TEST_P(MsysFault, EveryRequestOfTheMsysOperations)
{
	const MsysWalk &walk = kWalks[std::get<0>(GetParam())];
	const uint32_t shard = std::get<1>(GetParam());
	walk.machine();
	const std::string old = MsysFirmware();
	MsysOutcome clean = RunMsysUpdate();
	ASSERT_TRUE(clean.Updated());
	ASSERT_EQ(clean.repartitioned, walk.repartitioned);
	const std::string updated = MsysFirmware();
	ASSERT_NE(updated, old);
	const PLATFORM_MTD_FAULTS counted = TMFlashFaults();
	const uint32_t steps = counted.count[PLATFORM_MTD_KIND_ANY];
	// The walk passes the MSys requests of its update.
	ASSERT_EQ(counted.count[PLATFORM_MTD_KIND_MSYS_TABLE], 1u);
	ASSERT_EQ(counted.count[PLATFORM_MTD_KIND_MSYS_FORMAT], (uint32_t)walk.repartitioned);
	ASSERT_EQ(counted.count[PLATFORM_MTD_KIND_MSYS_PARTITION], (uint32_t)walk.repartitioned);

	int endedOld = 0, endedNew = 0, injected = 0;
	for (uint32_t n = shard == 0 ? kShards : shard; n <= steps; n += kShards) {
		injected++;
		SCOPED_TRACE("request " + std::to_string(n));
		walk.machine();
		TMFlashFail(PLATFORM_MTD_KIND_ANY, n);
		MsysOutcome o = RunMsysUpdate();
		// The update did reach the request that was to fail.
		EXPECT_GE(TMFlashFaults().count[PLATFORM_MTD_KIND_ANY], n);
		std::string now = MsysFirmware();
		bool isOld = now == old, isNew = now == updated;
		// The log is read only to explain a failure: waiting for it each
		// time would cost most of the walk.
		if (!isOld && !isNew)
			ADD_FAILURE() << "neither the old nor the new firmware\n" << TMSyslog();
		if (isNew) {
			endedNew++;
			EXPECT_TRUE(o.Updated());
		} else if (isOld) {
			endedOld++;
			EXPECT_TRUE(o.FailedAndRestored());
			EXPECT_FALSE(o.Updated());
		}
	}
	printf(
	    "MSys operations, %s update, requests %u mod %u of %u: %d injected steps, %d ended old, %d ended "
	    "new\n",
	    walk.name, shard, kShards, steps, injected, endedOld, endedNew);
	RecordProperty("injected", injected);
	RecordProperty("old", endedOld);
	RecordProperty("new", endedNew);
}

static std::string WalkName(const ::testing::TestParamInfo<std::tuple<int, uint32_t>> &info)
{
	return std::string(kWalks[std::get<0>(info.param)].id) + "_" +
	       std::to_string(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Walk, MsysFault,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(1u, 2u, 3u, 0u)),
                         WalkName);
