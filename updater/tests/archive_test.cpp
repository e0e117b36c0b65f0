// The hand-over of the system archive, the packages and the tools to the
// data volume, its undo, the list of patch files and the updater's command
// runner.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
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

const std::string kVolume = "/volume1";
const std::string kUpdate = "/volume1/upd@te";
const char kPackage[] = "package payload";

// The archive's content; incompressible bytes make the archive as large.
std::string LayDownUpdate(size_t contentBytes)
{
	TMRun({"/bin/rm", "-rf", kUpdate});
	TMMkdirP(kUpdate);
	TMResult r = TMRun({"/bin/sh", "-c",
	                    "head -c " + std::to_string(contentBytes) +
	                        " /dev/urandom > /tmp/content && /usr/bin/xz -0 -k -c /tmp/content > " +
	                        kUpdate + "/hda1.tgz"});
	EXPECT_EQ(r.status, 0) << r.err;
	TMWriteFile(kUpdate + "/packages/pkg.spk", kPackage);
	TMWriteFile(kUpdate + "/indexdb.txz", "indexdb");
	TMWriteFile(kUpdate + "/orvahdpack_img.txz", "img");
	TMWriteFile(kUpdate + "/sas_fw_upgrade_tool/tool", "new tool");
	SetRunPaths(kVolume.c_str(), kUpdate.c_str());
	return TMReadFile("/tmp/content");
}

PATCHVERINFO Sizes(long long extract, long long packages, long long indexdb, long long img)
{
	PATCHVERINFO p = {};
	p.extractsize = extract;
	p.packageextractsize = packages;
	p.indexdbextractsize = indexdb;
	p.orvahdpackimgextractsize = img;
	return p;
}

unsigned long long FreeKB(const std::string &path)
{
	struct statfs fs;
	EXPECT_EQ(statfs(path.c_str(), &fs), 0);
	return (unsigned long long)fs.f_bavail * fs.f_bsize / 1024;
}

std::vector<std::string> Entries(const std::string &dir)
{
	auto names = TMLines(TMRun({"/bin/ls", "-A", dir}).out);
	std::sort(names.begin(), names.end());
	return names;
}

// The packages and tools went onto the volume under their new names.
void ExpectMovedExtras()
{
	EXPECT_EQ(TMReadFile(kVolume + "/OrvaUpgradePackages/pkg.spk"), kPackage);
	EXPECT_EQ(TMReadFile(kVolume + "/OrvaUpgradeIndexdb.txz"), "indexdb");
	EXPECT_EQ(TMReadFile(kVolume + "/OrvaUpgradeOrvahdpackImg.txz"), "img");
	EXPECT_EQ(TMReadFile(kVolume + "/sas_fw_upgrade_tool/tool"), "new tool");
	EXPECT_FALSE(TMExists(kUpdate + "/packages"));
}

// The volume's checksum list holds one line for the archive, by its base
// name, and verifies.
void ExpectChecksumOf(const std::string &name)
{
	auto lines = TMLines(TMReadFile(kVolume + "/checksum.orva"));
	ASSERT_EQ(lines.size(), 1u);
	char crc[32], size[32], path[256];
	long long stored = 0, sum = 0;
	ASSERT_EQ(sscanf(lines[0].c_str(), "%31s %31s %255s %lld %lld", crc, size, path, &stored, &sum), 5);
	EXPECT_EQ(path, name);
	EXPECT_EQ(ORVACksumCheckDirEx(kVolume.c_str(), 0), 0);
}

} // namespace

TEST(HandOver, FreeSpaceBoundary)
{
	struct Case {
		const char *name;
		long long overKB; // required + 10240 KB minus the free space
		const char *archive;
	} cases[] = {
	    {"exactly enough", 0, "OrvaUpgrade.tar"},
	    {"one kilobyte short", 1, "OrvaUpgrade.tar.gz"},
	};
	for (const auto &c : cases) {
		TMAddVolume(kVolume, 24 << 20);
		std::string content = LayDownUpdate(64 << 10);
		std::string compressed = TMReadFile(kUpdate + "/hda1.tgz");
		long long required = (long long)FreeKB(kVolume) - 10240 + c.overKB;
		PATCHVERINFO p = Sizes(required - 600, 300, 200, 100);

		ASSERT_EQ(UPDTMoveUpgradeFiles(&p, 0), 0) << c.name;
		bool decompressed = std::string(c.archive) == "OrvaUpgrade.tar";
		EXPECT_EQ(TMReadFile(kVolume + "/" + c.archive), decompressed ? content : compressed)
		    << c.name;
		// A moved archive keeps its name in the update directory until the
		// run has completed.
		EXPECT_TRUE(TMExists(kUpdate + "/hda1.tgz")) << c.name;
		UPDTFinishUpgradeFiles();
		EXPECT_EQ(TMExists(kUpdate + "/hda1.tgz"), decompressed) << c.name;
		ExpectChecksumOf(c.archive);
		ExpectMovedExtras();
		EXPECT_EQ(TMReadFile("/tmp/update.progress").substr(0, 5), "C:70:") << c.name;
		if (!decompressed) {
			EXPECT_NE(TMSyslog().find("Require " + std::to_string(required + 10240) +
			                          " KB > free space"),
			          std::string::npos);
		}
		TMUnmount(kVolume);
	}
}

