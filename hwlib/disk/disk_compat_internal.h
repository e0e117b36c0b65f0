// Shared by the drive compatibility database and the drive attribute
// database sources (not exported beyond the library's own tools).
#ifndef DISK_COMPAT_INTERNAL_H
#define DISK_COMPAT_INTERNAL_H

#include <json-c/json.h>

// The member key of obj when it has the JSON type wanted, else NULL: a
// member of another type counts as missing. Takes no reference.
static inline json_object *DiskJsonMember(json_object *obj, const char *key, json_type type)
{
	json_object *member = nullptr;
	if (obj == nullptr || key == nullptr || !json_object_is_type(obj, json_type_object) ||
	    !json_object_object_get_ex(obj, key, &member) || !json_object_is_type(member, type))
		return nullptr;
	return member;
}

extern "C" {
// The database at szPath as a JSON object (the caller releases it with
// json_object_put), or NULL when it cannot be read or is not an object.
json_object *DiskCompatDbLoad(const char *szPath);
// The answer of a loaded database for a drive: 1 support, 2 unverified, 3
// not supported, 0 when the database gives none. szPath only names the
// database in messages.
int DiskCompatDbAnswer(json_object *db, const char *szPath, const char *szModel, const char *szFirm,
		       const char *szVersion);
}

#endif
