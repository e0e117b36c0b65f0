// The rule for files root trusts at fixed names in /tmp: what stands at the
// name, and what the descriptor returned reads.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "olibc_file.h"
#include "testmachine.h"

static const char kName[] = "/tmp/.trusted_rule";
static const char kOther[] = "/tmp/.trusted_rule_target";

TEST(FileOpenTrusted, WhatStandsAtTheName)
{
	enum Plant { kNothing, kFile, kLink, kDangling, kHardLink, kFifo, kDir };
	struct Case {
		const char *name;
		Plant plant;
		mode_t mode;
		uid_t uid;
		int err; // 0: opened
	} cases[] = {
	    {"root's file", kFile, 0644, 0, 0},
	    {"root's file only root may read", kFile, 0600, 0, 0},
	    {"nothing", kNothing, 0, 0, ENOENT},
	    {"a link to root's file", kLink, 0644, 0, EPERM},
	    {"a dangling link", kDangling, 0, 0, EPERM},
	    {"another user's file", kFile, 0644, 4242, EPERM},
	    {"group-writable", kFile, 0664, 0, EPERM},
	    {"other-writable", kFile, 0646, 0, EPERM},
	    {"a second name of root's file", kHardLink, 0644, 0, EPERM},
	    {"a FIFO of root's", kFifo, 0644, 0, EPERM},
	    {"a directory of root's", kDir, 0755, 0, EPERM},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unlink(kName);
		rmdir(kName);
		unlink(kOther);
		std::string target = c.plant == kLink || c.plant == kHardLink ? kOther : kName;
		if (c.plant == kFile || c.plant == kLink || c.plant == kHardLink) {
			TMWriteFile(target, "content\n");
			ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
			ASSERT_EQ(chown(target.c_str(), c.uid, 0), 0);
		}
		if (c.plant == kLink || c.plant == kDangling) {
			ASSERT_EQ(symlink(kOther, kName), 0);
		} else if (c.plant == kHardLink) {
			ASSERT_EQ(link(kOther, kName), 0);
		} else if (c.plant == kFifo) {
			ASSERT_EQ(mkfifo(kName, c.mode), 0);
		} else if (c.plant == kDir) {
			ASSERT_EQ(mkdir(kName, c.mode), 0);
		}
		errno = 0;
		int fd = OLIBCFileOpenTrusted(kName, O_RDONLY);
		if (c.err != 0) {
			EXPECT_EQ(fd, -1);
			EXPECT_EQ(errno, c.err);
			continue;
		}
		ASSERT_GE(fd, 0);
		char buf[16] = {0};
		EXPECT_EQ(read(fd, buf, sizeof(buf)), 8);
		EXPECT_STREQ(buf, "content\n");
		EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
		EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
		close(fd);
	}
	EXPECT_EQ(OLIBCFileOpenTrusted(nullptr, O_RDONLY), -1);
}

// The access asked for is what the descriptor gets, and no more.
TEST(FileOpenTrusted, AccessMode)
{
	TMWriteFile(kName, "x");
	int fd = OLIBCFileOpenTrusted(kName, O_RDWR | O_TRUNC | O_APPEND);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_APPEND), O_RDWR);
	close(fd);
	EXPECT_EQ(TMReadFile(kName), "x");
}
