// The version records of the installed system and the update, and the
// version rule with its refusals, its texts for the user and its history
// line.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testmachine.h"
#include "updater.h"

namespace
{

// The file UPDTCheckVersion writes the user's text into; each case unlinks it first, so whether it
// exists afterwards shows whether a text was written.
const char kMessage[] = "/tmp/update.message";

// Fills only the version fields and packs qxmversion as major*100 + minor%100, so Sys(5, 20) gives
// 520, Sys(6, 1) gives 601 and Sys(4, 99) gives 499; snprintf cuts product to the buffer and
// always ends it.
SYSINFO Sys(int major, int minor, int build, const char *product = "", int phase = 0)
{
	SYSINFO s = {};
	s.major = major;
	s.minor = minor;
	s.qxmversion = major * 100 + minor % 100;
	s.buildnumber = build;
	s.buildphase = phase;
	snprintf(s.productversion, sizeof(s.productversion), "%s", product);
	return s;
}

// Every patch is minor 2, so Patch(6, ...) has qxmversion 602 and buildphase 0; only major, build
// number and product vary.
PATCHVERINFO Patch(int major, int build, const char *product = "6.2")
{
	PATCHVERINFO p = {};
	p.major = major;
	p.minor = 2;
	p.qxmversion = major * 100 + 2;
	p.buildnumber = build;
	snprintf(p.productversion, sizeof(p.productversion), "%s", product);
	return p;
}

// The history lines after the time stamp and its tab.
std::vector<std::string> HistoryTexts()
{
	std::vector<std::string> out;
	// A line without a tab makes find return npos, and npos + 1 wraps to 0, so that whole line is
	// kept.
	for (const auto &line : TMLines(TMReadFile("/var/log/orvaupdate.log")))
		out.push_back(line.substr(line.find('\t') + 1));
	return out;
}

// Searches the whole syslog, not only what was added since a mark, so a match can come from an
// earlier case or test.
bool Logged(const std::string &text)
{
	return TMSyslog().find(text) != std::string::npos;
}

// The exact line expected in the message file: the text in double quotes after extramsg=, then a
// newline.
std::string Message(const char *text)
{
	return std::string("extramsg=\"") + text + "\"\n";
}

} // namespace

