#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testmachine.h"
#include "updater.h"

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
	EXPECT_EQ(TMReadFile(kProgress), "R:0:      " "  ");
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

TEST(Progress, RefusesLinksAndOtherFiles)
{
	TMWriteFile("/etc/precious", "keep");
	ASSERT_EQ(symlink("/etc/precious", kProgress), 0);
	EXPECT_EQ(UPDTSetProgress('A', 10), -1);
	EXPECT_EQ(TMReadFile("/etc/precious"), "keep");
	unlink(kProgress);

	TMWriteFile("/tmp/precious", "keep");
	ASSERT_EQ(link("/tmp/precious", kProgress), 0);
	EXPECT_EQ(UPDTSetProgress('A', 10), -1);
	EXPECT_EQ(TMReadFile("/tmp/precious"), "keep");
	unlink(kProgress);

	ASSERT_EQ(mkfifo(kProgress, 0666), 0);
	EXPECT_EQ(UPDTWriteStatusFile(kProgress, "A:1:", 0), -1);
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
