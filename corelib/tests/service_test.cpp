// Service configuration: the layers and their merge, the definition schema,
// the enumeration that moves bad definitions aside, the lists read and
// replaced one at a time, and the run key.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <json-c/json.h>

#include <gtest/gtest.h>

#include "olibc_service.h"
#include "storage_test_util.h"

namespace
{

// Drives the service-configuration library through its files on the test machine: a definition in
// the .d directory, an override layer and a run-time layer, merged so that later layers win key by
// key. Each test writes layer files with TMWriteFile, calls the library, and checks the returned
// values, the thread error code from OLIBCErrGet, and any new syslog text found with LoggedSince.
// InfoGet and InfoSet wrap one list type in a TestList so results compare as Strings. ClearErr
// comes before each call whose error code is checked, so a code left by an earlier call cannot
// satisfy the expectation.
const char kDefDir[] = "/usr/orva/etc/orvaservice.d/";
const char kDef[] = "/usr/orva/etc/orvaservice.d/web.cfg";
const char kOverride[] = "/usr/orva/etc/orvaservice.override/web.cfg";
const char kRuntime[] = "/run/orvaservice/service/web.cfg";

// A definition with every kind of list, laid down as it would be shipped.
const char kWebDef[] = "{\n"
                       "  \"service_name\": \"web\",\n"
                       "  \"auto_start\": \"yes\",\n"
                       "  \"required_resource\": { \"volume\": [ \"v0\" ], \"share\": [ \"s0\", \"s1\" ] },\n"
                       "  \"init_job_map\": { \"upstart\": [ \"web-job\" ], \"sysv\": [ \"web.sh\" ] },\n"
                       "  \"custom\": [ \"c0\" ],\n"
                       "  \"required_orvaservice\": [ \"db\" ],\n"
                       "  \"firewall_section_map\": [ \"f1\", 3, \"f1\", \"f2\" ]\n"
                       "}\n";

// The lines logged since the text before was read.
std::string LoggedSince(const std::string &before)
{
	// Only the tail after the earlier snapshot is returned. If the log is now shorter than the
	// snapshot, the whole current text is returned, because substr with a start past the end would
	// throw.
	std::string now = TMSyslog();
	return now.size() >= before.size() ? now.substr(before.size()) : now;
}

// Compact output lets expected strings be written without spaces. A null object becomes the marker
// (none), so a failed lookup shows up readably in the comparison.
std::string Plain(json_object *obj)
{
	return obj == nullptr ? "(none)" : json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN);
}

// The list of one information type of the service.
Strings InfoGet(int type, const char *name = "web")
{
	// EXPECT rather than ASSERT means a failed read still returns whatever the list holds, and the
	// test goes on. The type is streamed so the failing call can be identified.
	TestList list;
	EXPECT_EQ(ORVAServiceCfgConfigInfoGet(name, type, &list.p), 0) << type;
	return list.Items();
}

// Builds a fresh list from items and returns the set call's result unchecked, so callers can
// expect either success or failure. An empty items vector passes a list with no items.
int InfoSet(int type, const Strings &items, const char *name = "web")
{
	TestList list;
	for (const auto &item : items)
		OLIBCSzListPush(&list.p, item.c_str());
	return ORVAServiceCfgConfigInfoSet(name, type, list.p);
}

// Names in a directory that begin with prefix.
Strings Entries(const char *dir, const std::string &prefix)
{
	// A missing or unreadable directory yields an empty list.
	Strings out;
	DIR *d = opendir(dir);
	if (d == nullptr)
		return out;
	// strncmp over the prefix length means an empty prefix matches every name, including . and ..
	// entries.
	while (dirent *e = readdir(d))
		if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
			out.push_back(e->d_name);
	closedir(d);
	// Sorted because readdir gives no fixed order.
	std::sort(out.begin(), out.end());
	return out;
}

} // namespace

