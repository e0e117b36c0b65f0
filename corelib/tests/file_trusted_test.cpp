// The rule for files root trusts at fixed names in /tmp: what stands at the
// name, and what the descriptor returned reads.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "olibc_file.h"
#include "testmachine.h"
#include "tm_aside.h"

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

// A directory that is the caller's own at its name (a mount point of root's
// in /tmp): whatever another user put there is moved aside as it stands,
// never followed, into a new directory of root's beside the name, and the
// directory made afresh; a missing one is made with the caller's mode
// whatever the umask; root's own is kept or taken back as by the take-back,
// and a file system mounted on the name is never moved.
TEST(FileOpenTrustedDir, ClaimOfTheCallersOwnName)
{
	static const char kDir[] = "/tmp/.claimed";
	static const char kOutside[] = "/tmp/.claimed_outside";
	enum Plant { kNothing, kRootsDir, kUsersDir, kUsersFile, kLink, kSocket, kRootsMounted, kUsersMounted };
	const struct {
		const char *name;
		int plant;
		mode_t mode;
		int err; // errno expected, 0: opened
		int how;
	} cases[] = {
	    {"nothing", kNothing, 0, 0, OLIBC_DIR_MADE},
	    {"root's directory", kRootsDir, 0755, 0, OLIBC_DIR_TRUSTED},
	    {"root's directory others may write", kRootsDir, 0777, 0, OLIBC_DIR_TAKEN_BACK},
	    {"the local user's directory", kUsersDir, 0777, 0, OLIBC_DIR_MOVED_ASIDE},
	    {"the local user's file", kUsersFile, 0644, 0, OLIBC_DIR_MOVED_ASIDE},
	    {"a link to a directory of root's", kLink, 0755, 0, OLIBC_DIR_MOVED_ASIDE},
	    {"the local user's socket", kSocket, 0777, 0, OLIBC_DIR_MOVED_ASIDE},
	    {"root's directory others may write, a file system mounted on it", kRootsMounted, 0777, EPERM,
	     OLIBC_DIR_TRUSTED},
	    {"the local user's directory, a file system mounted on it", kUsersMounted, 0755, EBUSY,
	     OLIBC_DIR_TRUSTED},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMRun({"/bin/sh", "-c", "rm -rf " + std::string(kDir) + " " + kOutside + " " + kDir + ".*"});
		TMWriteFile(std::string(kOutside) + "/file", "outside\n");
		const bool dir = c.plant == kRootsDir || c.plant == kUsersDir || c.plant == kRootsMounted ||
		                 c.plant == kUsersMounted;
		if (dir) {
			TMMkdirP(kDir);
			if (c.plant == kRootsMounted || c.plant == kUsersMounted) {
				ASSERT_EQ(TMRun({"/bin/mount", "-t", "tmpfs", "tmpfs", kDir}).status, 0);
			}
			TMWriteFile(std::string(kDir) + "/planted", "planted\n");
			ASSERT_EQ(chmod(kDir, c.mode), 0);
			const uid_t owner = c.plant == kUsersDir || c.plant == kUsersMounted ? 1000 : 0;
			ASSERT_EQ(chown(kDir, owner, owner), 0);
		} else if (c.plant == kUsersFile) {
			TMWriteFile(kDir, "the local user's\n", c.mode);
			ASSERT_EQ(chown(kDir, 1000, 1000), 0);
		} else if (c.plant == kLink) {
			ASSERT_EQ(symlink(kOutside, kDir), 0);
		} else if (c.plant == kSocket) {
			int sock = socket(AF_UNIX, SOCK_STREAM, 0);
			struct sockaddr_un addr = {};
			addr.sun_family = AF_UNIX;
			snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", kDir);
			ASSERT_EQ(bind(sock, (struct sockaddr *)&addr, sizeof(addr)), 0);
			close(sock);
			ASSERT_EQ(lchown(kDir, 1000, 1000), 0);
		}
		struct stat planted = {}, st = {};
		lstat(kDir, &planted);
		const std::string before = TMRun({"/usr/bin/find", kDir, "-printf", "%p %m %u\n"}).out;
		mode_t old = umask(0);
		int how = -1;
		errno = 0;
		int fd = OLIBCFileOpenTrustedDirClaim(kDir, 0755, &how);
		int err = errno;
		umask(old);
		if (c.how == OLIBC_DIR_MOVED_ASIDE)
			TMExpectMovedAside(kDir, planted);
		else
			EXPECT_EQ(TMAsideDirs(kDir), "");
		if (c.err != 0) {
			EXPECT_EQ(fd, -1);
			EXPECT_EQ(err, c.err);
			EXPECT_EQ(TMRun({"/usr/bin/find", kDir, "-printf", "%p %m %u\n"}).out, before);
			TMUnmount(kDir);
		} else {
			ASSERT_GE(fd, 0);
			EXPECT_EQ(how, c.how);
			ASSERT_EQ(fstat(fd, &st), 0);
			EXPECT_EQ(st.st_mode & 07777, c.how == OLIBC_DIR_TRUSTED ? c.mode : 0755u);
			EXPECT_EQ(st.st_uid, 0u);
			struct stat named = {};
			EXPECT_TRUE(lstat(kDir, &named) == 0 && named.st_ino == st.st_ino && S_ISDIR(named.st_mode));
			EXPECT_EQ(TMRun({"/bin/ls", "-A", kDir}).out, c.how == OLIBC_DIR_TRUSTED ? "planted\n" : "");
			close(fd);
		}
		// Nothing outside was touched through a link.
		EXPECT_EQ(TMRun({"/bin/ls", "-A", kOutside}).out, "file\n");
		EXPECT_EQ(TMReadFile(std::string(kOutside) + "/file"), "outside\n");
	}
	EXPECT_EQ(OLIBCFileOpenTrustedDirClaim("/tmp/.claimed/", 0755, nullptr), -1);
	EXPECT_EQ(OLIBCFileOpenTrustedDirClaim(nullptr, 0755, nullptr), -1);
}

