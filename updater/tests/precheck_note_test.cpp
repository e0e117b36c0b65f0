// Runs of the real "updater -p": the notes (package lists, room for the
// packages, Tabulon) alone and together, the catalogue's texts as data,
// the language code, and the verdict file's own safety.
#include <sys/stat.h>
#include <unistd.h>

#include "olibc_volume.h"
#include "precheck_fixture.h"

using namespace precheck;

namespace
{

// Adds nothing to RunTest; every test below builds its machine through the precheck fixture
// helpers.
class PreCheckNote : public RunTest
{
};

// The display names of the release's package lists that the tests enable.
const char kIncompatibleId[] = "Quillnote";
// Each id is the package directory a test enables, and the name after it is the display name the
// note lists for that id.
const char kIncompatibleName[] = "Quillnote Server";
const char kNeverId[] = "Cobaltcast";
const char kNeverName[] = "Cobaltcast Audio";
const char kNeverId2[] = "Emberdocs";
const char kNeverName2[] = "Emberdocs Office";

// Builds the expected reason: the incompatible section first, then the never-supported section,
// each as catalogue text, list items and "<br>". An empty list drops its whole section, so
// ({"Quillnote Server"}, {}) gives only incompatible_desc + "<li ...>Quillnote Server</li><br>".
std::string PackageNote(const std::string &lang, const std::vector<std::string> &incompatible,
                        const std::vector<std::string> &never)
{
	std::string note;
	if (!incompatible.empty())
		note += Text(lang, "incompatible_desc") + Items(incompatible) + "<br>";
	if (!never.empty())
		note += Text(lang, "never_support_desc") + Items(never) + "<br>";
	return note;
}

} // namespace

TEST_F(PreCheckNote, PackageLists)
{
	struct Case {
		std::vector<std::string> ids;
		std::vector<std::string> incompatible, never; // the names the note lists
	} cases[] = {
	    {{kIncompatibleId}, {kIncompatibleName}, {}},
	    {{kNeverId, kNeverId2}, {}, {kNeverName, kNeverName2}},
	    {{kNeverId2, kIncompatibleId}, {kIncompatibleName}, {kNeverName2}},
	};
	UpdateMachine();
	for (const char *lang : kLanguages) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(lang) + " " + c.ids[0]);
			// Clears the previous case's enabled markers so that only this case's ids are enabled.
			TMRun({"/bin/rm", "-rf", "/var/packages"});
			for (const auto &id : c.ids)
				EnabledPackage(id);
			// An installed package that is not enabled is not listed.
			TMMkdirP(std::string("/var/packages/") + kNeverId);
			// In these runs status 62 comes with a non-empty reason or a block, and status 0 with
			// an empty reason.
			EXPECT_EQ(PreCheck(lang).status, 62);
			ExpectPassed(lang, PackageNote(lang, c.incompatible, c.never));
		}
	}
}

TEST_F(PreCheckNote, RoomForThePackagesOnAnInternalVolume)
{
	UpdateMachine();
	// Only a USB volume besides: it never counts.
	TMAddVolume("/volumeUSB1/usbshare", 512 * kMiB);
	// Free space in KiB, since shifting by 10 divides by 1024.
	uint64_t availKB = Available("/volume1") >> 10;
	for (const char *lang : kLanguages) {
		SCOPED_TRACE(lang);
		// Exactly twice the packages' size available is not enough.
		UpdatePackageSize((long long)availKB / 2);
		// Guards the halving: rewriting VERSION must not change the free space, or the boundary
		// below would shift.
		ASSERT_EQ(Available("/volume1") >> 10, availKB);
		EXPECT_EQ(PreCheck(lang).status, 62);
		ExpectPassed(lang, Text(lang, "full_volume_desc") + "<br>");
		EXPECT_TRUE(Logged("[CheckPackageSizeFullVolume] Find [2] internal volume, external volume count= [1]"));
		EXPECT_TRUE(Logged("CheckPackageSizeFullVolume, err=-1"));
		// One KiB less, for example 249999 against 500000 available, so twice the size now falls
		// below the free space and no note is shown.
		UpdatePackageSize((long long)availKB / 2 - 1);
		EXPECT_EQ(PreCheck(lang).status, 0) << TMSyslog();
		ExpectPassed(lang, "");
		EXPECT_TRUE(Logged("CheckPackageSizeFullVolume, err=0"));
	}
}