// Each row writes a definition. A valid row expects 0 and nothing logged by the validator. A bad
// row expects -1, BAD_FORMAT, its own message, and the file-level failure line logged after that
// message. The second row shows that an unknown key such as extra, and a custom list under
// required_resource, are accepted.
TEST(ServiceCfgValidate, SchemaMessages)
{
	const char *path = "/tmp/def.cfg";
	struct Case {
		const char *content;
		const char *message; // NULL: valid
	} cases[] = {
	    {R"({"auto_start":"yes","init_job_map":{"upstart":["u"]}})", nullptr},
	    {R"({"auto_start":"no","init_job_map":{"upstart":["u"],"sysv":["s"]},"required_resource":{"custom":["x"]},"extra":1})",
	     nullptr},
	    {R"({"init_job_map":{"upstart":["u"]}})", "required key [auto_start] not exist"},
	    {R"({"auto_start":"yes","init_job_map":{}})", "required key [upstart] not exist"},
	    {R"({"auto_start":"yes"})", "required key [init_job_map] not exist"},
	    {R"({"auto_start":"yes","init_job_map":{"upstart":["u"],"sysv":[]}})",
	     "[sysv] json array is empty"},
	    {R"({"auto_start":"yes","init_job_map":{"upstart":[]}})", "[upstart] json array is empty"},
	    {R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"request_service":[]})",
	     "[request_service] json array is empty"},
	    {R"({"auto_start":1,"init_job_map":{"upstart":["u"]}})", "[auto_start] json type is not correct"},
	    {R"({"auto_start":"yes","init_job_map":["u"]})", "[init_job_map] json type is not correct"},
	    {R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"display_name":3})",
	     "[display_name] json type is not correct"},
	    {R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"required_resource":{"volume":"v"}})",
	     "[volume] json type is not correct"},
	    {R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"required_resource":"r"})",
	     "[required_resource] is not a json type object"},
	    {R"(["auto_start"])", "[(null)] is not a json type object"},
	};
	for (const auto &c : cases) {
		TMWriteFile(path, c.content);
		std::string before = TMSyslog();
		// Reset each row so the BAD_FORMAT check cannot pass on a code left from the previous row.
		ClearErr();
		EXPECT_EQ(ORVAServiceCfgValidate(path), c.message == nullptr ? 0 : -1) << c.content;
		std::string log = LoggedSince(before);
		if (c.message == nullptr) {
			// A valid file must log nothing tagged with the validator's source name, so even a
			// logged warning on success would fail the row.
			EXPECT_EQ(log.find("servicecfg_validate.cpp:"), std::string::npos) << log;
			continue;
		}
		EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_FORMAT) << c.content;
		EXPECT_NE(log.find(std::string("servicecfg_validate.cpp:")), std::string::npos) << log;
		EXPECT_NE(log.find(c.message), std::string::npos) << c.content << "\n" << log;
		EXPECT_NE(log.find("[/tmp/def.cfg] CheckFromat failed"), std::string::npos) << log;
		// find returns the first position, so the specific message must come before the summary
		// line.
		EXPECT_LT(log.find(c.message), log.find("CheckFromat failed")) << log;
	}

	// Truncated JSON is reported as not a JSON file instead of through a schema message, still
	// with BAD_FORMAT.
	TMWriteFile(path, "{\"auto_start\":");
	std::string before = TMSyslog();
	EXPECT_EQ(ORVAServiceCfgValidate(path), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_FORMAT);
	EXPECT_NE(LoggedSince(before).find("[/tmp/def.cfg] is not a json format file."), std::string::npos);

	ClearErr();
	// A missing file gives NOT_EXIST and a null path gives BAD_PARAMETER, so callers can tell both
	// apart from a bad format.
	EXPECT_EQ(ORVAServiceCfgValidate("/tmp/none.cfg"), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_NOT_EXIST);
	EXPECT_EQ(ORVAServiceCfgValidate(nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(ServiceCfgLayers, PrecedenceAndKeyOrder)
{
	TMWriteFile(
	    kDef, R"({"a":"1","auto_start":"yes","init_job_map":{"upstart":["u"]},"b":"def-b","c":"def-c"})");
	TMWriteFile(kOverride, R"({"b":"ovr-b","d":"ovr-d"})");
	TMWriteFile(kRuntime, R"({"c":"run-c","b":"run-b"})");
	// Each returned object belongs to the caller, who releases it with json_object_put.
	json_object *merged = ORVAServiceCfgRootObjectGet("web");
	// The order fits each upper-layer key being removed and then appended. After the override, the
	// keys run a, auto_start, init_job_map, c, b, d. The run-time layer then moves c and after it
	// b to the end, giving d, c, b last.
	EXPECT_EQ(Plain(merged), R"({"a":"1","auto_start":"yes","init_job_map":{"upstart":["u"]},)"
	                         R"("d":"ovr-d","c":"run-c","b":"run-b"})");
	json_object_put(merged);

	// Each layer alone; missing upper layers are empty objects.
	json_object *over = ORVAServiceCfgRootObjectGetByKind("web", SERVICECFG_KIND_OVERRIDE);
	EXPECT_EQ(Plain(over), R"({"b":"ovr-b","d":"ovr-d"})");
	json_object_put(over);
	unlink(kRuntime);
	json_object *run = ORVAServiceCfgRootObjectGetByKind("web", SERVICECFG_KIND_RUNTIME);
	EXPECT_EQ(Plain(run), "{}");
	json_object_put(run);

	// Whole values replace: nothing deeper is merged.
	TMWriteFile(kOverride, R"({"init_job_map":{"sysv":["s"]}})");
	merged = ORVAServiceCfgRootObjectGet("web");
	// The override replaces init_job_map as a whole, so upstart is gone and the key moves behind b
	// and c. The run-time file was deleted above, so it adds nothing.
	EXPECT_EQ(Plain(merged),
	          R"({"a":"1","auto_start":"yes","b":"def-b","c":"def-c","init_job_map":{"sysv":["s"]}})");
	json_object_put(merged);

	// No definition, or an invalid one: no configuration at all.
	EXPECT_EQ(ORVAServiceCfgRootObjectGet("none"), nullptr);
	// bad.cfg lacks init_job_map and fails the schema. arr.cfg parses but is an array. Each
	// failure has its own log line, as does the missing none.
	TMWriteFile("/usr/orva/etc/orvaservice.d/bad.cfg", R"({"auto_start":"yes"})");
	EXPECT_EQ(ORVAServiceCfgRootObjectGet("bad"), nullptr);
	TMWriteFile("/usr/orva/etc/orvaservice.d/arr.cfg", "[1]");
	EXPECT_EQ(ORVAServiceCfgRootObjectGet("arr"), nullptr);
	std::string log = TMSyslog();
	EXPECT_NE(log.find("service config for service [none] is not exist"), std::string::npos);
	EXPECT_NE(log.find("Failed to validate service file [bad]"), std::string::npos);
	EXPECT_NE(log.find("Incorrect object format on service [arr]"), std::string::npos);
}

TEST(ServiceCfgLayers, OverrideThatIsNotAnObject)
{
	TMWriteFile(kDef, kWebDef);
	TMWriteFile(kRuntime, R"({"auto_start":"no"})");

	// JSON that is not an object: the layer is deleted and counts for
	// nothing.
	TMWriteFile(kOverride, R"(["auto_start","pause"])");
	EXPECT_EQ(ORVAServiceCfgRootObjectGetByKind("web", SERVICECFG_KIND_OVERRIDE), nullptr);
	EXPECT_FALSE(TMExists(kOverride));
	EXPECT_NE(TMSyslog().find("Incorrect object format on service [web] type [1] config, remove file "
	                          "[/usr/orva/etc/orvaservice.override/web.cfg]"),
	          std::string::npos);

	// A bare JSON string is not an object either. A merged read removes the override, and
	// auto_start comes from the run-time layer. The return of 1 means the key was found as a
	// string.
	TMWriteFile(kOverride, R"("text")");
	char buf[16] = "";
	EXPECT_EQ(ORVAServiceCfgStringValueGet("web", "auto_start", buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "no");
	EXPECT_FALSE(TMExists(kOverride));

	// Text that does not parse: an empty override, left in place.
	TMWriteFile(kOverride, "{ not json");
	json_object *over = ORVAServiceCfgRootObjectGetByKind("web", SERVICECFG_KIND_OVERRIDE);
	EXPECT_EQ(Plain(over), "{}");
	json_object_put(over);
	EXPECT_EQ(TMReadFile(kOverride), "{ not json");
	EXPECT_EQ(ORVAServiceCfgStringValueGet("web", "auto_start", buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "no");
}

TEST(ServiceCfgEnum, BadDefinitionMovedAside)
{
	// Only names ending in .cfg are read. gamma lacks the suffix, delta.cfg.bak has more text
	// after it, and dir.cfg is a directory. All three stay in place, and none is listed.
	const char *valid = R"({"auto_start":"yes","init_job_map":{"upstart":["u"]}})";
	TMWriteFile(std::string(kDefDir) + "alpha.cfg", valid);
	TMWriteFile(std::string(kDefDir) + "beta.cfg",
	            R"({"auto_start":"yes","init_job_map":{"upstart":[]}})");
	TMWriteFile(std::string(kDefDir) + "gamma", valid);
	TMWriteFile(std::string(kDefDir) + "delta.cfg.bak", "{");
	TMMkdirP(std::string(kDefDir) + "dir.cfg");

	TestList paths;
	// The result holds full paths of valid definitions. beta.cfg fails the schema because its
	// upstart list is empty, so it is moved into an error subdirectory.
	ASSERT_EQ(ORVAServiceCfgEnum(&paths.p), 0);
	EXPECT_EQ(paths.Items(), Strings{"/usr/orva/etc/orvaservice.d/alpha.cfg"});
	EXPECT_EQ(Entries("/usr/orva/etc/orvaservice.d/error", ""), (Strings{".", "..", "beta.cfg"}));
	EXPECT_EQ(Entries(kDefDir, ""),
	          (Strings{".", "..", "alpha.cfg", "delta.cfg.bak", "dir.cfg", "error", "gamma"}));
	struct stat st;
	ASSERT_EQ(stat("/usr/orva/etc/orvaservice.d/error", &st), 0);
	// Masking with 07777 compares permission bits only, including setuid, setgid and sticky.
	EXPECT_EQ(st.st_mode & 07777, 0755u);

	// The error directory is there now: its mkdir fails and says so, and
	// the move still happens.
	TMWriteFile(std::string(kDefDir) + "omega.cfg", "[]");
	std::string before = TMSyslog();
	TestList names;
	ASSERT_EQ(ORVAServiceEnum(&names.p), 0);
	EXPECT_EQ(names.Items(), Strings{"alpha"});
	EXPECT_TRUE(TMExists("/usr/orva/etc/orvaservice.d/error/omega.cfg"));
	std::string log = LoggedSince(before);
	// Only the text up to the errno value is matched, because what follows the slash is not fixed
	// here.
	EXPECT_NE(log.find("Failed to mkdir [/usr/orva/etc/orvaservice.d/error] errno=17/"),
	          std::string::npos)
	    << log;

	// A null output list is refused by both enumerators.
	EXPECT_EQ(ORVAServiceCfgEnum(nullptr), -1);
	EXPECT_EQ(ORVAServiceEnum(nullptr), -1);
}

TEST(ServiceCfgInfo, SetAndGetRoundTrips)
{
	TMWriteFile(kDef, kWebDef);
	// Reads use the merged view. A type that no layer holds, here the conflict list, succeeds with
	// an empty list.
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_VOLUME), Strings{"v0"});
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_SHARE), (Strings{"s0", "s1"}));
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_CUSTOM), Strings{"c0"});
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_CONFLICT_SERVICE), Strings{});

	// A nested list lands in the override with its siblings.
	ASSERT_EQ(InfoSet(SERVICECFG_INFO_VOLUME, {"v1", "v2"}), 0);
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_VOLUME), (Strings{"v1", "v2"}));
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_SHARE), (Strings{"s0", "s1"}));
	ASSERT_EQ(InfoSet(SERVICECFG_INFO_SYSV, {"new.sh"}), 0);
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_SYSV), Strings{"new.sh"});
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_UPSTART), Strings{"web-job"});
	ASSERT_EQ(InfoSet(SERVICECFG_INFO_SHARE, {"s9"}), 0);
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_VOLUME), (Strings{"v1", "v2"}));
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_SHARE), Strings{"s9"});
	// The override holds whole parent objects. volume was written first, so it leads, and share
	// keeps its place when replaced. upstart was copied from the definition when sysv was set.
	json_object *over = ORVAServiceCfgRootObjectGetByKind("web", SERVICECFG_KIND_OVERRIDE);
	EXPECT_EQ(Plain(over), R"({"required_resource":{"volume":["v1","v2"],"share":["s9"]},)"
	                       R"("init_job_map":{"upstart":["web-job"],"sysv":["new.sh"]}})");
	json_object_put(over);

	// Top-level lists; an empty list removes the key from its layer only.
	ASSERT_EQ(InfoSet(SERVICECFG_INFO_REQUEST_SERVICE, {"r1"}), 0);
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_REQUEST_SERVICE), Strings{"r1"});
	// After the empty set, db from the definition reads back through the merged view.
	ASSERT_EQ(InfoSet(SERVICECFG_INFO_REQUIRED_SERVICE, {}), 0);
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_REQUIRED_SERVICE), Strings{"db"});

	// The custom reasons live in the run-time layer: the failed update's
	// reset takes "qxm-upgrade" out and writes the rest back.
	ASSERT_EQ(InfoSet(SERVICECFG_INFO_CUSTOM, {"qxm-upgrade", "other"}), 0);
	TestList reasons;
	ASSERT_EQ(ORVAServiceCfgConfigInfoGet("web", SERVICECFG_INFO_CUSTOM, &reasons.p), 0);
	// Find gives an index, negative when absent. Remove at that index must return non-null before
	// the shortened list is written back whole.
	int at = OLIBCSzListFind(reasons.p, "qxm-upgrade");
	ASSERT_GE(at, 0);
	ASSERT_NE(OLIBCSzListRemove(reasons.p, at), nullptr);
	ASSERT_EQ(ORVAServiceCfgConfigInfoSet("web", SERVICECFG_INFO_CUSTOM, reasons.p), 0);
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_CUSTOM), Strings{"other"});
	// A null list clears custom from the run-time layer and leaves that layer an empty object, so
	// c0 from the definition shows again.
	EXPECT_EQ(ORVAServiceCfgConfigInfoSet("web", SERVICECFG_INFO_CUSTOM, nullptr), 0);
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_CUSTOM), Strings{"c0"});
	json_object *run = ORVAServiceCfgRootObjectGetByKind("web", SERVICECFG_KIND_RUNTIME);
	EXPECT_EQ(Plain(run), "{}");
	json_object_put(run);

	// The definition is never written; the layers are whole files with
	// their final mode and directory.
	EXPECT_EQ(TMReadFile(kDef), kWebDef);
	struct Want {
		const char *path;
		mode_t mode;
	} wants[] = {{kOverride, 0100644},
	             {kRuntime, 0100644},
	             {"/usr/orva/etc/orvaservice.override", 040755},
	             {"/run/orvaservice/service", 040755}};
	for (const auto &w : wants) {
		struct stat st;
		ASSERT_EQ(stat(w.path, &st), 0) << w.path;
		EXPECT_EQ(st.st_mode, w.mode) << w.path;
		// Both layer files and their directories are expected to belong to uid 0.
		EXPECT_EQ(st.st_uid, 0u) << w.path;
	}
	// Only web.cfg matches the prefix, so no other file starting with web.cfg was left beside it.
	EXPECT_EQ(Entries("/usr/orva/etc/orvaservice.override", "web.cfg"), Strings{"web.cfg"});
	EXPECT_EQ(Entries("/run/orvaservice/service", "web.cfg"), Strings{"web.cfg"});
}