TEST(VersionRule, Refusals)
{
	struct Case {
		SYSINFO sys;
		PATCHVERINFO patch;
		// Codes seen in the table: 13 when either side has major 1, checked before the step checks
		// even at build 100; 20 with a text naming the next release to install; 10 when the patch
		// build is not newer; 0 passes.
		int networkInstall, allowEqual, code; // code 0: passes
		const char *message;                  // text for the user, or null
	} cases[] = {
	    {Sys(1, 0, 9000), Patch(6, 9999), 1, 1, 13, nullptr},
	    {Sys(6, 1, 9000), Patch(1, 9999), 1, 1, 13, nullptr},
	    {Sys(1, 0, 100), Patch(6, 9999), 0, 0, 13, nullptr}, // before the too-old check
	    {Sys(2, 0, 1000), Patch(6, 9999), 0, 0, 20, "Please upgrade to QXM 2.1 first."},
	    {Sys(2, 1, 1000), Patch(6, 9999), 0, 0, 20, "Please upgrade to QXM 4.3 first."},
	    {Sys(4, 2, 3000), Patch(6, 9999), 0, 0, 20, "Please upgrade to QXM 4.3 first."},
	    {Sys(4, 3, 4000), Patch(6, 9999), 0, 0, 20, "Please upgrade to QXM 5.0 first."},
	    {Sys(4, 99, 4000), Patch(6, 9999), 0, 0, 20, "Please upgrade to QXM 5.0 first."},
	    {Sys(5, 20, 5564), Patch(6, 9999), 0, 0, 20, "Please upgrade to QXM 5.2-5565 first."},
	    {Sys(5, 20, 5565), Patch(6, 9999), 0, 0, 20, "Please upgrade to QXM 6.0-7321 first."},
	    {Sys(6, 1, 7320), Patch(6, 99999), 0, 1, 20, "Please upgrade to QXM 6.0-7321 first."},
	    {Sys(6, 1, 7321), Patch(6, 7321), 0, 0, 10, nullptr},
	    {Sys(6, 1, 7321), Patch(6, 7300), 0, 1, 10, nullptr},
	    {Sys(6, 1, 7321), Patch(6, 7300), 1, 1, 10, nullptr},
	    {Sys(6, 1, 7321), Patch(6, 7322), 0, 0, 0, nullptr},
	    {Sys(6, 1, 7321), Patch(6, 7321), 0, 1, 0, nullptr},
	    {Sys(6, 1, 7321), Patch(6, 7321), 1, 0, 0, nullptr},
	    {Sys(5, 20, 5000), Patch(6, 7400), 1, 1, 0, nullptr}, // no minimum in the installer
	};
	for (const auto &c : cases) {
		unlink(kMessage);
		// Preset to -5 so that a passing case can show the code was left untouched, as the check
		// below expects.
		int code = -5;
		int ret = UPDTCheckVersion(&c.sys, &c.patch, c.networkInstall, c.allowEqual, &code);
		std::string what = std::to_string(c.sys.qxmversion) + "-" +
		                   std::to_string(c.sys.buildnumber) + " -> " +
		                   std::to_string(c.patch.buildnumber);
		// Worked from the table: 6.1-7321 to build 7321 is refused with 10 only when both flags
		// are 0, and either flag lets the equal build pass. 7300 is refused even with both flags.
		// 6.1-7320 gets 20 with networkInstall 0, yet 5.20-5000 passes with networkInstall 1.
		EXPECT_EQ(ret, c.code == 0 ? 0 : -1) << what;
		EXPECT_EQ(code, c.code == 0 ? -5 : c.code) << what;
		if (c.message != nullptr) {
			EXPECT_EQ(TMReadFile(kMessage), Message(c.message)) << what;
		} else {
			EXPECT_FALSE(TMExists(kMessage)) << what;
		}
	}
}

TEST(VersionRule, LogsTheNumbersItDecidesBy)
{
	int code;
	SYSINFO old = Sys(1, 0, 9000);
	PATCHVERINFO patch = Patch(6, 9999);
	UPDTCheckVersion(&old, &patch, 1, 1, &code);
	// Each call is expected to log the numbers its branch compared. The major-1 case logs both
	// majors, the too-old 601 its qxmversion, and the current 6.1-7321 both build numbers.
	EXPECT_TRUE(Logged("orgMajorVersion=1, patch version: 6"));
	SYSINFO tooOld = Sys(6, 1, 7000);
	UPDTCheckVersion(&tooOld, &patch, 0, 0, &code);
	EXPECT_TRUE(Logged("orgQXMVersion=601"));
	SYSINFO sys = Sys(6, 1, 7321);
	UPDTCheckVersion(&sys, &patch, 0, 0, &code);
	EXPECT_TRUE(Logged("orgBuildNumber = 7321, newBuildNumber=9999"));
}

TEST(VersionRule, TheUsersTextReplacesOnlyItsKey)
{
	// The message file is a set of key=value lines: only the extramsg line is replaced, and the
	// other key stays ahead of it.
	TMWriteFile(kMessage, "other=\"x\"\nextramsg=\"old text\"\n");
	SYSINFO sys = Sys(6, 1, 7000);
	PATCHVERINFO patch = Patch(6, 9999);
	int code = 0;
	EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 0, 0, &code), -1);
	EXPECT_EQ(code, 20);
	EXPECT_EQ(TMReadFile(kMessage), "other=\"x\"\n" + Message("Please upgrade to QXM 6.0-7321 first."));

	// A message file that cannot be written is logged; the code stays.
	unlink(kMessage);
	// A directory at the message path makes the write fail; the refusal is still returned with
	// code 20 and the failure goes to the syslog.
	TMMkdirP(kMessage);
	code = 0;
	EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 0, 0, &code), -1);
	EXPECT_EQ(code, 20);
	EXPECT_TRUE(Logged("Failed to OLIBCFileSetKeyValue[0x0900 "));
}

