// The copy of the update's patch files for system migration onto the
// system partition, and the recovery-patch check of the real updater (-a)
// on the copy.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cksum_list_util.h"
#include "testmachine.h"
#include "updater.h"

namespace
{

const std::string kUpdate = "/volume1/upd@te";
// The system partition ("/dev/sda1") stays mounted at kSystem; the copy
// mounts it on "/tmpRoot" (here: a bind mount is there already) and unmounts
// it again.
const std::string kSystem = "/sysdisk";
const std::string kPatch = kSystem + "/.orva/patch";
const std::string kTarget = "/tmpRoot/.orva/patch";

const std::string kStaging = kSystem + "/.orva/patch.new";

void MountSystemPartition(const char *size = "size=8m")
{
	TMMkdirP(kSystem);
	TMMkdirP("/tmpRoot");
	ASSERT_EQ(mount("/dev/sda1", kSystem.c_str(), "tmpfs", 0, size), 0);
	ASSERT_EQ(mount(kSystem.c_str(), "/tmpRoot", nullptr, MS_BIND, nullptr), 0);
}

// Patch files, and files that are not: "updater_manutil" is left out, and
// its line must not come along with the line of "updater".
const std::vector<std::string> kPatchFiles = {"zImage",  "rd.bin",    "vendor",
                                              "updater", "$(reboot)", "sas_fw_upgrade_tool"};
const std::vector<std::string> kOtherFiles = {"hda1.tgz", "Orvantix.sig", "updater_manutil"};

void LayDownUpdate()
{
	for (const auto &name : kPatchFiles)
		if (name != "sas_fw_upgrade_tool")
			TMWriteFile(kUpdate + "/" + name, "content of " + name);
	for (const auto &name : kOtherFiles)
		TMWriteFile(kUpdate + "/" + name, "content of " + name);
	TMWriteFile(kUpdate + "/sas_fw_upgrade_tool/fw.bin", "firmware");
	TMWriteFile(kUpdate + "/otherdir/file", "not a patch file");
	std::string list;
	for (const char *name : {"hda1.tgz", "zImage", "rd.bin", "vendor", "updater_manutil", "updater",
	                         "$(reboot)", "Orvantix.sig", "sas_fw_upgrade_tool/fw.bin"})
		list += ListLine(kUpdate, name);
	TMWriteFile(kUpdate + "/checksum.orva", list);
	MountSystemPartition();
	SetRunPaths("/volume1", kUpdate.c_str());
	ASSERT_EQ(chdir(kUpdate.c_str()), 0);
}

std::vector<std::string> Sorted(std::vector<std::string> v)
{
	std::sort(v.begin(), v.end());
	return v;
}

int RecoveryCheck()
{
	return TMRun({UPDATER_BIN, "-a", kSystem}, "/tmp").status;
}

} // namespace

TEST(MigrationCopy, CopyThenRecoveryCheck)
{
	LayDownUpdate();
	// Whatever waits at the recover file's name is not written through.
	TMWriteFile("/etc/precious", "keep");
	ASSERT_EQ(symlink("/etc/precious", "/tmp/checksum.orva.recover"), 0);
	// An old copy on the system partition goes away, and so does what a
	// killed earlier run left beside it.
	TMWriteFile(kPatch + "/stale", "old");
	TMWriteFile(kStaging + "/zImage", "half a kern");
	TMWriteFile(kStaging + "/leftover/file", "left");

	ASSERT_EQ(UPDTCopyMigrationPatch(), 0);
	EXPECT_FALSE(TMExists("/tmpRoot/.orva")); // unmounted again
	EXPECT_EQ(TMReadFile("/etc/precious"), "keep");
	EXPECT_EQ(Sorted(TMLines(TMRun({"/bin/ls", "-A", kPatch}).out)),
	          Sorted({"zImage", "rd.bin", "vendor", "updater", "$(reboot)", "sas_fw_upgrade_tool",
	                  "checksum.orva"}));
	EXPECT_EQ(TMReadFile(kPatch + "/sas_fw_upgrade_tool/fw.bin"), "firmware");
	EXPECT_EQ(TMReadFile(kPatch + "/zImage"), "content of zImage");
	EXPECT_FALSE(TMExists(kStaging));
	// One line per patch file, chosen by its exact path.
	auto lines = TMLines(TMReadFile(kPatch + "/checksum.orva"));
	EXPECT_EQ(lines.size(), 6u);
	// No name reached a shell.
	EXPECT_TRUE(TMCalls().empty());
	EXPECT_NE(
	    TMSyslog().find("successfully backup image for System Migration in path (" + kTarget + ")."),
	    std::string::npos);

	ASSERT_EQ(chdir("/"), 0);
	EXPECT_EQ(RecoveryCheck(), 0);
	TMWriteFile(kPatch + "/vendor", "content of vendoR");
	EXPECT_EQ(RecoveryCheck(), 255);
	EXPECT_NE(TMSyslog().find("fail to verify recover patch at " + kPatch), std::string::npos);
	// The check reports no progress.
	EXPECT_FALSE(TMExists("/tmp/update.progress"));
}

