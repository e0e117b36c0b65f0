#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "flash_fixture.h"
#include "testmachine.h"
#include "updater.h"
#include "updater_run.h"

static const char kProgress[] = "/tmp/update.progress";

TEST(Progress, LineFormatAndClamp)
{
	struct Case {
		char stage;
		int value;
		const char *line;
	} cases[] = {
	    {'A', 10, "A:10:      "},   {'P', 250, "P:100:      "}, {'C', -26, "C:-26:      "},
	    {'A', -21, "A:-21:      "}, {'S', 0, "S:0:      "},
	};
	for (const auto &c : cases) {
		unlink(kProgress);
		EXPECT_EQ(UPDTSetProgress(c.stage, c.value), 0);
		EXPECT_EQ(TMReadFile(kProgress), c.line);
	}
}

TEST(Progress, ShorterLineOverwritesInPlace)
{
	UPDTSetProgress('C', 100);
	UPDTSetProgress('R', 0);
	EXPECT_EQ(TMReadFile(kProgress), "R:0:      "
	                                 "  ");
	struct stat st;
	ASSERT_EQ(stat(kProgress, &st), 0);
	EXPECT_EQ(st.st_size, 12);
}

TEST(Progress, LockedFileLosesTheStep)
{
	UPDTSetProgress('A', 10);
	int fd = open(kProgress, O_RDONLY);
	ASSERT_EQ(flock(fd, LOCK_EX), 0);
	pid_t child = fork();
	if (child == 0)
		_exit(UPDTSetProgress('P', 50) == -2 ? 0 : 1);
	int status;
	waitpid(child, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	close(fd);
	EXPECT_EQ(TMReadFile(kProgress), "A:10:      ");
	EXPECT_EQ(UPDTWriteStatusFile(kProgress, "X", 0), 0);
	EXPECT_EQ(TMReadFile(kProgress), "X:10:      ");
}

// The same line asked for again is written again whenever the file no longer
// shows it, whoever changed it in between.
TEST(Progress, SameLineAgainAfterAChange)
{
	struct Case {
		const char *name;
		void (*change)();
	} cases[] = {
	    {"removed", [] { unlink(kProgress); }},
	    {"written over in place", [] { UPDTWriteStatusFile(kProgress, "X", 0); }},
	    {"replaced by another file",
	     [] {
		     TMWriteFile("/tmp/other", "C:99:      ", 0644);
		     rename("/tmp/other", kProgress);
	     }},
	    {"written by another process",
	     [] {
		     pid_t child = fork();
		     if (child == 0)
			     _exit(UPDTSetProgress('C', 99) == 0 ? 0 : 1);
		     int status;
		     waitpid(child, &status, 0);
	     }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(UPDTSetProgress('P', 61), 0);
		c.change();
		EXPECT_EQ(UPDTSetProgress('P', 61), 0);
		EXPECT_EQ(TMReadFile(kProgress).substr(0, 11), "P:61:      ");
	}
}

// Runs the updater, recording every progress line it writes, in order, as
// "X:N" (the stage letter and the value). The exit status is in *status.
static std::vector<std::string> RunRecordingProgress(int *status)
{
	const std::string record = "/run/machine/progress.record";
	TMResult r = TMRun({TMToolPath("io_fault"), "-k", "write", "-w", record, "-p", kProgress, "--",
	                    std::string(kUpdateDir) + "/updater"},
	                   "/");
	*status = r.status;
	std::vector<std::string> lines;
	const std::string prefix = std::string("write ") + kProgress + " ";
	for (const std::string &l : TMLines(TMReadFile(record))) {
		EXPECT_EQ(l.compare(0, prefix.size(), prefix), 0) << l;
		std::string line = l.substr(std::min(prefix.size(), l.size()));
		EXPECT_EQ(line.find_first_not_of(' ', line.rfind(':') + 1), std::string::npos) << l;
		lines.push_back(line.substr(0, line.rfind(':')));
	}
	return lines;
}

// Every progress line a whole flash update writes, in order, as the update
// service can see it: the run's steps, the dumps, the flash write's own
// progress, the post-action and the finish; a line is written once for each
// change, never again while it stands.
TEST_F(RunTest, FlashUpdateWritesEveryValueOnce)
{
	FlashMachine();
	int status;
	std::vector<std::string> lines = RunRecordingProgress(&status);
	ASSERT_EQ(status, 0);
	for (size_t i = 1; i < lines.size(); i++)
		EXPECT_NE(lines[i], lines[i - 1]) << "written again at line " << i;
	// Before the flash write: A:10, P:0, the plan P:10, the dumps P:20 and
	// 30 + 5 per partition; the flash write's values lie between 60 and
	// 100 and never go back.
	const std::vector<std::string> start = {"A:10", "P:0",  "P:10", "P:20", "P:30",
	                                        "P:35", "P:40", "P:45", "P:50", "P:55"};
	const std::vector<std::string> end = {"P:100", "C:0", "C:70", "C:100", "R:0"};
	ASSERT_GT(lines.size(), start.size() + end.size());
	EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + (long)start.size()), start);
	EXPECT_EQ(std::vector<std::string>(lines.end() - (long)end.size(), lines.end()), end);
	int last = 60;
	for (size_t i = start.size(); i + end.size() < lines.size(); i++) {
		ASSERT_EQ(lines[i].compare(0, 2, "P:"), 0) << lines[i];
		int value = atoi(lines[i].c_str() + 2);
		EXPECT_GE(value, last) << lines[i];
		EXPECT_LT(value, 100) << lines[i];
		last = value;
	}
}

