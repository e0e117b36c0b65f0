// What a run that ends 0 handed over to the data volume is on the disk: a
// power cut right after it loses nothing the next boot needs. The volume is
// a real ext4 file system on a loop device; the moment the updater exits, a
// copy of the loop device's backing file is what the disk holds (whatever
// ext4 keeps only in its page cache never reached it), as the machine would
// find it after a cut. Its journal is replayed as the next mount would,
// and it must hold every package, the index archive and the archive whole,
// and the checksum list that vouches for the archive.
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_fixture.h"

namespace
{

using UpdateRun = RunTest;

// The backing file TMAddFsImage makes for "/volume1", the copy taken at
// the cut and where the copy is looked at.
const char kVolumeImage[] = "/tmp/fsimage_volume1.img";
const char kCutImage[] = "/tmp/cut.img";
const char kCutMount[] = "/tmp/cut";

// n known bytes, none of them zero: a block that never reached the disk
// reads as zeros (or not at all), never as these.
std::string KnownBytes(size_t n, uint32_t seed)
{
	std::string s(n, '\0');
	uint32_t x = seed * 2654435761u + 1;
	for (auto &c : s) {
		x = x * 1664525u + 1013904223u;
		c = (char)((x >> 24) | 1);
	}
	return s;
}

// What the update carries besides its archive (name in the update -> the
// content), of sizes that delayed allocation holds back from the disk.
std::map<std::string, std::string> UpdateFiles()
{
	return {{"packages/base.spk", KnownBytes(1 << 20, 1)},
	        {"packages/small.spk", KnownBytes(64 << 10, 2)},
	        {"packages/sub/tool.spk", KnownBytes((300 << 10) + 5, 3)},
	        {"indexdb.txz", KnownBytes((200 << 10) + 17, 4)}};
}

// The update just unpacked into the update directory, nothing of it synced
// yet: a real update service starts the updater right after unpacking. The
// archive is archive as it is, or, to be unpacked, xz's compression of it.
void LayDownLargeUpdate(const std::string &archive, bool unpack)
{
	const std::string update = kUpdateDir;
	LayDownSystem(6, 2, 7400);
	RoomySystemPartition();
	UpdateVersion v;
	// Too large for the volume unless the run is told to unpack it anyway.
	v.extractKB = unpack ? 2048 : 1 << 20;
	v.packageKB = 2048;
	LayDownUpdate(update, v);
	TMWriteFile(update + "/noflashupdate", "");
	for (const auto &[name, content] : UpdateFiles())
		TMWriteFile(update + "/" + name, content);
	if (unpack) {
		TMWriteFile("/tmp/archive.tar", archive);
		ASSERT_EQ(
		    TMRun({"/bin/sh", "-c", "/usr/bin/xz -1 -c /tmp/archive.tar >'" + update + "/hda1.tgz'"})
		        .status,
		    0);
		unlink("/tmp/archive.tar");
	} else {
		TMWriteFile(update + "/hda1.tgz", archive);
	}
	TMWriteFile(update + "/checksum.orva", ListLine(update, "hda1.tgz"));
}

// The update started from from: the update directory itself, reached
// through another mount of the volume ("/share/upd@te"), or copied onto
// another file system ("/volume2/upd@te").
void MoveUpdateTo(const std::string &from)
{
	if (from == "/share/upd@te") {
		TMMkdirP("/share");
		ASSERT_EQ(TMRun({"/bin/mount", "--bind", "/volume1", "/share"}).status, 0);
	} else if (from == "/volume2/upd@te") {
		TMAddVolume("/volume2", 64 << 20);
		ASSERT_EQ(TMRun({"/bin/cp", "-a", kUpdateDir, from}).status, 0);
		ASSERT_EQ(TMRun({"/bin/rm", "-rf", kUpdateDir}).status, 0);
	}
}

// The files under dir (path relative to it -> content).
std::map<std::string, std::string> FilesUnder(const std::string &dir)
{
	std::map<std::string, std::string> files;
	for (const auto &path : TMLines(TMRun({"/usr/bin/find", dir, "-type", "f"}).out))
		files[path.substr(dir.size() + 1)] = TMReadFile(path);
	return files;
}

// Names and sizes, for a message.
std::string Sizes(const std::map<std::string, std::string> &files)
{
	std::string out;
	for (const auto &[name, content] : files)
		out += " " + name + " (" + std::to_string(content.size()) + " bytes)";
	return out;
}

} // namespace

