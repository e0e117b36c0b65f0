// File systems on real mounts of the test machine: records, free and total
// space, mount state, file-system kind, the filtered mount-point listing and
// "mkdir -p".
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "olibc_fs.h"
#include "storage_test_util.h"

namespace
{

const uint64_t kMiB = 1024 * 1024;

// The record of one mount point (NULL when FSInfoGet does not answer 1).
struct Info {
	FS_INFO *p = nullptr;
	int ret;
	explicit Info(const char *path) : ret(FSInfoGet(path, &p))
	{
	}
	~Info()
	{
		FSInfoFree(p);
	}
};

// Writes a file of cb bytes.
void Fill(const std::string &path, size_t cb)
{
	TMWriteFile(path, std::string(cb, 'x'));
}

} // namespace

TEST(FSInfo, SizeLimitedVolumeToTheKilobyte)
{
	// 8 GiB is never written: tmpfs takes memory only for what it holds, and
	// the size needs 64-bit products in the 32-bit build.
	TMAddVolume("/volume1", 64 * kMiB);
	TMAddVolume("/volume2", 8192 * kMiB);
	Fill("/volume1/data", 3 * kMiB);

	Info one("/volume1");
	ASSERT_EQ(one.ret, 1);
	ASSERT_NE(one.p, nullptr);
	EXPECT_STREQ(one.p->path, "/volume1");
	EXPECT_STREQ(one.p->device, "volume");
	EXPECT_EQ(one.p->totalBytes, 64 * kMiB);
	EXPECT_EQ(one.p->availBytes, 61 * kMiB);
	EXPECT_EQ(one.p->mountState, FS_MOUNT_RW);
	EXPECT_EQ(one.p->fsKind, FS_KIND_EXT3); // tmpfs by its magic number
	EXPECT_GT(one.p->totalInodes, 0u);
	EXPECT_LT(one.p->freeInodes, one.p->totalInodes);

	Info two("/volume2");
	ASSERT_EQ(two.ret, 1);
	EXPECT_EQ(two.p->totalBytes, 8192 * kMiB);
	EXPECT_EQ(two.p->availBytes, 8192 * kMiB);

	EXPECT_EQ(ORVAFSGetFSAvailSize("/volume1"), 61 * kMiB);
	EXPECT_EQ(ORVAFSGetFSAvailSize("/volume1/data"), 61 * kMiB);
	EXPECT_EQ(ORVAFSGetFSAvailSize("/volume2"), 8192 * kMiB);
	EXPECT_EQ(ORVAFSGetFSAvailSize("/volume9/none"), 0u);
	EXPECT_EQ(ORVAFSGetFSAvailSize(nullptr), 0u);
	EXPECT_NE(TMSyslog().find("fs_get_fs_avail_size.cpp("), std::string::npos);
}

TEST(FSInfo, PathsThatAreNotMountPoints)
{
	TMAddVolume("/volume1", 16 * kMiB);
	TMMkdirP("/volume1/dir");
	for (const char *path : {"/volume1/dir", "/volume1/", "/volume7", "relative"}) {
		FS_INFO *info = reinterpret_cast<FS_INFO *>(0x1);
		EXPECT_EQ(FSInfoGet(path, &info), 0) << path;
		EXPECT_EQ(info, nullptr) << path;
	}
	EXPECT_EQ(FSInfoGet(nullptr, nullptr), -1);

	// One slot per item, in list order, NULL where there is no record.
	TMAddVolume("/volume2", 16 * kMiB);
	TestList list{"/volume2", "/volume1/dir", "/volume1"};
	FS_INFO **slots = nullptr;
	ASSERT_EQ(FSInfoGetAll(list.p, &slots), 2);
	ASSERT_NE(slots, nullptr);
	EXPECT_STREQ(slots[0]->path, "/volume2");
	EXPECT_EQ(slots[1], nullptr);
	EXPECT_STREQ(slots[2]->path, "/volume1");
	for (int i = 0; i < 3; i++)
		FSInfoFree(slots[i]);
	free(slots);

	TestList empty;
	ASSERT_EQ(FSInfoGetAll(empty.p, &slots), 0);
	EXPECT_NE(slots, nullptr);
	free(slots);

	slots = reinterpret_cast<FS_INFO **>(0x1);
	EXPECT_EQ(FSInfoGetAll(nullptr, &slots), -1);
	EXPECT_EQ(slots, nullptr);
}

