// Fault injection on the RedBoot flash path: a clean run counts the chip's
// requests, then every one of them in turn fails in a run of its own. After
// each run the whole firmware (the chip's bytes and every partition's
// window) is byte for byte the old one or the new one, and the result code,
// the progress line and the history say which. The requests are shared out
// over three cases (request n goes to case n mod 3), each in a machine of its
// own, to stay within the per-case time limit under emulation; the three
// printed lines add up to the walk.
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash_fixture.h"

class FlashFault : public RunTest, public ::testing::WithParamInterface<uint32_t>
{
};

TEST_P(FlashFault, EveryRequestOfTheFlashPath)
{
	const uint32_t shard = GetParam(), shards = 3;
	const std::string update = kUpdateDir;
	FlashMachine();
	const std::string old = FlashFirmware();
	TMResult clean = RunUpdater(update, {});
	ASSERT_EQ(clean.status, 0);
	const std::string updated = FlashFirmware();
	ASSERT_NE(updated, old);
	const uint32_t steps = TMFlashFaults().count[PLATFORM_MTD_KIND_ANY];
	ClearFlashMachine();

	int endedOld = 0, endedNew = 0;
	int injected = 0;
	for (uint32_t n = shard == 0 ? shards : shard; n <= steps; n += shards) {
		injected++;
		SCOPED_TRACE("request " + std::to_string(n));
		FlashMachine();
		TMFlashFail(PLATFORM_MTD_KIND_ANY, n);
		const size_t logged = TMSyslog().size();
		TMResult r = RunUpdater(update, {});
		// The run did reach the request that was to fail.
		EXPECT_GE(TMFlashFaults().count[PLATFORM_MTD_KIND_ANY], n);
		std::string now = FlashFirmware();
		bool isOld = now == old, isNew = now == updated;
		EXPECT_TRUE(isOld || isNew) << TMSyslog().substr(logged);
		if (isNew) {
			endedNew++;
			EXPECT_EQ(r.status, 0);
			ExpectProgress('R', 0);
			EXPECT_EQ(History().back(), kDoneLine);
		} else if (isOld) {
			endedOld++;
			EXPECT_NE(r.status, 0);
			ExpectProgress('P', -r.status);
			EXPECT_EQ(History().back(), FailedLine(r.status));
			EXPECT_EQ(TMReadFile(update + "/hda1.tgz"), "system archive");
		}
		EXPECT_FALSE(TMExists(update + "/b@ckup"));
		ClearFlashMachine();
	}
	printf("flash path, requests %u mod %u of %u: %d injected steps, %d ended old, %d ended new\n", shard,
	       shards, steps, injected, endedOld, endedNew);
	RecordProperty("injected", injected);
	RecordProperty("old", endedOld);
	RecordProperty("new", endedNew);
}

INSTANTIATE_TEST_SUITE_P(Walk, FlashFault, ::testing::Values(1u, 2u, 0u));