TEST(HandOver, DecompressionOntoTooSmallVolume)
{
	TMAddVolume(kVolume, 8 << 20);
	std::string content = LayDownUpdate(6 << 20);
	TMWriteFile(kVolume + "/checksum.orva", "from an earlier run\n");
	PATCHVERINFO p = Sizes(6 << 10, 1, 1, 1);

	EXPECT_EQ(UPDTMoveUpgradeFiles(&p, 1), -1);
	// Nothing half-written stays on the volume; the update is untouched.
	EXPECT_EQ(Entries(kVolume), (std::vector<std::string>{"checksum.orva", "upd@te"}));
	EXPECT_EQ(TMReadFile(kVolume + "/checksum.orva"), "from an earlier run\n");
	TMResult r =
	    TMRun({"/bin/sh", "-c", "/usr/bin/xz -cd " + kUpdate + "/hda1.tgz | cmp - /tmp/content"});
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_EQ(TMReadFile(kUpdate + "/packages/pkg.spk"), kPackage);
	EXPECT_NE(TMSyslog().find("UPDTExecute(/usr/bin/xz -cd " + kUpdate + "/hda1.tgz > " + kVolume +
	                          "/OrvaUpgrade.tar) fail."),
	          std::string::npos);
}

TEST(HandOver, RepeatedRun)
{
	TMAddVolume(kVolume, 32 << 20);
	LayDownUpdate(4096);
	PATCHVERINFO noSizes = Sizes(0, 0, 0, 0);
	ASSERT_EQ(UPDTMoveUpgradeFiles(&noSizes, 0), 0);
	UPDTFinishUpgradeFiles();
	EXPECT_TRUE(TMExists(kVolume + "/OrvaUpgrade.tar.gz"));
	EXPECT_NE(TMSyslog().find("Bad parameters 0"), std::string::npos);

	// The second run decompresses: no archive of the other form stays, and
	// each name holds the new content instead of containing it.
	std::string content = LayDownUpdate(8192);
	TMWriteFile(kUpdate + "/packages/pkg.spk", "second");
	PATCHVERINFO p = Sizes(100, 1, 1, 1);
	ASSERT_EQ(UPDTMoveUpgradeFiles(&p, 1), 0);
	UPDTFinishUpgradeFiles();
	EXPECT_EQ(TMReadFile(kVolume + "/OrvaUpgrade.tar"), content);
	// The earlier run's entries are gone once the run has completed.
	EXPECT_EQ(Entries(kVolume),
	          (std::vector<std::string>{"OrvaUpgrade.tar", "OrvaUpgradeIndexdb.txz",
	                                    "OrvaUpgradeOrvahdpackImg.txz", "OrvaUpgradePackages",
	                                    "checksum.orva", "sas_fw_upgrade_tool", "upd@te"}));
	EXPECT_EQ(Entries(kVolume + "/OrvaUpgradePackages"), std::vector<std::string>{"pkg.spk"});
	EXPECT_EQ(TMReadFile(kVolume + "/OrvaUpgradePackages/pkg.spk"), "second");
	EXPECT_EQ(Entries(kVolume + "/sas_fw_upgrade_tool"), std::vector<std::string>{"tool"});
	ExpectChecksumOf("OrvaUpgrade.tar");
}

