// The answer of one firmware's timeline for a system version: the version
// boundaries split the version line into intervals, each with its answer.
#include <stdio.h>
#include <string.h>

#include "disk_compat_internal.h"
#include "disk_internal.h"
#include "orva_disk_compat.h"

// A version: build number and nano number. Compared as a pair of integers,
// so that 100.10 comes after 100.9 (as decimal fractions they would not).
typedef struct {
	int build, nano;
} COMPAT_VERSION;

// The text "<build>.<nano>" (or "<build>": nano 0) as a version, 0.0 when
// it does not parse (logged); *ok tells which.
static COMPAT_VERSION VersionParse(const char *szText, int *ok)
{
	COMPAT_VERSION v = {0, 0};
	int n = sscanf(szText, "%d.%d", &v.build, &v.nano);
	*ok = n >= 1;
	if (!*ok) {
		DISKLOG("unexpected input string: %s", szText);
		DISKLOG("Failed to transform timetag: %s from char to float", szText);
		v.build = v.nano = 0;
	} else if (n == 1) {
		v.nano = 0;
	}
	return v;
}

static bool VersionAbove(COMPAT_VERSION a, COMPAT_VERSION b)
{
	return a.build != b.build ? a.build > b.build : a.nano > b.nano;
}

static int ArrayLength(json_object *array)
{
	return array != nullptr ? (int)json_object_array_length(array) : 0;
}

// The position of the first boundary above the version, or the boundary
// count; boundaries that are missing or do not parse are passed over.
static int IntervalIndex(json_object *bounds, COMPAT_VERSION version)
{
	int count = ArrayLength(bounds);
	for (int i = 0; i < count; i++) {
		json_object *bound = json_object_array_get_idx(bounds, (size_t)i);
		if (bound == nullptr || !json_object_is_type(bound, json_type_string)) {
			DISKLOG("Failed to get array's index %d from %s", i, json_object_to_json_string(bounds));
			continue;
		}
		int ok = 0;
		COMPAT_VERSION value = VersionParse(json_object_get_string(bound), &ok);
		if (ok && VersionAbove(value, version))
			return i;
	}
	return count;
}

static int CompatibilityWord(const char *szWord)
{
	if (strcmp(szWord, "support") == 0)
		return DISK_COMPAT_SUPPORT;
	if (strcmp(szWord, "not_support") == 0)
		return DISK_COMPAT_NOT_SUPPORT;
	return DISK_COMPAT_UNVERIFIED;
}

extern "C" int ORVADiskCompatTimelineGet(json_object *timeline, const char *version, int *out)
{
	if (timeline == nullptr || version == nullptr || out == nullptr) {
		DISKLOG("Invalid Input");
		return -1;
	}
	json_object *bounds = DiskJsonMember(timeline, "qxm_ver", json_type_array);
	json_object *intervals = DiskJsonMember(timeline, "compatibility_interval", json_type_array);
	int cBounds = ArrayLength(bounds), cIntervals = ArrayLength(intervals);
	if (cBounds == 0 && cIntervals == 0)
		return -1;
	if (cIntervals != cBounds + 1) {
		DISKLOG("length does not match: %s", json_object_to_json_string(timeline));
		return -1;
	}
	int ok = 0;
	int index = IntervalIndex(bounds, VersionParse(version, &ok));
	json_object *interval = json_object_array_get_idx(intervals, (size_t)index);
	if (interval == nullptr || !json_object_is_type(interval, json_type_object)) {
		DISKLOG("Failed to get array's index %d from %s", index, json_object_to_json_string(intervals));
		*out = 0;
		return 0;
	}
	json_object *word = DiskJsonMember(interval, "compatibility", json_type_string);
	if (word == nullptr) {
		DISKLOG("Failed to get compatibility From Node %s", json_object_to_json_string(interval));
		*out = 0;
		return 0;
	}
	*out = CompatibilityWord(json_object_get_string(word));
	return 0;
}