TEST(VersionRule, HistoryLine)
{
	struct Case {
		SYSINFO sys;
		PATCHVERINFO patch;
		const char *line;
	} cases[] = {
	    {Sys(6, 1, 7321, "", 3), Patch(6, 7400, "6.2"),
	     "Upgrade from version 6.1.3.7321 to version 6.2.7400"},
	    {Sys(6, 1, 7321, "6.1.1"), Patch(6, 7400, "6.2"),
	     "Upgrade from version 6.1.1.7321 to version 6.2.7400"},
	    {Sys(6, 1, 7321, "6.1"), Patch(6, 7321, ""), "Upgrade from version 6.1.7321 to version .7321"},
	};
	for (const auto &c : cases) {
		unlink("/var/log/orvaupdate.log");
		int code = 0;
		ASSERT_EQ(UPDTCheckVersion(&c.sys, &c.patch, 1, 1, &code), 0);
		EXPECT_EQ(HistoryTexts(), std::vector<std::string>{c.line});
	}
	// A refusal writes no history line.
	unlink("/var/log/orvaupdate.log");
	SYSINFO sys = Sys(6, 1, 7321);
	PATCHVERINFO patch = Patch(6, 7000);
	int code = 0;
	EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 1, 1, &code), -1);
	EXPECT_FALSE(TMExists("/var/log/orvaupdate.log"));
	// A null system record or a null code pointer is refused with -1 and "bad parameters" is
	// logged.
	EXPECT_EQ(UPDTCheckVersion(nullptr, &patch, 1, 1, &code), -1);
	EXPECT_EQ(UPDTCheckVersion(&sys, &patch, 1, 1, nullptr), -1);
	EXPECT_TRUE(Logged("bad parameters"));
}

namespace
{

// unique is quoted and os_name is not, so the reader must accept both forms.
const char kInfo[] = "unique=\"orva_x86_qx918\"\nos_name=QXM\n";
const char kVersion[] = "majorversion=\"6\"\nminorversion=\"2\"\nproductversion=\"6.2.1\"\n"
                        "buildphase=\"3\"\nbuildnumber=\"7400\"\n";

// Writes under root + "/etc.defaults"; the logged paths show the reader joining root, "/" and
// "/etc.defaults", so root "/" reads the files laid with root "".
void LaySystem(const std::string &root, const std::string &info, const std::string &version)
{
	TMWriteFile(root + "/etc.defaults/orvainfo.conf", info);
	TMWriteFile(root + "/etc.defaults/VERSION", version);
}

} // namespace

TEST(SysInfo, ReadsTheRecord)
{
	LaySystem("/tmpRoot", kInfo, kVersion);
	SYSINFO s = {};
	int err = 0;
	ASSERT_EQ(UPDTGetSysInfo("/tmpRoot", &s, &err), 0);
	EXPECT_EQ(s.major, 6);
	EXPECT_EQ(s.minor, 2);
	EXPECT_EQ(s.qxmversion, 602);
	EXPECT_EQ(s.buildphase, 3);
	EXPECT_EQ(s.buildnumber, 7400);
	EXPECT_STREQ(s.productversion, "6.2.1");
	EXPECT_STREQ(s.unique, "orva_x86_qx918");
	EXPECT_STREQ(s.os_name, "QXM");

	// The running system under "/"; numbers with text after their digits.
	LaySystem("", "unique=m\nos_name=QXMos\n",
	          "majorversion=7\nminorversion=123\nbuildphase=2-beta\nbuildnumber=8000x\n");
	SYSINFO r = {};
	ASSERT_EQ(UPDTGetSysInfo("/", &r, &err), 0);
	EXPECT_EQ(r.qxmversion, 723);
	EXPECT_EQ(r.buildphase, 2);
	EXPECT_EQ(r.buildnumber, 8000);
	EXPECT_STREQ(r.productversion, "");
	EXPECT_STREQ(r.os_name, "QXMos");
}

