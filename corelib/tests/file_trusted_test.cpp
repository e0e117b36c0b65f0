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

// A case of a rule's table: what is planted at the name (the test's own
// kinds), with which mode and owner, and the errno expected (0: opened).
struct TrustCase {
	const char *name;
	int plant;
	mode_t mode;
	uid_t uid;
	int err;
};

TEST(FileOpenTrusted, WhatStandsAtTheName)
{
	enum Plant { kNothing, kFile, kLink, kDangling, kHardLink, kFifo, kDir };
	const TrustCase cases[] = {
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

// The rule for directories root trusts where others may write beside them:
// what stands at the name, and what the descriptor reaches.
TEST(FileOpenTrustedDir, WhatStandsAtTheName)
{
	static const char kDir[] = "/tmp/.trusted_dir";
	static const char kTarget[] = "/tmp/.trusted_dir_target";
	enum Plant { kNothing, kDirectory, kLink, kDangling, kFile };
	const TrustCase cases[] = {
	    {"root's directory", kDirectory, 0755, 0, 0},
	    {"root's directory only root may enter", kDirectory, 0700, 0, 0},
	    {"nothing", kNothing, 0, 0, ENOENT},
	    {"a link to root's directory", kLink, 0700, 0, EPERM},
	    {"a dangling link", kDangling, 0, 0, EPERM},
	    {"the local user's directory", kDirectory, 0700, 1000, EPERM},
	    {"group-writable", kDirectory, 0770, 0, EPERM},
	    {"other-writable", kDirectory, 0757, 0, EPERM},
	    {"sticky and world-writable", kDirectory, 01777, 0, EPERM},
	    {"root's regular file", kFile, 0644, 0, EPERM},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMRun({"/bin/rm", "-rf", kDir, kTarget});
		const char *made = c.plant == kLink ? kTarget : kDir;
		if (c.plant == kDirectory || c.plant == kLink) {
			ASSERT_EQ(mkdir(made, 0700), 0);
		}
		if (c.plant == kFile)
			TMWriteFile(kDir, "content\n");
		if (c.plant != kNothing && c.plant != kDangling) {
			ASSERT_EQ(chmod(made, c.mode), 0);
			ASSERT_EQ(chown(made, c.uid, 0), 0);
		}
		if (c.plant == kLink || c.plant == kDangling) {
			ASSERT_EQ(symlink(kTarget, kDir), 0);
		}
		EXPECT_EQ(OLIBCFileIsTrustedDir(kDir), c.err == 0 ? 1 : 0);
		errno = 0;
		int fd = OLIBCFileOpenTrustedDir(kDir);
		if (c.err != 0) {
			EXPECT_EQ(fd, -1);
			EXPECT_EQ(errno, c.err);
			continue;
		}
		ASSERT_GE(fd, 0);
		EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
		// The descriptor is the directory: a file made through it is in it.
		int f = openat(fd, "made", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
		EXPECT_GE(f, 0);
		if (f >= 0)
			close(f);
		EXPECT_TRUE(TMExists(std::string(kDir) + "/made"));
		close(fd);
	}
	// A trailing slash would look through a link.
	TMRun({"/bin/rm", "-rf", kDir, kTarget});
	ASSERT_EQ(mkdir(kTarget, 0700), 0);
	ASSERT_EQ(symlink(kTarget, kDir), 0);
	errno = 0;
	EXPECT_EQ(OLIBCFileOpenTrustedDir("/tmp/.trusted_dir/"), -1);
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(OLIBCFileOpenTrustedDir(nullptr), -1);
	EXPECT_EQ(OLIBCFileOpenTrustedDir(""), -1);
}