// Putting the flash back from the dumps is no progress of the update: a
// rollback after a failed write, and the restore of a kept backup at the
// start of the next run, leave the lines as the update's own steps set them.
TEST_F(RunTest, FlashRestoreShowsNoProgress)
{
	FlashMachine();
	int status;
	const std::vector<std::string> done = RunRecordingProgress(&status);
	ASSERT_EQ(status, 0);
	ClearFlashMachine();
	struct Case {
		const char *name;
		void (*prepare)();
		int status;
		// The update's own line the failure's line follows, and the
		// failure's line; or nullptr: all of done.
		const char *stoppedAt, *last;
	} cases[] = {
	    // The kernel is written and read back; its entry change fails.
	    {"rollback", [] { TMFlashFail(PLATFORM_MTD_KIND_FIS_ENTRY, 1); }, 20, "P:77", "P:-20"},
	    {"kept backup",
	     [] {
		     TMFlashFail(PLATFORM_MTD_KIND_WRITE, 1, 0, true);
		     EXPECT_EQ(RunUpdater(kUpdateDir, {}).status, 20);
		     EXPECT_TRUE(TMExists(kFlashBackup + "/.restore_failed"));
		     TMFlashFail(0, 0);
	     },
	     0, nullptr, nullptr},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		FlashMachine();
		c.prepare();
		std::vector<std::string> lines = RunRecordingProgress(&status);
		EXPECT_EQ(status, c.status);
		std::string shown;
		for (const std::string &l : lines)
			shown += l + " ";
		std::vector<std::string> want = done;
		if (c.last != nullptr) {
			// The lines up to the failure are the successful run's, through
			// the flash write's values until it stopped.
			auto stopped = std::find(want.begin(), want.end(), c.stoppedAt);
			ASSERT_TRUE(stopped != want.end()) << c.stoppedAt;
			want.erase(stopped + 1, want.end());
			want.push_back(c.last);
		}
		EXPECT_EQ(lines, want) << shown;
		ClearFlashMachine();
	}
}

namespace
{

const char kPrecious[] = "precious=1\n";

// Something planted at a status file's fixed name in /tmp by someone else.
struct Planted {
	const char *name;
	void (*plant)(const std::string &path);
};

const Planted kPlanted[] = {
    {"link to root's file",
     [](const std::string &path) { ASSERT_EQ(symlink("/etc/precious", path.c_str()), 0); }},
    {"dangling link", [](const std::string &path) { ASSERT_EQ(symlink("/etc/planted", path.c_str()), 0); }},
    // Its owner could write the service's lines themselves.
    {"another user's file",
     [](const std::string &path) {
	     TMWriteFile(path, "R:0:      \nextramsg=\"theirs\"\n", 0666);
	     ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
     }},
    {"hard link to root's file",
     [](const std::string &path) { ASSERT_EQ(link("/tmp/precious", path.c_str()), 0); }},
    {"root's file that others may write",
     [](const std::string &path) { TMWriteFile(path, "R:0:      \nextramsg=\"theirs\"\n", 0666); }},
    {"FIFO", [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }},
};

void LayDownPrecious()
{
	TMWriteFile("/etc/precious", kPrecious, 0600);
	TMWriteFile("/tmp/precious", kPrecious, 0600);
}

// What was planted pointed at stays as it was; the status file is a regular
// file of root's with one name that nobody else may write, holding content.
void ExpectReplaced(const std::string &path, const std::string &content)
{
	EXPECT_EQ(TMReadFile("/etc/precious"), kPrecious);
	EXPECT_EQ(TMReadFile("/tmp/precious"), kPrecious);
	EXPECT_FALSE(TMExists("/etc/planted"));
	struct stat st;
	ASSERT_EQ(lstat(path.c_str(), &st), 0);
	ASSERT_TRUE(S_ISREG(st.st_mode)); // a FIFO would block the read below
	EXPECT_EQ(st.st_uid, 0u);
	EXPECT_EQ(st.st_nlink, 1u);
	EXPECT_EQ(st.st_mode & 022, 0u);
	EXPECT_EQ(TMReadFile(path), content);
}

} // namespace

