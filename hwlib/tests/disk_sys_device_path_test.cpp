/*
 * Tests ORVADiskSysDevicePathGet. The path it writes depends on the supportraid and kavo_qxm keys
 * of the defaults file, and it is cut to the caller's buffer length. A zero, negative or null
 * buffer fails with -1. Each query runs in a forked child, so every case reads the capabilities
 * afresh.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "orva_disk.h"
#include "testmachine.h"

static const char kDefaults[] = "/etc.defaults/orvainfo.conf";

// The path asked for in a fresh child (the capabilities are read once per
// process), passed back through a pipe; "-1" when the call failed.
static std::string PathInChild(int32_t cbDevPath)
{
	int fds[2];
	if (pipe(fds) != 0)
		return "pipe failed";
	pid_t pid = fork();
	if (pid == 0) {
		char path[32];
		// The 'X' fill means an answer that the call left unterminated would show its filler bytes
		// instead of stopping at an earlier zero.
		memset(path, 'X', sizeof(path));
		std::string answer = ORVADiskSysDevicePathGet(path, cbDevPath) == 0 ? path : "-1";
		// The exit status is 1 only when the write fails; the parent ignores it and judges by the
		// text it reads.
		_exit(write(fds[1], answer.c_str(), answer.size()) < 0);
	}
	// The parent closes its own write end so that read returns 0 once the child exits; otherwise
	// the loop below would block for ever.
	close(fds[1]);
	std::string answer;
	char buf[64];
	ssize_t n;
	while ((n = read(fds[0], buf, sizeof(buf))) > 0)
		answer.append(buf, (size_t)n);
	close(fds[0]);
	waitpid(pid, nullptr, 0);
	return answer;
}

TEST(DiskSysDevicePathGet, FromTheCapabilities)
{
	struct Case {
		const char *conf; // null: no file
		const char *path;
	} cases[] = {
	    {"supportraid=yes\n", "/dev/md0"},
	    {"supportraid=YES\nkavo_qxm=yes\n", "/dev/md0"},
	    {"kavo_qxm=yes\n", "/dev/sda5"},
	    {"supportraid=no\nkavo_qxm=yes\n", "/dev/sda5"},
	    {"kavo_qxm=YES\n", "/dev/sda1"},
	    {"", "/dev/sda1"},
	    {nullptr, "/dev/sda1"},
	};
	for (const auto &c : cases) {
		unlink(kDefaults);
		if (c.conf != nullptr)
			TMWriteFile(kDefaults, c.conf);
		EXPECT_EQ(PathInChild(32), c.path) << (c.conf ? c.conf : "(no file)");
	}
}

TEST(DiskSysDevicePathGet, CutToTheBuffer)
{
	TMWriteFile(kDefaults, "kavo_qxm=yes\n");
	// A 5-byte buffer holds four characters and the terminator, so "/dev/sda5" becomes "/dev";
	// with 1 byte only the terminator fits.
	EXPECT_EQ(PathInChild(5), "/dev");
	EXPECT_EQ(PathInChild(1), "");
}

TEST(DiskSysDevicePathGet, BadBuffer)
{
	TMWriteFile(kDefaults, "supportraid=yes\n");
	EXPECT_EQ(PathInChild(0), "-1");
	EXPECT_EQ(PathInChild(-3), "-1");
	EXPECT_EQ(ORVADiskSysDevicePathGet(nullptr, 32), -1);
	EXPECT_NE(TMSyslog().find("out put szDevPath can not be NULL and path length can't be zero"),
	          std::string::npos);
}
