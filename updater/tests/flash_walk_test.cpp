// Fault walks of the RedBoot flash path beyond one failing request of a
// plain update: an update that also carries the fixed images and a
// directory image (every request failing in turn), a chip that goes bad
// (every request from the nth on fails), and the retry after a failed
// restore (the first run's writes all fail, then every request of the
// retry fails in turn). Each run ends with the firmware (the chip's bytes
// and every window) old or new, or with a restore failure that the history
// reports while the kept backup holds the old firmware; the history says
// which, and the system archive is in exactly one place. The requests are
// shared out over cases (request n goes to case n mod shards); each printed
// line gives its share of the counts.
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash_fixture.h"

namespace
{

const std::string kUpdate = kUpdateDir;
const std::string kArchiveOnVolume = "/volume1/OrvaUpgrade.tar.gz";

enum class Walk { ImagesAndDirectory, Onward, Retry };

struct WalkCase {
	Walk walk;
	uint32_t shard, shards;
};

std::string Name(const ::testing::TestParamInfo<WalkCase> &info)
{
	static const char *const names[] = {"ImagesAndDirectory", "Onward", "Retry"};
	return std::string(names[(int)info.param.walk]) + std::to_string(info.param.shard) + "of" +
	       std::to_string(info.param.shards);
}

// A directory image of one erase block that says what the update of the
// machine below leaves.
std::string AgreeingDirectory()
{
	const uint32_t E = kFlashE;
	std::string dir = TMFisEntry("RedBoot", 0, 4 * E, 3 * E + 5) +
	                  TMFisEntry("zImage", 4 * E, 7 * E, (uint32_t)NewFlashKernel().size()) +
	                  TMFisEntry("rd.gz", 11 * E, 9 * E, (uint32_t)NewFlashRamdisk().size()) +
	                  TMFisEntry("vendor", 20 * E, E, 90) + TMFisEntry("RedBoot Config", 21 * E, E, 150) +
	                  TMFisEntry("FIS directory", 22 * E, E, E) + std::string(256, '\xFF');
	return dir + std::string(E - dir.size(), '\xFF');
}

void Machine(Walk walk)
{
	FlashMachine();
	if (walk == Walk::ImagesAndDirectory) {
		TMWriteFile(kUpdate + "/vendor", FlashBytes(90, 40));
		TMWriteFile(kUpdate + "/RedBoot Config", FlashBytes(150, 41));
		TMWriteFile(kUpdate + "/FIS directory", AgreeingDirectory());
	}
}

struct Tally {
	int injected = 0, old = 0, updated = 0, restoreFailed = 0, keptFailed = 0;
};

// The history lines written since the run began.
std::vector<std::string> HistorySince(size_t from)
{
	std::vector<std::string> h = History();
	return std::vector<std::string>(h.begin() + (long)std::min(from, h.size()), h.end());
}

bool Has(const std::vector<std::string> &lines, const std::string &line)
{
	return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Judges one run: old, new, or a restore failure (of the rollback or of the
// kept backup) that the history reports and whose backup stays, marked,
// holding the old firmware.
void Judge(const TMResult &r, size_t historyBefore, const std::string &old, const std::string &updated,
           const std::string &oldImage, Tally &t)
{
	std::vector<std::string> h = HistorySince(historyBefore);
	std::string now = FlashFirmware();
	bool onVolume = TMExists(kArchiveOnVolume), inUpdate = TMExists(kUpdate + "/hda1.tgz");
	EXPECT_NE(onVolume, inUpdate) << "the archive is in exactly one place";
	ASSERT_FALSE(h.empty());
	if (r.status == 0) {
		t.updated++;
		EXPECT_TRUE(now == updated);
		ExpectProgress('R', 0);
		EXPECT_EQ(h.back(), kDoneLine);
		EXPECT_TRUE(onVolume);
		EXPECT_FALSE(TMExists(kFlashBackup));
		return;
	}
	ExpectProgress('P', -r.status);
	EXPECT_EQ(h.back(), FailedLine(r.status));
	EXPECT_TRUE(inUpdate);
	if (Has(h, kFlashKept) || Has(h, kKeptStillThere)) {
		(r.status == 15 ? t.keptFailed : t.restoreFailed)++;
		EXPECT_EQ(Has(h, kKeptStillThere), r.status == 15);
		EXPECT_TRUE(TMExists(kFlashBackup + "/.restore_failed"));
		ExpectDumpsHold(oldImage);
		return;
	}
	t.old++;
	EXPECT_TRUE(now == old) << TMSyslog();
	// A run that stops before its own backup may leave an unmarked one (a
	// kept backup it has put back): the next run replaces it.
	EXPECT_FALSE(TMExists(kFlashBackup + "/.restore_failed"));
}

// After a reported restore failure, a run on a sound chip puts the old
// firmware back from the kept backup and completes the update.
void ExpectRecovery(const std::string &updated)
{
	TMFlashFail(0, 0);
	size_t before = History().size();
	TMResult r = RunUpdater(kUpdate, {});
	EXPECT_EQ(r.status, 0) << TMSyslog();
	EXPECT_TRUE(FlashFirmware() == updated);
	EXPECT_TRUE(Has(HistorySince(before), kKeptRestored));
	EXPECT_FALSE(TMExists(kFlashBackup));
}

// The first run of the retry walk: every write fails, and so does the restore.
void FailedRestore()
{
	TMFlashFail(PLATFORM_MTD_KIND_WRITE, 1, 0, true);
	TMResult r = RunUpdater(kUpdate, {});
	ASSERT_EQ(r.status, 20);
	ASSERT_TRUE(Has(History(), kFlashKept));
}

class FlashWalk : public RunTest, public ::testing::WithParamInterface<WalkCase>
{
};

TEST_P(FlashWalk, EveryRequest)
{
	const WalkCase c = GetParam();
	Machine(c.walk);
	const std::string old = FlashFirmware(), oldImage = TMFlashImage();
	if (c.walk == Walk::Retry)
		FailedRestore();
	TMFlashFail(0, 0);
	TMResult clean = RunUpdater(kUpdate, {});
	ASSERT_EQ(clean.status, 0) << TMSyslog();
	const std::string updated = FlashFirmware();
	ASSERT_NE(updated, old);
	const uint32_t steps = TMFlashFaults().count[PLATFORM_MTD_KIND_ANY];
	ClearFlashMachine();

	Tally t;
	for (uint32_t n = c.shard == 0 ? c.shards : c.shard; n <= steps; n += c.shards) {
		t.injected++;
		SCOPED_TRACE("request " + std::to_string(n));
		Machine(c.walk);
		if (c.walk == Walk::Retry)
			FailedRestore();
		TMFlashFail(PLATFORM_MTD_KIND_ANY, n, 0, c.walk == Walk::Onward);
		size_t before = History().size();
		TMResult r = RunUpdater(kUpdate, {});
		EXPECT_GE(TMFlashFaults().count[PLATFORM_MTD_KIND_ANY], n);
		int reported = t.restoreFailed + t.keptFailed;
		Judge(r, before, old, updated, oldImage, t);
		if (c.walk == Walk::ImagesAndDirectory) {
			EXPECT_EQ(t.restoreFailed + t.keptFailed, 0);
		}
		if (t.restoreFailed + t.keptFailed != reported)
			ExpectRecovery(updated);
		ClearFlashMachine();
	}
	printf("flash walk %s, requests %u mod %u of %u: %d injected, %d ended old, %d ended new, %d restore "
	       "failures reported, %d kept-backup restores failed\n",
	       Name(::testing::TestParamInfo<WalkCase>(c, 0)).c_str(), c.shard, c.shards, steps, t.injected,
	       t.old, t.updated, t.restoreFailed, t.keptFailed);
	RecordProperty("injected", t.injected);
	RecordProperty("old", t.old);
	RecordProperty("new", t.updated);
	RecordProperty("restoreFailed", t.restoreFailed + t.keptFailed);
}

// Each case stays within the per-case time limit under emulation.
std::vector<WalkCase> WalkCases()
{
	std::vector<WalkCase> cases;
	for (auto [walk, shards] :
	     {std::pair{Walk::ImagesAndDirectory, 27u}, {Walk::Onward, 28u}, {Walk::Retry, 50u}})
		for (uint32_t shard = 0; shard < shards; shard++)
			cases.push_back({walk, shard, shards});
	return cases;
}

INSTANTIATE_TEST_SUITE_P(Walk, FlashWalk, ::testing::ValuesIn(WalkCases()), Name);

} // namespace
