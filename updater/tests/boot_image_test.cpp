// The boot images on a boot partition mounted on "/tmp/bootmnt": stock,
// backup, install with the new checksum list, verification and restore.
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cksum_list_util.h"
#include "testmachine.h"
#include "updater.h"

namespace
{

const std::string kBoot = "/tmp/bootmnt";
const std::string kVolume = "/volume1";
const std::string kUpdate = "/volume1/upd@te";
const std::string kBackup = "/volume1/orvab@ckup";

std::string Bytes(char c, size_t n)
{
	return std::string(n, c);
}

struct Fixture {
	uint64_t bootBytes = 1 << 20;
	bool vendorOnBoot = true;
	size_t newVendorBytes = 4096;
};

// The boot partition's files, by name.
std::map<std::string, std::string> BootFiles()
{
	std::map<std::string, std::string> files;
	for (const auto &name : TMLines(TMRun({"/bin/ls", "-A", kBoot}).out))
		files[name] = TMReadFile(kBoot + "/" + name);
	return files;
}

// An installed system, a boot partition with its images and list, and an
// update directory (the working directory) with new images and its list.
void LayDown(const Fixture &f)
{
	LayDownInstalledSystem();
	TMAddVolume(kBoot, f.bootBytes);
	TMAddVolume(kVolume, 16 << 20);
	TMWriteFile(kBoot + "/zImage", Bytes('k', 8192));
	TMWriteFile(kBoot + "/rd.gz", Bytes('r', 4000));
	std::string bootList = ListLine(kBoot, "zImage") + ListLine(kBoot, "rd.gz");
	if (f.vendorOnBoot) {
		TMWriteFile(kBoot + "/vendor", Bytes('v', 3000));
		bootList += ListLine(kBoot, "vendor");
	}
	TMWriteFile(kBoot + "/checksum.orva", bootList);

	TMWriteFile(kUpdate + "/VERSION", UpdateVersionFile());
	TMWriteFile(kUpdate + "/zImage", Bytes('K', 12000));
	TMWriteFile(kUpdate + "/rd.bin", Bytes('R', 5000));
	TMWriteFile(kUpdate + "/rd.gz", Bytes('r', 4000));
	TMWriteFile(kUpdate + "/vendor", Bytes('V', f.newVendorBytes));
	std::string list;
	for (const char *name : {"VERSION", "zImage", "rd.bin", "rd.gz", "vendor"})
		list += ListLine(kUpdate, name);
	TMWriteFile(kUpdate + "/checksum.orva", list);
	SetRunPaths(kVolume.c_str(), kUpdate.c_str());
	ASSERT_EQ(chdir(kUpdate.c_str()), 0);
}

// Leaves the update directory and unmounts the boot partition and the volume.
void LeaveAndUnmount()
{
	ASSERT_EQ(chdir("/"), 0);
	TMUnmount(kBoot);
	TMUnmount(kVolume);
}

struct Table {
	PATCHINFO rows[UPDT_PATCH_TABLE_SIZE] = {};
	Table()
	{
		memcpy(rows, gBootImageTemplate, sizeof(gBootImageTemplate));
	}
};

std::vector<std::string> Sorted(std::vector<std::string> lines)
{
	std::sort(lines.begin(), lines.end());
	return lines;
}

// The update's list lines of the named files.
std::string UpdateLines(std::vector<std::string> names)
{
	std::string out;
	for (const auto &line : TMLines(TMReadFile(kUpdate + "/checksum.orva")))
		for (const auto &name : names)
			if (line.find(" " + name + " ") != std::string::npos)
				out += line + "\n";
	return out;
}

} // namespace