// What root moved where others may reach it becomes root's alone: owner and
// group 0, no write for group or others, a file of another owner without
// its set-user-ID bit, all through a tree, and never through a link (one
// inside becomes root's itself, what it names untouched; one at the name is
// refused). A file given as the name with a name elsewhere that is not
// root's alone is never changed: the name gets root's own copy of it. A
// tree that reaches another file system, or goes deeper than the walk holds
// directories open, fails.
TEST(FileMakeRootsAlone, WhatRootMovedBecomesRootsAlone)
{
	static const char kPath[] = "/tmp/.moved";
	static const char kOutside[] = "/tmp/.moved_outside";
	enum Plant {
		kFile,
		kSetUidFile,
		kTree,
		kLinkAtTheName,
		kMountInside,
		kMountedAtTheName,
		kDeep,
		kHardLinkAtTheName
	};
	const struct {
		const char *name;
		int plant;
		int err; // errno expected, 0: done
	} cases[] = {
	    {"the local user's file others may write", kFile, 0},
	    {"the local user's set-user-ID program", kSetUidFile, 0},
	    {"the local user's tree with links and a FIFO", kTree, 0},
	    {"a link at the name", kLinkAtTheName, EPERM},
	    {"a tree with a file system mounted inside", kMountInside, EXDEV},
	    {"a file system mounted at the name", kMountedAtTheName, EXDEV},
	    {"a tree 130 directories deep", kDeep, ELOOP},
	    {"another user's second name of the local user's file", kHardLinkAtTheName, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMRun({"/bin/rm", "-rf", kPath, kOutside});
		TMWriteFile(std::string(kOutside) + "/file", "outside\n", 0666);
		ASSERT_EQ(chown((std::string(kOutside) + "/file").c_str(), 1000, 1000), 0);
		const std::string path = kPath;
		switch (c.plant) {
		case kFile:
		case kSetUidFile:
			TMWriteFile(path, "moved\n", c.plant == kFile ? 0666 : 04755);
			ASSERT_EQ(chown(kPath, 1000, 1000), 0);
			ASSERT_EQ(chmod(kPath, c.plant == kFile ? 0666 : 04755), 0);
			break;
		case kLinkAtTheName:
			ASSERT_EQ(symlink(kOutside, kPath), 0);
			break;
		case kMountedAtTheName:
			TMMkdirP(path);
			ASSERT_EQ(TMRun({"/bin/mount", "-t", "tmpfs", "tmpfs", path}).status, 0);
			break;
		case kHardLinkAtTheName:
			ASSERT_EQ(link((std::string(kOutside) + "/file").c_str(), kPath), 0);
			break;
		default:
			TMMkdirP(path + "/sub/deeper", 0777);
			TMWriteFile(path + "/sub/deeper/file", "deep\n", 0666);
			ASSERT_EQ(symlink((std::string(kOutside) + "/file").c_str(), (path + "/sub/link").c_str()), 0);
			ASSERT_EQ(symlink(kOutside, (path + "/dirlink").c_str()), 0);
			ASSERT_EQ(mkfifo((path + "/fifo").c_str(), 0666), 0);
			ASSERT_EQ(TMRun({"/bin/chown", "-hR", "1000:1000", path}).status, 0);
			ASSERT_EQ(TMRun({"/bin/chmod", "-R", "go+w", path}).status, 0);
			if (c.plant == kMountInside) {
				ASSERT_EQ(TMRun({"/bin/mount", "-t", "tmpfs", "tmpfs", path + "/sub/deeper"}).status, 0);
			}
			if (c.plant == kDeep) {
				std::string deep = path + "/sub/deeper";
				for (int i = 0; i < 130; i++) {
					deep += "/d";
					ASSERT_EQ(mkdir(deep.c_str(), 0777), 0);
				}
			}
			break;
		}
		errno = 0;
		int ret = OLIBCFileMakeRootsAlone(kPath);
		int err = errno;
		// Whatever the outcome, nothing outside changed.
		EXPECT_EQ(TMRun({"/bin/sh", "-c", std::string("find ") + kOutside + " -printf '%p %m %U\n' | LC_ALL=C sort"})
		              .out,
		          std::string(kOutside) + " 755 0\n" + kOutside +
		              "/file 666 1000\n");
		if (c.err != 0) {
			EXPECT_EQ(ret, -1);
			EXPECT_EQ(err, c.err);
			if (c.plant == kMountInside)
				TMUnmount(path + "/sub/deeper");
			if (c.plant == kMountedAtTheName)
				TMUnmount(path);
			continue;
		}
		EXPECT_EQ(ret, 0);
		EXPECT_EQ(TMRun({"/usr/bin/find", kPath, "(", "!", "-uid", "0", "-o", "!", "-gid", "0", "-o", "!", "-type",
		                 "l", "-perm", "/022", ")", "-printf", "%p %m %u\n"})
		              .out,
		          "");
		if (c.plant == kFile || c.plant == kSetUidFile || c.plant == kHardLinkAtTheName) {
			EXPECT_EQ(TMRun({"/usr/bin/stat", "-c", "%a %h", kPath}).out,
			          c.plant == kSetUidFile ? "755 1\n" : "644 1\n");
			EXPECT_EQ(TMReadFile(kPath), c.plant == kHardLinkAtTheName ? "outside\n" : "moved\n");
		} else {
			EXPECT_EQ(TMRun({"/bin/sh", "-c", "find " + path + " -printf '%p %m %y\n' | LC_ALL=C sort"}).out,
			          std::string(kPath) + " 755 d\n" + kPath + "/dirlink 777 l\n" + kPath + "/fifo 644 p\n" +
			              kPath + "/sub 755 d\n" + kPath + "/sub/deeper 755 d\n" + kPath +
			              "/sub/deeper/file 644 f\n" + kPath + "/sub/link 777 l\n");
		}
	}
	EXPECT_EQ(OLIBCFileMakeRootsAlone("/tmp/.moved/"), -1);
	EXPECT_EQ(OLIBCFileMakeRootsAlone(nullptr), -1);
}

// A file of the tree with a second name is the tree's own when every name of
// it lies inside the tree, whoever owns it (the update's own tar made the
// links), or when it is root's alone already: it is taken. Any other, with a
// name outside the tree (the builder's staged file, another user's file,
// link, FIFO or device, root's file that others may write, whoever owns the
// tree or the directory holding it), is never changed: its names in the
// tree get one copy of root's (its content with its holes, its kind, its
// mode without group or other write), and the file keeps its owner, mode,
// content and every name outside. A walk stopped after it made the top
// root's (by a file system mounted inside) and run again does the same.
// The tree's other entries are the builder's (uid 1000).
TEST(FileMakeRootsAlone, FilesWithSecondNames)
{
	static const char kHolder[] = "/tmp/.holder";
	static const char kTree[] = "/tmp/.holder/tree";
	static const char kScratch[] = "/tmp/.holder/tree.not-its-own";
	static const char kOutside[] = "/tmp/.holder_outside";
	enum Kind { kRegular, kSparse, kLink, kFifo, kDevice };
	enum Fate { kTaken, kCopied, kLeft };
	const struct {
		const char *name;
		uid_t holder;  // owner of the directory holding the tree
		uid_t top;     // owner of the tree's top
		uid_t owner;   // of the file
		mode_t mode;   // of the file
		Kind kind;
		int inside;    // its names inside the tree
		bool outside;  // a name outside the tree
		bool cutShort; // a walk stopped once before
		Fate fate;
	} cases[] = {
	    {"the builder's file with a second name inside", 0, 0, 1000, 0644, kRegular, 2, false, false, kTaken},
	    {"another user's file with a second name inside", 0, 0, 1001, 0666, kRegular, 2, false, false, kTaken},
	    {"the builder's file with a name outside, the holder the builder", 1000, 0, 1000, 0666, kRegular, 1, true,
	     false, kCopied},
	    {"the builder's file with a name outside, the top the builder's", 0, 1000, 1000, 04755, kRegular, 1, true,
	     false, kCopied},
	    {"the same, a walk stopped once before", 0, 1000, 1000, 04755, kRegular, 1, true, true, kCopied},
	    {"the builder's file with a name outside, holder and top root's", 0, 0, 1000, 0644, kRegular, 1, true,
	     false, kCopied},
	    {"another user's file with a name outside", 1000, 1000, 1001, 0666, kRegular, 1, true, false, kCopied},
	    {"another user's file with two names inside and one outside", 1000, 1000, 1001, 0664, kRegular, 2, true,
	     false, kCopied},
	    {"the same, a walk stopped once before", 1000, 1000, 1001, 0664, kRegular, 2, true, true, kCopied},
	    {"another user's sparse file of 1 GiB with a name outside", 0, 1000, 1001, 0666, kSparse, 1, true, false,
	     kCopied},
	    {"another user's link with a name outside", 0, 1000, 1001, 0777, kLink, 1, true, false, kCopied},
	    {"another user's FIFO with a name outside", 0, 1000, 1001, 0666, kFifo, 1, true, false, kCopied},
	    {"another user's device with a name outside", 0, 1000, 1001, 0666, kDevice, 1, true, false, kCopied},
	    {"root's file others may write with a name outside", 0, 0, 0, 0666, kRegular, 1, true, false, kCopied},
	    {"root's file only root may write with a name outside", 0, 0, 0, 0644, kRegular, 1, true, false, kLeft},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMRun({"/bin/rm", "-rf", kHolder, kOutside});
		TMMkdirP(std::string(kTree) + "/sub", 0777);
		TMMkdirP(kOutside);
		ASSERT_EQ(chown(kHolder, c.holder, c.holder), 0);
		ASSERT_EQ(chown((std::string(kTree) + "/sub").c_str(), 1000, 1000), 0);
		ASSERT_EQ(chown(kTree, c.top, c.top), 0);
		ASSERT_EQ(chmod(kTree, 0777), 0);
		TMWriteFile(std::string(kTree) + "/plain", "plain\n", 0666);
		ASSERT_EQ(chown((std::string(kTree) + "/plain").c_str(), 1000, 1000), 0);
		const std::string outside = std::string(kOutside) + "/file";
		std::vector<std::string> names = {std::string(kTree) + "/sub/file"};
		if (c.inside > 1)
			names.push_back(std::string(kTree) + "/second");
		const std::string first = c.outside ? outside : names[0];
		if (c.kind == kRegular) {
			TMWriteFile(first, "linked\n", c.mode);
		} else if (c.kind == kSparse) {
			TMWriteFile(first, "head\n", c.mode);
			ASSERT_EQ(truncate(first.c_str(), 1LL << 30), 0);
			int fd = open(first.c_str(), O_WRONLY);
			ASSERT_GE(fd, 0);
			ASSERT_EQ(pwrite(fd, "tail\n", 5, (1LL << 30) - 5), 5);
			close(fd);
		} else if (c.kind == kLink) {
			ASSERT_EQ(symlink("/tmp/.holder_target", first.c_str()), 0);
		} else if (c.kind == kFifo) {
			ASSERT_EQ(mkfifo(first.c_str(), c.mode), 0);
		} else {
			ASSERT_EQ(mknod(first.c_str(), S_IFCHR | c.mode, makedev(1, 3)), 0);
		}
		ASSERT_EQ(lchown(first.c_str(), c.owner, c.owner), 0);
		if (c.kind != kLink) {
			ASSERT_EQ(chmod(first.c_str(), c.mode), 0);
		}
		for (const auto &n : names) {
			if (n != first) {
				ASSERT_EQ(link(first.c_str(), n.c_str()), 0);
			}
		}
		struct stat before = {}, after = {};
		ASSERT_EQ(lstat(first.c_str(), &before), 0);
		if (c.cutShort) {
			// A file system mounted inside stops the walk once the top is
			// root's; it is gone before the walk runs again.
			const std::string mounted = std::string(kTree) + "/sub/mnt";
			TMMkdirP(mounted);
			ASSERT_EQ(TMRun({"/bin/mount", "-t", "tmpfs", "tmpfs", mounted}).status, 0);
			errno = 0;
			EXPECT_EQ(OLIBCFileMakeRootsAlone(kTree), -1);
			EXPECT_EQ(errno, EXDEV);
			TMUnmount(mounted);
			ASSERT_EQ(lstat(kTree, &after), 0);
			ASSERT_EQ(after.st_uid, 0u);
		}
		const size_t logged = TMSyslog().size();

		errno = 0;
		EXPECT_EQ(OLIBCFileMakeRootsAlone(kTree), 0) << strerror(errno);
		EXPECT_EQ(TMRun({"/usr/bin/find", kTree, "(", "!", "-uid", "0", "-o", "!", "-gid", "0", "-o", "!", "-type",
		                 "l", "-perm", "/022", ")", "-printf", "%p %m %u\n"})
		              .out,
		          "");
		// Nothing of the walk stays beside the tree.
		EXPECT_FALSE(TMExists(kScratch));
		struct stat copy = {};
		ASSERT_EQ(lstat(names[0].c_str(), &copy), 0);
		for (const auto &n : names) {
			struct stat now = {};
			ASSERT_EQ(lstat(n.c_str(), &now), 0) << n;
			EXPECT_EQ(now.st_ino, c.fate == kCopied ? copy.st_ino : before.st_ino) << n;
			EXPECT_EQ(now.st_uid, 0u);
			EXPECT_EQ(now.st_mode & S_IFMT, before.st_mode & S_IFMT);
			if (c.kind != kLink) {
				EXPECT_EQ(now.st_mode & 07777, c.fate == kLeft ? c.mode : (c.mode & 0755));
			}
		}
		if (c.fate != kCopied)
			continue;
		// The file itself kept its owner, mode, content and every name
		// outside; the tree's names hold one copy of root's.
		EXPECT_NE(copy.st_ino, before.st_ino);
		EXPECT_EQ(copy.st_nlink, names.size());
		ASSERT_EQ(lstat(outside.c_str(), &after), 0);
		EXPECT_EQ(after.st_ino, before.st_ino);
		EXPECT_EQ(after.st_uid, c.owner);
		EXPECT_EQ(after.st_nlink, before.st_nlink - names.size());
		if (c.kind != kLink) {
			EXPECT_EQ(after.st_mode & 07777, c.mode);
		}
		if (c.kind == kRegular) {
			EXPECT_EQ(TMReadFile(outside), "linked\n");
			EXPECT_EQ(TMReadFile(names[0]), "linked\n");
		}
		if (c.kind == kSparse) {
			// Its holes are kept: the copy takes no more room than the file.
			EXPECT_EQ(copy.st_size, 1LL << 30);
			EXPECT_LE(copy.st_blocks, after.st_blocks + 16);
			EXPECT_EQ(TMRun({"/usr/bin/tail", "-c", "5", names[0]}).out, "tail\n");
			EXPECT_EQ(TMRun({"/usr/bin/head", "-c", "5", names[0]}).out, "head\n");
		}
		if (c.kind == kLink) {
			EXPECT_EQ(TMRun({"/bin/readlink", names[0]}).out, "/tmp/.holder_target\n");
		}
		if (c.kind == kDevice) {
			EXPECT_EQ(copy.st_rdev, before.st_rdev);
		}
		EXPECT_NE(TMSyslog().find(names[0] + " has a name outside", logged), std::string::npos)
		    << TMSyslog().substr(logged);
	}
	TMRun({"/bin/rm", "-rf", kHolder, kOutside});
}

// A copy that cannot be made (no room for it on the file system) fails the
// walk with the reason, logged with the name; the file and its names stay as
// they were, and once there is room the walk completes.
TEST(FileMakeRootsAlone, CopyThatCannotBeMade)
{
	static const char kVolume[] = "/tmp/.tight";
	const std::string tree = std::string(kVolume) + "/tree", outside = std::string(kVolume) + "/outside";
	TMMkdirP(kVolume);
	ASSERT_EQ(TMRun({"/bin/mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", kVolume}).status, 0);
	TMMkdirP(tree);
	TMMkdirP(outside);
	TMWriteFile(outside + "/big", std::string(700 * 1024, 'x'), 0666);
	ASSERT_EQ(chown((outside + "/big").c_str(), 1001, 1001), 0);
	ASSERT_EQ(link((outside + "/big").c_str(), (tree + "/big.spk").c_str()), 0);
	const size_t logged = TMSyslog().size();
	errno = 0;
	EXPECT_EQ(OLIBCFileMakeRootsAlone(tree.c_str()), -1);
	EXPECT_EQ(errno, ENOSPC);
	EXPECT_NE(TMSyslog().find("cannot give " + tree + "/big.spk", logged), std::string::npos)
	    << TMSyslog().substr(logged);
	EXPECT_EQ(TMRun({"/usr/bin/stat", "-c", "%u %a %h", tree + "/big.spk"}).out, "1001 666 2\n");
	EXPECT_EQ(TMRun({"/bin/ls", "-A", kVolume}).out, "outside\ntree\n");
	// Room made: the walk completes.
	ASSERT_EQ(TMRun({"/bin/mount", "-o", "remount,size=4m", kVolume}).status, 0);
	EXPECT_EQ(OLIBCFileMakeRootsAlone(tree.c_str()), 0) << strerror(errno);
	EXPECT_EQ(TMRun({"/usr/bin/stat", "-c", "%u %a %h %s", tree + "/big.spk"}).out, "0 644 1 716800\n");
	EXPECT_EQ(TMRun({"/usr/bin/stat", "-c", "%u %a %h", outside + "/big"}).out, "1001 666 1\n");
	TMUnmount(kVolume);
}

// Names made root's alone in one walk share their names: a file that two
// trees (or a tree and a file given as a name) hold is theirs, whoever owns
// it, and stays one file. Each walked alone finds its other name outside:
// the first gives its name root's copy, which leaves the file one name
// fewer, so that the next takes it. The trees and the directory holding
// them are root's, their files the builder's.
TEST(FileMakeRootsAlone, NamesThatShareAFile)
{
	static const char kHolder[] = "/tmp/.shared";
	const std::string a = std::string(kHolder) + "/a", b = std::string(kHolder) + "/b",
	                  file = std::string(kHolder) + "/file";
	for (const bool together : {true, false}) {
		SCOPED_TRACE(together ? "in one walk" : "one by one");
		TMRun({"/bin/rm", "-rf", kHolder});
		TMMkdirP(a);
		TMMkdirP(b);
		TMWriteFile(a + "/x.spk", "shared\n", 0644);
		TMWriteFile(file, "the file\n", 0644);
		ASSERT_EQ(link((a + "/x.spk").c_str(), (b + "/x.spk").c_str()), 0);
		ASSERT_EQ(link(file.c_str(), (a + "/file.spk").c_str()), 0);
		ASSERT_EQ(TMRun({"/bin/chown", "-R", "1000:1000", a + "/x.spk", a + "/file.spk"}).status, 0);
		const char *paths[] = {a.c_str(), b.c_str(), file.c_str()};
		int errs[3] = {-1, -1, -1};
		if (together) {
			EXPECT_EQ(OLIBCFileMakeRootsAloneAll(paths, 3, errs), 0);
			EXPECT_EQ(errs[0] + errs[1] + errs[2], 0);
			for (const std::string &n : {a + "/x.spk", b + "/x.spk", a + "/file.spk", file})
				EXPECT_EQ(TMRun({"/usr/bin/stat", "-c", "%u %a %h", n}).out, "0 644 2\n") << n;
		} else {
			for (int i = 0; i < 3; i++)
				EXPECT_EQ(OLIBCFileMakeRootsAlone(paths[i]), 0) << paths[i] << strerror(errno);
			for (const std::string &n : {a + "/x.spk", b + "/x.spk", a + "/file.spk", file})
				EXPECT_EQ(TMRun({"/usr/bin/stat", "-c", "%u %a %h", n}).out, "0 644 1\n") << n;
			EXPECT_EQ(TMReadFile(a + "/x.spk"), "shared\n");
			EXPECT_EQ(TMReadFile(a + "/file.spk"), "the file\n");
		}
	}
	// A tree whose first pass fails (here a file system mounted over it)
	// may hold names it never counted: the shared file, root's but not
	// root's alone, is not changed; the other tree gets root's copy of it,
	// and once the mount is gone the walk takes the file in the second.
	TMRun({"/bin/rm", "-rf", kHolder});
	TMMkdirP(a);
	TMMkdirP(b);
	TMWriteFile(a + "/x.spk", "shared\n", 0664);
	ASSERT_EQ(link((a + "/x.spk").c_str(), (b + "/x.spk").c_str()), 0);
	ASSERT_EQ(TMRun({"/bin/mount", "-t", "tmpfs", "tmpfs", b}).status, 0);
	const char *trees[] = {a.c_str(), b.c_str()};
	int errs[2] = {-1, -1};
	EXPECT_EQ(OLIBCFileMakeRootsAloneAll(trees, 2, errs), -1);
	EXPECT_EQ(errs[0], 0);
	EXPECT_EQ(errs[1], EXDEV);
	TMUnmount(b);
	EXPECT_EQ(TMRun({"/usr/bin/stat", "-c", "%u %a %h", a + "/x.spk"}).out, "0 644 1\n");
	EXPECT_EQ(TMRun({"/usr/bin/stat", "-c", "%u %a %h", b + "/x.spk"}).out, "0 664 1\n");
	EXPECT_FALSE(TMExists(a + ".not-its-own"));
	EXPECT_EQ(OLIBCFileMakeRootsAloneAll(trees, 2, errs), 0);
	for (const std::string &n : {a + "/x.spk", b + "/x.spk"}) {
		EXPECT_EQ(TMRun({"/usr/bin/stat", "-c", "%u %a %h", n}).out, "0 644 1\n") << n;
		EXPECT_EQ(TMReadFile(n), "shared\n");
	}
	int err = 0;
	EXPECT_EQ(OLIBCFileMakeRootsAloneAll(nullptr, 1, &err), -1);
	const char *none[] = {nullptr};
	EXPECT_EQ(OLIBCFileMakeRootsAloneAll(none, 1, &err), -1);
	EXPECT_EQ(err, EINVAL);
	TMRun({"/bin/rm", "-rf", kHolder});
}

// Another user's process that keeps taking the caller's own name, as fast
// as it can, never gets it: each claim puts a new directory of root's there
// in one step and moves theirs aside, whether they make a directory there,
// rename a full one of theirs to it, or make and remove one in turn.
TEST(FileOpenTrustedDir, ClaimAgainstAUserTakingTheNameInALoop)
{
	static const char kDir[] = "/tmp/.claimed";
	const int kClaims = 1000;
	enum Racer { kMakes, kRenamesAFullOne, kMakesAndRemoves };
	const struct {
		const char *name;
		Racer racer;
	} cases[] = {
	    {"makes a directory there", kMakes},
	    {"renames a directory with a file in it there", kRenamesAFullOne},
	    {"makes a directory there and removes it", kMakesAndRemoves},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMRun({"/bin/sh", "-c", std::string("rm -rf ") + kDir + " " + kDir + ".* /tmp/.theirs"});
		TMMkdirP("/tmp/.theirs");
		ASSERT_EQ(chmod("/tmp/.theirs", 0777), 0);
		pid_t racer = fork();
		if (racer == 0) {
			if (setgid(1000) != 0 || setuid(1000) != 0)
				_exit(1);
			for (unsigned n = 0;; n++) {
				if (c.racer == kRenamesAFullOne) {
					// The name is free only between two claims: the
					// same full directory is tried until it lands.
					std::string full = "/tmp/.theirs/" + std::to_string(n);
					if (mkdir(full.c_str(), 0777) == 0) {
						close(open((full + "/x").c_str(), O_WRONLY | O_CREAT, 0666));
						while (rename(full.c_str(), kDir) != 0) {
						}
					}
				} else if (mkdir(kDir, 0777) == 0 && c.racer == kMakesAndRemoves) {
					rmdir(kDir);
				}
			}
		}
		ASSERT_GT(racer, 0);
		int claimed = 0, aside = 0;
		std::string failures;
		// On a loaded machine the user's process may seldom run: the
		// claims go on (for a bounded time) until one found theirs.
		const time_t until = time(nullptr) + 60;
		int claims = 0;
		for (; claims < kClaims || (c.racer != kMakesAndRemoves && aside == 0 && time(nullptr) < until);
		     claims++) {
			int how = -1;
			errno = 0;
			int fd = OLIBCFileOpenTrustedDirClaim(kDir, 0755, &how);
			struct stat st = {};
			if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == 0 && (st.st_mode & 07777) == 0755)
				claimed++;
			else
				failures += std::to_string(errno) + " ";
			aside += how == OLIBC_DIR_MOVED_ASIDE;
			if (fd >= 0)
				close(fd);
			// The next claim finds the user's again.
			rmdir(kDir);
		}
		// The user's process ran all along.
		EXPECT_EQ(waitpid(racer, nullptr, WNOHANG), 0);
		kill(racer, SIGKILL);
		waitpid(racer, nullptr, 0);
		EXPECT_EQ(claimed, claims) << "errno of the failed claims: " << failures;
		if (c.racer != kMakesAndRemoves) {
			EXPECT_GT(aside, 0);
		}
		// Nothing left of the claims but what was moved aside.
		EXPECT_EQ(TMRun({"/bin/sh", "-c", std::string("find ") + kDir + ".* -maxdepth 1 -name .fresh"}).out, "");
	}
	TMRun({"/bin/sh", "-c", std::string("rm -rf ") + kDir + ".* /tmp/.theirs"});
}
