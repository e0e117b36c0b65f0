// The drive attribute database (its working copy in /tmp included), the
// bundle drive description, the bundle-SSD test and the lists of the
// maker's drives, over fixture databases and the fixture NAS's disks.
#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json-c/json.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk_fixture.h"
#include "olibc_error.h"
#include "orva_disk.h"
#include "orva_drive_bundle.h"
#include "tm_disk.h"

namespace {

// The working copy, which is preferred once made, and the installed database it is copied from.
const char kCopy[] = "/tmp/drive_attribute.db";
const char kSource[] = "/var/lib/drive_attribute/drive_attribute.db";

// Builds one attribute entry as JSON text; for example, Attr("later_bad_block_count", 5, "ffff",
// 0) gives "later_bad_block_count":{"id":5,"mask":"ffff","shift":0}.
std::string Attr(const char *name, int id, const char *mask, int shift)
{
	return std::string("\"") + name + "\":{\"id\":" + std::to_string(id) + ",\"mask\":\"" + mask +
	       "\",\"shift\":" + std::to_string(shift) + "}";
}

std::string GoodAttrs()
{
	// Masks are hex text, with or without 0x and in either case: ByModel expects FFFFFFFF as
	// 0xffffffff and 0xffff00000000 with shift 32.
	return "{" + Attr("power_on_hour", 9, "FFFFFFFF", 0) + "," + Attr("avg_erase_count", 173, "0xffff00000000", 32) +
	       "," + Attr("later_bad_block_count", 5, "ffff", 0) + "}";
}

// One model of every shape the reader meets.
std::string AttributeDb()
{
	const std::string attrs = GoodAttrs();
	// Apart from BUNDLE-SSD, each entry changes one piece. is_bundle is 0, 2, missing or text;
	// bundle_reserve_1 is missing or text; bundle_smart_attrs is missing, an array or short of one
	// attribute. One attribute has a numeric mask, no shift or a text id. MODEL-TEXT's value is a
	// plain string.
	return "{"
	       "\"BUNDLE-SSD\":{\"is_bundle\":1,\"bundle_reserve_1\":7,\"bad_block_cnt_thr\":40,"
	       "\"bundle_smart_attrs\":" +
	       attrs +
	       "},"
	       "\"NO-THR\":{\"is_bundle\":2,\"bundle_reserve_1\":-3,\"bundle_smart_attrs\":" +
	       attrs +
	       "},"
	       "\"THR-TEXT\":{\"is_bundle\":1,\"bundle_reserve_1\":1,\"bad_block_cnt_thr\":\"40\","
	       "\"bundle_smart_attrs\":" +
	       attrs +
	       "},"
	       "\"NOT-BUNDLE\":{\"is_bundle\":0,\"bundle_reserve_1\":7,\"bad_block_cnt_thr\":40,"
	       "\"bundle_smart_attrs\":" +
	       attrs +
	       "},"
	       "\"NO-FLAG\":{\"bundle_reserve_1\":7,\"bundle_smart_attrs\":" +
	       attrs +
	       "},"
	       "\"FLAG-TEXT\":{\"is_bundle\":\"1\",\"bundle_reserve_1\":7,\"bundle_smart_attrs\":" +
	       attrs +
	       "},"
	       "\"NO-RESERVE\":{\"is_bundle\":1,\"bundle_smart_attrs\":" +
	       attrs +
	       "},"
	       "\"RESERVE-TEXT\":{\"is_bundle\":1,\"bundle_reserve_1\":\"7\",\"bundle_smart_attrs\":" +
	       attrs +
	       "},"
	       "\"NO-ATTRS\":{\"is_bundle\":1,\"bundle_reserve_1\":7},"
	       "\"ATTRS-ARRAY\":{\"is_bundle\":1,\"bundle_reserve_1\":7,\"bundle_smart_attrs\":[]},"
	       "\"NO-LATER\":{\"is_bundle\":1,\"bundle_reserve_1\":7,\"bundle_smart_attrs\":{" +
	       Attr("power_on_hour", 9, "ff", 0) + "," + Attr("avg_erase_count", 173, "ff", 0) +
	       "}},"
	       "\"MASK-NUMBER\":{\"is_bundle\":1,\"bundle_reserve_1\":7,\"bundle_smart_attrs\":{" +
	       Attr("power_on_hour", 9, "ff", 0) + "," + Attr("avg_erase_count", 173, "ff", 0) +
	       ",\"later_bad_block_count\":{\"id\":5,\"mask\":65535,\"shift\":0}}},"
	       "\"NO-SHIFT\":{\"is_bundle\":1,\"bundle_reserve_1\":7,\"bundle_smart_attrs\":{" +
	       Attr("power_on_hour", 9, "ff", 0) + "," + Attr("later_bad_block_count", 5, "ff", 0) +
	       ",\"avg_erase_count\":{\"id\":173,\"mask\":\"ff\"}}},"
	       "\"ID-TEXT\":{\"is_bundle\":1,\"bundle_reserve_1\":7,\"bundle_smart_attrs\":{" +
	       Attr("later_bad_block_count", 5, "ff", 0) + "," + Attr("avg_erase_count", 173, "ff", 0) +
	       ",\"power_on_hour\":{\"id\":\"9\",\"mask\":\"ff\",\"shift\":0}}},"
	       "\"MODEL-TEXT\":\"bundle\","
	       "\"UNSUP-BUNDLE\":{\"is_bundle\":1,\"bundle_reserve_1\":7,\"bundle_smart_attrs\":" +
	       attrs + "}}";
}

void LaySource(const std::string &content)
{
	TMWriteFile(kSource, content);
}

bool Logged(const std::string &text)
{
	return TMSyslog().find(text) != std::string::npos;
}

// Names of files in /tmp that a failed or finished copy left behind.
std::vector<std::string> TempLeftovers()
{
	std::vector<std::string> out;
	if (DIR *d = opendir("/tmp")) {
		while (struct dirent *e = readdir(d))
			if (strncmp(e->d_name, "drive_attribute.db.", 19) == 0)
				out.push_back(e->d_name);
		closedir(d);
	}
	return out;
}

// The disk sda of the fixture NAS whose cached model is the given text.
void LayModel(const std::string &model)
{
	LayCache("sda", "model", model + "\n");
}

std::string JsonText(const std::string &text)
{
	// Reserializes the text in plain form, so two databases compare by content rather than by
	// spacing; text that does not parse gives "(unparsable)".
	json_object *o = json_tokener_parse(text.c_str());
	std::string s = o != nullptr ? json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN) : "(unparsable)";
	json_object_put(o);
	return s;
}

