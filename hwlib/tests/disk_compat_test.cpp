// The drive compatibility database: the timeline rule, the database of a
// disk's enclosure, and the answer for modelled disks of the fixture NAS
// over databases laid down by the tests, including damaged ones.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json-c/json.h>

#include <string>

#include <gtest/gtest.h>

#include "disk_fixture.h"
#include "olibc_error.h"
#include "orva_disk.h"
#include "orva_disk_compat.h"
#include "tm_disk.h"

namespace {

const char kDbDir[] = "/var/lib/disk-compatibility/";

// Timeline texts: boundaries and the answers of the intervals.
std::string Timeline(const std::string &bounds, const std::string &words)
{
	std::string intervals;
	size_t start = 0;
	while (start <= words.size()) {
		size_t comma = words.find(',', start);
		std::string w = words.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
		intervals += (intervals.empty() ? "" : ",") + std::string("{\"compatibility\":\"") + w + "\"}";
		if (comma == std::string::npos)
			break;
		start = comma + 1;
	}
	return "{\"qxm_ver\":[" + bounds + "],\"compatibility_interval\":[" + intervals + "]}";
}

// The machine's database: exact names, patterns in capitals, two patterns
// matching one model, firmware nodes with and without a default, and nodes
// of the wrong JSON type.
std::string HostDb()
{
	return "{\"disk_compatbility_info\":{"
	       "\"HAT5300-8T\":{\"SC60\":" +
	       Timeline("\"42000.0\",\"43000.0\"", "unverified,support,not_support") +
	       ",\"default\":" + Timeline("", "not_support") +
	       "},"
	       "\"WD40EFRX-.*\":{\"default\":" +
	       Timeline("\"42000.0\"", "not_support,support") +
	       "},"
	       "\"^ST1000\":{\"default\":" +
	       Timeline("", "support") +
	       "},"
	       "\"ST1000.*\":{\"default\":" +
	       Timeline("", "not_support") +
	       "},"
	       "\"HAT3300-4T\":{\"SC61\":" +
	       Timeline("", "support") +
	       "},"
	       "\"HAS5300-BAD\":{\"default\":" +
	       Timeline("\"1.0\",\"2.0\"", "support,support") +
	       "},"
	       "\"HAT5310-8T\":\"support\","
	       "\"HAT5320-8T\":{\"default\":[\"support\"]},"
	       "\"HAT5330-8T\":{\"default\":" +
	       Timeline("", "maybe") + "}}}";
}

// The expansion unit's database lists only one model, supported always.
std::string UnitDb()
{
	return "{\"disk_compatbility_info\":{\"HAT5300-8T\":{\"default\":" + Timeline("", "support") + "}}}";
}

// The M.2 card's database.
std::string CardDb()
{
	return "{\"disk_compatbility_info\":{\"SNV3400-400G\":{\"default\":" + Timeline("", "support") + "}}}";
}

// A modelled disk: the model in sysfs, the firmware in its IDENTIFY data.
void LayDisk(const std::string &name, const std::string &model, const std::string &firmware)
{
	TMWriteFile("/sys/block/" + name + "/device/model", model + "\n");
	TMIdentify id;
	id.model = model;
	id.firmware = firmware;
	id.serial = "SN-" + name;
	TMLayDownDisk(name, TMAtaDiskPages(id, {}));
}

void LayVersion(const std::string &content)
{
	TMWriteFile("/etc.defaults/VERSION", content);
}

// The fixture NAS with the feature on (or not), its databases and the
// version 42218.3.
void LayCompatNas(bool feature = true)
{
	LayNas();
	if (feature)
		LayOrvaInfo(TMReadFile("/etc.defaults/orvainfo.conf") + "support_disk_compatibility=\"yes\"\n");
	LayVersion("majorversion=\"7\"\nbase=\"42218\"\nnano=\"3\"\n");
	TMWriteFile(std::string(kDbDir) + "qx920+_host_v7.db", HostDb());
	TMWriteFile(std::string(kDbDir) + "qx920+_host_v7.version", "3\n");
	TMWriteFile(std::string(kDbDir) + "rxd1213_v7.db", UnitDb());
	TMWriteFile(std::string(kDbDir) + "qx920+_m2d18_v7.db", CardDb());
}

bool Logged(const std::string &text)
{
	return TMSyslog().find(text) != std::string::npos;
}

struct TimelineCase {
	const char *timeline;
	const char *version;
	int ret;
	int out; // -9: left alone
};

TEST(DiskCompatTimeline, Intervals)
{
	const std::string three = Timeline("\"100.0\",\"200.0\"", "support,unverified,not_support");
	const std::string unordered = Timeline("\"200.0\",\"100.0\"", "support,unverified,not_support");
	const std::string badBound = Timeline("\"abc\",\"200.0\"", "support,unverified,not_support");
	const std::string one = Timeline("", "not_support");
	const std::string nano = Timeline("\"100.9\"", "not_support,support");
	const std::string nanoTen = Timeline("\"100.10\"", "not_support,support");
	const std::string other = Timeline("\"1.0\"", "support,maybe");
	const TimelineCase cases[] = {
	    // A boundary equal to the version is not above it.
	    {three.c_str(), "100.0", 0, 2},
	    {three.c_str(), "99.5", 0, 1},
	    {three.c_str(), "250.0", 0, 3},
	    {three.c_str(), "200.0", 0, 3},
	    {three.c_str(), "199.9", 0, 2},
	    // A version that does not parse counts as 0.0.
	    {three.c_str(), "build", 0, 1},
	    // Build and nano compare as integers, not as a decimal fraction:
	    // not supported before the boundary, supported from it on.
	    {nano.c_str(), "100.10", 0, 1},
	    {nano.c_str(), "100.9", 0, 1},
	    {nano.c_str(), "100.8", 0, 3},
	    {nano.c_str(), "100", 0, 3},
	    {nano.c_str(), "101.0", 0, 1},
	    {nano.c_str(), "99.99", 0, 3},
	    {nanoTen.c_str(), "100.9", 0, 3},
	    {nanoTen.c_str(), "100.10", 0, 1},
	    {nanoTen.c_str(), "100.100", 0, 1},
	    {nanoTen.c_str(), "100.2", 0, 3},
	    // The first boundary above the version in array order decides.
	    {unordered.c_str(), "150.0", 0, 1},
	    {unordered.c_str(), "250.0", 0, 3},
	    // Boundaries that do not parse, or are not texts, are passed over.
	    {badBound.c_str(), "150.0", 0, 2},
	    {"{\"qxm_ver\":[100,\"200.0\"],\"compatibility_interval\":[{\"compatibility\":\"support\"},"
	     "{\"compatibility\":\"not_support\"},{\"compatibility\":\"unverified\"}]}",
	     "50.0", 0, 3},
	    {one.c_str(), "1.0", 0, 3},
	    {other.c_str(), "5.0", 0, 2},
	    // Lengths that do not fit, nothing at all.
	    {"{\"qxm_ver\":[\"100.0\",\"200.0\"],\"compatibility_interval\":[{\"compatibility\":\"support\"},"
	     "{\"compatibility\":\"support\"}]}",
	     "150.0", -1, -9},
	    {"{}", "1.0", -1, -9},
	    {"{\"qxm_ver\":[],\"compatibility_interval\":[]}", "1.0", -1, -9},
	    // Members of the wrong type count as missing.
	    {"{\"qxm_ver\":\"100.0\",\"compatibility_interval\":[{\"compatibility\":\"support\"}]}", "150.0", 0, 1},
	    {"{\"qxm_ver\":[\"100.0\"],\"compatibility_interval\":{\"compatibility\":\"support\"}}", "150.0", -1, -9},
	    // An interval without its answer gives none.
	    {"{\"qxm_ver\":[\"100.0\"],\"compatibility_interval\":[{\"compatibility\":\"support\"},{}]}", "150.0", 0, 0},
	    {"{\"qxm_ver\":[\"100.0\"],\"compatibility_interval\":[{\"compatibility\":\"support\"},7]}", "150.0", 0, 0},
	    {"{\"qxm_ver\":[\"100.0\"],\"compatibility_interval\":[{\"compatibility\":\"support\"},"
	     "{\"compatibility\":3}]}",
	     "150.0", 0, 0},
	};
	for (const auto &c : cases) {
		json_object *timeline = json_tokener_parse(c.timeline);
		ASSERT_NE(timeline, nullptr) << c.timeline;
		int out = -9;
		EXPECT_EQ(ORVADiskCompatTimelineGet(timeline, c.version, &out), c.ret) << c.timeline << " @ " << c.version;
		EXPECT_EQ(out, c.out) << c.timeline << " @ " << c.version;
		json_object_put(timeline);
	}
	EXPECT_TRUE(Logged("length does not match: "));
	EXPECT_TRUE(Logged("unexpected input string: abc"));
	EXPECT_TRUE(Logged("Failed to transform timetag: build from char to float"));
	EXPECT_TRUE(Logged("Failed to get compatibility From Node {"));
	EXPECT_TRUE(Logged("Failed to get array's index 0 from [ 100, \"200.0\" ]"));

	json_object *t = json_tokener_parse(three.c_str());
	int out = -9;
	EXPECT_EQ(ORVADiskCompatTimelineGet(nullptr, "1.0", &out), -1);
	EXPECT_EQ(ORVADiskCompatTimelineGet(t, nullptr, &out), -1);
	EXPECT_EQ(ORVADiskCompatTimelineGet(t, "1.0", nullptr), -1);
	EXPECT_EQ(out, -9);
	EXPECT_TRUE(Logged("Invalid Input"));
	json_object_put(t);
}

TEST(DiskCompatJson, TypedMembers)
{
	json_object *obj = json_tokener_parse("{\"s\":\"text\",\"n\":5,\"a\":[1,2],\"o\":{}}");
	ASSERT_NE(obj, nullptr);
	static const struct {
		const char *key;
		int str, arr;
	} cases[] = {{"s", 0, -1}, {"n", -1, -1}, {"a", -1, 0}, {"o", -1, -1}, {"missing", -1, -1}};
	for (const auto &c : cases) {
		char buf[16] = "untouched";
		EXPECT_EQ(ORVADiskCompatJsonStringGet(obj, c.key, buf, sizeof(buf)), c.str) << c.key;
		EXPECT_STREQ(buf, c.str == 0 ? "text" : "untouched") << c.key;
		array_list *arr = nullptr;
		EXPECT_EQ(ORVADiskCompatJsonArrayGet(obj, c.key, &arr), c.arr) << c.key;
		EXPECT_EQ(arr != nullptr, c.arr == 0) << c.key;
	}
	char small[3];
	EXPECT_EQ(ORVADiskCompatJsonStringGet(obj, "s", small, sizeof(small)), 0);
	EXPECT_STREQ(small, "te");
	char buf[8];
	EXPECT_EQ(ORVADiskCompatJsonStringGet(obj, "s", buf, -1), -1);
	EXPECT_EQ(ORVADiskCompatJsonStringGet(nullptr, "s", buf, 8), -1);
	EXPECT_EQ(ORVADiskCompatJsonStringGet(obj, nullptr, buf, 8), -1);
	EXPECT_EQ(ORVADiskCompatJsonStringGet(obj, "s", nullptr, 8), -1);
	EXPECT_EQ(ORVADiskCompatJsonArrayGet(obj, "a", nullptr), -1);
	json_object_put(obj);
}

TEST(DiskCompatVersion, RunningSystem)
{
	static const struct {
		const char *file; // nullptr: no file
		int ret, build, nano;
	} cases[] = {
	    {"base=\"42218\"\nnano=\"3\"\n", 0, 42218, 3},
	    {"nano=0\nbase=64570\n", 0, 64570, 0},
	    {"base=\"next\"\nnano=\"x\"\n", 0, 0, 0},
	    {"base=\"42218\"\n", -1, -1, -1},
	    {"nano=\"3\"\n", -1, -1, -1},
	    {"base=\"12345678901234567890\"\nnano=\"1\"\n", -1, -1, -1},
	    {nullptr, -1, -1, -1},
	};
	for (const auto &c : cases) {
		unlink("/etc.defaults/VERSION");
		if (c.file != nullptr)
			LayVersion(c.file);
		int build = -1, nano = -1;
		EXPECT_EQ(ORVADiskCompatOsVersionGet(&build, &nano), c.ret) << (c.file ? c.file : "none");
		if (c.ret == 0) {
			EXPECT_EQ(build, c.build) << c.file;
			EXPECT_EQ(nano, c.nano) << c.file;
		}
	}
	EXPECT_TRUE(Logged("Fail to get build number from next"));
	EXPECT_TRUE(Logged("Fail to get nano from x"));
	EXPECT_TRUE(Logged("Failed to get QXM nano number"));
	EXPECT_TRUE(Logged("Failed to get QXM base number"));
	int n = 0;
	EXPECT_EQ(ORVADiskCompatOsVersionGet(nullptr, &n), -1);
	EXPECT_EQ(ORVADiskCompatOsVersionGet(&n, nullptr), -1);
	// Without the running version there is no answer, and the disk is not
	// asked.
	LayCompatNas();
	LayDisk("sda", "HAT5300-8T", "SC60");
	unlink("/etc.defaults/VERSION");
	EXPECT_EQ(ORVADiskCompatibilityGetCurrent("/dev/sda", 1), 0);
	EXPECT_TRUE(Logged("Fail to get qxm version from /etc.defaults/VERSION"));
	EXPECT_TRUE(TMDiskRequests("sda").empty());
}

TEST(DiskCompatDbPath, Enclosures)
{
	static const struct {
		const char *dev;
		const char *extraConf; // appended to orvainfo.conf
		const char *unique;    // the expansion unit's name, "" as laid
		const char *path;      // "" failure
	} cases[] = {
	    {"/dev/sda", "", "", "/var/lib/disk-compatibility/qx920+_host_v7.db"},
	    {"/dev/sdc2", "", "", "/var/lib/disk-compatibility/qx920+_host_v7.db"},
	    // A unit's number after its last dash is not part of the name.
	    {"/dev/sdfa", "", "", "/var/lib/disk-compatibility/rxd1213_v7.db"},
	    {"/dev/sdfb", "", "RXD918", "/var/lib/disk-compatibility/rxd918_v7.db"},
	    {"/dev/nvc1", "", "", "/var/lib/disk-compatibility/qx920+_m2d18_v7.db"},
	    {"/dev/nvme0n1", "", "", "/var/lib/disk-compatibility/qx920+_m2d20_v7.db"},
	    // An M.2 disk on no known card has no enclosure.
	    {"/dev/nvc2", "", "", ""},
	    // A unit of an unknown model.
	    {"/dev/sdfa", "", "XYZ", "/var/lib/disk-compatibility/unknown_v7.db"},
	    {"loop0", "", "", ""},
	};
	for (const auto &c : cases) {
		LayNas();
		LayOrvaInfo(TMReadFile("/etc.defaults/orvainfo.conf") + c.extraConf);
		if (c.unique[0] != '\0') {
			EBoxChip unit;
			unit.host = 9;
			unit.unique = c.unique;
			unit.devices = "/dev/sdfa,/dev/sdfb";
			EBoxLayHost(unit);
		}
		char buf[4095] = "untouched";
		int ret = ORVADiskCompatDbPathGet(c.dev, buf, sizeof(buf));
		EXPECT_EQ(ret, c.path[0] != '\0' ? 0 : -1) << c.dev << " " << c.unique;
		if (ret == 0) {
			EXPECT_STREQ(buf, c.path) << c.dev << " " << c.unique;
		}
	}
	EXPECT_TRUE(Logged("Failed to get container name loop0"));
	EXPECT_TRUE(Logged("Failed to get container name /dev/nvc2"));
	// The path must fit whole.
	char buf[64];
	const size_t need = strlen("/var/lib/disk-compatibility/qx920+_host_v7.db") + 1;
	EXPECT_EQ(ORVADiskCompatDbPathGet("/dev/sda", buf, need), 0);
	EXPECT_EQ(ORVADiskCompatDbPathGet("/dev/sda", buf, need - 1), -1);
	EXPECT_EQ(ORVADiskCompatDbPathGet(nullptr, buf, sizeof(buf)), -1);
	EXPECT_EQ(ORVADiskCompatDbPathGet("/dev/sda", nullptr, sizeof(buf)), -1);
	// Without the machine's model there is no path.
	LayOrvaInfo("internalportcfg=\"0xf\"\n");
	EXPECT_EQ(ORVADiskCompatDbPathGet("/dev/sda", buf, sizeof(buf)), -1);
	EXPECT_TRUE(Logged("Failed to get value of upnpmodelname in /etc.defaults/orvainfo.conf"));
}

// With drive-ability support every disk, a unit's too, uses the machine's
// database. (The capability is read once per process.)
TEST(DiskCompatDbPath, DriveAbilityUsesTheMachine)
{
	LayNas();
	LayOrvaInfo(TMReadFile("/etc.defaults/orvainfo.conf") + "support_orvadrive_ability=\"yes\"\n");
	for (const char *dev : {"/dev/sdfa", "/dev/sda"}) {
		char buf[128] = "";
		EXPECT_EQ(ORVADiskCompatDbPathGet(dev, buf, sizeof(buf)), 0) << dev;
		EXPECT_STREQ(buf, "/var/lib/disk-compatibility/qx920+_host_v7.db") << dev;
	}
	char buf[128] = "";
	EXPECT_EQ(ORVADiskCompatDbPathGet("/dev/nvc1", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "/var/lib/disk-compatibility/qx920+_m2d18_v7.db");
}

struct AnswerCase {
	const char *dev;
	const char *model;
	const char *firmware;
	int build, nano;
	bool orvantix;
	int answer;
};

TEST(DiskCompat, AnswersByDatabase)
{
	static const AnswerCase cases[] = {
	    // The firmware's own timeline: each interval.
	    {"sda", "HAT5300-8T", "SC60", 42218, 3, false, 1},
	    {"sda", "HAT5300-8T", "SC60", 41999, 9, false, 2},
	    {"sda", "HAT5300-8T", "SC60", 42000, 0, false, 1},
	    {"sda", "HAT5300-8T", "SC60", 43000, 0, false, 3},
	    // Another firmware: the default timeline; not supported on a maker's
	    // drive is told apart.
	    {"sda", "HAT5300-8T", "SC99", 42218, 3, false, 3},
	    {"sda", "HAT5300-8T", "SC99", 42218, 3, true, 5},
	    {"sda", "HAT5300-8T", "SC60", 43000, 1, true, 5},
	    {"sda", "HAT5300-8T", "SC60", 42218, 3, true, 1},
	    // Patterns: case ignored, not anchored, the first match wins.
	    {"sda", "wdc wd40efrx-68n32n0", "82.00A82", 42218, 3, false, 1},
	    {"sda", "wdc wd40efrx-68n32n0", "82.00A82", 41000, 5, false, 3},
	    {"sdb", "ST1000EX", "CN01", 42218, 3, false, 1},
	    // Not listed: unverified.
	    {"sda", "UNKNOWN-MODEL", "1.0", 42218, 3, false, 2},
	    {"sda", "HAT5310-8T", "1.0", 42218, 3, false, 2},
	    {"sda", "HAT5330-8T", "1.0", 42218, 3, false, 2},
	    // No firmware node and no default, a timeline out of shape, a
	    // default of the wrong type: no answer.
	    {"sda", "HAT3300-4T", "SC62", 42218, 3, false, 0},
	    {"sda", "HAS5300-BAD", "1.0", 42218, 3, false, 0},
	    {"sda", "HAT5320-8T", "1.0", 42218, 3, false, 0},
	    // The expansion unit's database lists one model; the machine's
	    // database is not asked for its disks.
	    {"sdfa", "HAT5300-8T", "SC99", 42218, 3, false, 1},
	    {"sdfa", "wdc wd40efrx-68n32n0", "82.00A82", 42218, 3, false, 2},
	    // The M.2 card's database for the card's disk, the machine's for
	    // the bays.
	    {"nvc1", "SNV3400-400G", "S3E0", 42218, 3, false, 1},
	    {"sda", "SNV3400-400G", "S3E0", 42218, 3, false, 2},
	};
	for (const auto &c : cases) {
		LayCompatNas();
		LayDisk(c.dev, c.model, c.firmware);
		unlink((std::string("/run/orvastorage/disks/") + c.dev + "/vendor").c_str());
		if (c.orvantix)
			LayCache(c.dev, "vendor", "Orvantix\n");
		std::string dev = std::string("/dev/") + c.dev;
		EXPECT_EQ(ORVADiskCompatibilityGet(dev.c_str(), c.build, c.nano, 0), c.answer)
		    << c.dev << " " << c.model << " " << c.firmware << " " << c.build << "." << c.nano;
	}
	EXPECT_TRUE(Logged("There's no default firmware for disk model info {"));
	EXPECT_TRUE(Logged("Failed to get default time line for disk model HAT3300-4T firmware SC62"));
	EXPECT_TRUE(Logged("Failed to get compatibility info"));
	EXPECT_TRUE(Logged("Failed to get compatibility timeline from database"));

	// The running system's version, 42218.3.
	LayCompatNas();
	LayDisk("sda", "HAT5300-8T", "SC60");
	EXPECT_EQ(ORVADiskCompatibilityGetCurrent("/dev/sda", 0), 1);
	LayVersion("base=\"43001\"\nnano=\"0\"\n");
	EXPECT_EQ(ORVADiskCompatibilityGetCurrent("/dev/sda", 0), 3);
}

// Without the feature the disk is not asked unless forced.
TEST(DiskCompat, FeatureOff)
{
	LayCompatNas(false);
	LayDisk("sda", "HAT5300-8T", "SC60");
	EXPECT_EQ(ORVADiskCompatibilityGet("/dev/sda", 42218, 3, 0), 4);
	EXPECT_TRUE(TMDiskRequests("sda").empty());
	EXPECT_EQ(ORVADiskCompatibilityGet("/dev/sda", 42218, 3, 1), 1);
	EXPECT_FALSE(TMDiskRequests("sda").empty());
	EXPECT_EQ(ORVADiskCompatibilityGet(nullptr, 42218, 3, 1), 0);
	EXPECT_TRUE(Logged("Invalid argument"));
}

// A disk that cannot be read and a database that is missing, damaged or of
// the wrong shape give no answer, and never more than that.
TEST(DiskCompat, NoAnswer)
{
	const std::string good = HostDb();
	static const struct {
		std::string db; // "-": no file, "/": a directory
		const char *message;
	} cases[] = {
	    {"-", "Compatibility database /var/lib/disk-compatibility/qx920+_host_v7.db is not exist"},
	    {"/", "Compatibility database /var/lib/disk-compatibility/qx920+_host_v7.db is not exist"},
	    {"", "Failed to load Compatibility database /var/lib/disk-compatibility/qx920+_host_v7.db"},
	    {good.substr(0, good.size() / 2), "Failed to load Compatibility database"},
	    {good.substr(0, good.size() - 1), "Failed to load Compatibility database"},
	    {"\x01\xff{\"", "Failed to load Compatibility database"},
	    {"[" + good + "]", "Failed to load Compatibility database"},
	    {"\"text\"", "Failed to load Compatibility database"},
	    {"{}", "Failed to parse compatibility database /var/lib/disk-compatibility/qx920+_host_v7.db"},
	    {"{\"disk_compatbility_info\":[1]}", "Failed to parse compatibility database"},
	    {"{\"disk_compatbility_info\":\"HAT5300-8T\"}", "Failed to parse compatibility database"},
	    {"{\"disk_compatbility_info\":{\"HAT5300-8T\":{\"SC60\":{\"qxm_ver\":[\"1.0\"]}}}}",
	     "length does not match"},
	    {"{\"disk_compatbility_info\":{\"HAT5300-8T\":{\"SC60\":{\"qxm_ver\":[],"
	     "\"compatibility_interval\":{}}}}}",
	     "Failed to get compatibility timeline from database"},
	};
	const std::string file = std::string(kDbDir) + "qx920+_host_v7.db";
	for (const auto &c : cases) {
		LayCompatNas();
		LayDisk("sda", "HAT5300-8T", "SC60");
		unlink(file.c_str());
		if (c.db == "/")
			TMMkdirP(file);
		else if (c.db != "-")
			TMWriteFile(file, c.db);
		EXPECT_EQ(ORVADiskCompatibilityGet("/dev/sda", 42218, 3, 0), 0) << c.db;
		EXPECT_TRUE(Logged(c.message)) << c.db;
		rmdir(file.c_str());
	}

	// The disk's model or firmware cannot be read.
	LayCompatNas();
	LayDisk("sda", "HAT5300-8T", "SC60");
	TMWriteFile("/sys/block/sda/device/model", "   \n");
	EXPECT_EQ(ORVADiskCompatibilityGet("/dev/sda", 42218, 3, 0), 0);
	EXPECT_TRUE(Logged("Failed to trim space"));
	unlink("/sys/block/sda/device/model");
	EXPECT_EQ(ORVADiskCompatibilityGet("/dev/sda", 42218, 3, 0), 0);
	EXPECT_TRUE(Logged("Failed to get Disk Model name /dev/sda"));
	LayDisk("sda", "HAT5300-8T", "SC60");
	TMDiskFailErrno("sda", "open", EIO);
	EXPECT_EQ(ORVADiskCompatibilityGet("/dev/sda", 42218, 3, 0), 0);
	EXPECT_TRUE(Logged("Failed to get firmware and SN of /dev/sda"));
	// No database path.
	LayDisk("sda", "HAT5300-8T", "SC60");
	LayOrvaInfo("support_disk_compatibility=\"yes\"\n");
	EXPECT_EQ(ORVADiskCompatibilityGet("/dev/sda", 42218, 3, 0), 0);
	EXPECT_TRUE(Logged("Failed to get database path on /dev/sda"));
}

} // namespace
