// Fault injection on the MSys flash operations, issued in-process in a
// caller's order (read the table, plan, dump, write, roll back a failed
// write): a clean re-partitioning update counts the chip's requests, then
// every one of them in turn fails in an update of its own. After each the
// whole firmware (the partition table and every partition's bytes) is the
// old one or the new one byte for byte, and the operations' results say
// which. The requests are shared out over the cases of the suite (request n
// goes to case n mod shards), each in a machine of its own; the printed
// lines add up to the walk.
#include <stdio.h>

#include <string>

#include <gtest/gtest.h>

#include "msys_fixture.h"

static const uint32_t kShards = 4;

class MsysFault : public RunTest, public ::testing::WithParamInterface<uint32_t>
{
};

TEST_P(MsysFault, EveryRequestOfTheMsysOperations)
{
	const uint32_t shard = GetParam();
	RepartitionMachine();
	const std::string old = MsysFirmware();
	MsysOutcome clean = RunMsysUpdate();
	ASSERT_TRUE(clean.Updated());
	ASSERT_EQ(clean.repartitioned, 1);
	const std::string updated = MsysFirmware();
	ASSERT_NE(updated, old);
	const PLATFORM_MTD_FAULTS counted = TMFlashFaults();
	const uint32_t steps = counted.count[PLATFORM_MTD_KIND_ANY];
	// The walk passes the three MSys requests.
	ASSERT_EQ(counted.count[PLATFORM_MTD_KIND_MSYS_TABLE], 1u);
	ASSERT_EQ(counted.count[PLATFORM_MTD_KIND_MSYS_FORMAT], 1u);
	ASSERT_EQ(counted.count[PLATFORM_MTD_KIND_MSYS_PARTITION], 1u);

	int endedOld = 0, endedNew = 0, injected = 0;
	for (uint32_t n = shard == 0 ? kShards : shard; n <= steps; n += kShards) {
		injected++;
		SCOPED_TRACE("request " + std::to_string(n));
		RepartitionMachine();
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
	printf("MSys operations, requests %u mod %u of %u: %d injected steps, %d ended old, %d ended new\n", shard,
	       kShards, steps, injected, endedOld, endedNew);
	RecordProperty("injected", injected);
	RecordProperty("old", endedOld);
	RecordProperty("new", endedNew);
}

INSTANTIATE_TEST_SUITE_P(Walk, MsysFault, ::testing::Values(1u, 2u, 3u, 0u));
