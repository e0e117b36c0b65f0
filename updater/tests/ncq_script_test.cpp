// The network installer's NCQ script: run by the shell from an argument
// list, "Disable NCQ done" only for exit status 0; one that cannot be looked
// up is not run.
#include <errno.h>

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

// No job depends on the script, so one whose look-up fails (an I/O error, no
// descriptor left) is left unrun as an absent one is, and the job goes on as
// it would without it: here the update run, which refuses the program's
// directory (no update there) with the code of its missing VERSION file.
TEST(NcqScript, LookupThatFailsLeavesItUnrun)
{
	TMSetNetworkInstaller(true);
	TMResult absent = TMRun({UPDATER_BIN, "-k", "pre"}, "/tmp");
	ASSERT_EQ(absent.status, 7) << TMSyslog();
	TMWriteFile(kScript, "#!/bin/sh\necho ran >> /tmp/ncq\n", 0755);
	for (int err : {EIO, EMFILE}) {
		SCOPED_TRACE(err);
		TMResult r = TMRun({TMToolPath("io_fault"), "-k", "lookup", "-n", "1", "-e", std::to_string(err), "-p",
		                    kScript, "--", UPDATER_BIN, "-k", "pre"},
		                   "/tmp");
		EXPECT_EQ(r.status, absent.status) << TMSyslog();
		EXPECT_FALSE(TMExists("/tmp/ncq"));
	}
	EXPECT_EQ(CountDone(), 0u);
	EXPECT_EQ(TMSyslog().find("cannot tell the machine's boot layout"), std::string::npos);
}
