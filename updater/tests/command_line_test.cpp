// End-to-end runs of the real updater executable: start-up, options and
// dispatch.
#include <time.h>

#include <gtest/gtest.h>

#include "cksum_list_util.h"
#include "testmachine.h"

// Runs the updater binary at UPDATER_BIN with chosen arguments and checks its exit status, its
// standard output, the progress file /tmp/update.progress, the history /var/log/orvaupdate.log and
// syslog. Updater, History and ExpectStartLine are shared by all tests, and each test reads state
// that earlier runs on the same machine may have left, so most cases remove the progress file and
// history first. kBlanks is the padding expected after a progress line's code, as in "A:-21:"
// followed by six blanks.
static const char kBlanks[] = "      ";

// The usage text after the banner line.
static const char *const kUsage[] = {
	"updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
	" -g: for group update",
	" -v: specify an avaible volume for upgrade task.",
	" -x: decompress hda1.tgz to OrvaUpgrade.tar, default to mv hda1.tgz to OrvaUpgrade.tar.gz",
	" -d: specify an upd@ter path and check version of system on disk.",
	" -a: check the recover patch is available or not.",
	" -k: execute pre/post hook",
};

// args is taken by value, so inserting the binary as argv[0] leaves the caller's vector alone;
// every run starts in /tmp.
static TMResult Updater(std::vector<std::string> args)
{
	args.insert(args.begin(), UPDATER_BIN);
	return TMRun(args, "/tmp");
}

// Each element is one history line; every start of the executable is expected to add exactly one.
static std::vector<std::string> History()
{
	return TMLines(TMReadFile("/var/log/orvaupdate.log"));
}

// strptime returns the position just past the time stamp, or null if the line does not begin with
// one, so the rest must be exactly the tab and the start text.
static void ExpectStartLine(const std::string &line)
{
	struct tm tm = {};
	const char *rest = strptime(line.c_str(), "%Y/%m/%d %H:%M:%S", &tm);
	ASSERT_NE(rest, nullptr) << line;
	EXPECT_STREQ(rest, "\tStart of the update...");
}

TEST(CommandLine, InvalidOptions)
{
	struct Case {
		std::vector<std::string> args;
		char letter;
	} cases[] = {
		{{"-f", "x"}, 'f'}, {{"-b", "x"}, 'b'},     {{"-q"}, '?'},
		{{"-d"}, '?'},      {{"-k", "PRE"}, 0},     {{"-k", "both"}, 0},
		{{"-v", "/volume2", "-b", "1"}, 'b'},
	};
	for (const auto &c : cases) {
		// Removing both files first makes the single history line and the progress text belong to
		// this case alone.
		unlink("/tmp/update.progress");
		unlink("/var/log/orvaupdate.log");
		TMResult r = Updater(c.args);
		EXPECT_EQ(r.status, 255) << c.args[0];
		EXPECT_EQ(TMReadFile("/tmp/update.progress"), std::string("A:-21:") + kBlanks) << c.args[0];
		auto history = History();
		ASSERT_EQ(history.size(), 1u) << c.args[0];
		ExpectStartLine(history[0]);
		std::string log = TMSyslog();
		// A letter of 0 marks the -k cases, whose argument is neither pre nor post and which log a
		// message of their own.
		if (c.letter)
			EXPECT_NE(log.find(std::string("updater: invalid option [") + c.letter + "]"), std::string::npos)
				<< log;
		else
			EXPECT_NE(log.find("updater: invalid option for -k [pre/post]"), std::string::npos) << log;
	}
}

TEST(CommandLine, HelpPrintsBannerAndUsage)
{
	TMResult r = Updater({"-h"});
	EXPECT_EQ(r.status, 0);
	auto lines = TMLines(r.out);
	ASSERT_EQ(lines.size(), 8u) << r.out;
	// Only the banner's length, 19 + 4 + 36 = 59 characters, is checked, not its text.
	EXPECT_EQ(lines[0].size(), 19u + 4u + 36u);
	for (int i = 0; i < 7; i++)
		EXPECT_EQ(lines[i + 1], kUsage[i]);
	auto history = History();
	ASSERT_EQ(history.size(), 1u);
	ExpectStartLine(history[0]);
	EXPECT_FALSE(TMExists("/tmp/update.progress"));
}

TEST(CommandLine, DiskCheckRefusedOnInstalledSystem)
{
	// With the flag off, -d is refused with 255 before any progress line is written.
	TMSetNetworkInstaller(false);
	TMResult r = Updater({"-d", "/volume1/upd@te"});
	EXPECT_EQ(r.status, 255);
	EXPECT_FALSE(TMExists("/tmp/update.progress"));
	EXPECT_NE(TMSyslog().find("Bad parameters: is network install: 0"), std::string::npos);
}