TEST(ServiceCfgInfo, GetAppendsAndRefuses)
{
	TMWriteFile(kDef, kWebDef);
	// Strings only, each once, after what the list holds.
	TestList list{"f2"};
	ASSERT_EQ(ORVAServiceCfgConfigInfoGet("web", SERVICECFG_INFO_FIREWALL, &list.p), 0);
	// kWebDef's firewall list is f1, 3, f1, f2. The number is skipped, the second f1 is a
	// duplicate, and f2 is already present, so only f1 is appended after f2.
	EXPECT_EQ(list.Items(), (Strings{"f2", "f1"}));

	// The type must be exactly one known flag, so a union of two, zero and an unknown bit are all
	// refused. So are a null name and a name that walks out of the directory. Each row is checked
	// for both get and set.
	struct Case {
		const char *name;
		int type;
		int code;
	} cases[] = {
	    {"web", SERVICECFG_INFO_VOLUME | SERVICECFG_INFO_SHARE, ORVAERR_BAD_PARAMETER},
	    {"web", 0, ORVAERR_BAD_PARAMETER},
	    {"web", 0x200, ORVAERR_BAD_PARAMETER},
	    {nullptr, SERVICECFG_INFO_VOLUME, ORVAERR_BAD_PARAMETER},
	    {"../web", SERVICECFG_INFO_VOLUME, ORVAERR_BAD_PARAMETER},
	};
	for (const auto &c : cases) {
		TestList out;
		ClearErr();
		EXPECT_EQ(ORVAServiceCfgConfigInfoGet(c.name, c.type, &out.p), -1) << c.type;
		EXPECT_EQ(OLIBCErrGet(), c.code) << c.type;
		ClearErr();
		EXPECT_EQ(ORVAServiceCfgConfigInfoSet(c.name, c.type, out.p), -1) << c.type;
		EXPECT_EQ(OLIBCErrGet(), c.code) << c.type;
	}
	TestList out;
	// An unknown service fails the read. Its error code is not checked here.
	EXPECT_EQ(ORVAServiceCfgConfigInfoGet("none", SERVICECFG_INFO_VOLUME, &out.p), -1);

	// A parent that is not an object: the read fails, the write replaces it.
	TMWriteFile(kOverride, R"({"required_resource":"oops"})");
	ClearErr();
	EXPECT_EQ(ORVAServiceCfgConfigInfoGet("web", SERVICECFG_INFO_VOLUME, &out.p), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_FORMAT);
	ASSERT_EQ(InfoSet(SERVICECFG_INFO_VOLUME, {"v5"}), 0);
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_VOLUME), Strings{"v5"});
	// The set replaced the string parent with an object that holds only volume. The override now
	// masks share, so share reads empty even though the definition still lists s0 and s1.
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_SHARE), Strings{});

	// The table ends at a row whose type is 0, and nine rows are expected before it. The third row
	// maps custom to a top-level key in the run-time layer.
	const SERVICECFG_INFO_TYPE *table = ORVAServiceCfgInfoTableGet();
	int rows = 0;
	for (; table[rows].type != 0; rows++) {
	}
	EXPECT_EQ(rows, 9);
	EXPECT_STREQ(table[2].key, "custom");
	EXPECT_EQ(table[2].parent, nullptr);
	EXPECT_EQ(table[2].kind, SERVICECFG_KIND_RUNTIME);
}

