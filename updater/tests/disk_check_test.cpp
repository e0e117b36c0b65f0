// End-to-end runs of "updater -d" in the network installer: the version of
// the system on disk (laid down under /tmpRoot) against an update directory.
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testmachine.h"

namespace
{

const char kUpdateDir[] = "/volume1/upd@te";

std::string SystemVersion(int major, int minor, int build, const char *product)
{
	std::string v = "majorversion=\"" + std::to_string(major) + "\"\nminorversion=\"" +
	                std::to_string(minor) + "\"\nbuildphase=\"0\"\nbuildnumber=\"" +
	                std::to_string(build) + "\"\n";
	if (product != nullptr)
		v += std::string("productversion=\"") + product + "\"\n";
	return v;
}

std::string UpdateVersion(int build, const char *product)
{
	return "unique=\"orva_x86_qx918\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
	       "productversion=\"" +
	       std::string(product) + "\"\nbuildnumber=\"" + std::to_string(build) +
	       "\"\nextractsize=\"400000\"\npackageextractsize=\"2000\"\nindexdbextractsize=\"30\"\n"
	       "orvahdpackimgextractsize=\"4\"\n";
}

// The history lines after "Start of the update...", without time stamps.
std::vector<std::string> LaterHistory()
{
	std::vector<std::string> out;
	auto lines = TMLines(TMReadFile("/var/log/orvaupdate.log"));
	for (size_t i = 1; i < lines.size(); i++)
		out.push_back(lines[i].substr(lines[i].find('\t') + 1));
	return out;
}

const char *const kNoFile = nullptr;

} // namespace

TEST(DiskCheck, EndToEnd)
{
	struct Case {
		const char *name;
		bool tmpRoot;            // the system partition can be mounted
		std::string diskVersion; // empty: no version file on the disk
		const char *updateVersion;
		int status;
		const char *history; // the upgrade line, or null
		const char *log;     // fragment of the syslog, or null
	} cases[] = {
	    {"newer", true, SystemVersion(6, 1, 7321, "6.1"), nullptr, 0,
	     "Upgrade from version 6.1.7321 to version 6.2.7400",
	     "orgBuildNumber = 7321, newBuildNumber=7400"},
	    {"equal", true, SystemVersion(6, 2, 7400, nullptr), nullptr, 0,
	     "Upgrade from version 6.2.0.7400 to version 6.2.7400", nullptr},
	    {"older", true, SystemVersion(6, 2, 7500, "6.2.2"), nullptr, 10, nullptr,
	     "orgBuildNumber = 7500, newBuildNumber=7400"},
	    // Too old for a direct update elsewhere, but the installer has no minimum.
	    {"old disk", true, SystemVersion(5, 20, 5000, nullptr), nullptr, 0,
	     "Upgrade from version 5.20.0.5000 to version 6.2.7400", nullptr},
	    {"major 1", true, SystemVersion(1, 9, 900, nullptr), nullptr, 13, nullptr,
	     "orgMajorVersion=1, patch version: 6"},
	    {"unreadable disk system", true, "", nullptr, 0, nullptr, "fail to read company in"},
	    {"invalid disk system", true, SystemVersion(6, 2, 0, nullptr), nullptr, 0, nullptr,
	     "bad buildnumber or version of system in [/tmpRoot]"},
	    {"no update VERSION", true, SystemVersion(6, 1, 7321, "6.1"), kNoFile, 7, nullptr,
	     "the file [/volume1/upd@te/VERSION]"},
	    {"update without unique", true, SystemVersion(6, 1, 7321, "6.1"), "majorversion=6\n", 9, nullptr,
	     nullptr},
	    {"no system partition", false, "", nullptr, 5, nullptr,
	     "fail to mount root partition at /tmpRoot"},
	};
	TMSetNetworkInstaller(true);
	for (const auto &c : cases) {
		std::string rm = "rm -rf /tmpRoot /volume1/upd@te /var/log/orvaupdate.log";
		ASSERT_EQ(TMRun({"/bin/sh", "-c", rm}).status, 0);
		// The system partition, already mounted where the check mounts it.
		if (c.tmpRoot) {
			TMMkdirP("/tmpRoot");
			ASSERT_EQ(mount("/dev/sda1", "/tmpRoot", "tmpfs", 0, "size=1m"), 0);
		}
		if (!c.diskVersion.empty()) {
			TMWriteFile("/tmpRoot/etc.defaults/orvainfo.conf", "unique=\"orva_x86_qx918\"\n");
			TMWriteFile("/tmpRoot/etc.defaults/VERSION", c.diskVersion);
		}
		TMMkdirP(kUpdateDir);
		bool noUpdateVersion = std::string(c.name) == "no update VERSION";
		if (!noUpdateVersion)
			TMWriteFile(std::string(kUpdateDir) + "/VERSION", c.updateVersion != nullptr
			                                                      ? c.updateVersion
			                                                      : UpdateVersion(7400, "6.2"));

		TMResult r = TMRun({UPDATER_BIN, "-d", kUpdateDir}, "/tmp");
		EXPECT_EQ(r.status, c.status) << c.name;
		if (c.history != nullptr) {
			EXPECT_EQ(LaterHistory(), std::vector<std::string>{c.history}) << c.name;
		} else {
			EXPECT_TRUE(LaterHistory().empty()) << c.name;
		}
		if (c.log != nullptr) {
			EXPECT_NE(TMSyslog().find(c.log), std::string::npos) << c.name;
		}
		// The check shows nothing to the user and reports no progress.
		EXPECT_FALSE(TMExists("/tmp/update.message")) << c.name;
		EXPECT_FALSE(TMExists("/tmp/update.progress")) << c.name;
		// The check leaves the system partition unmounted.
		EXPECT_EQ(TMReadFile("/proc/mounts").find(" /tmpRoot "), std::string::npos) << c.name;
	}
}