// Another user who keeps making files of theirs at the names the hand-over
// writes (the unpacked archive and the checksum list) in the volume's root,
// which anyone may write to, never gets root to write into one of them:
// each name is held by a file of root's before it is written, and what they
// made goes aside. A directory of theirs at the list's name goes aside too,
// and never stops a run.
TEST(HandOver, WrittenNamesAreNeverOthersFiles)
{
	TMAddVolume(kVolume, 32 << 20);
	ASSERT_EQ(chmod(kVolume.c_str(), 01777), 0);
	TMWriteFile(kVolume + "/checksum.orva/theirs", "theirs");
	ASSERT_EQ(TMRun({"/bin/chown", "-R", "1001:1001", kVolume + "/checksum.orva"}).status, 0);
	pid_t racer = fork();
	if (racer == 0) {
		if (setgid(1001) != 0 || setuid(1001) != 0)
			_exit(1);
		for (;;) {
			for (const char *name : {"/volume1/OrvaUpgrade.tar", "/volume1/checksum.orva"})
				close(open(name, O_WRONLY | O_CREAT | O_EXCL, 0666));
		}
	}
	ASSERT_GT(racer, 0);
	for (int round = 0; round < 5; round++) {
		SCOPED_TRACE(round);
		std::string content = LayDownUpdate(8192);
		PATCHVERINFO p = Sizes(100, 1, 1, 1);
		ASSERT_EQ(UPDTMoveUpgradeFiles(&p, 1), 0);
		UPDTFinishUpgradeFiles();
		EXPECT_EQ(TMReadFile(kVolume + "/OrvaUpgrade.tar"), content);
		for (const char *name : {"OrvaUpgrade.tar", "checksum.orva"}) {
			struct stat st = {};
			ASSERT_EQ(lstat((kVolume + "/" + name).c_str(), &st), 0);
			EXPECT_EQ(st.st_uid, 0u) << name;
			EXPECT_EQ(st.st_mode & 07777, 0644u) << name;
		}
		ExpectChecksumOf("OrvaUpgrade.tar");
	}
	kill(racer, SIGKILL);
	waitpid(racer, nullptr, 0);
}

TEST(HandOver, UpdateWithoutArchive)
{
	TMAddVolume(kVolume, 8 << 20);
	LayDownUpdate(1024);
	unlink((kUpdate + "/hda1.tgz").c_str());
	PATCHVERINFO p = Sizes(100, 1, 1, 1);
	ASSERT_EQ(UPDTMoveUpgradeFiles(&p, 1), 0);
	EXPECT_EQ(Entries(kVolume),
	          (std::vector<std::string>{"OrvaUpgradeIndexdb.txz", "OrvaUpgradeOrvahdpackImg.txz",
	                                    "OrvaUpgradePackages", "sas_fw_upgrade_tool", "upd@te"}));
	ExpectMovedExtras();
	EXPECT_EQ(TMReadFile("/tmp/update.progress").substr(0, 5), "C:70:");
}

