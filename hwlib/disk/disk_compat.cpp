// Whether a drive is supported on a release of the operating system, by the
// maker's compatibility database of the drive's enclosure.
#include <regex.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "disk_compat_internal.h"
#include "disk_internal.h"
#include "olibc_conf.h"
#include "olibc_string.h"
#include "orva_disk.h"
#include "orva_disk_compat.h"
#include "orva_smart.h"

// Named only in the log message below. The version itself comes from ORVADiskCompatOsVersionGet.
#define VERSION_FILE "/etc.defaults/VERSION"

extern "C" json_object *DiskCompatDbLoad(const char *szPath)
{
	json_object *db = json_object_from_file(szPath);
	// Anything other than a JSON object is rejected, for example a top-level array. The put
	// releases the object read, or does nothing on NULL.
	if (db == nullptr || !json_object_is_type(db, json_type_object)) {
		DISKLOG("Failed to load Compatibility database %s", szPath);
		json_object_put(db);
		return nullptr;
	}
	return db;
}

// The model's node: the member named as the model, else the first member
// (in the database's order) whose name as an extended regular expression
// matches the model ignoring case; NULL when none.
static json_object *ModelNodeFind(json_object *info, const char *szModel)
{
	json_object *node = DiskJsonMember(info, szModel, json_type_object);
	if (node != nullptr)
		return node;
	json_object_object_foreach(info, key, value)
	{
		// A member that is not an object is skipped even when its key matches. The key is the
		// pattern and the model is the text.
		if (json_object_is_type(value, json_type_object) &&
		    ORVADiskRegexMatch(szModel, key, REG_EXTENDED | REG_ICASE, 0, 0) == 1)
			return value;
	}
	return nullptr;
}

extern "C" int DiskCompatDbAnswer(json_object *db, const char *szPath, const char *szModel, const char *szFirm,
				  const char *szVersion)
{
	// Without the top-level info object the database is an error. A model missing from a readable
	// database is only unverified.
	json_object *info = DiskJsonMember(db, "disk_compatbility_info", json_type_object);
	if (info == nullptr) {
		DISKLOG("Failed to parse compatibility database %s", szPath);
		return DISK_COMPAT_ERROR;
	}
	json_object *modelNode = ModelNodeFind(info, szModel);
	if (modelNode == nullptr)
		return DISK_COMPAT_UNVERIFIED;
	// The timeline of the exact firmware is tried first, then "default". For example, firmware
	// "SC61" with no "SC61" member uses "default".
	json_object *timeline = DiskJsonMember(modelNode, szFirm, json_type_object);
	if (timeline == nullptr)
		timeline = DiskJsonMember(modelNode, "default", json_type_object);
	if (timeline == nullptr) {
		DISKLOG("There's no default firmware for disk model info %s", json_object_to_json_string(modelNode));
		DISKLOG("Failed to get default time line for disk model %s firmware %s", szModel, szFirm);
		DISKLOG("Failed to get compatibility info");
		return DISK_COMPAT_ERROR;
	}
	int answer = DISK_COMPAT_ERROR;
	// answer keeps DISK_COMPAT_ERROR unless the timeline sets it.
	if (ORVADiskCompatTimelineGet(timeline, szVersion, &answer) < 0) {
		DISKLOG("Failed to get compatibility timeline from database");
		return DISK_COMPAT_ERROR;
	}
	return answer;
}

// The drive's trimmed model and its firmware revision: 0, or -1.
static int DriveIdentityGet(const char *devPath, char *szModel, int cbModel, char *szFirm, int cbFirm)
{
	if (ORVALnxDiskGetModel(devPath, szModel, cbModel) != 0) {
		DISKLOG("Failed to get Disk Model name %s", devPath);
		return -1;
	}
	// The trimmed model is the text that the database keys are compared with.
	if (OLIBCStringTrimSpace(szModel, nullptr) <= 0) {
		DISKLOG("Failed to trim space %s", szModel);
		return -1;
	}
	// The serial is read together with the firmware but is not used.
	char serial[64] = {0};
	if (SmartFirmAndSerialRead(devPath, szFirm, cbFirm, serial, sizeof(serial)) != 0) {
		DISKLOG("Failed to get firmware and SN of %s", devPath);
		return -1;
	}
	return 0;
}

extern "C" int ORVADiskCompatibilityGet(const char *devPath, int build, int nano, int force)
{
	if (devPath == nullptr) {
		DISKLOG("Invalid argument");
		return DISK_COMPAT_ERROR;
	}
	// A nonzero force skips the configuration check. Without it, an unsupported machine gets
	// DISK_COMPAT_DISABLED before the drive is touched.
	if (force == 0 && OLIBCConfSupportDiskCompatibility() == 0)
		return DISK_COMPAT_DISABLED;
	char model[64] = {0}, firm[64] = {0};
	if (DriveIdentityGet(devPath, model, sizeof(model), firm, sizeof(firm)) != 0)
		return DISK_COMPAT_ERROR;
	char path[4095];
	if (ORVADiskCompatDbPathGet(devPath, path, sizeof(path)) != 0) {
		DISKLOG("Failed to get database path on %s", devPath);
		return DISK_COMPAT_ERROR;
	}
	struct stat st;
	// A missing database, or a path that is not a regular file, is an error rather than an
	// unverified answer.
	if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
		DISKLOG("Compatibility database %s is not exist", path);
		return DISK_COMPAT_ERROR;
	}
	json_object *db = DiskCompatDbLoad(path);
	if (db == nullptr)
		return DISK_COMPAT_ERROR;
	char version[32];
	// For example, build 42218 and nano 3 give "42218.3", which the timeline reads back as the
	// pair (42218, 3).
	snprintf(version, sizeof(version), "%d.%d", build, nano);
	int answer = DiskCompatDbAnswer(db, path, model, firm, version);
	// The answer is a plain int, so the database can be released before the answer is refined.
	json_object_put(db);
	// Only "not supported" is refined. For a drive that ORVADiskIsOrvantix reports as 1, the
	// caller gets the separate DISK_COMPAT_ORVANTIX_NOT_SUPPORT code.
	if (answer == DISK_COMPAT_NOT_SUPPORT && ORVADiskIsOrvantix(devPath) == 1)
		return DISK_COMPAT_ORVANTIX_NOT_SUPPORT;
	return answer;
}

extern "C" int ORVADiskCompatibilityGetCurrent(const char *devPath, int force)
{
	int build = 0, nano = 0;
	// Reads the running system's version, then takes the same path as an explicit version.
	if (ORVADiskCompatOsVersionGet(&build, &nano) != 0) {
		DISKLOG("Fail to get qxm version from %s", VERSION_FILE);
		return DISK_COMPAT_ERROR;
	}
	return ORVADiskCompatibilityGet(devPath, build, nano, force);
}