TEST(ServiceCfgWrite, FailuresLeaveNoTemporaryFile)
{
	TMWriteFile(kDef, kWebDef);
	// A full file system: the new text does not fit, the old file stays.
	MountTmpfs("/run/orvaservice/service", "full", 4096);
	TMWriteFile(kRuntime, R"({"custom":["old"]})");
	ClearErr();
	EXPECT_EQ(InfoSet(SERVICECFG_INFO_CUSTOM, {"new"}), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_WRITE);
	// The old text survives, and no other entry starting with web.cfg remains, so the partial file
	// was removed.
	EXPECT_EQ(TMReadFile(kRuntime), R"({"custom":["old"]})");
	EXPECT_EQ(Entries("/run/orvaservice/service", "web.cfg"), Strings{"web.cfg"});
	TMUnmount("/run/orvaservice/service");

	// A directory where the file belongs: the rename fails.
	TMMkdirP(std::string(kRuntime) + "/inside");
	ClearErr();
	EXPECT_EQ(InfoSet(SERVICECFG_INFO_CUSTOM, {"new"}), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_RENAME);
	EXPECT_EQ(Entries("/run/orvaservice/service", "web.cfg"), Strings{"web.cfg"});

	// A file where the directory belongs is replaced.
	TMRun({"/bin/rm", "-rf", "/run/orvaservice"});
	TMWriteFile("/run/orvaservice/service", "not a directory");
	ASSERT_EQ(InfoSet(SERVICECFG_INFO_CUSTOM, {"new"}), 0);
	EXPECT_EQ(InfoGet(SERVICECFG_INFO_CUSTOM), Strings{"new"});

	json_object *obj = json_object_new_object();
	// A null path, a null object and kind 3 are each refused. Kind 3 is outside the 0 to 2 range
	// the path test accepts.
	EXPECT_EQ(ORVAServiceCfgFileWrite(nullptr, obj), -1);
	EXPECT_EQ(ORVAServiceCfgFileWrite("/tmp/x.cfg", nullptr), -1);
	EXPECT_EQ(ORVAServiceCfgRootObjectSet("web", obj, 3), -1);
	json_object_put(obj);
	std::string log = TMSyslog();
	// The argument checks log the failed condition's text with the value 0, and these strings
	// match it exactly.
	EXPECT_NE(log.find("Invaild Argument (((void *)0) != szPath)=[0]"), std::string::npos);
	EXPECT_NE(log.find("Invaild Argument (NULL != pObj)=[0]"), std::string::npos);
}