TEST(SysInfo, Failures)
{
	const std::string longProduct = "productversion=" + std::string(33, '9') + "\n";
	struct Case {
		std::string info, version;
		int ret, err;
		const char *log; // fragment of the syslog, or null
	} cases[] = {
	    {"os_name=Q\n", kVersion, -1, 8, "fail to read company in /tmpRoot//etc.defaults/orvainfo.conf"},
	    {"unique=\n", kVersion, -1, 8, "fail to read company in"},
	    {"unique=" + std::string(129, 'u') + "\n", kVersion, -1, 8, "fail to read company in"},
	    {kInfo, "minorversion=2\nbuildphase=0\nbuildnumber=7400\n", -1, 6,
	     "fail to read major version in /tmpRoot//etc.defaults/VERSION"},
	    {kInfo, "majorversion=12345\nminorversion=2\nbuildphase=0\nbuildnumber=7400\n", -1, 6,
	     "fail to read major version in"},
	    {kInfo, "majorversion=6\nbuildphase=0\nbuildnumber=7400\n", -1, 6,
	     "fail to read minor version in"},
	    {kInfo, "majorversion=6\nminorversion=2\nbuildnumber=7400\n", -1, 6,
	     "fail to read buildphase in"},
	    {kInfo, "majorversion=6\nminorversion=2\nbuildphase=0\n", -1, 6, "fail to read buildnumber in"},
	    {kInfo, "majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=0\n", -1, 6,
	     "bad buildnumber or version of system in [/tmpRoot]: 0, 6, 2"},
	    {kInfo, "majorversion=0\nminorversion=99\nbuildphase=0\nbuildnumber=7\n", -1, 6,
	     "bad buildnumber or version of system in [/tmpRoot]: 7, 0, 99"},
	    // An over-long product version is logged and left empty.
	    {kInfo, "majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=7400\n" + longProduct, 0, 0,
	     "fail to read porduct version in /tmpRoot//etc.defaults/VERSION"},
	};
	for (const auto &c : cases) {
		LaySystem("/tmpRoot", c.info, c.version);
		SYSINFO s = {};
		int err = 0;
		EXPECT_EQ(UPDTGetSysInfo("/tmpRoot", &s, &err), c.ret) << c.info << c.version;
		EXPECT_EQ(err, c.err) << c.info << c.version;
		if (c.log != nullptr) {
			EXPECT_TRUE(Logged(c.log)) << c.log;
		}
		if (c.ret == 0) {
			EXPECT_STREQ(s.productversion, "");
		}
	}
	// A reader that fails at a key leaves the record as it was; a record
	// read completely but invalid is filled and still refused.
	LaySystem("/tmpRoot", kInfo, "majorversion=6\nminorversion=2\nbuildphase=0\n");
	SYSINFO s = {};
	int err = 0;
	EXPECT_EQ(UPDTGetSysInfo("/tmpRoot", &s, &err), -1);
	EXPECT_EQ(s.major, 0);
	LaySystem("/tmpRoot", kInfo, "majorversion=6\nminorversion=2\nbuildphase=0\nbuildnumber=0\n");
	EXPECT_EQ(UPDTGetSysInfo("/tmpRoot", &s, &err), -1);
	EXPECT_EQ(s.major, 6);
	EXPECT_EQ(UPDTGetSysInfo(nullptr, &s, &err), -1);
}

