// A top-level string of a service's merged configuration.
#include <stdio.h>

#include "servicecfg_internal.h"

extern "C" int ORVAServiceCfgStringValueGet(const char *name, const char *key, char *buf, int len)
{
	if (name == nullptr || key == nullptr || buf == nullptr || len <= 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	// Each call reads and merges every layer anew, so the value reflects the override and runtime
	// layers.
	json_object *root = ORVAServiceCfgRootObjectGet(name);
	if (root == nullptr)
		return -1;
	json_object *member = nullptr;
	int ret = 1;
	if (!json_object_object_get_ex(root, key, &member)) {
		ret = 0;
	} else if (!json_object_is_type(member, json_type_string)) {
		OLIBC_ERR(ORVAERR_BAD_FORMAT);
		ret = -1;
	} else {
		// A value longer than len-1 bytes is cut without error, and 1 is still returned.
		snprintf(buf, len, "%s", json_object_get_string(member));
	}
	json_object_put(root);
	return ret;
}