TEST(ServiceCfgPath, NamesThatCannotStandInAPath)
{
	char buf[4096];
	// Kinds 0 to 2 each give a path. Afterwards buf holds the path for kind 2, the run-time file.
	for (int kind = 0; kind < 3; kind++)
		ASSERT_EQ(ORVAServiceCfgConfigPathGet(kind, "web", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, kRuntime);

	// Empty names, dot, dot-dot and names containing a slash are refused for every kind, as are
	// kinds outside 0 to 2 and a zero length. The run-time path has 32 characters and needs 33
	// bytes with its NUL, so a length of 32 gives BUFFER_TOO_SMALL.
	struct Case {
		int kind;
		const char *name;
		int len, code;
	} cases[] = {
	    {0, "", 4096, ORVAERR_BAD_PARAMETER},
	    {0, ".", 4096, ORVAERR_BAD_PARAMETER},
	    {1, "..", 4096, ORVAERR_BAD_PARAMETER},
	    {2, "a/b", 4096, ORVAERR_BAD_PARAMETER},
	    {2, "../../../tmp/x", 4096, ORVAERR_BAD_PARAMETER},
	    {3, "web", 4096, ORVAERR_BAD_PARAMETER},
	    {-1, "web", 4096, ORVAERR_BAD_PARAMETER},
	    {0, "web", 0, ORVAERR_BAD_PARAMETER},
	    {2, "web", 32, ORVAERR_BUFFER_TOO_SMALL},
	};
	for (const auto &c : cases) {
		ClearErr();
		EXPECT_EQ(ORVAServiceCfgConfigPathGet(c.kind, c.name, buf, c.len), -1) << c.name;
		EXPECT_EQ(OLIBCErrGet(), c.code) << c.name;
	}

	// Nothing is written outside the layer directories.
	json_object *obj = json_object_new_object();
	// Traversal names are refused before any file is written. There is no x.cfg in /tmp, and for
	// the name .. there is neither a file inside the run-time directory nor one a level up.
	EXPECT_EQ(ORVAServiceCfgRootObjectSet("../../../tmp/x", obj, SERVICECFG_KIND_RUNTIME), -1);
	json_object_put(obj);
	EXPECT_FALSE(TMExists("/tmp/x.cfg"));
	EXPECT_EQ(InfoSet(SERVICECFG_INFO_CUSTOM, {"a"}, ".."), -1);
	EXPECT_FALSE(TMExists("/run/orvaservice/service/...cfg"));
	EXPECT_FALSE(TMExists("/run/orvaservice/..cfg"));

	EXPECT_EQ(ORVAServiceCfgConfigPathGet(0, nullptr, nullptr, 0), -1);
	std::string log = TMSyslog();
	// The whole log is searched for each of the three conditions of the null-argument checks.
	for (const char *cond : {"((void *)0) != szServ", "((void *)0) != szPath", "0 < cbPath"})
		EXPECT_NE(log.find(std::string("Invaild Argument (") + cond + ")=[0]"), std::string::npos)
		    << cond;
}

TEST(ServiceRunKey, AutoStartAndPause)
{
	// Values compare without regard to case. An auto_start of yes or no maps to start or stop,
	// PAUSE there gives pause, and a run-time pause of yes turns start into pause. Any other text,
	// a longer word, or a non-string value gives -1 with BAD_FORMAT. IsEnabled is 1 for start and
	// pause, and 0 for stop and every failure.
	struct Case {
		const char *autoStart; // the definition's
		const char *runtime;   // run-time layer, NULL: none
		int ret, runKey, enabled;
	} cases[] = {
	    {"yes", nullptr, 0, SERVICE_RUNKEY_START, 1},
	    {"yes", R"({"auto_start":"no"})", 0, SERVICE_RUNKEY_STOP, 0},
	    {"yes", R"({"pause":"yes"})", 0, SERVICE_RUNKEY_PAUSE, 1},
	    {"Yes", R"({"pause":"YES"})", 0, SERVICE_RUNKEY_PAUSE, 1},
	    {"yes", R"({"pause":"no"})", 0, SERVICE_RUNKEY_START, 1},
	    {"PAUSE", nullptr, 0, SERVICE_RUNKEY_PAUSE, 1},
	    {"No", nullptr, 0, SERVICE_RUNKEY_STOP, 0},
	    {"maybe", nullptr, -1, 0, 0},
	    {"yesss", nullptr, -1, 0, 0},
	    {"yes", R"({"pause":1})", -1, 0, 0},
	    {"yes", R"({"auto_start":["yes"]})", -1, 0, 0},
	};
	for (const auto &c : cases) {
		TMWriteFile(kDef, std::string(R"({"auto_start":")") + c.autoStart +
		                      R"(","init_job_map":{"upstart":["u"]}})");
		// Each row removes the run-time file, so the previous row's layer cannot carry over.
		unlink(kRuntime);
		if (c.runtime != nullptr)
			TMWriteFile(kRuntime, c.runtime);
		int runKey = 0;
		ClearErr();
		std::string what = std::string(c.autoStart) + " " + (c.runtime ? c.runtime : "-");
		EXPECT_EQ(ORVAServiceCfgServiceRunkeyGet("web", &runKey), c.ret) << what;
		if (c.ret == 0) {
			EXPECT_EQ(runKey, c.runKey) << what;
		} else {
			EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_FORMAT) << what;
		}
		EXPECT_EQ(ORVAServiceIsEnabled("web"), c.enabled) << what;
	}
	int runKey;
	// An unknown or null service fails the run-key read, and IsEnabled reports 0 for both.
	EXPECT_EQ(ORVAServiceCfgServiceRunkeyGet("none", &runKey), -1);
	EXPECT_EQ(ORVAServiceIsEnabled("none"), 0);
	EXPECT_EQ(ORVAServiceIsEnabled(nullptr), 0);
	EXPECT_EQ(ORVAServiceCfgServiceRunkeyGet(nullptr, &runKey), -1);
}