TEST(CommandLine, EveryStartLogsItsStart)
{
	TMSetNetworkInstaller(false);
	Updater({"-h"});
	Updater({"-k", "pre"});
	// Three starts, one of them with an option the usage does not list, still give three start
	// lines.
	Updater({"-p"});
	auto history = History();
	ASSERT_EQ(history.size(), 3u);
	for (const auto &line : history)
		ExpectStartLine(line);
	EXPECT_NE(TMSyslog().find("Start of the updater..."), std::string::npos);
}

TEST(CommandLine, NetworkInstallerRunsTheNcqScript)
{
	TMSetNetworkInstaller(true);
	TMWriteFile("/usr/orva/etc/rc.d/J30DisableNCQ.sh", "#!/bin/sh\necho ran >> /tmp/ncq\n", 0755);
	Updater({"-k", "pre"});
	EXPECT_EQ(TMReadFile("/tmp/ncq"), "ran\n");
	std::string log = TMSyslog();
	EXPECT_NE(log.find("Disable NCQ done"), std::string::npos);
	// -k is ignored in the network installer: the update run was dispatched,
	// and refused the program's directory, which holds no update.
	EXPECT_NE(log.find("fail to analyze, error = 7"), std::string::npos) << log;

	// The same run outside the installer leaves /tmp/ncq absent, so the script runs only in the
	// installer.
	TMSetNetworkInstaller(false);
	unlink("/tmp/ncq");
	Updater({"-k", "pre"});
	EXPECT_FALSE(TMExists("/tmp/ncq"));
}

// A path argument longer than the 31 characters its buffer holds is refused
// like an invalid option: cut, it would name another directory (here one
// that holds a recovery patch that verifies and an update). Nothing is
// checked or run.
TEST(CommandLine, OverLongPaths)
{
	// 5 + 26 = 31 characters, the longest path taken.
	const std::string fits = "/tmp/" + std::string(26, 'p'); // 31 characters
	const std::string tooLong = fits + "x";
	TMWriteFile(fits + "/.orva/patch/zImage", "kernel");
	TMWriteFile(fits + "/.orva/patch/checksum.orva", ListLine(fits + "/.orva/patch", "zImage"));
	TMWriteFile(fits + "/VERSION", UpdateVersionFile());
	TMWriteFile(fits + "/updater", TMReadFile(UPDATER_BIN), 0755);
	struct Case {
		char letter;
		bool installer; // -d is only taken in the network installer
	} cases[] = {{'a', false}, {'a', true}, {'d', true}, {'r', false}, {'v', false}};
	for (const auto &c : cases) {
		std::string option = std::string("-") + c.letter;
		SCOPED_TRACE(option + (c.installer ? " in the installer" : ""));
		TMSetNetworkInstaller(c.installer);
		unlink("/tmp/update.progress");
		unlink("/var/log/orvaupdate.log");
		// The syslog is cut at this length below, so each case looks only at its own lines.
		std::string before = TMSyslog();

		// The updater copied into fits is run, so a cut path would name its own, valid directory.
		TMResult r = TMRun({fits + "/updater", option, tooLong}, "/");
		EXPECT_EQ(r.status, 255);
		auto lines = TMLines(r.out);
		ASSERT_EQ(lines.size(), 8u) << r.out;
		for (int i = 0; i < 7; i++)
			EXPECT_EQ(lines[i + 1], kUsage[i]);
		EXPECT_EQ(TMReadFile("/tmp/update.progress"), std::string("A:-21:") + kBlanks);
		auto history = History();
		ASSERT_EQ(history.size(), 1u);
		ExpectStartLine(history[0]);
		std::string log = TMSyslog().substr(before.size());
		EXPECT_NE(log.find(std::string("updater: invalid option [") + c.letter +
		                   "], its path is longer than 31 characters"),
		          std::string::npos)
		    << log;
		// Nothing was verified, mounted or analysed.
		for (const char *job : {"verify", "mount", "analyze", "Upgrade from"})
			EXPECT_EQ(log.find(job), std::string::npos) << log;
		// Nothing was called through the machine's call record either.
		EXPECT_TRUE(TMCalls().empty());
	}
	// A path of 31 characters is taken whole.
	TMSetNetworkInstaller(false);
	EXPECT_EQ(TMRun({UPDATER_BIN, "-a", fits}, "/").status, 0);
	// The trailing slash makes 32 characters, refused with 255 although it names the same
	// directory: the limit is on length alone.
	EXPECT_EQ(TMRun({UPDATER_BIN, "-a", fits + "/"}, "/").status, 255);
}
