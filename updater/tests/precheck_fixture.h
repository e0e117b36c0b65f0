// Fixtures of the runs of "updater -p": an installed system, an update
// directory on a data volume with the real updater and the sample text
// catalogue, the markers and packages the checks look at, and the verdict
// file the run leaves.
#ifndef PRECHECK_FIXTURE_H
#define PRECHECK_FIXTURE_H

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_fixture.h"
#include "testmachine.h"

namespace precheck
{

const char kVerdict[] = "/tmp/customized_reason";
const char kLanguages[][4] = {"enu", "ger"};
const uint64_t kMiB = 1024 * 1024;

// The sample catalogue of the checkout (texts/<lang>/strings), read from its
// copy in the build tree: a checkout under /tmp is hidden by the machine's
// own /tmp.
inline std::string SampleCatalogue(const std::string &lang)
{
	return TMReadFile(std::string(SAMPLE_TEXTS_DIR) + "/" + lang + "/strings");
}

// The value of key in a catalogue: the first line "key=..." with one pair of
// enclosing double quotes taken off.
inline std::string CatalogueText(const std::string &catalogue, const std::string &key)
{
	for (const auto &line : TMLines(catalogue)) {
		if (line.compare(0, key.size() + 1, key + "=") != 0)
			continue;
		std::string v = line.substr(key.size() + 1);
		if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
			v = v.substr(1, v.size() - 2);
		return v;
	}
	ADD_FAILURE() << "no key " << key;
	return "";
}

// The text of key in the sample catalogue of lang.
inline std::string Text(const std::string &lang, const std::string &key)
{
	return CatalogueText(SampleCatalogue(lang), key);
}

// A catalogue text with its "%s" placeholders replaced in order.
inline std::string Filled(std::string text, const std::vector<std::string> &args)
{
	size_t at = 0;
	for (const auto &arg : args) {
		at = text.find("%s", at);
		if (at == std::string::npos)
			break;
		text.replace(at, 2, arg);
		at += arg.size();
	}
	return text;
}

// The verdict file as key -> value ("key=value" lines).
inline std::map<std::string, std::string> Verdict()
{
	std::map<std::string, std::string> out;
	for (const auto &line : TMLines(TMReadFile(kVerdict))) {
		size_t eq = line.find('=');
		if (eq != std::string::npos)
			out[line.substr(0, eq)] = line.substr(eq + 1);
	}
	return out;
}

// The verdict of a blocking check: "no" and its text, nothing else.
inline void ExpectBlocked(const std::string &reason)
{
	std::map<std::string, std::string> want = {{"can_continue", "no"}, {"reason", reason}};
	EXPECT_EQ(Verdict(), want);
}

// The verdict of a run that reached the end.
inline void ExpectPassed(const std::string &lang, const std::string &reason)
{
	std::map<std::string, std::string> want = {{"can_continue", "yes"},
	                                           {"leading_note", Text(lang, "must_read_description_short")},
	                                           {"reason", reason}};
	EXPECT_EQ(Verdict(), want);
}

// The installed system: 6.2 of build (or any version), its model and name.
inline void InstalledSystem(int major, int minor, int build, const std::string &osName = "")
{
	LayDownSystem(major, minor, build, osName.empty() ? "" : "os_name=\"" + osName + "\"\n");
}

// The machine of a plain run: an installed 6.2 of build 25556, a data
// volume of 512 MiB with the update directory (the update's build 42218,
// packages of packageKB) and the catalogue of both sample languages.
inline void UpdateMachine(long long packageKB = 4000)
{
	InstalledSystem(6, 2, 25556);
	TMAddVolume("/volume1", 512 * kMiB);
	UpdateVersion v;
	v.build = 42218;
	v.packageKB = packageKB;
	LayDownUpdate(kUpdateDir, v);
	for (const char *lang : kLanguages)
		TMWriteFile(std::string(kUpdateDir) + "/texts/" + lang + "/strings", SampleCatalogue(lang));
}

// Rewrites the update's package size (KB).
inline void UpdatePackageSize(long long packageKB)
{
	std::string version = TMReadFile(std::string(kUpdateDir) + "/VERSION");
	size_t at = version.find("packageextractsize=\"");
	size_t end = version.find('"', at + 20);
	version.replace(at + 20, end - at - 20, std::to_string(packageKB));
	TMWriteFile(std::string(kUpdateDir) + "/VERSION", version);
}

// Runs "updater -p -l lang" from the update directory.
inline TMResult PreCheck(const std::string &lang)
{
	return RunUpdater(kUpdateDir, {"-p", "-l", lang});
}

// The bytes statfs reports available on the file system of path.
inline uint64_t Available(const std::string &path)
{
	struct statvfs st;
	if (statvfs(path.c_str(), &st) != 0)
		return 0;
	return (uint64_t)st.f_bavail * st.f_bsize;
}

// Makes exactly bytes (whole pages) available on the tmpfs volume at path,
// whatever its files hold, by changing the volume's size limit.
inline void SetAvailable(const std::string &path, uint64_t bytes)
{
	struct statvfs st;
	ASSERT_EQ(statvfs(path.c_str(), &st), 0);
	uint64_t total = (uint64_t)st.f_blocks * st.f_bsize;
	uint64_t avail = (uint64_t)st.f_bavail * st.f_bsize;
	std::string opts = "size=" + std::to_string(total + bytes - avail);
	ASSERT_EQ(mount("volume", path.c_str(), "tmpfs", MS_REMOUNT, opts.c_str()), 0) << strerror(errno);
	ASSERT_EQ(Available(path), bytes);
}

// A volume at path whose free space is given to the byte: the spacefs
// tool (testing/standins/spacefs.cpp) shows "/run/spacefs<path>" there and
// answers statfs with available bytes as "/run/spacefs/avail" holds.
inline void SpaceVolume(const std::string &path, uint64_t available)
{
	TMMkdirP(path);
	TMMkdirP("/run/spacefs" + path);
	TMWriteFile("/run/spacefs/avail", std::to_string(available) + "\n");
	if (!TMExists("/dev/fuse")) {
		ASSERT_EQ(mknod("/dev/fuse", S_IFCHR | 0666, makedev(10, 229)), 0) << strerror(errno);
	}
	TMResult r = TMRun({TMToolPath("spacefs"), "/run/spacefs" + path, "/run/spacefs/avail", path});
	ASSERT_EQ(r.status, 0) << "spacefs: " << r.err;
	ASSERT_EQ(Available(path), available);
}

// The volume table's row of an internal volume.
inline std::string VolumeRow(const std::string &mount)
{
	return "/dev/vg1/" + mount.substr(1) + " " + mount + " normal none loc-internal cnr-internal\n";
}

// A running cluster; active says whether this node holds the active role.
inline void Cluster(bool active)
{
	TMWriteFile("/tmp/.ha.running", "");
	if (active)
		TMWriteFile("/tmp/ha_role_active", "");
}

// An installed package with its INFO version (empty: no INFO version key).
inline void Package(const std::string &id, const std::string &version)
{
	TMWriteFile("/var/packages/" + id + "/INFO",
	            version.empty() ? "package=\"" + id + "\"\n" : "version=\"" + version + "\"\n");
}

// A package that is installed and enabled.
inline void EnabledPackage(const std::string &id)
{
	TMWriteFile("/var/packages/" + id + "/enabled", "");
}

// The package tool answers for the installed package id.
inline void PackageToolKnows(const std::string &id)
{
	TMInstallStandin("orvapkg", "/usr/orva/bin/orvapkg");
	TMWriteFile("/run/machine/orvapkg/" + id, "1.0-0100\n");
}

// The enabled LDAP server.
inline void LdapServerEnabled()
{
	TMWriteFile("/usr/orva/etc/orvaservice.d/ldap-server.cfg",
	            R"({"auto_start":"yes","init_job_map":{"upstart":["slapd"]}})");
}

// The package-list items of display names, as the note shows them.
inline std::string Items(const std::vector<std::string> &names)
{
	std::string out;
	for (const auto &n : names)
		out += "<li style=\"list-style-position: inside;\">" + n + "</li>";
	return out;
}

} // namespace precheck

#endif