// Right after a run that ends 0 the power goes: the disk holds every
// package, the index archive and the archive, each whole, and the checksum
// list that vouches for the archive, which verifies there. The update may
// lie on the volume's own file system (every move a rename), be reached
// through another mount of the volume, or lie on another file system (every
// move a copy); the volume may be mounted without ext4's flush of replaced
// files, with the archive unpacked onto it.
TEST_F(UpdateRun, WhatASuccessHandedOverIsOnTheDisk)
{
	const struct {
		const char *name;
		const char *from;        // where the updater is started from
		const char *mountOption; // the volume remounted with it, if any
		bool unpack;             // the archive unpacked (-x) rather than moved
	} cases[] = {
	    {"the update on the volume's own file system", kUpdateDir, nullptr, false},
	    {"the update reached through another mount of the volume", "/share/upd@te", nullptr, false},
	    {"the update on another file system", "/volume2/upd@te", nullptr, false},
	    {"the archive unpacked onto a volume without the flush of replaced files", kUpdateDir,
	     "noauto_da_alloc", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string from = c.from;
		const std::string archive = KnownBytes((1 << 20) + 123, 5);
		TMAddFsImage("/volume1", "ext4", 48 << 20);
		if (c.mountOption != nullptr) {
			ASSERT_EQ(
			    TMRun({"/bin/mount", "-o", std::string("remount,") + c.mountOption, "/volume1"})
			        .status,
			    0);
		}
		ASSERT_NO_FATAL_FAILURE(LayDownLargeUpdate(archive, c.unpack));
		ASSERT_NO_FATAL_FAILURE(MoveUpdateTo(from));

		TMResult r =
		    RunUpdater(from, c.unpack ? std::vector<std::string>{"-x"} : std::vector<std::string>{});
		// The cut: what the loop device got, no sync, no unmount first.
		TMResult cut = TMRun({"/bin/cp", "--sparse=always", kVolumeImage, kCutImage});
		ASSERT_EQ(cut.status, 0) << cut.err;
		ASSERT_EQ(r.status, 0) << r.err << TMSyslog();
		ASSERT_EQ(History().back(), kDoneLine);
		const std::string list = TMReadFile("/volume1/checksum.orva");
		const std::string archiveName = c.unpack ? "OrvaUpgrade.tar" : "OrvaUpgrade.tar.gz";
		ASSERT_NE(list.find(" " + archiveName + " "), std::string::npos) << list;

		// The next boot's mount replays the journal; e2fsck does the same
		// here (1: the replay changed the copy).
		TMResult fsck = TMRun({"/sbin/e2fsck", "-fy", kCutImage});
		EXPECT_TRUE(fsck.status == 0 || fsck.status == 1) << fsck.status << "\n"
		                                                  << fsck.out << fsck.err;
		TMMkdirP(kCutMount);
		TMResult mnt = TMRun({"/bin/mount", "-t", "ext4", "-o", "loop,ro", kCutImage, kCutMount});
		ASSERT_EQ(mnt.status, 0) << mnt.err;
		const std::string disk = kCutMount;

		std::map<std::string, std::string> packages;
		for (const auto &[name, content] : UpdateFiles()) {
			if (name.rfind("packages/", 0) == 0)
				packages[name.substr(9)] = content;
		}
		const std::map<std::string, std::string> onDisk = FilesUnder(disk + "/OrvaUpgradePackages");
		EXPECT_TRUE(onDisk == packages)
		    << "the packages on the disk are not the update's:" << Sizes(onDisk);
		EXPECT_TRUE(TMReadFile(disk + "/OrvaUpgradeIndexdb.txz") == UpdateFiles().at("indexdb.txz"))
		    << "the index archive on the disk is not the update's";
		EXPECT_TRUE(TMReadFile(disk + "/" + archiveName) == archive)
		    << archiveName << " on the disk is not the update's archive";
		EXPECT_EQ(TMReadFile(disk + "/checksum.orva"), list);
		EXPECT_EQ(ORVACksumCheckDirEx(kCutMount, 0), 0);

		TMUnmount(kCutMount);
		if (from == "/share/upd@te")
			TMUnmount("/share");
		if (from == "/volume2/upd@te")
			TMUnmount("/volume2");
		TMUnmount("/volume1");
		TMRun({"/bin/sh", "-c",
		       std::string("rm -f ") + kCutImage + " " + kVolumeImage +
		           " /tmp/update.* /var/log/orvaupdate.log; : >/run/machine/calls"});
	}
}