TEST(FSInfo, MountStateAndStackedMounts)
{
	MountTmpfs("/volume2", "readonly", kMiB, MS_RDONLY);
	Info ro("/volume2");
	ASSERT_EQ(ro.ret, 1);
	EXPECT_EQ(ro.p->mountState, FS_MOUNT_RO);

	// Two mounts on one directory: one record, from the first entry of
	// the mount table.
	MountTmpfs("/volume3", "lower", kMiB);
	MountTmpfs("/volume3", "upper", 2 * kMiB);
	TestList list{"/volume3"};
	FS_INFO **slots = nullptr;
	ASSERT_EQ(FSInfoGetAll(list.p, &slots), 1);
	EXPECT_STREQ(slots[0]->device, "lower");
	FSInfoFree(slots[0]);
	free(slots);
}

TEST(FSInfo, KindByMountTypeIsDecidedPerEntry)
{
	// Both are ext2-family file systems by magic number: ext4 gets its kind
	// from the mount type, the ext3 mount that follows it from the magic.
	TMAddFsImage("/volume1", "ext4", 16 * kMiB);
	TMAddFsImage("/volume2", "ext3", 16 * kMiB);
	TestList list{"/volume1", "/volume2"};
	FS_INFO **slots = nullptr;
	ASSERT_EQ(FSInfoGetAll(list.p, &slots), 2);
	EXPECT_EQ(slots[0]->fsKind, FS_KIND_EXT4);
	EXPECT_EQ(slots[1]->fsKind, FS_KIND_EXT3);
	EXPECT_EQ(strncmp(slots[0]->device, "/dev/loop", 9), 0) << slots[0]->device;
	// ext reserves blocks for root: what users may take is less than what
	// is free, and both are below the size.
	EXPECT_LT(slots[0]->availBytes, slots[0]->totalBytes);
	EXPECT_LE(slots[0]->totalBytes, 16 * kMiB);
	for (int i = 0; i < 2; i++)
		FSInfoFree(slots[i]);
	free(slots);
	TMUnmount("/volume1");
	TMUnmount("/volume2");
}

TEST(FSPathEnum, PrefixAndReadWriteFilter)
{
	TMAddVolume("/volume1", kMiB);
	TMAddVolume("/volumeUSB1/usbshare", kMiB);
	MountTmpfs("/volume2", "readonly", kMiB, MS_RDONLY);
	TMAddVolume("/mnt/volume5", kMiB);

	struct Case {
		FS_PATH_FILTER filter;
		Strings want;
	} cases[] = {
	    {{"/volume", FS_PATH_RW}, {"/volume1", "/volumeUSB1/usbshare"}},
	    {{"/volume", FS_PATH_RO}, {"/volume2"}},
	    {{"/volume", FS_PATH_RW | FS_PATH_RO}, {"/volume1", "/volumeUSB1/usbshare", "/volume2"}},
	    {{"/volume", 0}, {"/volume1", "/volumeUSB1/usbshare", "/volume2"}},
	    {{"/volumeUSB", 0}, {"/volumeUSB1/usbshare"}},
	};
	for (const auto &c : cases) {
		TestList list;
		ASSERT_EQ(ORVAFSPathEnum(&c.filter, &list.p), 0);
		EXPECT_EQ(list.Items(), c.want) << c.filter.prefix << " " << c.filter.rwMask;
	}

	// Without a filter every mount point comes, the root among them.
	TestList all;
	ASSERT_EQ(ORVAFSPathEnum(nullptr, &all.p), 0);
	Strings items = all.Items();
	EXPECT_NE(std::find(items.begin(), items.end(), "/"), items.end());
	EXPECT_NE(std::find(items.begin(), items.end(), "/mnt/volume5"), items.end());

	SZLIST *none = nullptr;
	EXPECT_EQ(ORVAFSPathEnum(nullptr, &none), -1);
	EXPECT_EQ(ORVAFSPathEnum(nullptr, nullptr), -1);
}

