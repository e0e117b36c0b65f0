// libFuzzer target for the drive database readers: any bytes as a
// compatibility database and as a drive attribute database, read with the
// library's own loader and asked for a drive and a system version.
// Answers outside their ranges, a bundle description that disagrees with its
// result, or an attribute list out of shape abort.
//
// Input: bytes 0-1 the build number, byte 2 the nano number; then the drive
// model up to the first newline, the firmware up to the next, then the
// database's content.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "disk_compat_internal.h"
#include "drive_bundle_internal.h"
#include "orva_disk_compat.h"

namespace
{

// The database lives in memory: nothing is written to disk.
int FileFd()
{
	static int fd = memfd_create("drive_db_fuzz", MFD_CLOEXEC);
	return fd;
}

std::string WriteFile(const uint8_t *data, size_t size)
{
	int fd = FileFd();
	if (fd < 0 || ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != (ssize_t)size))
		abort();
	return "/proc/self/fd/" + std::to_string(fd);
}

void Check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "mismatch: %s\n", what);
		abort();
	}
}

// The next line of the input (at most 63 bytes, cut at a NUL byte).
std::string Line(const uint8_t *&data, size_t &size)
{
	const uint8_t *end = (const uint8_t *)memchr(data, '\n', size);
	size_t len = end != nullptr ? (size_t)(end - data) : size;
	std::string line((const char *)data, len);
	data += end != nullptr ? len + 1 : len;
	size -= end != nullptr ? len + 1 : len;
	line = line.substr(0, line.find('\0'));
	return line.substr(0, 63);
}

void CheckTimeline(json_object *timeline, const char *version)
{
	int out = -7;
	int ret = ORVADiskCompatTimelineGet(timeline, version, &out);
	Check(ret == -1 || ret == 0, "timeline result");
	if (ret == 0)
		Check(out >= 0 && out <= DISK_COMPAT_NOT_SUPPORT, "timeline answer");
}

// Every firmware node of every model node, as the lookup would meet them.
void CheckTimelines(json_object *db, const char *version)
{
	json_object *info = DiskJsonMember(db, "disk_compatbility_info", json_type_object);
	if (info == nullptr)
		return;
	json_object_object_foreach(info, model, modelNode)
	{
		(void)model;
		if (!json_object_is_type(modelNode, json_type_object))
			continue;
		json_object_object_foreach(modelNode, firm, timeline)
		{
			(void)firm;
			if (json_object_is_type(timeline, json_type_object))
				CheckTimeline(timeline, version);
		}
	}
}

// Every member of the database as a drive model's description.
void CheckBundleConfs(json_object *db)
{
	json_object_object_foreach(db, model, node)
	{
		(void)model;
		DRIVE_BUNDLE_MODEL_CONF *conf = nullptr;
		int ret = DriveBundleModelConfFromJson(node, &conf);
		Check(ret == -1 || ret == 0 || ret == 1, "conf result");
		Check((ret == 0) == (conf != nullptr), "conf stored only for a bundle drive");
		if (conf != nullptr) {
			static const int kinds[] = {DRIVE_ATTR_LATER_BAD_BLOCK_COUNT, DRIVE_ATTR_POWER_ON_HOUR,
						    DRIVE_ATTR_AVG_ERASE_COUNT};
			const DRIVE_BUNDLE_ATTR *a = conf->attrs;
			for (int kind : kinds) {
				Check(a != nullptr && a->kind == kind, "attribute order");
				a = a->next;
			}
			Check(a == nullptr, "three attributes");
		}
		ORVADriveBundleModelConfFree(&conf);
		Check(conf == nullptr, "conf released");
	}
}

// Whether a model key is a pattern that glibc's regcomp cannot compile in
// bounded time and memory: it copies the operand of every repetition, so
// bounded repetitions and long chains of stacked ones grow exponentially.
// The maker's databases are trusted data; such keys would only measure the
// C library here.
bool HasCostlyPattern(json_object *db)
{
	json_object *info = DiskJsonMember(db, "disk_compatbility_info", json_type_object);
	if (info == nullptr)
		return false;
	json_object_object_foreach(info, key, node)
	{
		(void)node;
		int repetitions = 0;
		for (const char *p = key; *p != '\0'; p++)
			repetitions += *p == '+' || *p == '*' || *p == '?';
		if (strchr(key, '{') != nullptr || repetitions > 8)
			return true;
	}
	return false;
}

} // namespace

// The readers log; none of that goes to the host's log.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	setlogmask(LOG_MASK(LOG_EMERG));
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 3)
		return 0;
	int build = data[0] << 8 | data[1];
	int nano = data[2];
	data += 3;
	size -= 3;
	std::string model = Line(data, size);
	std::string firm = Line(data, size);
	char version[32];
	snprintf(version, sizeof(version), "%d.%d", build, nano);

	std::string path = WriteFile(data, size);
	json_object *db = DiskCompatDbLoad(path.c_str());
	if (db == nullptr)
		return 0;
	if (!HasCostlyPattern(db)) {
		int answer = DiskCompatDbAnswer(db, path.c_str(), model.c_str(), firm.c_str(), version);
		Check(answer >= DISK_COMPAT_ERROR && answer <= DISK_COMPAT_NOT_SUPPORT, "compatibility answer");
	}
	CheckTimelines(db, version);
	CheckBundleConfs(db);
	char text[64];
	ORVADiskCompatJsonStringGet(db, model.c_str(), text, sizeof(text));
	array_list *array = nullptr;
	if (ORVADiskCompatJsonArrayGet(db, model.c_str(), &array) == 0)
		Check(array != nullptr, "array member");
	json_object_put(db);
	return 0;
}