TEST(SysInfo, OsNameDefaults)
{
	// os_name falls back to "QXM" when the key is missing, empty, or as long as "TOOLONGNAME";
	// none of these fails the read.
	const char *infos[] = {"unique=m\n", "unique=m\nos_name=\n", "unique=m\nos_name=TOOLONGNAME\n"};
	for (const char *info : infos) {
		LaySystem("/tmpRoot", info, kVersion);
		SYSINFO s = {};
		int err = 0;
		ASSERT_EQ(UPDTGetSysInfo("/tmpRoot", &s, &err), 0) << info;
		EXPECT_STREQ(s.os_name, "QXM") << info;
	}
}

namespace
{

const char kUpdateDir[] = "/tmp/upd";
const char kUpdateVersion[] = "/tmp/upd/VERSION";

// Drops the line that starts with skip followed by "=", or puts replace in its place. The prefix
// test means "extractsize" does not hit "packageextractsize" and "buildnumber" does not hit
// "buildphase".
std::string PatchVersion(const std::string &skip = "", const std::string &replace = "")
{
	const char *lines[] = {
	    "unique=\"orva_x86_qx918\"",  "majorversion=\"6\"",
	    "minorversion=\"2\"",         "buildphase=\"1\"",
	    "productversion=\"6.2\"",     "buildnumber=\"7400\"",
	    "extractsize=5000000000",     "packageextractsize=\"20480\"",
	    "indexdbextractsize=\"300\"", "orvahdpackimgextractsize=\"40\"",
	};
	std::string out;
	for (const char *l : lines) {
		std::string line = l;
		if (!skip.empty() && line.rfind(skip + "=", 0) == 0)
			line = replace;
		if (!line.empty())
			out += line + "\n";
	}
	return out;
}

} // namespace

TEST(PatchVerInfo, ReadsTheRecord)
{
	TMWriteFile(kUpdateVersion, PatchVersion());
	PATCHVERINFO p = {};
	int err = 0;
	ASSERT_EQ(UPDTGetPatchVerInfo(kUpdateDir, &p, &err), 0);
	EXPECT_STREQ(p.unique, "orva_x86_qx918");
	EXPECT_STREQ(p.productversion, "6.2");
	EXPECT_EQ(p.major, 6);
	EXPECT_EQ(p.minor, 2);
	EXPECT_EQ(p.qxmversion, 602);
	EXPECT_EQ(p.buildphase, 1);
	EXPECT_EQ(p.buildnumber, 7400);
	// 5000000000 is beyond a 32-bit int, so extractsize must be read as 64 bits.
	EXPECT_EQ(p.extractsize, 5000000000LL);
	EXPECT_EQ(p.packageextractsize, 20480);
	EXPECT_EQ(p.indexdbextractsize, 300);
	EXPECT_EQ(p.orvahdpackimgextractsize, 40);
}