TEST(FSMkdirP, ComponentsInTheWay)
{
	struct Case {
		const char *file;   // a regular file laid down first
		const char *path;   // the path to create
		int replace;        // replaceNonDir
		int ret, code, err; // result, error code, errno
		size_t failedAt;    // offset of *failedComponent
	} cases[] = {
	    {"/a/b", "/a/b/c/", 0, -1, ORVAERR_NOT_DIRECTORY, ENOTDIR, 4},
	    {"/a/b", "/a/b", 0, -1, ORVAERR_EXIST, EEXIST, 4},
	    {"/a/b", "/a/b/", 0, -1, ORVAERR_EXIST, EEXIST, 4},
	    {"/a/b", "/a/b/c/", 1, 0, 0, 0, 6},
	    {"/a/b", "/a/b/c", 1, 0, 0, 0, 6},
	    {nullptr, "/a/b/c", 0, 0, 0, 0, 6},
	    {nullptr, "/a//b/", 0, 0, 0, 0, 5},
	    {nullptr, "/", 0, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		TMRun({"/bin/rm", "-rf", "/a"});
		if (c.file != nullptr)
			TMWriteFile(c.file, "x");
		ClearErr();
		errno = 0;
		const char *failed = nullptr;
		EXPECT_EQ(ORVAFSMkdirP(c.path, &failed, c.replace, (uid_t)-1, (gid_t)-1, -1), c.ret)
		    << c.path;
		EXPECT_EQ(failed, c.path + c.failedAt) << c.path;
		if (c.ret != 0) {
			EXPECT_EQ(OLIBCErrGet(), c.code) << c.path;
			EXPECT_EQ(errno, c.err) << c.path;
			continue;
		}
		struct stat st;
		EXPECT_EQ(stat(c.path, &st), 0) << c.path;
		EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.path;
	}

	ClearErr();
	EXPECT_EQ(ORVAFSMkdirP("", nullptr, 0, 0, 0, 0755), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(ORVAFSMkdirP(nullptr, nullptr, 0, 0, 0, 0755), -1);
	std::string log = TMSyslog();
	EXPECT_NE(log.find("Invaild Argument (0 != *szPath)=[0]"), std::string::npos);
	EXPECT_NE(log.find("Invaild Argument (((void *)0) != szPath)=[0]"), std::string::npos);
}

TEST(FSMkdirP, ModeUmaskAndOwner)
{
	TMMkdirP("/keep");
	ASSERT_EQ(chown("/keep", 42, 43), 0);
	mode_t old = umask(077);
	EXPECT_EQ(ORVAFSMkdirP("/keep/x/y", nullptr, 0, 1234, 5678, 0755), 0);
	EXPECT_EQ(umask(022), 077u);
	EXPECT_EQ(ORVAFSMkdirP("/free/z", nullptr, 0, 1234, (gid_t)-1, -1), 0);
	umask(old);

	struct Case {
		const char *path;
		mode_t mode;
		uid_t uid;
		gid_t gid;
	} cases[] = {
	    {"/keep", 040755, 42, 43}, // existing directories keep owner and mode
	    {"/keep/x", 040755, 1234, 5678},
	    {"/keep/x/y", 040755, 1234, 5678},
	    {"/free", 040755, 1234, getegid()}, // 0777 under the umask 022
	    {"/free/z", 040755, 1234, getegid()},
	};
	for (const auto &c : cases) {
		struct stat st;
		ASSERT_EQ(stat(c.path, &st), 0) << c.path;
		EXPECT_EQ(st.st_mode, c.mode) << c.path;
		EXPECT_EQ(st.st_uid, c.uid) << c.path;
		EXPECT_EQ(st.st_gid, c.gid) << c.path;
	}

	// Without an owner nothing is chowned.
	ASSERT_EQ(ORVAFSMkdirP("/plain/d", nullptr, 0, (uid_t)-1, (gid_t)-1, 0700), 0);
	struct stat st;
	ASSERT_EQ(stat("/plain/d", &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	EXPECT_EQ(st.st_uid, geteuid());
}
