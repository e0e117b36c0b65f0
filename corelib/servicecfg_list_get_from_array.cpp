// Reading one string array of a service configuration into a list.
#include "servicecfg_internal.h"

extern "C" int ORVAServiceCfgListGetFromArray(const SERVICECFG *parent, const char *key, SZLIST **list)
{
	if (parent == nullptr || key == nullptr || list == nullptr || *list == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	json_object *arr = nullptr;
	// A missing key, or a value that is not an array, adds nothing and still returns success.
	if (!json_object_object_get_ex(parent, key, &arr) || !json_object_is_type(arr, json_type_array))
		return 0;
	int count = (int)json_object_array_length(arr);
	for (int i = 0; i < count; i++) {
		json_object *item = json_object_array_get_idx(arr, i);
		if (!json_object_is_type(item, json_type_string))
			continue;
		const char *sz = json_object_get_string(item);
		// A string already in the list, including one pushed earlier from this same array, is
		// skipped; a failed push returns -1 and keeps the strings pushed so far.
		if (OLIBCSzListFind(*list, sz) < 0 && OLIBCSzListPush(list, sz) < 0)
			return -1;
	}
	return 0;
}