// ret 0 means a bundle description, 1 a listed model that is not a bundle drive, 2 a model not
// found and -1 a description out of shape. reserve1 and thr are checked only when ret is 0.
struct ConfCase {
	const char *model;
	int ret;
	int reserve1, thr;
};

TEST(DriveBundleConf, ByModel)
{
	LayNas();
	LaySource(AttributeDb());
	// is_bundle 2 still counts as a bundle, while 0, missing or text gives 1. A missing or text
	// threshold becomes 0, but a missing or text bundle_reserve_1 fails with -1. A model whose
	// value is not an object counts as not found.
	static const ConfCase cases[] = {
	    {"BUNDLE-SSD", 0, 7, 40},  {"NO-THR", 0, -3, 0},   {"THR-TEXT", 0, 1, 0},      {"NOT-BUNDLE", 1, 0, 0},
	    {"NO-FLAG", 1, 0, 0},      {"FLAG-TEXT", 1, 0, 0}, {"NO-RESERVE", -1, 0, 0},   {"RESERVE-TEXT", -1, 0, 0},
	    {"NO-ATTRS", -1, 0, 0},    {"ATTRS-ARRAY", -1, 0, 0}, {"NO-LATER", -1, 0, 0}, {"MASK-NUMBER", -1, 0, 0},
	    {"NO-SHIFT", -1, 0, 0},    {"ID-TEXT", -1, 0, 0},  {"MODEL-TEXT", 2, 0, 0},    {"ABSENT", 2, 0, 0},
	    // The model as the disk reports it, blanks trimmed, matched exactly.
	    {"  BUNDLE-SSD\t", 0, 7, 40}, {"bundle-ssd", 2, 0, 0}, {"BUNDLE", 2, 0, 0},
	};
	for (const auto &c : cases) {
		LayModel(c.model);
		DRIVE_BUNDLE_MODEL_CONF *conf = nullptr;
		EXPECT_EQ(ORVADriveBundleModelConfGet("/dev/sda", &conf), c.ret) << c.model;
		// A description is handed out exactly when the return is 0.
		EXPECT_EQ(conf != nullptr, c.ret == 0) << c.model;
		if (conf == nullptr)
			continue;
		EXPECT_EQ(conf->reserve1, c.reserve1) << c.model;
		EXPECT_EQ(conf->badBlockCntThr, c.thr) << c.model;
		struct Want {
			int kind, id, shift;
			uint64_t mask;
		};
		// The database lists power_on_hour first, yet the list comes out as later_bad_block_count,
		// power_on_hour, avg_erase_count, with exactly these three nodes.
		const Want want[] = {{DRIVE_ATTR_LATER_BAD_BLOCK_COUNT, 5, 0, 0xffff},
				     {DRIVE_ATTR_POWER_ON_HOUR, 9, 0, 0xffffffffULL},
				     {DRIVE_ATTR_AVG_ERASE_COUNT, 173, 32, 0xffff00000000ULL}};
		const DRIVE_BUNDLE_ATTR *a = conf->attrs;
		for (const auto &w : want) {
			ASSERT_NE(a, nullptr) << c.model;
			EXPECT_EQ(a->kind, w.kind) << c.model;
			EXPECT_EQ(a->id, w.id) << c.model;
			EXPECT_EQ(a->shift, w.shift) << c.model;
			EXPECT_EQ(a->mask, w.mask) << c.model;
			a = a->next;
		}
		EXPECT_EQ(a, nullptr) << c.model;
		// The free call takes the pointer's address and leaves it null.
		ORVADriveBundleModelConfFree(&conf);
		EXPECT_EQ(conf, nullptr);
	}
	EXPECT_TRUE(Logged("Failed to get bundle_reserve_1 in drive_attribute.db"));
	EXPECT_TRUE(Logged("Failed to get bundle_smart_attrs in drive_attribute.db"));
	EXPECT_TRUE(Logged("Failed to get later_bad_block_count from db"));
	EXPECT_TRUE(Logged("Failed to get mask"));
	EXPECT_TRUE(Logged("Failed to get shift"));
	EXPECT_TRUE(Logged("Failed to get id"));

	// Arguments.
	DRIVE_BUNDLE_MODEL_CONF stale = {}, *conf = &stale;
	EXPECT_EQ(ORVADriveBundleModelConfGet("/dev/sda", &conf), -1);
	EXPECT_EQ(conf, &stale);
	conf = nullptr;
	EXPECT_EQ(ORVADriveBundleModelConfGet(nullptr, &conf), -1);
	EXPECT_EQ(ORVADriveBundleModelConfGet("/dev/sda", nullptr), -1);
	EXPECT_TRUE(Logged("Invalid input arguments"));
	ORVADriveBundleModelConfFree(&conf);
	// A null address is only logged as invalid parameters.
	ORVADriveBundleModelConfFree(nullptr);
	EXPECT_TRUE(Logged("Invalid input parameters"));
}