TEST(MigrationCopy, FailsWithoutChecksumLineOrSystemPartition)
{
	LayDownUpdate();
	TMWriteFile(kUpdate + "/newfile", "not in the list");
	EXPECT_EQ(UPDTCopyMigrationPatch(), -1);
	EXPECT_NE(TMSyslog().find("failed to get checksum, file(newfile), Error[1]"), std::string::npos);
	EXPECT_NE(TMSyslog().find("fail to back up image to " + kTarget), std::string::npos);

	// The copy unmounted "/tmpRoot"; nothing can be mounted there now.
	unlink("newfile");
	EXPECT_EQ(UPDTCopyMigrationPatch(), -1);
	EXPECT_NE(TMSyslog().find("fail to mount root partition at /tmpRoot"), std::string::npos);
	ASSERT_EQ(chdir("/"), 0);
}

// A copy that fails leaves the earlier patch as it was, and nothing of
// itself: on a system partition without room for the new files beside the
// earlier patch, and with a file that does not match its checksum line.
TEST(MigrationCopy, FailedCopyKeepsTheEarlierPatch)
{
	struct Case {
		const char *name;
		std::string zImage; // the update's kernel
		bool lineMatches;   // its checksum line is the file's
	} cases[] = {
	    {"no room for the new files", std::string(512 * 1024, 'k'), true},
	    {"a file that does not verify", "new kernel", false},
	};
	MountSystemPartition("size=256k");
	TMWriteFile(kPatch + "/zImage", "earlier kernel");
	TMWriteFile(kPatch + "/checksum.orva", ListLine(kPatch, "zImage"));
	SetRunPaths("/volume1", kUpdate.c_str());
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_EQ(chdir("/"), 0);
		ASSERT_EQ(RecoveryCheck(), 0);
		TMRun({"/bin/rm", "-rf", kUpdate});
		TMWriteFile(kUpdate + "/rd.bin", "new ramdisk");
		TMWriteFile(kUpdate + "/zImage", c.lineMatches ? c.zImage : "other kernel");
		std::string list = ListLine(kUpdate, "rd.bin") + ListLine(kUpdate, "zImage");
		TMWriteFile(kUpdate + "/zImage", c.zImage);
		TMWriteFile(kUpdate + "/checksum.orva", list);
		ASSERT_EQ(chdir(kUpdate.c_str()), 0);

		EXPECT_EQ(UPDTCopyMigrationPatch(), -1);
		EXPECT_NE(TMSyslog().find("fail to back up image to " + kTarget), std::string::npos);
		EXPECT_EQ(Sorted(TMLines(TMRun({"/bin/ls", "-A", kPatch}).out)),
		          Sorted({"zImage", "checksum.orva"}));
		EXPECT_TRUE(TMReadFile(kPatch + "/zImage") == "earlier kernel");
		EXPECT_FALSE(TMExists(kStaging));
		ASSERT_EQ(chdir("/"), 0);
		EXPECT_EQ(RecoveryCheck(), 0);
	}
}

TEST(RecoveryCheck, MissingList)
{
	TMMkdirP(kPatch);
	EXPECT_EQ(RecoveryCheck(), 255);
	TMWriteFile(kPatch + "/zImage", "kernel");
	TMWriteFile(kPatch + "/checksum.orva", ListLine(kPatch, "zImage"));
	EXPECT_EQ(RecoveryCheck(), 0);
}

