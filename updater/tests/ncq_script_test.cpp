// The network installer's NCQ script: run by the shell from an argument
// list, "Disable NCQ done" only for exit status 0.
#include <string>

#include <gtest/gtest.h>

#include "testmachine.h"

static const char kScript[] = "/usr/orva/etc/rc.d/J30DisableNCQ.sh";

static size_t CountDone(void)
{
	std::string log = TMSyslog();
	size_t n = 0;
	for (size_t at = log.find("Disable NCQ done"); at != std::string::npos;
	     at = log.find("Disable NCQ done", at + 1))
		n++;
	return n;
}

TEST(NcqScript, ExitStatusDecidesTheLogLine)
{
	struct Case {
		const char *body;
		mode_t mode;
		bool done;
	} cases[] = {
	    {"echo ran >> /tmp/ncq\n", 0755, true},
	    {"echo ran >> /tmp/ncq\n", 0644, true}, // the shell reads it
	    {"echo ran >> /tmp/ncq\nexit 3\n", 0755, false},
	    {"echo ran >> /tmp/ncq\nkill -9 $$\n", 0755, false},
	};
	TMSetNetworkInstaller(true);
	for (const auto &c : cases) {
		unlink("/tmp/ncq");
		TMWriteFile(kScript, std::string("#!/bin/sh\n") + c.body, c.mode);
		size_t before = CountDone();
		TMRun({UPDATER_BIN, "-k", "pre"}, "/tmp");
		EXPECT_EQ(TMReadFile("/tmp/ncq"), "ran\n") << c.body;
		EXPECT_EQ(CountDone(), before + (c.done ? 1 : 0)) << c.body;
	}
}
