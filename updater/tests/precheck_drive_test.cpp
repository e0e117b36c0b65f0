// Runs of the real "updater -p" on a NAS with one of the maker's own
// drives: the drive-compatibility database (as installed, or as refreshed
// from the update's archive first) decides whether the drive note is shown.
#include "../../hwlib/tests/disk_fixture.h"
#include "precheck_fixture.h"
#include "tm_disk.h"

using namespace precheck;

namespace
{

class PreCheckDrive : public RunTest
{
};

const char kDb[] = "qx920_host_v7";

// A database that answers compat for the maker's drive model on builds
// from 42000 on (and "support" before).
std::string CompatDb(const std::string &compat)
{
	return "{\"disk_compatbility_info\":{\"MAKER-HDD\":{\"default\":{\"qxm_ver\":[\"42000.0\"],"
	       "\"compatibility_interval\":[{\"compatibility\":\"support\"},{\"compatibility\":\"" +
	       compat + "\"}]}}}}";
}

// The fixture NAS (model "QX920") with the update machine's installed
// system, and its bay-2 disk sdb one of the maker's own drives.
void MakerDriveNas()
{
	UpdateMachine();
	LayNas();
	std::string info = TMReadFile("/etc.defaults/orvainfo.conf");
	info.replace(info.find("QX920+"), 6, "QX920");
	TMWriteFile("/etc.defaults/orvainfo.conf", info + "unique=\"" + kModel + "\"\n");
	TMWriteFile("/sys/block/sdb/device/model", "MAKER-HDD\n");
	TMIdentify id;
	id.model = "MAKER-HDD";
	id.firmware = "F1";
	TMLayDownDisk("sdb", TMAtaDiskPages(id, {}));
	LayCache("sdb", "vendor", "Orvantix\n");
}

void InstalledDb(const std::string &compat)
{
	TMWriteFile(std::string("/var/lib/disk-compatibility/") + kDb + ".db", CompatDb(compat));
	TMWriteFile(std::string("/var/lib/disk-compatibility/") + kDb + ".version", "1\n");
}

// The update's archive with the database of the NAS (compat "" : another
// model's database only).
void ArchiveWith(const std::string &compat)
{
	std::string src = "/tmp/dbsrc/disk-compatibility/";
	TMRun({"/bin/rm", "-rf", "/tmp/dbsrc"});
	std::string stem = compat.empty() ? "other_host_v7" : kDb;
	TMWriteFile(src + stem + ".db", CompatDb(compat.empty() ? "support" : compat));
	TMWriteFile(src + stem + ".version", "2\n");
	ASSERT_EQ(TMRun({"/bin/tar", "-cf", std::string(kUpdateDir) + "/DiskCompatibilityDB.tar", "-C", "/tmp/dbsrc",
	                 "disk-compatibility"})
	              .status,
	          0);
}

} // namespace

TEST_F(PreCheckDrive, MakerDriveAgainstTheUpdate)
{
	struct Case {
		const char *installed; // the installed database's answer for the update's build
		const char *carried;   // the update's newer database ("" : none for this model)
		bool archive;          // the update carries the archive at all
		bool note;
	} cases[] = {
	    {"support", "", true, false},
	    {"unverified", "", true, true},
	    {"not_support", "", true, true},
	    // The update's newer database is installed before the drive is asked.
	    {"unverified", "support", true, false},
	    {"support", "not_support", true, true},
	    // Without the archive the drives are not looked at.
	    {"unverified", "", false, false},
	};
	MakerDriveNas();
	for (const char *lang : kLanguages) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(lang) + " " + c.installed + " " + c.carried + (c.archive ? "" : " no archive"));
			InstalledDb(c.installed);
			unlink((std::string(kUpdateDir) + "/DiskCompatibilityDB.tar").c_str());
			if (c.archive)
				ArchiveWith(c.carried);
			TMResult r = PreCheck(lang);
			if (c.note) {
				EXPECT_EQ(r.status, 62) << TMSyslog();
				ExpectPassed(lang, Text(lang, "fwupgrade_upgrade_qxm_warning") + "<br>");
			} else {
				EXPECT_EQ(r.status, 0) << TMSyslog();
				ExpectPassed(lang, "");
			}
		}
	}
}

TEST_F(PreCheckDrive, AllNotesTogether)
{
	MakerDriveNas();
	UpdatePackageSize(4000000000LL);
	InstalledDb("unverified");
	ArchiveWith("");
	EnabledPackage("Lanternfeed");
	EnabledPackage("Tinpost");
	Package("Tabulon", "1.0.3");
	Package("Driftdock", "2.0");
	for (const char *lang : kLanguages) {
		SCOPED_TRACE(lang);
		EXPECT_EQ(PreCheck(lang).status, 62);
		ExpectPassed(lang, Text(lang, "incompatible_desc") + Items({"Lanternfeed Reader"}) + "<br>" +
		                       Text(lang, "never_support_desc") + Items({"Tinpost Mail Relay"}) + "<br>" +
		                       Text(lang, "full_volume_desc") + "<br>" +
		                       Text(lang, "update_to_deskwork3_and_replace_cloud") + "<br>" +
		                       Text(lang, "fwupgrade_upgrade_qxm_warning") + "<br>");
	}
}
