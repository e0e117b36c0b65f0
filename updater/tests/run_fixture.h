// Fixtures of the end-to-end runs of the updater: an installed system, an
// update directory holding the real updater, the system partition rows of
// the partition tool, a boot partition on a loop device, and what a run
// leaves behind (exit status, progress line, message file, history).
#ifndef RUN_FIXTURE_H
#define RUN_FIXTURE_H

#include <sys/sem.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cksum_list_util.h"
#include "orva_boot.h"
#include "testmachine.h"

// A case of its own System V IPC (the boot-device lock), whose loop
// devices are let go at its end.
class RunTest : public ::testing::Test
{
      protected:
	void TearDown() override
	{
		TMDetachLoops();
	}
};

static const char kModel[] = "orva_x86_qx918";
static const char kUpdateDir[] = "/volume1/upd@te";

// The installed system's information and version files.
static inline void LayDownSystem(int major, int minor, int build, const std::string &conf = "",
                                 const std::string &unique = kModel)
{
	TMWriteFile("/etc.defaults/orvainfo.conf", "unique=\"" + unique + "\"\n" + conf);
	TMWriteFile("/etc.defaults/VERSION", "majorversion=\"" + std::to_string(major) +
	                                         "\"\nminorversion=\"" + std::to_string(minor) +
	                                         "\"\nbuildphase=\"0\"\nbuildnumber=\"" +
	                                         std::to_string(build) + "\"\n");
}

struct UpdateVersion {
	int build = 7500;
	long long extractKB = 1000;
	long long packageKB = 100;
	std::string unique = kModel;
};

// An update directory with its VERSION file and the real updater.
static inline void LayDownUpdate(const std::string &dir, const UpdateVersion &v = {})
{
	TMMkdirP(dir);
	TMWriteFile(dir + "/VERSION", "unique=\"" + v.unique +
	                                  "\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
	                                  "productversion=\"6.2\"\nbuildnumber=\"" +
	                                  std::to_string(v.build) + "\"\nextractsize=\"" +
	                                  std::to_string(v.extractKB) + "\"\npackageextractsize=\"" +
	                                  std::to_string(v.packageKB) +
	                                  "\"\nindexdbextractsize=\"0\"\norvahdpackimgextractsize=\"0\"\n");
	TMWriteFile(dir + "/updater", TMReadFile(UPDATER_BIN), 0755);
}

// The partition tool's rows of the first disk (number -> row).
static inline void PartitionRows(const std::map<int, std::string> &rows)
{
	TMInstallStandin("sfdisk", "/sbin/sfdisk");
	for (const auto &[part, row] : rows)
		TMWriteFile("/run/machine/sfdisk/sda" + std::to_string(part), row);
}

// A row of the partition tool for a partition of sectors from start.
static inline std::string PartitionRow(int part, unsigned long long start, unsigned long long sectors)
{
	return "/dev/sda" + std::to_string(part) + " " + std::to_string(start) + " " +
	       std::to_string(start + sectors - 1) + " " + std::to_string(sectors) +
	       " fd Linux raid autodetect\n";
}

// A system partition with plenty of room (2 GB).
static inline void RoomySystemPartition()
{
	PartitionRows({{1, PartitionRow(1, 2048, 4194304)}, {3, PartitionRow(3, 9000000, 200000)}});
}

// Runs the updater of dir with args from the root directory, as the update
// service does.
static inline TMResult RunUpdater(const std::string &dir, std::vector<std::string> args)
{
	args.insert(args.begin(), dir + "/updater");
	return TMRun(args, "/");
}

// The progress line: the stage, the value, a colon, then blanks only.
static inline void ExpectProgress(char stage, int value)
{
	std::string want = std::string(1, stage) + ":" + std::to_string(value) + ":";
	std::string line = TMReadFile("/tmp/update.progress");
	EXPECT_EQ(line.substr(0, want.size()), want) << line;
	EXPECT_GE(line.size(), want.size() + 6) << line;
	EXPECT_EQ(line.find_first_not_of(' ', want.size()), std::string::npos) << "[" << line << "]";
}

static inline std::string Message()
{
	return TMReadFile("/tmp/update.message");
}

static inline std::string UserText(const std::string &text)
{
	return "extramsg=\"" + text + "\"\n";
}

// The history lines without their time stamps.
static inline std::vector<std::string> History()
{
	std::vector<std::string> out;
	for (const auto &line : TMLines(TMReadFile("/var/log/orvaupdate.log")))
		out.push_back(line.substr(line.find('\t') + 1));
	return out;
}

static const char kStartLine[] = "Start of the update...";
static const char kDoneLine[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
static const char kUpgradeLine[] = "Upgrade from version 6.2.0.7400 to version 6.2.7500";

static inline std::string FailedLine(int code)
{
	return "Failed to accomplish the update! (errno = " + std::to_string(code) + ")";
}

static inline bool Logged(const std::string &text)
{
	return TMSyslog().find(text) != std::string::npos;
}

static inline size_t LoggedTimes(const std::string &text)
{
	std::string log = TMSyslog();
	size_t n = 0;
	for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
		n++;
	return n;
}

static inline bool Mounted(const std::string &path)
{
	return TMReadFile("/proc/mounts").find(" " + path + " ") != std::string::npos;
}

// The boot-device semaphore's value (1 free, 0 held), -1 when absent.
static inline int BootSemValue()
{
	int id = semget(BOOT_SEM_KEY, 1, 0);
	return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// A real ext2 partition holding files, at the device node the updater
// expects (the boot device's or eMMC's boot partition).
static inline void LayDownPartition(const std::string &node, const std::map<std::string, std::string> &files)
{
	std::string image = "/tmp/" + node.substr(node.rfind('/') + 1) + ".img";
	TMMakeExt2Image(image, 8 << 20, files);
	TMAttachLoop(image, node);
}

// The files of a partition (name -> content), read through a mount of its
// own.
static inline std::map<std::string, std::string> PartitionFiles(const std::string &node)
{
	std::map<std::string, std::string> files;
	TMMkdirP("/tmp/inspect");
	TMResult r = TMRun({"/bin/mount", "-o", "ro", node, "/tmp/inspect"});
	EXPECT_EQ(r.status, 0) << r.err;
	for (const auto &name : TMLines(TMRun({"/bin/ls", "-A", "/tmp/inspect"}).out))
		if (name != "lost+found")
			files[name] = TMReadFile("/tmp/inspect/" + name);
	TMUnmount("/tmp/inspect");
	return files;
}

#endif