// What a run killed inside an exchange made in two renames leaves: the
// earlier patch set aside ("patch.old") with nothing at the patch's name
// (killed between the renames), or beside the whole new patch (killed after
// them). The recovery-patch check and the next copy put a set-aside patch
// back when the name is empty; the copy removes one left beside a whole
// patch. Only root's real directory is put back.
TEST(MigrationCopy, LeftoversOfAnInterruptedExchange)
{
	enum Reader { CHECK, FAILING_COPY };
	enum SetAside { EARLIER_PATCH, LINK, OTHER_USERS };
	struct Case {
		const char *name;
		bool newPatchStands; // a whole patch at the patch's name
		SetAside setAside;
		Reader reader;
		int status;
		const char *kernel; // what stands at the patch's name then; null: nothing
		bool setAsideLeft;
	} cases[] = {
	    {"killed between the renames, then -a", false, EARLIER_PATCH, CHECK, 0, "earlier kernel", false},
	    {"killed between the renames, then a copy that fails", false, EARLIER_PATCH, FAILING_COPY, -1,
	     "earlier kernel", false},
	    {"killed after the renames, then -a", true, EARLIER_PATCH, CHECK, 0, "new kernel", true},
	    {"killed after the renames, then a copy that fails", true, EARLIER_PATCH, FAILING_COPY, -1,
	     "new kernel", false},
	    {"a link at the set-aside name", false, LINK, CHECK, 255, nullptr, true},
	    {"another user's directory at the set-aside name", false, OTHER_USERS, CHECK, 255, nullptr, true},
	};
	const std::string setAside = kPatch + ".old";
	auto layDownPatch = [](const std::string &dir, const std::string &kernel) {
		TMWriteFile(dir + "/zImage", kernel);
		TMWriteFile(dir + "/checksum.orva", ListLine(dir, "zImage"));
	};
	MountSystemPartition();
	SetRunPaths("/volume1", kUpdate.c_str());
	// An update whose kernel does not match its checksum line.
	TMWriteFile(kUpdate + "/zImage", "other kernel");
	TMWriteFile(kUpdate + "/checksum.orva", ListLine(kUpdate, "zImage"));
	TMWriteFile(kUpdate + "/zImage", "update kernel");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_EQ(chdir("/"), 0);
		TMRun({"/bin/rm", "-rf", kSystem + "/.orva", kSystem + "/elsewhere"});
		if (c.newPatchStands)
			layDownPatch(kPatch, "new kernel");
		if (c.setAside == LINK) {
			layDownPatch(kSystem + "/elsewhere", "earlier kernel");
			TMMkdirP(kSystem + "/.orva");
			ASSERT_EQ(symlink((kSystem + "/elsewhere").c_str(), setAside.c_str()), 0);
		} else {
			layDownPatch(setAside, "earlier kernel");
		}
		if (c.setAside == OTHER_USERS) {
			ASSERT_EQ(chown(setAside.c_str(), 1000, 1000), 0);
		}

		if (c.reader == CHECK) {
			EXPECT_EQ(RecoveryCheck(), c.status);
		} else {
			if (!TMExists("/tmpRoot/.orva")) {
				ASSERT_EQ(mount(kSystem.c_str(), "/tmpRoot", nullptr, MS_BIND, nullptr), 0);
			}
			ASSERT_EQ(chdir(kUpdate.c_str()), 0);
			EXPECT_EQ(UPDTCopyMigrationPatch(), c.status);
			ASSERT_EQ(chdir("/"), 0);
		}
		struct stat st;
		if (c.kernel == nullptr) {
			EXPECT_NE(lstat(kPatch.c_str(), &st), 0) << "something was put back";
		} else {
			EXPECT_TRUE(TMReadFile(kPatch + "/zImage") == c.kernel);
			EXPECT_EQ(RecoveryCheck(), 0);
		}
		EXPECT_EQ(lstat(setAside.c_str(), &st) == 0, c.setAsideLeft);
		EXPECT_FALSE(TMExists(kStaging));
	}
}
