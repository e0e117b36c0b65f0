// The description of a bundle drive model: its reserved value, bad-block
// threshold and the three SMART attributes that need its own decoding.
#include <stdlib.h>

#include "../disk/disk_compat_internal.h"
#include "../disk/disk_internal.h"
#include "drive_bundle_internal.h"
#include "olibc_error.h"

// The attributes in reading order; each is put at the head of the list.
static const struct {
	// Key of the attribute within "bundle_smart_attrs".
	const char *name;
	// Stored in the attribute's kind field to tell the entries apart.
	int kind;
} kAttrs[] = {
    {"avg_erase_count", DRIVE_ATTR_AVG_ERASE_COUNT},
    {"power_on_hour", DRIVE_ATTR_POWER_ON_HOUR},
    {"later_bad_block_count", DRIVE_ATTR_LATER_BAD_BLOCK_COUNT},
};

// Needs the member name to be an object holding int "id", string "mask" and int "shift"; the mask
// is parsed as hex, e.g. "FF00" gives 0xFF00. On success *out owns a new node whose next is NULL.
extern "C" int DriveBundleAttrGet(json_object *attrs, const char *name, DRIVE_BUNDLE_ATTR **out, int kind)
{
	json_object *obj = DiskJsonMember(attrs, name, json_type_object);
	if (obj == nullptr || out == nullptr) {
		DISKLOG("Failed to get %s from db", name != nullptr ? name : "(null)");
		return -1;
	}
	DRIVE_BUNDLE_ATTR *attr = (DRIVE_BUNDLE_ATTR *)calloc(1, sizeof(*attr));
	if (attr == nullptr) {
		DISKLOG("Failed to calloc %zu", sizeof(*attr));
		return -1;
	}
	*out = attr;
	json_object *id = DiskJsonMember(obj, "id", json_type_int);
	json_object *mask = DiskJsonMember(obj, "mask", json_type_string);
	json_object *shift = DiskJsonMember(obj, "shift", json_type_int);
	// The first missing member is named in the log; the node is freed and *out reset so the caller
	// never holds a half-filled node.
	const char *missing = id == nullptr ? "id" : mask == nullptr ? "mask" : shift == nullptr ? "shift" : nullptr;
	if (missing != nullptr) {
		DISKLOG("Failed to get %s", missing);
		free(attr);
		*out = nullptr;
		return -1;
	}
	attr->id = json_object_get_int(id);
	attr->mask = strtoull(json_object_get_string(mask), nullptr, 16);
	attr->shift = json_object_get_int(shift);
	attr->kind = kind;
	return 0;
}

// Frees the attribute chain and the conf, then sets *conf to NULL, so a second call is harmless.
extern "C" void ORVADriveBundleModelConfFree(DRIVE_BUNDLE_MODEL_CONF **conf)
{
	if (conf == nullptr) {
		DISKLOG("Invalid input parameters");
		return;
	}
	if (*conf == nullptr)
		return;
	DRIVE_BUNDLE_ATTR *attr = (*conf)->attrs;
	while (attr != nullptr) {
		DRIVE_BUNDLE_ATTR *next = attr->next;
		free(attr);
		attr = next;
	}
	free(*conf);
	*conf = nullptr;
}

extern "C" int DriveBundleModelConfFromJson(json_object *model, DRIVE_BUNDLE_MODEL_CONF **out)
{
	json_object *isBundle = DiskJsonMember(model, "is_bundle", json_type_int);
	// A missing or zero is_bundle answers 1 without allocating and leaves *out untouched.
	if (isBundle == nullptr || json_object_get_int64(isBundle) == 0)
		return 1;
	DRIVE_BUNDLE_MODEL_CONF *conf = (DRIVE_BUNDLE_MODEL_CONF *)calloc(1, sizeof(*conf));
	if (conf == nullptr) {
		DISKLOG("calloc failed to alloc %zu", sizeof(*conf));
		return -1;
	}
	*out = conf;
	json_object *reserve = DiskJsonMember(model, "bundle_reserve_1", json_type_int);
	if (reserve == nullptr) {
		DISKLOG("Failed to get %s in %s", "bundle_reserve_1", DRIVE_ATTRIBUTE_DB_NAME);
		ORVADriveBundleModelConfFree(out);
		return -1;
	}
	conf->reserve1 = json_object_get_int(reserve);
	json_object *thr = DiskJsonMember(model, "bad_block_cnt_thr", json_type_int);
	// The threshold is optional and defaults to 0, while the reserve and the attributes are
	// required.
	conf->badBlockCntThr = thr != nullptr ? json_object_get_int(thr) : 0;
	json_object *attrs = DiskJsonMember(model, "bundle_smart_attrs", json_type_object);
	if (attrs == nullptr) {
		DISKLOG("Failed to get %s in %s", "bundle_smart_attrs", DRIVE_ATTRIBUTE_DB_NAME);
		ORVADriveBundleModelConfFree(out);
		return -1;
	}
	for (const auto &a : kAttrs) {
		DRIVE_BUNDLE_ATTR *attr = nullptr;
		if (DriveBundleAttrGet(attrs, a.name, &attr, a.kind) != 0) {
			// The failing attribute was already freed by DriveBundleAttrGet; freeing through *out
			// releases those linked so far and sets *out to NULL.
			ORVADriveBundleModelConfFree(out);
			return -1;
		}
		// Prepending reverses the table: the final list is later_bad_block_count, power_on_hour,
		// avg_erase_count.
		attr->next = conf->attrs;
		conf->attrs = attr;
	}
	return 0;
}

extern "C" int ORVADriveBundleModelConfGet(const char *devPath, DRIVE_BUNDLE_MODEL_CONF **out)
{
	if (devPath == nullptr || out == nullptr || *out != nullptr) {
		DISKLOG("Invalid input arguments");
		return -1;
	}
	// Clearing the error state lets the check below see only what this lookup recorded.
	OLIBC_ERR(0);
	json_object *model = ORVADriveAttributeDbModelGet(devPath);
	if (model == nullptr) {
		if (OLIBCErrGet() == ORVAERR_KEY_NOT_FOUND)
			return 2;
		DISKLOG("Failed to load attribute DB of disk %s", devPath);
		return -1;
	}
	int ret = DriveBundleModelConfFromJson(model, out);
	// The conf holds copied plain values only, so the model object can be released here.
	json_object_put(model);
	return ret;
}