// No TMAddVolume is made, so no volume can hold the packages and the full-volume note appears;
// only the ger catalogue is laid down, and the run uses ger.
TEST_F(PreCheckNote, NoVolumeAtAll)
{
	InstalledSystem(6, 2, 25556);
	LayDownUpdate(kUpdateDir);
	TMWriteFile(std::string(kUpdateDir) + "/texts/ger/strings", SampleCatalogue("ger"));
	EXPECT_EQ(PreCheck("ger").status, 62);
	ExpectPassed("ger", Text("ger", "full_volume_desc") + "<br>");
}

TEST_F(PreCheckNote, TabulonVersions)
{
	struct Case {
		const char *version;
		bool driftdock;
		const char *key; // the note's text, "" : no note
	} cases[] = {
	    {"0.9.1", false, ""},
	    {"1.2.0", false, "update_to_deskwork3"},
	    {"2.0.5", false, "update_to_deskwork3"},
	    {"2.0.5", true, "update_to_deskwork3_and_replace_cloud"},
	    {"3.0.0", true, ""},
	    {"", false, ""},
	};
	UpdateMachine();
	for (const char *lang : kLanguages) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(lang) + " " + c.version + (c.driftdock ? " driftdock" : ""));
			Package("Tabulon", c.version);
			// Removes the previous case's Driftdock, so that only cases with driftdock set have
			// it.
			unlink("/var/packages/Driftdock/INFO");
			if (c.driftdock)
				Package("Driftdock", "1.0");
			TMResult r = PreCheck(lang);
			// An empty key means no note is expected, so the run must give status 0 and an empty
			// reason.
			if (c.key[0] == '\0') {
				EXPECT_EQ(r.status, 0) << TMSyslog();
				ExpectPassed(lang, "");
			} else {
				EXPECT_EQ(r.status, 62);
				ExpectPassed(lang, Text(lang, c.key) + "<br>");
			}
		}
	}
}

TEST_F(PreCheckNote, NotesTogetherInTheirOrder)
{
	// 4000000000 KB far exceeds the 512 MiB volume.
	UpdateMachine(4000000000LL); // no volume has room for the packages
	EnabledPackage(kIncompatibleId);
	EnabledPackage(kNeverId2);
	Package("Tabulon", "2.1");
	for (const char *lang : kLanguages) {
		SCOPED_TRACE(lang);
		EXPECT_EQ(PreCheck(lang).status, 62);
		// The fixed order of notes is package lists, then full volume, then Tabulon.
		ExpectPassed(lang, PackageNote(lang, {kIncompatibleName}, {kNeverName2}) +
		                       Text(lang, "full_volume_desc") + "<br>" + Text(lang, "update_to_deskwork3") +
		                       "<br>");
		EXPECT_TRUE(Logged("Inform user or block update flow"));
	}
}

// Each planted text holds printf directives. Only as many %s as the check supplies are filled, and
// the rest stays literal: "%s %s %d%%" with one argument gives "QXM 6.0-7321 %s %d%%".
TEST_F(PreCheckNote, CatalogueTextsAreNeverFormats)
{
	struct Case {
		const char *key, *text;
		std::string reason; // the verdict's reason
	} cases[] = {
	    {"not_enough_version", "%n%s%x", "%nQXM 6.0-7321%x"},
	    {"not_enough_version", "%s %s %d%%", "QXM 6.0-7321 %s %d%%"},
	    {"update_to_new_reelhaven", "%p%s/%s/%s%n", "%pQXM/QXM/%s%n"},
	    {"ldap_with_opw_desc", "%s%n", "%s%n<br>"},
	};
	UpdateMachine();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		// Resets the packages and cluster markers so that each case triggers only its own blocking
		// check.
		TMRun({"/bin/rm", "-rf", "/var/packages", "/tmp/.ha.running", "/tmp/ha_role_active"});
		InstalledSystem(6, 2, 25556);
		if (std::string(c.key) == "not_enough_version")
			InstalledSystem(6, 0, 7000);
		if (std::string(c.key) == "update_to_new_reelhaven")
			Package("Reelhaven", "1.0-0001");
		if (std::string(c.key) == "ldap_with_opw_desc") {
			InstalledSystem(6, 2, 15000);
			Cluster(true);
			LdapServerEnabled();
		}
		// The planted line comes before the sample's own line for the same key, and the expected
		// reasons show that the planted text is the one used.
		TMWriteFile(std::string(kUpdateDir) + "/texts/enu/strings",
		            std::string(c.key) + "=\"" + c.text + "\"\n" + SampleCatalogue("enu"));
		EXPECT_EQ(PreCheck("enu").status, 62);
		ExpectBlocked(c.reason);
	}
}