// Whatever was planted at a status file's name is replaced, never written
// through, by each of the routines that write the progress and message
// files.
TEST(StatusFiles, PlantedFilesAreReplaced)
{
	struct Writer {
		const char *name;
		const char *path;
		void (*write)();
		const char *content;
	} writers[] = {
	    {"progress", kProgress, [] { UPDTSetProgress('C', 50); }, "C:50:      "},
	    {"text for the user", "/tmp/update.message", [] { UPDTSetExtraMessage("hello"); },
	     "extramsg=\"hello\"\n"},
	    {"message line", "/tmp/update.message", [] { UPDTSetMessage("extramsg", "hi"); },
	     "extramsg=\"hi\""},
	};
	for (const auto &w : writers) {
		for (const auto &p : kPlanted) {
			SCOPED_TRACE(std::string(w.name) + ", " + p.name);
			LayDownPrecious();
			unlink(w.path);
			p.plant(w.path);
			w.write();
			ExpectReplaced(w.path, w.content);
		}
	}
}

// A directory at the name is neither written nor removed.
TEST(StatusFiles, DirectoryAtTheName)
{
	TMMkdirP(kProgress);
	EXPECT_EQ(UPDTSetProgress('A', 10), -1);
	struct stat st;
	ASSERT_EQ(lstat(kProgress, &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A run of the real updater that the version rule refuses writes its last
// progress line and its text for the user into files of root's own, not
// into what was planted at their names.
TEST_F(RunTest, PlantedStatusFilesAreReplaced)
{
	TMAddVolume("/volume1", 32 << 20);
	RoomySystemPartition();
	LayDownUpdate(kUpdateDir);
	LayDownSystem(2, 0, 1000);
	for (const auto &p : kPlanted) {
		SCOPED_TRACE(p.name);
		LayDownPrecious();
		unlink(kProgress);
		unlink("/tmp/update.message");
		p.plant(kProgress);
		p.plant("/tmp/update.message");

		TMResult r = RunUpdater(kUpdateDir, {});
		EXPECT_EQ(r.status, 20);
		ExpectReplaced(kProgress, "A:-20:      ");
		ExpectReplaced("/tmp/update.message", UserText("Please upgrade to QXM 2.1 first."));
	}
}

TEST(Message, QuotedValueOverWhatWasThere)
{
	TMWriteFile("/tmp/update.message", "0123456789012345678901234567890");
	UPDTSetMessage("extramsg", "hi");
	EXPECT_EQ(TMReadFile("/tmp/update.message"), "extramsg=\"hi\"345678901234567890");
}

TEST(History, TimeStampTabText)
{
	setenv("TZ", "UTC", 1);
	tzset();
	time_t before = time(nullptr);
	UPDTLog("Start of the update...");
	UPDTLog(nullptr);
	auto lines = TMLines(TMReadFile("/var/log/orvaupdate.log"));
	ASSERT_EQ(lines.size(), 1u);
	struct tm tm = {};
	const char *rest = strptime(lines[0].c_str(), "%Y/%m/%d %H:%M:%S", &tm);
	ASSERT_NE(rest, nullptr);
	EXPECT_STREQ(rest, "\tStart of the update...");
	EXPECT_LE(labs((long)(timegm(&tm) - before)), 2);
	EXPECT_EQ(lines[0].size(), 19u + 1u + 22u);
}