TEST(BootImage, UpdateThatVerifies)
{
	LayDown(Fixture());
	auto before = BootFiles();
	Table t;
	ASSERT_EQ(ORVABootInitPatch(t.rows, 3), 0);
	struct stat st;
	ASSERT_EQ(stat("rd.bin", &st), 0);
	EXPECT_EQ(t.rows[1].datalen, (uint32_t)st.st_blocks * 512);
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(t.rows[i].fneedupdate, 1) << i;

	ASSERT_EQ(ORVABootBackupPatch(t.rows, 3), 0);
	for (const char *part : {"zImage", "rd.gz", "vendor"})
		EXPECT_EQ(TMReadFile(kBackup + "/" + part), before[part]) << part;

	// A link planted at the new list's name in /tmp is not written through.
	TMWriteFile("/etc/precious", "keep");
	ASSERT_EQ(symlink("/etc/precious", "/tmp/checksum.orva.tmp"), 0);
	ASSERT_EQ(ORVABootInstallPatch(t.rows, 3, 0), 0);
	EXPECT_EQ(TMReadFile("/etc/precious"), "keep");

	// The ramdisk is copied as "rd.bin"; its lines are those of "rd.gz".
	EXPECT_EQ(TMReadFile(kBoot + "/zImage"), Bytes('K', 12000));
	EXPECT_EQ(TMReadFile(kBoot + "/rd.bin"), Bytes('R', 5000));
	EXPECT_EQ(TMReadFile(kBoot + "/vendor"), Bytes('V', 4096));
	EXPECT_EQ(TMReadFile(kBoot + "/checksum.orva"), UpdateLines({"zImage", "rd.gz", "vendor"}));
	EXPECT_EQ(ORVABootVerifyPatch(kBoot.c_str()), 0);

	// A changed image no longer verifies.
	TMWriteFile(kBoot + "/vendor", Bytes('V', 4095) + "x");
	EXPECT_EQ(ORVABootVerifyPatch(kBoot.c_str()), -1);
	EXPECT_NE(TMSyslog().find("ORVABootVerifyPatch("), std::string::npos);
}

TEST(BootImage, SmallUpdateKeepsTheList)
{
	LayDown(Fixture());
	std::string list = TMReadFile(kBoot + "/checksum.orva");
	Table t;
	ASSERT_EQ(ORVABootInitPatch(t.rows, 3), 0);
	ASSERT_EQ(ORVABootInstallPatch(t.rows, 3, 1), 0);
	EXPECT_EQ(TMReadFile(kBoot + "/zImage"), Bytes('K', 12000));
	EXPECT_EQ(TMReadFile(kBoot + "/checksum.orva"), list);
	EXPECT_FALSE(TMExists("/tmp/checksum.orva.tmp"));
}