// The checksum list's fields cannot hold 2 GiB: an archive of that size, or
// one whose unpacked size the update gives as that, is refused before
// anything reaches the volume, with the size and the limit logged; a size
// just below is handed over.
TEST(HandOver, ArchiveBeyondTheChecksumListIsRefused)
{
	const long long kLimit = 1LL << 31;
	struct Case {
		const char *name;
		long long archiveBytes; // a sparse archive of this size (0: a real one)
		long long extractKB;
		int decompress;
		int result;
		const char *logged; // the size and file the refusal names
	} cases[] = {
	    {"an archive of 2 GiB", kLimit, 0, 0, -1, "hda1.tgz is 2147483648 bytes"},
	    {"an archive of 2 GiB to unpack", kLimit, 1, 1, -1, "hda1.tgz is 2147483648 bytes"},
	    {"unpacked size of 2 GiB", 0, kLimit / 1024, 1, -1, "OrvaUpgrade.tar is 2147483648 bytes"},
	    {"unpacked size just below", 0, kLimit / 1024 - 1, 1, 0, nullptr},
	    // In bytes this size wraps past 64 bits to 1024.
	    {"unpacked size beyond 64 bits in bytes", 0, (1LL << 54) + 1, 1, -1,
	     "OrvaUpgrade.tar is 9223372036854775807 bytes"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMAddVolume(kVolume, 8 << 20);
		LayDownUpdate(1024);
		if (c.archiveBytes > 0) {
			ASSERT_EQ(truncate((kUpdate + "/hda1.tgz").c_str(), (off_t)c.archiveBytes), 0);
		}
		TMWriteFile(kVolume + "/checksum.orva", "from an earlier run\n");
		PATCHVERINFO p = Sizes(c.extractKB, 1, 1, 1);
		EXPECT_EQ(UPDTMoveUpgradeFiles(&p, c.decompress), c.result);
		if (c.result == 0) {
			ExpectChecksumOf("OrvaUpgrade.tar");
			UPDTFinishUpgradeFiles();
		} else {
			EXPECT_EQ(Entries(kVolume), (std::vector<std::string>{"checksum.orva", "upd@te"}));
			EXPECT_EQ(TMReadFile(kVolume + "/checksum.orva"), "from an earlier run\n");
			EXPECT_EQ(TMReadFile(kUpdate + "/packages/pkg.spk"), kPackage);
			EXPECT_TRUE(TMExists(kUpdate + "/hda1.tgz"));
			EXPECT_NE(TMSyslog().find(std::string(c.logged) +
			                          ": the checksum list holds only files below 2147483648 bytes"),
			          std::string::npos);
		}
		TMUnmount(kVolume);
	}
}

// A checksum tool that fails or prints nothing fails the hand-over instead of
// leaving a malformed line.
TEST(HandOver, ChecksumToolFails)
{
	const char *tools[] = {"#!/bin/sh\necho '123 4 OrvaUpgrade.tar.gz'\nexit 1\n", "#!/bin/sh\nexit 0\n"};
	char before[256], after[256];
	ASSERT_NE(getcwd(before, sizeof(before)), nullptr);
	for (const char *tool : tools) {
		TMAddVolume(kVolume, 8 << 20);
		LayDownUpdate(1024);
		TMWriteFile("/usr/bin/cksum", tool, 0755);
		PATCHVERINFO p = Sizes(0, 0, 0, 0);
		EXPECT_EQ(UPDTMoveUpgradeFiles(&p, 0), -1) << tool;
		EXPECT_EQ(Entries(kVolume), std::vector<std::string>{"upd@te"}) << tool;
		EXPECT_NE(TMSyslog().find("Failed to write checksum of " + kVolume +
		                          "/OrvaUpgrade.tar.gz under " + kVolume),
		          std::string::npos);
		// The run's working directory is where it was.
		EXPECT_STREQ(getcwd(after, sizeof(after)), before);
		TMUnmount(kVolume);
	}
}

// The decompression is polled once a second, its progress filling stage C up
// to 70; a decompressor killed by a signal fails the hand-over.
TEST(HandOver, DecompressorProgressAndSignal)
{
	struct Case {
		const char *xz;
		int want;
		const char *seen;
	} cases[] = {
	    {"#!/bin/sh\nhead -c 5242880 /dev/zero\nsleep 2\ncat /tmp/update.progress > /tmp/seen\n", 0,
	     "C:35:      "},
	    {"#!/bin/sh\nhead -c 1024 /dev/zero\nkill -9 $$\n", -1, ""},
	};
	for (const auto &c : cases) {
		TMAddVolume(kVolume, 16 << 20);
		LayDownUpdate(1024);
		TMWriteFile("/usr/bin/xz", c.xz, 0755);
		unlink("/tmp/seen");
		PATCHVERINFO p = Sizes(10240, 1, 1, 1);
		EXPECT_EQ(UPDTMoveUpgradeFiles(&p, 1), c.want) << c.xz;
		EXPECT_EQ(TMReadFile("/tmp/seen"), c.seen);
		if (c.want != 0) {
			EXPECT_EQ(Entries(kVolume), std::vector<std::string>{"upd@te"});
		}
		TMUnmount(kVolume);
	}
}

// The undo of a completed hand-over by move gives the update directory its
// packages back instead of deleting the only copies, also when the update
// is reached through another mount of the volume, where they went by copy
// and come back by copy; the archive never left it (the volume got a
// second name or a copy of it): nothing of them stays on the volume, and
// nothing but them is left in the update directory. Another user who
// plants at the update's names (the update directory everyone may write)
// while they come back never gets what comes back, nor costs it: what they
// planted is moved aside into a directory of root's. One who swaps the
// directory a copy back is made in for a link never has root write or
// remove where the link leads.
TEST(HandOver, UndoGivesMovedFilesBack)
{
	enum Other { kNobody, kPlanting, kSwapping, kNoOwners };
	const struct {
		const char *name;
		const char *from;
		Other other;
	} cases[] = {
	    {"the update directory on the volume", "/volume1/upd@te", kNobody},
	    {"reached through another mount", "/share/upd@te", kNobody},
	    {"reached through another mount, another user planting at the names", "/share/upd@te", kPlanting},
	    {"reached through another mount, another user swapping the copy's directory for a link", "/share/upd@te",
	     kSwapping},
	    // As on a FAT stick: cp -a copies, then fails to keep owners.
	    {"reached through another mount, a file system that keeps no owners", "/share/upd@te", kNoOwners},
	};
	ASSERT_EQ(TMRun({"/bin/cp", "-a", "/bin/cp", "/bin/cp.real"}).status, 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string from = c.from;
		TMAddVolume(kVolume, 32 << 20);
		LayDownUpdate(4096);
		if (from != kUpdate) {
			TMMkdirP("/share");
			ASSERT_EQ(TMRun({"/bin/mount", "--bind", kVolume, "/share"}).status, 0);
			SetRunPaths(kVolume.c_str(), from.c_str());
		}
		std::string archive = TMReadFile(kUpdate + "/hda1.tgz");
		const std::vector<std::string> entries = Entries(kUpdate);
		PATCHVERINFO noSizes = Sizes(0, 0, 0, 0);
		ASSERT_EQ(UPDTMoveUpgradeFiles(&noSizes, 0), 0);
		ASSERT_TRUE(TMExists(kUpdate + "/hda1.tgz"));
		ASSERT_FALSE(TMExists(kUpdate + "/packages"));
		TMRun({"/bin/rm", "-rf", "/tmp/victim"});
		TMWriteFile("/tmp/victim/precious", "the victim's\n");
		if (c.other == kNoOwners)
			TMWriteFile("/bin/cp",
			            "#!/bin/sh\ncase \"$1 $5\" in '-a /proc/'*) /bin/cp.real \"$@\" && echo 'cp: failed to "
			            "preserve ownership' >&2; exit 1 ;; esac\nexec /bin/cp.real \"$@\"\n",
			            0755);
		if (c.other == kPlanting || c.other == kSwapping) {
			// Each copy back (into a directory of root's, named through
			// /proc) first lets the user plant a directory at the name it
			// goes to, or swap that directory for a link to the victim's.
			ASSERT_EQ(chmod(kUpdate.c_str(), 0777), 0);
			const std::string act =
			    c.other == kPlanting
			        ? "mkdir \"$1/$2\" && echo theirs >\"$1/$2/evil\""
			        : "mv \"$1/.$2.giving-back\" \"$1/stolen.$2\" && ln -s /tmp/victim \"$1/.$2.giving-back\"";
			TMWriteFile("/bin/cp",
			            "#!/bin/sh\ncase \"$5\" in /proc/*) setpriv --reuid=1001 --regid=1001 --clear-groups -- "
			            "/bin/sh -c '" +
			                act + "' - \"" + from + "\" \"${5##*/}\" ;; esac\nexec /bin/cp.real \"$@\"\n",
			            0755);
		}

		UPDTRemoveUpgradeFiles();
		ASSERT_EQ(TMRun({"/bin/cp.real", "-a", "/bin/cp.real", "/bin/cp"}).status, 0);
		EXPECT_EQ(TMReadFile(kUpdate + "/hda1.tgz"), archive);
		EXPECT_EQ(TMReadFile(kUpdate + "/packages/pkg.spk"), kPackage);
		EXPECT_EQ(TMReadFile(kUpdate + "/indexdb.txz"), "indexdb");
		EXPECT_EQ(TMReadFile(kUpdate + "/orvahdpack_img.txz"), "img");
		EXPECT_EQ(TMReadFile(kUpdate + "/sas_fw_upgrade_tool/tool"), "new tool");
		EXPECT_EQ(Entries(kVolume), std::vector<std::string>{"upd@te"});
		EXPECT_EQ(Entries("/tmp/victim"), std::vector<std::string>{"precious"});
		EXPECT_EQ(TMReadFile("/tmp/victim/precious"), "the victim's\n");
		if (c.other == kNobody || c.other == kNoOwners) {
			EXPECT_EQ(Entries(kUpdate), entries);
		} else if (c.other == kSwapping) {
			EXPECT_EQ(TMLines(TMRun({"/bin/sh", "-c", "ls -d " + kUpdate + "/stolen.*"}).out).size(), 4u);
		} else {
			// What they planted stays theirs, in a directory only root may
			// enter, one for each name that came back.
			const std::string planted =
			    TMRun({"/usr/bin/find", kUpdate, "-name", "evil", "-user", "1001"}).out;
			EXPECT_EQ(TMLines(planted).size(), 4u) << planted;
			EXPECT_EQ(TMRun({"/usr/bin/find", kUpdate, "-maxdepth", "1", "-name", ".*.giving-back", "-perm", "700",
			                 "-user", "0"})
			              .out.size() > 0,
			          true);
			EXPECT_EQ(TMRun({"/bin/grep", "-rl", "theirs", kUpdate + "/packages", kUpdate + "/sas_fw_upgrade_tool"}).out,
			          "");
		}
		if (from != kUpdate)
			TMUnmount("/share");
		TMUnmount(kVolume);
	}
	ASSERT_EQ(TMRun({"/bin/mv", "-f", "/bin/cp.real", "/bin/cp"}).status, 0);
}

// A move of the SAS tool that fails (a file system mounted on it, which no
// rename moves), or a SAS tool that cannot be made root's alone (a file
// system mounted inside it), is only logged: the hand-over completes
// without it, the tool stays in the update directory, and no empty
// directory stands at its name on the volume for the next boot to take for
// the tool.
TEST(HandOver, FailedSasToolMoveLeavesNothingAtItsName)
{
	const struct {
		const char *name;
		const char *mounted; // below the update directory
		const char *log;
	} cases[] = {
	    {"the move fails", "sas_fw_upgrade_tool",
	     "rename /volume1/upd@te/sas_fw_upgrade_tool to /volume1/sas_fw_upgrade_tool ["},
	    {"a file system mounted inside it", "sas_fw_upgrade_tool/inner",
	     "Failed to make /volume1/upd@te/sas_fw_upgrade_tool root's alone"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMAddVolume(kVolume, 32 << 20);
		LayDownUpdate(4096);
		const std::string mounted = kUpdate + "/" + c.mounted;
		TMMkdirP(mounted);
		ASSERT_EQ(TMRun({"/bin/mount", "-t", "tmpfs", "tmpfs", mounted}).status, 0);
		TMWriteFile(kUpdate + "/sas_fw_upgrade_tool/tool", "new tool");
		const size_t logged = TMSyslog().size();
		PATCHVERINFO noSizes = Sizes(0, 0, 0, 0);
		EXPECT_EQ(UPDTMoveUpgradeFiles(&noSizes, 0), 0);
		UPDTFinishUpgradeFiles();
		EXPECT_NE(TMSyslog().find(c.log, logged), std::string::npos) << TMSyslog().substr(logged);
		EXPECT_EQ(Entries(kVolume), (std::vector<std::string>{"OrvaUpgrade.tar.gz", "OrvaUpgradeIndexdb.txz",
		                                                      "OrvaUpgradeOrvahdpackImg.txz", "OrvaUpgradePackages",
		                                                      "checksum.orva", "upd@te"}));
		EXPECT_EQ(TMReadFile(kUpdate + "/sas_fw_upgrade_tool/tool"), "new tool");
		TMUnmount(mounted);
		TMUnmount(kVolume);
	}
}

// What cannot be moved back stays on the volume: the undo never deletes
// the only copy. Every move back fails when the update directory has turned
// read-only (its disk failing, say), where the archive still has its name
// (the volume's goes); and what another user put at the update's names
// after the hand-over (the update directory everyone may write, where they
// removed the archive's name) is not what went onto the volume, which
// stays.
TEST(HandOver, WhatCannotComeBackStaysOnTheVolume)
{
	for (const bool readOnly : {true, false}) {
		SCOPED_TRACE(readOnly ? "read-only" : "another user's entries at the names");
		TMAddVolume(kVolume, 32 << 20);
		LayDownUpdate(4096);
		std::string archive = TMReadFile(kUpdate + "/hda1.tgz");
		PATCHVERINFO noSizes = Sizes(0, 0, 0, 0);
		ASSERT_EQ(UPDTMoveUpgradeFiles(&noSizes, 0), 0);
		if (readOnly) {
			ASSERT_EQ(TMRun({"/bin/mount", "--bind", kUpdate, kUpdate}).status, 0);
			ASSERT_EQ(TMRun({"/bin/mount", "-o", "remount,bind,ro", kUpdate}).status, 0);
		} else {
			ASSERT_EQ(chmod(kUpdate.c_str(), 0777), 0);
			ASSERT_EQ(TMRun({"/usr/bin/setpriv", "--reuid=1001", "--regid=1001", "--clear-groups", "--", "/bin/sh",
			                 "-c",
			                 "cd " + kUpdate +
			                     " && mkdir packages sas_fw_upgrade_tool && rm -f hda1.tgz && echo theirs >hda1.tgz && "
			                     "echo theirs "
			                     ">indexdb.txz && echo theirs >orvahdpack_img.txz"})
			              .status,
			          0);
		}

		UPDTRemoveUpgradeFiles();
		if (readOnly) {
			EXPECT_TRUE(TMReadFile(kUpdate + "/hda1.tgz") == archive);
			EXPECT_FALSE(TMExists(kVolume + "/OrvaUpgrade.tar.gz"));
		} else {
			EXPECT_TRUE(TMReadFile(kVolume + "/OrvaUpgrade.tar.gz") == archive);
		}
		EXPECT_EQ(TMReadFile(kVolume + "/OrvaUpgradePackages/pkg.spk"), kPackage);
		EXPECT_EQ(TMReadFile(kVolume + "/OrvaUpgradeIndexdb.txz"), "indexdb");
		EXPECT_EQ(TMReadFile(kVolume + "/OrvaUpgradeOrvahdpackImg.txz"), "img");
		EXPECT_EQ(TMReadFile(kVolume + "/sas_fw_upgrade_tool/tool"), "new tool");
		if (readOnly)
			TMUnmount(kUpdate);
		TMUnmount(kVolume);
	}
}

// Every file under dir with its content, one "path=content" line each, and
// every directory: what a comparison of two states of dir needs.
std::string Tree(const std::string &dir)
{
	return TMRun({"/bin/sh", "-c",
	              "find . | LC_ALL=C sort | while read -r f; do printf '%s=' \"$f\"; "
	              "[ -f \"$f\" ] && cat \"$f\"; echo; done"},
	             dir)
	    .out;
}

// A run that does not complete leaves the volume as it found it: what an
// earlier run handed over (with the checksum list that covers it) stays,
// or is put back when this run had put its own at its names, and the update
// directory has its files back. Each case is a failure at another point of
// the hand-over, or after it (the rollback's undo of a completed one), or a
// rollback of a run that never reached it.
TEST(HandOver, UndoLeavesTheVolumeAsFound)
{
	struct Case {
		const char *name;
		long long extractKB; // with -x
		const char *failing; // a stand-in that fails, as "path=script"
		int result;          // of the hand-over; 1: none is made
	} cases[] = {
	    {"unpacked size refused", 1LL << 21, nullptr, -1},
	    {"decompression fails", 100, "/usr/bin/xz=#!/bin/sh\nexit 1\n", -1},
	    {"checksum tool fails", 100, "/usr/bin/cksum=#!/bin/sh\nexit 1\n", -1},
	    // The update reached through another mount of the volume, where
	    // the packages go by copy: the copy makes a part of them, then
	    // fails.
	    {"packages copy fails", 100,
	     "/bin/cp=#!/bin/sh\ncase \"$*\" in *'/packages '*) mkdir -p \"$5\" && : > \"$5/part\" || exit 2; "
	     "exit 1 ;; esac\nexec /bin/cp.real \"$@\"\n",
	     -1},
	    {"completed, then undone", 100, nullptr, 0},
	    {"no hand-over in this run", 100, nullptr, 1},
	};
	ASSERT_EQ(TMRun({"/bin/cp", "-a", "/bin/cp", "/bin/cp.real"}).status, 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMAddVolume(kVolume, 32 << 20);
		LayDownUpdate(4096);
		const bool otherMount = std::string(c.name) == "packages copy fails";
		if (otherMount) {
			TMMkdirP("/share");
			ASSERT_EQ(TMRun({"/bin/mount", "--bind", kVolume, "/share"}).status, 0);
			SetRunPaths(kVolume.c_str(), "/share/upd@te");
		}
		TMWriteFile(kVolume + "/OrvaUpgrade.tar.gz", "earlier archive");
		TMWriteFile(kVolume + "/checksum.orva", ListLine(kVolume, "OrvaUpgrade.tar.gz"));
		TMWriteFile(kVolume + "/OrvaUpgradePackages/old.spk", "earlier package");
		TMWriteFile(kVolume + "/OrvaUpgradeIndexdb.txz", "earlier indexdb");
		TMWriteFile(kVolume + "/OrvaUpgradeOrvahdpackImg.txz", "earlier img");
		TMWriteFile(kVolume + "/sas_fw_upgrade_tool/tool", "earlier tool");
		const std::string volume = Tree(kVolume);
		const std::string update = Tree(kUpdate);
		std::string failing = c.failing != nullptr ? c.failing : "";
		std::string restore;
		if (!failing.empty()) {
			std::string path = failing.substr(0, failing.find('='));
			restore = TMReadFile(path);
			TMWriteFile(path, failing.substr(failing.find('=') + 1), 0755);
		}
		PATCHVERINFO p = Sizes(c.extractKB, 1, 1, 1);
		if (c.result != 1) {
			EXPECT_EQ(UPDTMoveUpgradeFiles(&p, 1), c.result);
		}
		UPDTRemoveUpgradeFiles();
		if (!failing.empty())
			TMWriteFile(failing.substr(0, failing.find('=')), restore, 0755);

		EXPECT_EQ(Tree(kVolume), volume);
		EXPECT_EQ(Tree(kUpdate), update);
		EXPECT_EQ(ORVACksumCheckDirEx(kVolume.c_str(), 0), 0);
		if (otherMount)
			TMUnmount("/share");
		TMUnmount(kVolume);
	}
	ASSERT_EQ(TMRun({"/bin/mv", "-f", "/bin/cp.real", "/bin/cp"}).status, 0);
}

TEST(ListPatchFiles, WhatCounts)
{
	const std::string dir = "/tmp/upd";
	for (const char *name :
	     {"zImage", "rd.bin", "vendor", "hda1.tgz", "indexdb.txz", "orvahdpack_img.txz", "checksum.orva",
	      "Orvantix.sig", "updater_manutil", "createvolume", "SkipCheckPackingMatch", "RedBoot.msys",
	      "configupdate", "VERSION"})
		TMWriteFile(dir + "/" + name, "x");
	TMWriteFile(dir + "/sas_fw_upgrade_tool/fw", "x");
	TMWriteFile(dir + "/packages/p", "x");
	ASSERT_EQ(symlink("zImage", (dir + "/link").c_str()), 0);
	ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);

	char names[32][UPDT_PATCH_NAME_SIZE];
	int count = -1;
	ASSERT_EQ(UPDTListPatchFiles(dir.c_str(), names, sizeof(names), &count), 0);
	std::vector<std::string> got(names, names + count);
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got,
	          (std::vector<std::string>{"VERSION", "rd.bin", "sas_fw_upgrade_tool", "vendor", "zImage"}));

	// 33 patch files do not fit 32 slots.
	for (int i = 0; i < 28; i++)
		TMWriteFile(dir + "/extra" + std::to_string(i), "x");
	EXPECT_EQ(UPDTListPatchFiles(dir.c_str(), names, sizeof(names), &count), -7);
	EXPECT_EQ(count, 32);
	EXPECT_EQ(UPDTListPatchFiles("/tmp/none", names, sizeof(names), &count), -5);
	EXPECT_EQ(UPDTListPatchFiles(dir.c_str(), names, 0, &count), -1);
	EXPECT_EQ(UPDTListPatchFiles(nullptr, names, sizeof(names), &count), -1);
}