// The model comes from the storage tool's cache, else from sysfs.
TEST(DriveBundleConf, ModelSource)
{
	LayNas();
	LaySource(AttributeDb());
	TMWriteFile("/sys/block/sda/device/model", "BUNDLE-SSD      \n");
	// The returned object is the model's own entry in the database, here with a threshold of 40;
	// the caller releases it with json_object_put.
	json_object *model = ORVADriveAttributeDbModelGet("/dev/sda");
	ASSERT_NE(model, nullptr);
	json_object *flag = nullptr;
	EXPECT_TRUE(json_object_object_get_ex(model, "bad_block_cnt_thr", &flag));
	EXPECT_EQ(json_object_get_int(flag), 40);
	json_object_put(model);
	// A cached model overrides sysfs: NOT-BUNDLE gives 1 while sysfs still says BUNDLE-SSD.
	LayModel("NOT-BUNDLE");
	DRIVE_BUNDLE_MODEL_CONF *conf = nullptr;
	EXPECT_EQ(ORVADriveBundleModelConfGet("/dev/sda", &conf), 1);

	// No model at all.
	static const struct {
		const char *cache; // nullptr: none
		bool sysfs;
		const char *message;
	} cases[] = {
	    {"   \n", true, "Trim space error"},
	    {nullptr, false, "Failed to get model name for /dev/sda"},
	};
	for (const auto &c : cases) {
		unlink("/run/orvastorage/disks/sda/model");
		if (c.cache != nullptr)
			LayModel(c.cache);
		if (!c.sysfs)
			unlink("/sys/block/sda/device/model");
		EXPECT_EQ(ORVADriveAttributeDbModelGet("/dev/sda"), nullptr) << c.message;
		EXPECT_TRUE(Logged(c.message)) << c.message;
		EXPECT_EQ(ORVADriveBundleModelConfGet("/dev/sda", &conf), -1) << c.message;
		EXPECT_TRUE(Logged("Failed to load attribute DB of disk /dev/sda"));
	}
	// A wildcard name fails at the cache lookup and is logged there.
	EXPECT_EQ(ORVADriveAttributeDbModelGet("/dev/sd*"), nullptr);
	EXPECT_TRUE(Logged("Failed to get model name for /dev/sd* from cache"));
	EXPECT_EQ(ORVADriveAttributeDbModelGet(nullptr), nullptr);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

// The working copy is read only when it is root's regular file that group
// and others cannot write; otherwise the installed database is read and
// copied over it.
TEST(DriveAttributeDb, WorkingCopy)
{
	// The copy a test plants says the model is not a bundle drive; the
	// installed database says it is.
	const std::string planted =
	    "{\"BUNDLE-SSD\":{\"is_bundle\":0},\"PLANTED\":{\"is_bundle\":1,\"bundle_reserve_1\":1,"
	    "\"bundle_smart_attrs\":" +
	    GoodAttrs() + "}}";
	// Each case plants something at the copy's path: nothing, a root-owned 0644 file, a file owned
	// by uid 1000, a file writable by group or others, a symbolic link or a directory.
	enum Plant { NONE, TRUSTED, FOREIGN, GROUP_WRITABLE, OTHER_WRITABLE, LINK, DIRECTORY };
	static const struct {
		Plant plant;
		int ret;         // for BUNDLE-SSD
		bool fromSource; // the copy afterwards holds the installed database
	} cases[] = {
	    {NONE, 0, true},          {TRUSTED, 1, false}, {FOREIGN, 0, true}, {GROUP_WRITABLE, 0, true},
	    {OTHER_WRITABLE, 0, true}, {LINK, 0, true},     {DIRECTORY, 0, false},
	};
	for (const auto &c : cases) {
		LayNas();
		LaySource(AttributeDb());
		LayModel("BUNDLE-SSD");
		// Both unlink and rmdir are tried, so whatever the previous case left there, a file, link
		// or directory, is gone.
		unlink(kCopy);
		rmdir(kCopy);
		switch (c.plant) {
		case NONE:
			break;
		case TRUSTED:
			TMWriteFile(kCopy, planted, 0644);
			break;
		case FOREIGN:
			TMWriteFile(kCopy, planted, 0644);
			ASSERT_EQ(chown(kCopy, 1000, 1000), 0);
			break;
		case GROUP_WRITABLE:
			TMWriteFile(kCopy, planted, 0664);
			// chmod after writing sets the mode exactly, whatever the umask did to the mode at
			// creation.
			ASSERT_EQ(chmod(kCopy, 0664), 0);
			break;
		case OTHER_WRITABLE:
			TMWriteFile(kCopy, planted, 0646);
			ASSERT_EQ(chmod(kCopy, 0646), 0);
			break;
		case LINK:
			TMWriteFile("/run/planted.db", planted, 0644);
			// The link's target lies outside /tmp; it must keep its planted text afterwards, so
			// the copy replaces the link rather than writing through it.
			ASSERT_EQ(symlink("/run/planted.db", kCopy), 0);
			break;
		case DIRECTORY:
			TMMkdirP(kCopy);
			break;
		}
		DRIVE_BUNDLE_MODEL_CONF *conf = nullptr;
		EXPECT_EQ(ORVADriveBundleModelConfGet("/dev/sda", &conf), c.ret) << c.plant;
		ORVADriveBundleModelConfFree(&conf);
		// No temporary file from writing the copy may remain, whether the write succeeded or
		// failed.
		EXPECT_TRUE(TempLeftovers().empty()) << c.plant;
		struct stat st;
		ASSERT_EQ(lstat(kCopy, &st), 0) << c.plant;
		if (c.fromSource) {
			// A copy made from the installed database is a regular, root-owned 0644 file with the
			// same JSON content.
			EXPECT_TRUE(S_ISREG(st.st_mode)) << c.plant;
			EXPECT_EQ(st.st_uid, 0u) << c.plant;
			EXPECT_EQ(st.st_mode & 07777, 0644u) << c.plant;
			EXPECT_EQ(JsonText(TMReadFile(kCopy)), JsonText(AttributeDb())) << c.plant;
		}
		if (c.plant == TRUSTED) {
			EXPECT_EQ(TMReadFile(kCopy), planted);
		}
		if (c.plant == LINK) {
			EXPECT_EQ(TMReadFile("/run/planted.db"), planted);
		}
		// A directory in the way cannot be replaced; the answer still comes from the installed
		// database (0), and the failed write is logged.
		if (c.plant == DIRECTORY) {
			EXPECT_TRUE(S_ISDIR(st.st_mode));
			EXPECT_TRUE(Logged("Failed to write db to /tmp/drive_attribute.db"));
		}
		// Once made, the copy is preferred: the installed database is no
		// longer read.
		if (c.fromSource) {
			// Emptying the installed database to {} shows that the answer 0 now comes from the
			// copy.
			LaySource("{}");
			EXPECT_EQ(ORVADriveBundleModelConfGet("/dev/sda", &conf), 0) << c.plant;
			ORVADriveBundleModelConfFree(&conf);
		}
	}
	EXPECT_TRUE(Logged("Refused untrusted /tmp/drive_attribute.db"));
}

// A database that is missing, damaged or not an object never gives a model;
// a damaged installed database is not copied.
TEST(DriveAttributeDb, DamagedDatabase)
{
	const std::string good = AttributeDb();
	// Only the case where neither file exists gives ORVAERR_NOT_EXIST; any unreadable or
	// non-object content gives ORVAERR_OPEN and names the file that failed. A damaged copy is not
	// rebuilt from the good installed database.
	static const struct {
		std::string source; // "-": none
		std::string copy;   // "-": none
		int err;
		const char *message;
	} cases[] = {
	    {"-", "-", ORVAERR_NOT_EXIST, "drive_attribute.db not exits in cache and disk"},
	    {"", "-", ORVAERR_OPEN, "Failed to load DB /var/lib/drive_attribute/drive_attribute.db"},
	    {good.substr(0, good.size() / 3), "-", ORVAERR_OPEN, "Failed to load DB /var/lib/"},
	    {good.substr(0, good.size() - 1), "-", ORVAERR_OPEN, "Failed to load DB /var/lib/"},
	    {"[1,2]", "-", ORVAERR_OPEN, "Failed to load DB /var/lib/"},
	    {"\x80\x81\xfe", "-", ORVAERR_OPEN, "Failed to load DB /var/lib/"},
	    {good, "", ORVAERR_OPEN, "Failed to load DB /tmp/drive_attribute.db"},
	    {good, "{\"BUNDLE-SSD\":", ORVAERR_OPEN, "Failed to load DB /tmp/drive_attribute.db"},
	    {good, "\"text\"", ORVAERR_OPEN, "Failed to load DB /tmp/drive_attribute.db"},
	};
	for (const auto &c : cases) {
		LayNas();
		LayModel("BUNDLE-SSD");
		unlink(kSource);
		unlink(kCopy);
		if (c.source != "-")
			LaySource(c.source);
		if (c.copy != "-")
			TMWriteFile(kCopy, c.copy, 0644);
		EXPECT_EQ(ORVADriveAttributeDbModelGet("/dev/sda"), nullptr) << c.source << " | " << c.copy;
		EXPECT_EQ(OLIBCErrGet(), c.err) << c.source << " | " << c.copy;
		EXPECT_TRUE(Logged(c.message)) << c.message;
		DRIVE_BUNDLE_MODEL_CONF *conf = nullptr;
		EXPECT_EQ(ORVADriveBundleModelConfGet("/dev/sda", &conf), -1);
		EXPECT_EQ(conf, nullptr);
		// When the installed database fails to load, no copy is written.
		if (c.copy == "-") {
			EXPECT_FALSE(TMExists(kCopy)) << c.source;
		}
		EXPECT_TRUE(TempLeftovers().empty());
	}
}

// The compatibility database of the fixture NAS for the SSD tests.
void LayCompat()
{
	TMWriteFile("/etc.defaults/VERSION", "base=\"42218\"\nnano=\"3\"\n");
	const std::string support = "{\"default\":{\"compatibility_interval\":[{\"compatibility\":\"support\"}]}}";
	const std::string no = "{\"default\":{\"compatibility_interval\":[{\"compatibility\":\"not_support\"}]}}";
	// UNSUP-BUNDLE is a bundle drive in the attribute database but not_support here, ABSENT-SSD is
	// listed here but missing from the attribute database, and OTHER-SSD is in neither.
	TMWriteFile("/var/lib/disk-compatibility/qx920+_host_v7.db",
		    "{\"disk_compatbility_info\":{\"BUNDLE-SSD\":" + support + ",\"NOT-BUNDLE\":" + support +
			",\"ABSENT-SSD\":" + support + ",\"NO-RESERVE\":" + support + ",\"UNSUP-BUNDLE\":" + no + "}}");
}

// sdb is the fixture's SSD, sda a rotating disk; both modelled.
void LaySsdNas(const std::string &model)
{
	LayNas();
	LaySource(AttributeDb());
	LayCompat();
	// Both disks get the same model, so only the SSD test separates sda from sdb.
	for (const char *name : {"sda", "sdb"}) {
		TMWriteFile(std::string("/sys/block/") + name + "/device/model", model + "\n");
		TMIdentify id;
		id.model = model;
		id.firmware = "F1";
		TMLayDownDisk(name, TMAtaDiskPages(id, {}));
	}
}

TEST(DriveBundleSsd, BundleSsd)
{
	static const struct {
		const char *dev;
		const char *model;
		const char *cached; // is_bundle_ssd of the cache, nullptr none
		int bundle;         // ORVADriveBundleIsBundleSsd
		int check;          // ORVADriveBundleSsdCheck
	} cases[] = {
	    {"/dev/sdb", "BUNDLE-SSD", nullptr, 1, 1},
	    {"/dev/sda", "BUNDLE-SSD", nullptr, 0, 0},     // not an SSD
	    {"/dev/sdb", "NOT-BUNDLE", nullptr, 0, 0},     // listed, not a bundle drive
	    {"/dev/sdb", "ABSENT-SSD", nullptr, 0, 0},     // not in the attribute database
	    {"/dev/sdb", "UNSUP-BUNDLE", nullptr, 0, 0},   // not supported
	    {"/dev/sdb", "OTHER-SSD", nullptr, 0, 0},      // unverified
	    {"/dev/sdb", "NO-RESERVE", nullptr, -1, -1},   // description out of shape
	    {"/dev/sdx", "BUNDLE-SSD", nullptr, -1, -1},   // no such disk
	    // The cache's answer comes first.
	    {"/dev/sdb", "NOT-BUNDLE", "1\n", 1, 0},
	    {"/dev/sdb", "BUNDLE-SSD", "0\n", 0, 1},
	    {"/dev/sdb", "BUNDLE-SSD", "2\n", 0, 1},
	    {"/dev/sdb", "BUNDLE-SSD", "", 0, 1},
	};
	// ORVADriveBundleIsBundleSsd takes a cached is_bundle_ssd first (1 is yes; 0, 2 or empty is
	// no), while ORVADriveBundleSsdCheck ignores it and decides from the disk; the two disagree
	// only when the cache exists.
	for (const auto &c : cases) {
		LaySsdNas(c.model);
		// The cached answer is removed each round, so cases without one are decided from the disk.
		unlink("/run/orvastorage/disks/sdb/is_bundle_ssd");
		if (c.cached != nullptr)
			LayCache("sdb", "is_bundle_ssd", c.cached);
		EXPECT_EQ(ORVADriveBundleIsBundleSsd(c.dev), c.bundle) << c.dev << " " << c.model;
		EXPECT_EQ(ORVADriveBundleSsdCheck(c.dev), c.check) << c.dev << " " << c.model;
	}
	EXPECT_TRUE(Logged("Failed to check if /dev/sdx is ssd"));
	EXPECT_TRUE(Logged("Failed to get model conf for /dev/sdb"));
	EXPECT_EQ(ORVADriveBundleIsBundleSsd("/dev/s*"), -1);
	EXPECT_TRUE(Logged("Failed to get is bundle ssd from cache"));
	EXPECT_EQ(ORVADriveBundleIsBundleSsd(nullptr), -1);
	EXPECT_EQ(ORVADriveBundleSsdCheck(nullptr), -1);
	EXPECT_TRUE(Logged("Invalide input parameters"));
}

// Device names of a list; the list is released.
std::vector<std::string> Names(DISK_LIST *list)
{
	std::vector<std::string> v;
	for (DISK_LIST *n = list; n != nullptr; n = n->next)
		v.push_back(n->info->name);
	// The list is freed before returning, so callers must not touch it again; the names are sorted
	// so comparisons ignore enumeration order.
	ORVADiskListFree(list);
	std::sort(v.begin(), v.end());
	return v;
}

// Every disk of the four port kinds but the system disks.
std::vector<std::string> NonSystemDisks()
{
	int32_t mask = DRIVE_BUNDLE_PORT_MASK;
	// The filter carries the port mask. At least one disk must be found, and then the nodes for
	// which DiskListNodeIsSysd holds are dropped.
	DISK_ENUM_FILTER filter = {&mask};
	DISK_LIST *all = nullptr;
	EXPECT_GT(ORVADiskInfoEnum(&filter, &all), 0);
	ORVADiskListFilter(&all, DiskListNodeIsSysd);
	return Names(all);
}

TEST(DriveBundleEnum, Kinds)
{
	LayNas();
	LaySource(AttributeDb());
	LayCompat();
	std::vector<std::string> others = NonSystemDisks();
	ASSERT_FALSE(others.empty());
	for (const char *sysd : {"sysd0"})
		EXPECT_EQ(std::count(others.begin(), others.end(), sysd), 0);
	for (const char *name : {"sda", "sdb", "sdfa"})
		EXPECT_EQ(std::count(others.begin(), others.end(), name), 1) << name;
	// The maker's drives: sdb and sdfa, and the system disk, which is
	// never listed.
	for (const char *name : {"sdb", "sdfa", "sysd0"})
		LayCache(name, "vendor", "Orvantix\n");
	// Bundle SSDs by the cache's answer.
	LayCache("sdb", "is_bundle_ssd", "1\n");
	// sda's cache also claims a bundle SSD although sda is not the maker's; the SSD list follows
	// the cache alone and includes it.
	LayCache("sda", "is_bundle_ssd", "1\n");
	// Every other disk is given 0, so only sda and sdb count as bundle SSDs.
	for (const auto &name : others)
		if (name != "sda" && name != "sdb")
			LayCache(name, "is_bundle_ssd", "0\n");

	static const struct {
		int kind;
		std::vector<std::string> names; // empty: other disks
	} cases[] = {
	    {DRIVE_BUNDLE_ENUM_ORVANTIX, {"sdb", "sdfa"}},
	    {DRIVE_BUNDLE_ENUM_SSD, {"sda", "sdb"}},
	    {2, {}},
	    {0, {}},
	};
	for (const auto &c : cases) {
		DISK_LIST *list = nullptr;
		const std::vector<std::string> &want = c.names.empty() ? others : c.names;
		// The return value is the number of disks listed.
		EXPECT_EQ(ORVADriveBundleDiskEnum(&list, c.kind), (int)want.size()) << c.kind;
		EXPECT_EQ(Names(list), want) << c.kind;
	}
	DISK_LIST *list = nullptr;
	// The two wrappers give the same lists as their kinds above.
	EXPECT_EQ(ORVADriveBundleOrvantixDiskEnum(&list), 2);
	EXPECT_EQ(Names(list), (std::vector<std::string>{"sdb", "sdfa"}));
	list = nullptr;
	EXPECT_EQ(ORVADriveBundleSsdDiskEnum(&list), 2);
	EXPECT_EQ(Names(list), (std::vector<std::string>{"sda", "sdb"}));
	// A null list address is refused with -1 and logged.
	EXPECT_EQ(ORVADriveBundleDiskEnum(nullptr, 3), -1);
	EXPECT_TRUE(Logged("Invalid input arguments"));
}

// A machine whose only maker drive is its system disk lists none.
TEST(DriveBundleEnum, OnlyTheSystemDisk)
{
	LayNas();
	LayCache("sysd0", "vendor", "Orvantix\n");
	DISK_LIST *list = nullptr;
	EXPECT_EQ(ORVADriveBundleOrvantixDiskEnum(&list), 0);
	EXPECT_EQ(list, nullptr);
	// Nor does a machine without any.
	unlink("/run/orvastorage/disks/sysd0/vendor");
	// With the vendor file removed as well, the result is still 0 and the list stays null.
	EXPECT_EQ(ORVADriveBundleOrvantixDiskEnum(&list), 0);
	EXPECT_EQ(list, nullptr);
}

} // namespace