TEST(PatchVerInfo, Failures)
{
	struct Case {
		std::string skip, replace;
		int ret, err;
		const char *log;
	} cases[] = {
	    {"unique", "", -1, 9, nullptr},
	    {"unique", "unique=", -1, 9, nullptr},
	    {"majorversion", "", -1, 7, "Fail to read new major version"},
	    {"minorversion", "", -1, 7, "Fail to read new minor version"},
	    {"buildphase", "", -1, 7, "Fail to read new build phase"},
	    {"buildnumber", "", -1, 7, "Fail to read new build number"},
	    {"buildnumber", "buildnumber=123456789", -1, 7, "Fail to read new build number"},
	    {"extractsize", "", -1, 7, "Fail to get patch size"},
	    {"packageextractsize", "", -1, 7, "Fail to get package size"},
	    {"indexdbextractsize", "", -1, 7, "Fail to get indexdb size"},
	    {"orvahdpackimgextractsize", "", -1, 7, "Fail to get orvahdpack size"},
	    {"buildnumber", "buildnumber=0", -1, 7,
	     "bad buildnumber or version of patch in [/tmp/upd/VERSION]: 0, 6, 2"},
	    {"packageextractsize", "packageextractsize=-1", -1, 7,
	     "bad sizes of patch in [/tmp/upd/VERSION]: 5000000000, -1, 300, 40"},
	    {"indexdbextractsize", "indexdbextractsize=9223372036854775807", -1, 7,
	     "bad sizes of patch in [/tmp/upd/VERSION]: 5000000000, 20480, 9223372036854775807, 40"},
	    {"productversion", "productversion=" + std::string(40, '6'), 0, 0,
	     "Fail to read new product version"},
	    {"productversion", "", 0, 0, nullptr},
	};
	for (const auto &c : cases) {
		TMWriteFile(kUpdateVersion, PatchVersion(c.skip, c.replace));
		PATCHVERINFO p = {};
		int err = 0;
		EXPECT_EQ(UPDTGetPatchVerInfo(kUpdateDir, &p, &err), c.ret) << c.skip << c.replace;
		EXPECT_EQ(err, c.err) << c.skip << c.replace;
		if (c.log != nullptr) {
			EXPECT_TRUE(Logged(c.log)) << c.log;
		}
		if (c.ret == 0) {
			EXPECT_STREQ(p.productversion, "") << c.skip;
		}
	}
}

TEST(PatchVerInfo, TheVersionFileItself)
{
	PATCHVERINFO p = {};
	int err = 0;
	EXPECT_EQ(UPDTGetPatchVerInfo(kUpdateDir, &p, &err), -1); // missing
	EXPECT_EQ(err, 7);
	EXPECT_TRUE(Logged("the file [/tmp/upd/VERSION]"));

	TMWriteFile(kUpdateVersion, "");
	err = 0;
	EXPECT_EQ(UPDTGetPatchVerInfo(kUpdateDir, &p, &err), -1);
	EXPECT_EQ(err, 7);

	// Mode 0044 clears the owner's read bit. As with a missing file, an empty file and a
	// directory, the result is -1 with err 7.
	TMWriteFile(kUpdateVersion, PatchVersion(), 0044); // the owner may not read it
	err = 0;
	EXPECT_EQ(UPDTGetPatchVerInfo(kUpdateDir, &p, &err), -1);
	EXPECT_EQ(err, 7);

	unlink(kUpdateVersion);
	TMMkdirP(kUpdateVersion);
	err = 0;
	EXPECT_EQ(UPDTGetPatchVerInfo(kUpdateDir, &p, &err), -1);
	EXPECT_EQ(err, 7);
	EXPECT_EQ(UPDTGetPatchVerInfo(nullptr, &p, &err), -1);
}

TEST(CompareVersionString, Table)
{
	struct Case {
		const char *a, *b;
		int want;
	} cases[] = {
	    {"6.2", "6.2.1", -1},
	    {"6.2.1", "6.2", 1},
	    {"6.2", "6.2", 0},
	    {"6.10", "6.9", 1},
	    {"7", "6.9.9", 1},
	    {"6.2-beta", "6.2", 0},
	    {"6.beta", "6.rc", -1},
	    {"6.RC", "6.Beta", 1},
	    {"6.alpha", "6.0", -1},
	    {"6.x", "6.0", 0},
	    {"", "1", -1},
	    {"1", "", 1},
	    {"", "", 0},
	    {nullptr, "1", 0},
	    {"1", nullptr, 0},
	    {"6..2", "6.2", 0},
	};
	// The table shows dot fields compared as numbers (6.10 > 6.9), a shorter prefix lower, text
	// after the digits ignored, and beta < rc regardless of case. It also shows alpha below 0,
	// other words equal to 0, "6..2" equal to "6.2", and a null on either side giving 0.
	for (const auto &c : cases)
		EXPECT_EQ(UPDTCompareVersionString(c.a, c.b), c.want)
		    << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
}