TEST(Execute, StatusAndRedirection)
{
	struct Case {
		std::vector<const char *> argv;
		int want;
	} cases[] = {
	    {{"/bin/true"}, 0},
	    {{"/bin/sh", "-c", "exit 3"}, -1},
	    // killed before finishing its work: not a success
	    {{"/bin/sh", "-c", "kill -9 $$"}, -1},
	    {{"/nonexistent"}, -1},
	};
	for (auto &c : cases) {
		c.argv.push_back(nullptr);
		EXPECT_EQ(UPDTExecute(c.argv.data()), c.want) << c.argv[0];
	}
	int fd = open("/tmp/out", O_WRONLY | O_CREAT | O_APPEND, 0644);
	const char *echo[] = {"/bin/echo", "a b", nullptr};
	EXPECT_EQ(UPDTExecuteToFd(echo, fd), 0);
	EXPECT_EQ(UPDTExecuteToFd(echo, fd), 0);
	close(fd);
	EXPECT_EQ(TMReadFile("/tmp/out"), "a b\na b\n");
	EXPECT_NE(TMSyslog().find("failed to execute cmd=[/bin/sh -c exit 3], ret = 3"), std::string::npos);
}

// A group update on an eMMC machine copies the SAS tool into /tmp, where
// anyone may plant a name. A link planted at the tool's name right after the
// old copy is removed is replaced, never followed: the tool lands at its
// name and the link's target stays untouched.
TEST(HandOver, SasToolCopyIntoTmpNeverFollowsALink)
{
	TMMkdirP(kUpdate);
	TMWriteFile(kUpdate + "/sas_fw_upgrade_tool/tool", "new tool");
	TMWriteFile("/tmp/sas_fw_upgrade_tool/tool", "old tool");
	TMMkdirP("/tmp/victim");
	// The removal of the old copy plants the link once, as a racing user
	// would.
	ASSERT_EQ(TMRun({"/bin/cp", "-a", "/bin/rm", "/bin/rm.real"}).status, 0);
	TMWriteFile("/bin/rm",
	            "#!/bin/sh\n/bin/rm.real \"$@\"; s=$?\n"
	            "case \"$*\" in *' /tmp/sas_fw_upgrade_tool') [ -e /tmp/planted ] || {\n"
	            "  : > /tmp/planted; ln -s /tmp/victim /tmp/sas_fw_upgrade_tool; } ;; esac\n"
	            "exit $s\n",
	            0755);
	SetRunPaths("/tmp", kUpdate.c_str());
	gGroupUpdate = 1;
	UPDT_RUN_OPTIONS opts = {};
	opts.smallUpdate = 1;
	UPDT_RUN run = {};
	run.opts = &opts;

	EXPECT_EQ(UPDTRunPostAction(&run), UPDT_NEXT_GO_ON);
	ASSERT_TRUE(TMExists("/tmp/planted"));
	EXPECT_EQ(Entries("/tmp/victim"), std::vector<std::string>{});
	struct stat st;
	ASSERT_EQ(lstat("/tmp/sas_fw_upgrade_tool", &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_uid, 0u);
	EXPECT_EQ(TMReadFile("/tmp/sas_fw_upgrade_tool/tool"), "new tool");
	// No private copy is left behind.
	for (const auto &name : Entries("/tmp"))
		EXPECT_EQ(name.find(".sas_fw_upgrade_tool"), std::string::npos) << name;
}

// A small update copies its SAS tool onto the volume, its own staying in
// the update directory (the builder's): the undo removes the copy from the
// volume and leaves the update's tool as it was.
TEST(HandOver, UndoOfTheSasToolCopyRemovesIt)
{
	TMAddVolume(kVolume, 32 << 20);
	LayDownUpdate(4096);
	ASSERT_EQ(TMRun({"/bin/chown", "-R", "1000:1000", kUpdate + "/sas_fw_upgrade_tool"}).status, 0);
	ASSERT_EQ(UPDTCopySasTool(), 0);
	EXPECT_EQ(TMReadFile(kVolume + "/sas_fw_upgrade_tool/tool"), "new tool");
	UPDTRemoveUpgradeFiles();
	EXPECT_FALSE(TMExists(kVolume + "/sas_fw_upgrade_tool"));
	EXPECT_EQ(TMReadFile(kUpdate + "/sas_fw_upgrade_tool/tool"), "new tool");
	TMUnmount(kVolume);
}