TEST(ServiceRunKey, StringValuesAndPackages)
{
	TMWriteFile(kDef, R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"is_package":"yes",)"
	                  R"("display_name":"Web Station","n":5})");
	// The 8-byte buffer takes seven characters plus the NUL, so Web Station is cut to Web Sta and
	// still returns 1.
	char buf[8] = "";
	EXPECT_EQ(ORVAServiceCfgStringValueGet("web", "display_name", buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "Web Sta");
	// An absent key returns 0. A number value returns -1 with BAD_FORMAT, and a zero length
	// returns -1 with BAD_PARAMETER.
	EXPECT_EQ(ORVAServiceCfgStringValueGet("web", "absent", buf, sizeof(buf)), 0);
	ClearErr();
	EXPECT_EQ(ORVAServiceCfgStringValueGet("web", "n", buf, sizeof(buf)), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_FORMAT);
	EXPECT_EQ(ORVAServiceCfgStringValueGet("web", "n", buf, 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);

	// Only an exact lowercase yes counts. YES in the run-time layer, merged over the definition's
	// yes, gives 0, and so does a JSON true.
	EXPECT_EQ(ORVAServiceIsPackage("web"), 1);
	TMWriteFile(kRuntime, R"({"is_package":"YES"})");
	EXPECT_EQ(ORVAServiceIsPackage("web"), 0);
	TMWriteFile(kRuntime, R"({"is_package":true})");
	EXPECT_EQ(ORVAServiceIsPackage("web"), 0);
	EXPECT_EQ(ORVAServiceIsPackage("none"), 0);
	EXPECT_EQ(ORVAServiceIsPackage(nullptr), 0);
}
