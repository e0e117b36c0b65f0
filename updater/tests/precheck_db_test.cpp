// The drive-compatibility database that the update carries: runs of the
// real "updater -p" with an archive in the update directory, against the
// installed database of the same name; and the file move that installs it.
#include <dirent.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "precheck_fixture.h"

using namespace precheck;

namespace
{

class PreCheckDb : public RunTest
{
};

const char kInstalled[] = "/var/lib/disk-compatibility";
const char kSource[] = "/tmp/dbsrc";

// The archive "DiskCompatibilityDB.tar" of the update, made with the real
// tar from the files (path under the archive's root -> content; a content
// beginning with "->" makes a symbolic link to the rest).
void UpdateArchive(const std::map<std::string, std::string> &files)
{
	TMRun({"/bin/rm", "-rf", kSource});
	TMMkdirP(std::string(kSource) + "/disk-compatibility");
	for (const auto &[path, content] : files) {
		std::string full = std::string(kSource) + "/" + path;
		if (content.compare(0, 2, "->") == 0)
			ASSERT_EQ(symlink(content.substr(2).c_str(), full.c_str()), 0) << full;
		else
			TMWriteFile(full, content);
	}
	std::vector<std::string> argv = {"/bin/tar", "-cf", std::string(kUpdateDir) + "/DiskCompatibilityDB.tar",
	                                 "-C", kSource};
	for (const auto &f : files)
		argv.push_back(f.first);
	ASSERT_EQ(TMRun(argv).status, 0);
}

// The installed database of stem: its version file and database ("-" for
// a missing file).
void Installed(const std::string &stem, const std::string &version, const std::string &db)
{
	TMMkdirP(kInstalled);
	std::string base = std::string(kInstalled) + "/" + stem;
	unlink((base + ".version").c_str());
	unlink((base + ".db").c_str());
	if (version != "-")
		TMWriteFile(base + ".version", version);
	if (db != "-")
		TMWriteFile(base + ".db", db);
}

std::string InstalledFile(const std::string &name)
{
	std::string path = std::string(kInstalled) + "/" + name;
	return TMExists(path) ? TMReadFile(path) : "-";
}

// The names the update directory holds.
std::vector<std::string> UpdateDirNames()
{
	std::vector<std::string> out;
	DIR *d = opendir(kUpdateDir);
	if (d == nullptr)
		return out;
	while (struct dirent *e = readdir(d))
		if (e->d_name[0] != '.' || (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0))
			out.push_back(e->d_name);
	closedir(d);
	std::sort(out.begin(), out.end());
	return out;
}

const std::vector<std::string> kUpdateNames = {"DiskCompatibilityDB.tar", "VERSION", "texts", "updater"};

} // namespace

TEST_F(PreCheckDb, RefreshByVersionNumber)
{
	struct Case {
		const char *installedVersion; // "-" : none
		const char *newVersion;
		bool moved;
	} cases[] = {
	    {"-", "5\n", true},      {"4\n", "5\n", true},     {"5\n", "5\n", false}, {"6\n", "5\n", false},
	    {"12", "100\n", true},   {"none\n", "5\n", false}, {"4\n", "new\n", false},
	};
	UpdateMachine();
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.installedVersion) + " -> " + c.newVersion);
		UpdateArchive({{"disk-compatibility/qx918_host_v7.db", "{\"new\":1}"},
		               {"disk-compatibility/qx918_host_v7.version", c.newVersion}});
		Installed("qx918_host_v7", c.installedVersion, "{\"old\":1}");
		EXPECT_EQ(PreCheck("enu").status, 0) << TMSyslog();
		ExpectPassed("enu", "");
		if (c.moved) {
			EXPECT_EQ(InstalledFile("qx918_host_v7.db"), "{\"new\":1}");
			EXPECT_EQ(InstalledFile("qx918_host_v7.version"), c.newVersion);
		} else {
			EXPECT_EQ(InstalledFile("qx918_host_v7.db"), "{\"old\":1}");
			EXPECT_EQ(InstalledFile("qx918_host_v7.version"), c.installedVersion);
		}
		// The archive was unpacked aside and the unpacked files are gone.
		EXPECT_EQ(UpdateDirNames(), kUpdateNames);
	}
	EXPECT_TRUE(Logged("Fail to fscanf from /var/lib/disk-compatibility/qx918_host_v7.version"));
}

TEST_F(PreCheckDb, OnlyPlainFilesOfTheDatabaseDirectory)
{
	UpdateMachine();
	TMWriteFile("/etc/planted.version", "99\n");
	TMWriteFile("/etc/planted.db", "{\"planted\":1}");
	UpdateArchive({
	    {"VERSION", "buildnumber=\"1\"\n"},
	    {"disk-compatibility/good_v7.db", "{\"good\":1}"},
	    {"disk-compatibility/good_v7.version", "3\n"},
	    {"disk-compatibility/linked_v7.version", "->/etc/planted.version"},
	    {"disk-compatibility/linked_v7.db", "{\"linked\":1}"},
	    {"disk-compatibility/dblink_v7.version", "7\n"},
	    {"disk-compatibility/dblink_v7.db", "->/etc/planted.db"},
	    {"disk-compatibility/bad name.version", "7\n"},
	    {"disk-compatibility/bad name.db", "{\"bad\":1}"},
	    {"disk-compatibility/nodb_v7.version", "7\n"},
	});
	TMMkdirP(kInstalled);
	EXPECT_EQ(PreCheck("enu").status, 0) << TMSyslog();
	EXPECT_EQ(InstalledFile("good_v7.db"), "{\"good\":1}");
	EXPECT_EQ(InstalledFile("good_v7.version"), "3\n");
	for (const char *name : {"linked_v7.db", "linked_v7.version", "dblink_v7.db", "dblink_v7.version",
	                         "bad name.db", "bad name.version", "nodb_v7.version"})
		EXPECT_EQ(InstalledFile(name), "-") << name;
	// Nothing of the archive reached the update directory itself.
	EXPECT_EQ(TMReadFile(std::string(kUpdateDir) + "/VERSION").find("buildnumber=\"1\""), std::string::npos);
	EXPECT_EQ(UpdateDirNames(), kUpdateNames);
}