// Whatever stands at the new list's name in /tmp (a link, a directory, a
// stale list of someone else's) is neither used nor changed: the list is
// built under a private name, which is gone afterwards.
TEST(BootImage, NewListUnderAPrivateName)
{
	struct Case {
		const char *name;
		const char *planted; // shell command planting it
	} cases[] = {
	    {"link", "ln -s /etc/precious /tmp/checksum.orva.tmp"},
	    {"directory", "mkdir /tmp/checksum.orva.tmp && echo keep > /tmp/checksum.orva.tmp/f"},
	    {"stale list", "echo stale > /tmp/checksum.orva.tmp && chown 1000 /tmp/checksum.orva.tmp"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDown(Fixture());
		TMWriteFile("/etc/precious", "keep");
		ASSERT_EQ(TMRun({"/bin/sh", "-c", c.planted}).status, 0);
		const std::string before = TMRun({"/bin/ls", "-lR", "/tmp/checksum.orva.tmp"}).out;
		Table t;
		ASSERT_EQ(ORVABootInitPatch(t.rows, 3), 0);
		ASSERT_EQ(ORVABootInstallPatch(t.rows, 3, 0), 0);
		EXPECT_EQ(TMReadFile(kBoot + "/checksum.orva"), UpdateLines({"zImage", "rd.gz", "vendor"}));
		EXPECT_EQ(ORVABootVerifyPatch(kBoot.c_str()), 0);
		EXPECT_EQ(TMRun({"/bin/ls", "-lR", "/tmp/checksum.orva.tmp"}).out, before);
		EXPECT_EQ(TMReadFile("/etc/precious"), "keep");
		EXPECT_EQ(TMRun({"/bin/sh", "-c", "ls -d /tmp/checksum.orva.tmp?*"}).out, "");
		LeaveAndUnmount();
		TMRun({"/bin/rm", "-rf", "/tmp/checksum.orva.tmp"});
	}
}

// The checksum list goes back only together with its images: not when no
// image of the table was installed, and not when an image could not be
// put back.
TEST(BootImage, ListRestoredOnlyWithItsImages)
{
	struct Case {
		const char *name;
		int kernelNeed, vendorNeed;
		bool vendorGone; // the vendor image, which has no backup, is gone already
		int want;
		const char *list; // on the boot partition afterwards
	} cases[] = {
	    {"no image installed", 0, 0, false, 0, "installed list\n"},
	    {"an image not restored", 1, 1, true, -1, "installed list\n"},
	    {"every image restored", 1, 0, false, 0, "list of the backup\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDown(Fixture());
		TMWriteFile(kBackup + "/zImage", "kernel of the backup");
		TMWriteFile(kBackup + "/checksum.orva", "list of the backup\n");
		TMWriteFile(kBoot + "/checksum.orva", "installed list\n");
		if (c.vendorGone)
			unlink((kBoot + "/vendor").c_str());
		Table t;
		t.rows[0].fneedupdate = c.kernelNeed;
		t.rows[2].fneedupdate = c.vendorNeed;
		EXPECT_EQ(ORVABootRestorePatch(t.rows, 3), c.want);
		EXPECT_EQ(TMReadFile(kBoot + "/checksum.orva"), c.list);
		EXPECT_EQ(TMReadFile(kBoot + "/zImage"), c.kernelNeed ? "kernel of the backup" : Bytes('k', 8192));
		LeaveAndUnmount();
	}
}

TEST(BootImage, StockOfTheUpdate)
{
	struct Case {
		const char *name;
		const char *removeFromUpdate;
		bool vendorOnBoot;
		int want;
		int vendorNeed;
		bool vendorLenFromBoot;
		bool linkLoop; // the removed file's name is then a link to itself
		const char *log; // of a refusal
	} cases[] = {
	    {"all images", nullptr, true, 0, 1, false, false, nullptr},
	    {"no ramdisk", "rd.bin", true, -1, 1, false, false, "Lake of rd.bin for upgrade"},
	    {"no vendor, boot has one", "vendor", true, 0, 0, true, false, nullptr},
	    {"no vendor anywhere", "vendor", false, 0, 0, false, false, nullptr},
	    // A name that is there but cannot be looked up may well be an
	    // image of the update: it is never taken for one the update lacks.
	    {"vendor cannot be looked up", "vendor", true, -1, 0, false, true, "failed to stat file vendor"},
	};
	for (const auto &c : cases) {
		Fixture f;
		f.vendorOnBoot = c.vendorOnBoot;
		LayDown(f);
		if (c.removeFromUpdate != nullptr)
			unlink(c.removeFromUpdate);
		if (c.linkLoop) {
			ASSERT_EQ(symlink(c.removeFromUpdate, c.removeFromUpdate), 0);
		}
		Table t;
		EXPECT_EQ(ORVABootInitPatch(t.rows, 3), c.want) << c.name;
		if (c.want != 0) {
			EXPECT_NE(TMSyslog().find(c.log), std::string::npos) << c.name;
		} else {
			struct stat st = {};
			stat(c.vendorLenFromBoot ? (kBoot + "/vendor").c_str() : "vendor", &st);
			EXPECT_EQ(t.rows[2].fneedupdate, c.vendorNeed) << c.name;
			EXPECT_EQ(t.rows[2].datalen, (uint32_t)st.st_blocks * 512) << c.name;
		}
		LeaveAndUnmount();
	}
}

// The vendor image does not fit the boot partition: the install fails after
// the kernel was replaced, and the restore puts every image back.
TEST(BootImage, FailedInstallIsRestored)
{
	Fixture f;
	f.bootBytes = 64 << 10;
	f.newVendorBytes = 80 << 10;
	LayDown(f);
	auto before = BootFiles();
	Table t;
	ASSERT_EQ(ORVABootInitPatch(t.rows, 3), 0);
	ASSERT_EQ(ORVABootBackupPatch(t.rows, 3), 0);
	EXPECT_EQ(ORVABootInstallPatch(t.rows, 3, 0), -1);
	EXPECT_EQ(TMReadFile(kBoot + "/zImage"), Bytes('K', 12000));
	EXPECT_NE(TMSyslog().find("fail to install patch."), std::string::npos);

	ASSERT_EQ(ORVABootRestorePatch(t.rows, 3), 0);
	// Nothing of the update stays, not even the ramdisk "rd.bin".
	EXPECT_EQ(BootFiles(), before);
	EXPECT_EQ(ORVABootVerifyPatch(kBoot.c_str()), 0);
}

// Images installed and verified are restored with the list that lists them
// and both names of the ramdisk: the installed "rd.bin" goes back to what
// it was, or goes when the boot partition had none.
TEST(BootImage, VerifiedInstallIsRestored)
{
	for (bool ramdiskOnBoot : {false, true}) {
		SCOPED_TRACE(ramdiskOnBoot);
		LayDown(Fixture());
		if (ramdiskOnBoot)
			TMWriteFile(kBoot + "/rd.bin", "ramdisk of an earlier update");
		TMWriteFile(kBackup + "/rd.bin", "backup of an earlier run");
		auto before = BootFiles();
		Table t;
		ASSERT_EQ(ORVABootInitPatch(t.rows, 3), 0);
		ASSERT_EQ(ORVABootBackupPatch(t.rows, 3), 0);
		ASSERT_EQ(ORVABootInstallPatch(t.rows, 3, 0), 0);
		ASSERT_EQ(ORVABootVerifyPatch(kBoot.c_str()), 0);
		ASSERT_NE(BootFiles(), before);

		EXPECT_EQ(ORVABootRestorePatch(t.rows, 3), 0);
		EXPECT_EQ(BootFiles(), before);
		EXPECT_EQ(ORVABootVerifyPatch(kBoot.c_str()), 0);
		LeaveAndUnmount();
	}
}

// The checksum lines of an image are those that contain its name as it is
// written, in any case: the dot of "rd.gz" matches only a dot.
TEST(BootImage, ChecksumLinesByFixedName)
{
	LayDown(Fixture());
	TMWriteFile(kUpdate + "/rdxgz", "not the ramdisk");
	TMWriteFile(kUpdate + "/ZIMAGE.txt", "kernel notes");
	std::string list = TMReadFile(kUpdate + "/checksum.orva") + ListLine(kUpdate, "rdxgz") +
	                   ListLine(kUpdate, "ZIMAGE.txt");
	TMWriteFile(kUpdate + "/checksum.orva", list);
	Table t;
	ASSERT_EQ(ORVABootInitPatch(t.rows, 3), 0);
	ASSERT_EQ(ORVABootInstallPatch(t.rows, 3, 0), 0);
	EXPECT_EQ(Sorted(TMLines(TMReadFile(kBoot + "/checksum.orva"))),
	          Sorted(TMLines(UpdateLines({"zImage", "ZIMAGE.txt", "rd.gz", "vendor"}))));
	LeaveAndUnmount();
}

// A backup that runs out of room part-way leaves no partial file and fails,
// for the optional vendor image as for the kernel: no image of the update
// is left out, and nothing of the boot partition is touched.
TEST(BootImage, BackupFailingPartWay)
{
	struct Case {
		const char *name;
		uint64_t roomPages; // left on the volume for the backup
		const char *partial;
	} cases[] = {
	    {"kernel", 2, "zImage"},
	    {"vendor", 6, "vendor"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDown(Fixture());
		TMWriteFile(kBoot + "/vendor", Bytes('v', 40000));
		auto before = BootFiles();
		struct statvfs vfs;
		ASSERT_EQ(statvfs(kVolume.c_str(), &vfs), 0);
		uint64_t room = (uint64_t)vfs.f_bavail * vfs.f_bsize;
		TMWriteFile(kVolume + "/filler", std::string(room - c.roomPages * vfs.f_bsize, 'f'));
		Table t;
		ASSERT_EQ(ORVABootInitPatch(t.rows, 3), 0);
		EXPECT_EQ(ORVABootBackupPatch(t.rows, 3), -1);
		EXPECT_FALSE(TMExists(kBackup + "/" + c.partial));
		EXPECT_NE(TMSyslog().find("fail to backup images."), std::string::npos);
		for (int i = 0; i < 3; i++)
			EXPECT_EQ(t.rows[i].fneedupdate, 1) << i;
		EXPECT_EQ(BootFiles(), before);
		LeaveAndUnmount();
	}
}

// A backup that cannot be looked up is never taken for one that was not
// made: the restore fails for that image, leaves the installed file as it
// is and says so, and the list stays with it. Only a copy that is not there
// means that the image was absent.
TEST(BootImage, RestoreFromABackupThatCannotBeLookedUp)
{
	struct Case {
		const char *name;
		const char *planted; // shell command run in the volume
		std::vector<std::string> kept; // installed files the restore must leave
	} cases[] = {
	    {"a file where the backup directory stands", "rm -rf orvab@ckup && echo x > orvab@ckup",
	     {"zImage", "rd.gz", "rd.bin", "vendor", "checksum.orva"}},
	    {"the backup directory a link loop", "rm -rf orvab@ckup && ln -s orvab@ckup orvab@ckup",
	     {"zImage", "rd.gz", "rd.bin", "vendor", "checksum.orva"}},
	    {"the kernel's copy a link loop", "rm orvab@ckup/zImage && ln -s zImage orvab@ckup/zImage",
	     {"zImage", "checksum.orva"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDown(Fixture());
		Table t;
		ASSERT_EQ(ORVABootInitPatch(t.rows, 3), 0);
		ASSERT_EQ(ORVABootBackupPatch(t.rows, 3), 0);
		ASSERT_EQ(ORVABootInstallPatch(t.rows, 3, 0), 0);
		auto installed = BootFiles();
		ASSERT_EQ(TMRun({"/bin/sh", "-c", std::string("cd /volume1 && ") + c.planted}).status, 0);
		EXPECT_EQ(ORVABootRestorePatch(t.rows, 3), -1);
		auto after = BootFiles();
		for (const auto &name : c.kept)
			EXPECT_TRUE(after.count(name) == 1 && after[name] == installed[name]) << name;
		EXPECT_NE(TMSyslog().find("Restore [zImage] fail"), std::string::npos);
		LeaveAndUnmount();
	}
}

// A kept backup whose copy of the kernel cannot be looked up: putting it
// back fails and leaves the installed kernel, and the comparison with the
// backup fails too, so that the backup stays kept.
TEST(BootImage, KeptBackupWithACopyThatCannotBeLookedUp)
{
	LayDown(Fixture());
	Table t;
	ASSERT_EQ(ORVABootInitPatch(t.rows, 3), 0);
	ASSERT_EQ(ORVABootBackupPatch(t.rows, 3), 0);
	ASSERT_EQ(ORVABootInstallPatch(t.rows, 3, 0), 0);
	ASSERT_EQ(TMRun({"/bin/sh", "-c", "cd /volume1/orvab@ckup && rm zImage && ln -s zImage zImage"}).status, 0);
	EXPECT_EQ(ORVABootRestoreKeptBackup(), -1);
	EXPECT_TRUE(TMReadFile(kBoot + "/zImage") == Bytes('K', 12000)) << "the installed kernel is gone";
	EXPECT_EQ(ORVABootCheckBackup(), -1);
	EXPECT_TRUE(TMReadFile(kBoot + "/zImage") == Bytes('K', 12000)) << "the installed kernel is gone";
}

// An image that the boot partition did not have is removed again; a backup
// left by an earlier run does not stand in for it.
TEST(BootImage, RestoreRemovesImageWithoutBackup)
{
	Fixture f;
	f.bootBytes = 64 << 10;
	f.newVendorBytes = 80 << 10;
	f.vendorOnBoot = false;
	LayDown(f);
	TMWriteFile(kBackup + "/vendor", "vendor of an earlier run");
	auto before = BootFiles();
	Table t;
	ASSERT_EQ(ORVABootInitPatch(t.rows, 3), 0);
	ASSERT_EQ(ORVABootBackupPatch(t.rows, 3), 0);
	EXPECT_FALSE(TMExists(kBackup + "/vendor"));
	EXPECT_EQ(ORVABootInstallPatch(t.rows, 3, 0), -1);
	ASSERT_EQ(ORVABootRestorePatch(t.rows, 3), 0);
	auto after = BootFiles();
	EXPECT_FALSE(TMExists(kBoot + "/vendor"));
	for (const auto &[name, content] : before)
		EXPECT_EQ(after[name], content) << name;
	// Restoring again: the vendor image is already gone, which counts as a
	// failure of that record.
	EXPECT_EQ(ORVABootRestorePatch(t.rows, 3), -1);
	EXPECT_NE(TMSyslog().find("Restore [vendor] fail, remove it from orvaboot"), std::string::npos);
}

TEST(BootImage, UnreadableVersionRecordsStopTheInstall)
{
	struct Case {
		const char *remove;
		int want;
	} cases[] = {{"/etc.defaults/VERSION", 6}, {"/volume1/upd@te/VERSION", 7}};
	for (const auto &c : cases) {
		LayDown(Fixture());
		auto before = BootFiles();
		Table t;
		ASSERT_EQ(ORVABootInitPatch(t.rows, 3), 0);
		unlink(c.remove);
		EXPECT_EQ(ORVABootInstallPatch(t.rows, 3, 0), c.want) << c.remove;
		EXPECT_EQ(BootFiles(), before) << c.remove;
		LeaveAndUnmount();
	}
}

TEST(BootImage, RecordsThatRemoveFiles)
{
	for (int emmc : {0, 1}) {
		LayDown(Fixture());
		for (const char *name : {"updater", "VERSION", "hda1.tgz"})
			TMWriteFile(kBoot + "/" + name, "old");
		TMWriteFile(kUpdate + "/updater", "new");
		TMWriteFile(kUpdate + "/hda1.tgz", "new");
		PATCHINFO t[3] = {{"updater", "updater", 0, 0, 0, 0, 0, 1, 0},
		                  {"VERSION", "VERSION", 0, 0, 0, 0, 0, 1, 0},
		                  {"hda1.tgz", "hda1.tgz", 0, 0, 0, 0, 0, 1, 0}};
		gEmmcBoot = emmc;
		ASSERT_EQ(ORVABootInstallPatch(t, 3, 1), 0) << emmc;
		EXPECT_FALSE(TMExists(kBoot + "/updater")) << emmc;
		EXPECT_FALSE(TMExists(kBoot + "/VERSION")) << emmc;
		// Only a machine that boots from eMMC keeps the archive there.
		EXPECT_EQ(TMReadFile(kBoot + "/hda1.tgz"), emmc ? "new" : "") << emmc;
		LeaveAndUnmount();
	}
	gEmmcBoot = 0;
}
