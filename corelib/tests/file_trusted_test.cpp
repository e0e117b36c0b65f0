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

// A directory a caller keeps for itself: one of root's that fails the rule
// only by its mode (made under a umask of 0) is taken back, its mode the
// caller's and everything in it removed, never through a link nor on
// another file system, however deep others nested their directories; one
// whose emptying cannot complete (a file system mounted below it) is moved
// aside, into a new directory of root's beside it, and made afresh. It is
// never given group or other write back. Anything else answers as the rule
// does, untouched.
TEST(FileOpenTrustedDir, TakeBackOfRootsOwnDirectory)
{
	static const char kDir[] = "/tmp/.own_dir";
	static const char kOutside[] = "/tmp/.own_dir_outside";
	enum Plant { kNothing, kDirectory, kLink, kFile, kMounted, kMountBelow, kDeep };
	const struct {
		const char *name;
		int plant;
		mode_t mode;
		uid_t uid;
		int err;    // errno expected, 0: opened
		bool taken; // taken back: mode 0700, emptied
		bool aside; // moved aside first
	} cases[] = {
	    {"root's directory", kDirectory, 0755, 0, 0, false, false},
	    {"root's, others may write", kDirectory, 0777, 0, 0, true, false},
	    {"root's, group may write", kDirectory, 0775, 0, 0, true, false},
	    {"root's, sticky and world-writable", kDirectory, 01777, 0, 0, true, false},
	    {"root's, group 0 may write (a take-back that was stopped)", kDirectory, 0770, 0, 0, true, false},
	    {"nothing", kNothing, 0, 0, ENOENT, false, false},
	    {"a link to root's directory others may write", kLink, 0777, 0, EPERM, false, false},
	    {"the local user's directory", kDirectory, 0777, 1000, EPERM, false, false},
	    {"root's regular file", kFile, 0644, 0, EPERM, false, false},
	    {"root's, others may write, a file system mounted on it", kMounted, 0777, 0, EPERM, false, false},
	    {"root's, others may write, a file system mounted below it", kMountBelow, 0777, 0, 0, true, true},
	    {"root's, others may write, the local user's directories 40 deep", kDeep, 0777, 0, 0, true, false},
	};
	const std::string aside = std::string(kDir) + ".*";
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string dir = c.plant == kLink ? std::string(kOutside) + "/dir" : kDir;
		TMRun({"/bin/sh", "-c", "rm -rf " + std::string(kDir) + " " + kOutside + " " + aside});
		TMMkdirP(kOutside);
		TMWriteFile(std::string(kOutside) + "/file", "outside\n");
		if (c.plant == kFile) {
			TMWriteFile(kDir, "content\n", c.mode);
		} else if (c.plant != kNothing) {
			TMMkdirP(dir);
			if (c.plant == kMounted) {
				ASSERT_EQ(TMRun({"/bin/mount", "-t", "tmpfs", "tmpfs", dir}).status, 0);
			}
			// What others put in it: a file, a directory of their own with
			// more inside, links out of it, a FIFO.
			TMWriteFile(dir + "/planted", "planted\n");
			TMMkdirP(dir + "/sub/deeper", 0777);
			TMWriteFile(dir + "/sub/deeper/file", "deep\n");
			ASSERT_EQ(lchown((dir + "/sub").c_str(), 1000, 1000), 0);
			ASSERT_EQ(lchown((dir + "/sub/deeper").c_str(), 1000, 1000), 0);
			ASSERT_EQ(symlink((std::string(kOutside) + "/file").c_str(), (dir + "/link").c_str()), 0);
			ASSERT_EQ(symlink(kOutside, (dir + "/dirlink").c_str()), 0);
			ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0666), 0);
			if (c.plant == kMountBelow) {
				ASSERT_EQ(TMRun({"/bin/mount", "-t", "tmpfs", "tmpfs", dir + "/sub"}).status, 0);
				TMWriteFile(dir + "/sub/on-the-mount", "mounted\n");
			}
			if (c.plant == kDeep) {
				std::string deep = dir + "/sub/deeper";
				for (int i = 0; i < 40; i++) {
					deep += "/d";
					ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
					ASSERT_EQ(lchown(deep.c_str(), 1000, 1000), 0);
				}
				TMWriteFile(deep + "/file", "deepest\n");
			}
			ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
			ASSERT_EQ(chown(dir.c_str(), c.uid, 0), 0);
			if (c.plant == kLink) {
				ASSERT_EQ(symlink(dir.c_str(), kDir), 0);
			}
		}
		const std::string before = TMRun({"/usr/bin/find", dir, "-printf", "%p %m %u\n"}).out;
		int taken = -1;
		errno = 0;
		int fd = OLIBCFileOpenTrustedDirTakeBack(kDir, 0700, &taken);
		int err = errno;
		struct stat st = {};
		// The directory moved aside: the only entry of a directory of
		// root's beside the name that only root may enter.
		const std::string container = TMRun({"/bin/sh", "-c", "ls -d " + aside}).out;
		EXPECT_EQ(!container.empty(), c.aside) << container;
		if (c.err != 0) {
			EXPECT_EQ(fd, -1);
			EXPECT_EQ(err, c.err);
			EXPECT_EQ(taken, 0);
			// Refused as found: its mode and its content as they were.
			EXPECT_EQ(lstat(dir.c_str(), &st) == 0 ? st.st_mode & 07777 : 0, c.plant == kNothing ? 0 : c.mode);
			EXPECT_EQ(TMRun({"/usr/bin/find", dir, "-printf", "%p %m %u\n"}).out, before);
		} else {
			ASSERT_GE(fd, 0);
			EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
			EXPECT_EQ(taken, c.taken ? 1 : 0);
			ASSERT_EQ(fstat(fd, &st), 0);
			EXPECT_EQ(st.st_mode & 07777, c.taken ? 0700u : c.mode);
			EXPECT_EQ(st.st_uid, 0u);
			struct stat named = {};
			EXPECT_TRUE(lstat(kDir, &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev);
			EXPECT_EQ(TMRun({"/bin/ls", "-A", kDir}).out, c.taken ? "" : "dirlink\nfifo\nlink\nplanted\nsub\n");
			close(fd);
		}
		if (c.plant == kMounted)
			TMUnmount(kDir);
		if (c.aside && !container.empty()) {
			const std::string moved = container.substr(0, container.size() - 1);
			ASSERT_EQ(lstat(moved.c_str(), &st), 0);
			EXPECT_EQ(st.st_mode & 07777, 0700u);
			EXPECT_EQ(st.st_uid, 0u);
			EXPECT_EQ(TMRun({"/bin/ls", "-A", moved}).out, ".own_dir\n");
			EXPECT_EQ(TMReadFile(moved + "/.own_dir/sub/on-the-mount"), "mounted\n");
			TMUnmount(moved + "/.own_dir/sub");
		} else if (c.plant == kMountBelow) {
			TMUnmount(std::string(kDir) + "/sub");
		}
		// Nothing outside was touched through a link.
		EXPECT_EQ(TMReadFile(std::string(kOutside) + "/file"), "outside\n");
	}
	EXPECT_EQ(OLIBCFileOpenTrustedDirTakeBack("/tmp/.own_dir/", 0700, nullptr), -1);
	EXPECT_EQ(OLIBCFileOpenTrustedDirTakeBack(nullptr, 0700, nullptr), -1);
}
