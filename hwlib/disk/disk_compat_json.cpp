// Typed member reads of a JSON object.
#include <stdio.h>
#include <string.h>

#include "disk_compat_internal.h"
#include "disk_internal.h"
#include "orva_disk_compat.h"

extern "C" int ORVADiskCompatJsonStringGet(json_object *obj, const char *key, char *buf, int len)
{
	// A negative len is rejected, but 0 is allowed.
	if (obj == nullptr || key == nullptr || buf == nullptr || len < 0)
		return -1;
	json_object *member = DiskJsonMember(obj, key, json_type_string);
	if (member == nullptr)
		return -1;
	// With len 0 the call only tests that a string member exists. Otherwise the string is copied,
	// cut to len-1 characters.
	if (len > 0)
		snprintf(buf, (size_t)len, "%s", json_object_get_string(member));
	return 0;
}

extern "C" int ORVADiskCompatJsonArrayGet(json_object *obj, const char *key, array_list **out)
{
	if (obj == nullptr || key == nullptr || out == nullptr)
		return -1;
	json_object *member = DiskJsonMember(obj, key, json_type_array);
	if (member == nullptr)
		return -1;
	*out = json_object_get_array(member);
	return 0;
}