TEST_F(PreCheckDb, LinkedDatabaseDirectoryIsIgnored)
{
	UpdateMachine();
	for (const char *target : {"/etc/otherdb", "../../../../../../../../etc/otherdb"}) {
		SCOPED_TRACE(target);
		// Another directory on the machine with database files of its own.
		TMWriteFile("/etc/otherdb/elsewhere_v7.version", "9\n");
		TMWriteFile("/etc/otherdb/elsewhere_v7.db", "{\"elsewhere\":1}");
		Installed("elsewhere_v7", "-", "-");
		TMRun({"/bin/rm", "-rf", kSource});
		TMMkdirP(kSource);
		ASSERT_EQ(symlink(target, (std::string(kSource) + "/disk-compatibility").c_str()), 0);
		ASSERT_EQ(TMRun({"/bin/tar", "-cf", std::string(kUpdateDir) + "/DiskCompatibilityDB.tar", "-C", kSource,
		                 "disk-compatibility"})
		              .status,
		          0);
		EXPECT_EQ(PreCheck("enu").status, 0) << TMSyslog();
		// The files the link leads to stay where they are.
		EXPECT_EQ(TMReadFile("/etc/otherdb/elsewhere_v7.version"), "9\n");
		EXPECT_EQ(TMReadFile("/etc/otherdb/elsewhere_v7.db"), "{\"elsewhere\":1}");
		EXPECT_EQ(InstalledFile("elsewhere_v7.db"), "-");
		EXPECT_EQ(InstalledFile("elsewhere_v7.version"), "-");
		EXPECT_EQ(UpdateDirNames(), kUpdateNames);
	}
}

TEST_F(PreCheckDb, FailedMoveIsRetriedByTheNextCheck)
{
	UpdateMachine();
	UpdateArchive({{"disk-compatibility/qx918_host_v7.db", "{\"new\":1}"},
	               {"disk-compatibility/qx918_host_v7.version", "5\n"}});
	Installed("qx918_host_v7", "4\n", "{\"old\":1}");
	// The installed database cannot be replaced: a mount point is busy.
	std::string db = std::string(kInstalled) + "/qx918_host_v7.db";
	ASSERT_EQ(mount(db.c_str(), db.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
	EXPECT_EQ(PreCheck("enu").status, 0) << TMSyslog();
	EXPECT_TRUE(Logged("Fail to update " + db + " with "));
	EXPECT_TRUE(Logged("failed"));
	// The old version stays with the old database.
	EXPECT_EQ(InstalledFile("qx918_host_v7.version"), "4\n");
	ASSERT_EQ(umount(db.c_str()), 0);
	EXPECT_EQ(InstalledFile("qx918_host_v7.db"), "{\"old\":1}");
	EXPECT_EQ(PreCheck("enu").status, 0) << TMSyslog();
	EXPECT_EQ(InstalledFile("qx918_host_v7.db"), "{\"new\":1}");
	EXPECT_EQ(InstalledFile("qx918_host_v7.version"), "5\n");
}

TEST_F(PreCheckDb, WithoutArchiveOrWithABrokenOne)
{
	UpdateMachine();
	Installed("qx918_host_v7", "4\n", "{\"old\":1}");
	EXPECT_EQ(PreCheck("enu").status, 0) << TMSyslog();
	EXPECT_TRUE(Logged(std::string(kUpdateDir) + "/DiskCompatibilityDB.tar does not exist"));
	TMWriteFile(std::string(kUpdateDir) + "/DiskCompatibilityDB.tar", "not an archive");
	EXPECT_EQ(PreCheck("enu").status, 0) << TMSyslog();
	EXPECT_TRUE(Logged("untar fail: 2"));
	EXPECT_EQ(InstalledFile("qx918_host_v7.db"), "{\"old\":1}");
	EXPECT_EQ(InstalledFile("qx918_host_v7.version"), "4\n");
	EXPECT_EQ(UpdateDirNames(), kUpdateNames);
}

TEST_F(PreCheckDb, MoveFile)
{
	TMWriteFile("/tmp/a", "a\n");
	TMWriteFile("/tmp/b", "b\n");
	EXPECT_EQ(UPDTMoveFile("/tmp/a", "/tmp/b"), 0);
	EXPECT_EQ(TMReadFile("/tmp/b"), "a\n");
	EXPECT_FALSE(TMExists("/tmp/a"));
	EXPECT_EQ(UPDTMoveFile("/tmp/a", "/tmp/b"), -1);
	EXPECT_EQ(TMReadFile("/tmp/b"), "a\n");
	EXPECT_TRUE(Logged("mv /tmp/a /tmp/b failed"));
}