TEST_F(PreCheckNote, HostileLanguageCode)
{
	struct Case {
		const char *code;
		const char *used; // the catalogue's language; "" : none (the run fails)
	} cases[] = {
	    {"../../x", "enu"}, {"..", "enu"}, {"ger/../", "enu"}, {"g e r", "enu"}, {"", "enu"},
	    {"ger", "ger"},     {"deu", ""},   {"gerxxxxxx", ""},
	};
	UpdateMachine();
	// Build 6.0-7000 blocks with not_enough_version, so the reason reveals which catalogue
	// supplied the text.
	InstalledSystem(6, 0, 7000); // blocked: the verdict shows the text used
	// Catalogues that the codes would reach if taken as paths.
	std::string planted = "not_enough_version=\"planted %s\"\n";
	// These files sit at the paths a code would reach if it were joined into a path; none of them
	// may appear in a verdict.
	TMWriteFile("/volume1/x/strings", planted);
	TMWriteFile(std::string(kUpdateDir) + "/texts/strings", planted);
	TMWriteFile(std::string(kUpdateDir) + "/strings", planted);
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string("[") + c.code + "]");
		// Seeds a passing verdict, so the failing cases prove that the run removes it rather than
		// leaving it.
		TMWriteFile(kVerdict, "can_continue=yes\n");
		TMResult r = PreCheck(c.code);
		EXPECT_EQ(r.status, 62);
		if (c.used[0] == '\0') {
			EXPECT_FALSE(TMExists(kVerdict));
			EXPECT_TRUE(Logged("Failed to get strings! " + std::string(kUpdateDir) + "/texts/"));
			continue;
		}
		// Fills the text's single %s with the version string the check reports.
		ExpectBlocked(Filled(Text(c.used, "not_enough_version"), {"QXM 6.0-7321"}));
	}
}

TEST_F(PreCheckNote, VerdictFileIsMadeAnew)
{
	UpdateMachine();
	InstalledSystem(6, 0, 7000);
	TMWriteFile("/etc/victim", "untouched\n");
	// A symbolic link at the verdict path must be replaced, not followed.
	ASSERT_EQ(symlink("/etc/victim", kVerdict), 0);
	EXPECT_EQ(PreCheck("enu").status, 62);
	EXPECT_EQ(TMReadFile("/etc/victim"), "untouched\n");
	struct stat st;
	ASSERT_EQ(lstat(kVerdict, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_uid, 0u);
	// Mask 022 tests the group and other write bits, so neither may be set.
	EXPECT_EQ(st.st_mode & 022, 0u);
	ExpectBlocked(Filled(Text("enu", "not_enough_version"), {"QXM 6.0-7321"}));
}

TEST_F(PreCheckNote, VerdictThatCannotBeWrittenIsNotAClearance)
{
	UpdateMachine();
	// Another user's directory holds the name: no verdict can be written.
	TMWriteFile(std::string(kVerdict) + "/inside", "");
	// Ownership by uid 1000 keeps the run from replacing the directory, so the write of the
	// verdict fails.
	ASSERT_EQ(chown(kVerdict, 1000, 1000), 0);
	EXPECT_EQ(PreCheck("enu").status, 62) << TMSyslog();
	EXPECT_TRUE(Logged("Failed to set key value"));
}

TEST_F(PreCheckNote, UnreadableUpdateVersionEndsTheRun)
{
	UpdateMachine();
	// Leaves VERSION with only the model key, which ends the run with status 62 and no verdict
	// file.
	TMWriteFile(std::string(kUpdateDir) + "/VERSION", "unique=\"" + std::string(kModel) + "\"\n");
	EXPECT_EQ(PreCheck("enu").status, 62);
	EXPECT_FALSE(TMExists(kVerdict));
	EXPECT_TRUE(Logged("soft check failed"));
}
