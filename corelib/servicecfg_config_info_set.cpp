// Replacing one string list of a service configuration in the layer that
// owns it.
#include <syslog.h>

#include "servicecfg_internal.h"

// A new parent object for a layer that lacks one, seeded with the members of
// the merged configuration's parent: the layer's parent replaces the whole
// merged one, so the sibling lists must come along. NULL when it cannot be
// made.
static json_object *SeededParent(const char *szName, const char *szParent)
{
	json_object *parent = json_object_new_object();
	json_object *merged = parent != nullptr ? ORVAServiceCfgRootObjectGet(szName) : nullptr;
	json_object *from = merged != nullptr ? olibcServiceCfgParent(merged, szParent) : nullptr;
	if (from != nullptr && json_object_is_type(from, json_type_object)) {
		json_object_object_foreach(from, key, val)
		{
			json_object_object_add(parent, key, json_object_get(val));
		}
	}
	if (merged != nullptr)
		json_object_put(merged);
	return parent;
}

// The parent object of the row's list inside the layer, made when the layer
// lacks it; NULL when it cannot be made.
static json_object *LayerParent(const char *szName, json_object *layer, const SERVICECFG_INFO_TYPE *row)
{
	json_object *parent = olibcServiceCfgParent(layer, row->parent);
	if (row->parent == nullptr || (parent != nullptr && json_object_is_type(parent, json_type_object)))
		return parent;
	parent = SeededParent(szName, row->parent);
	if (parent != nullptr)
		json_object_object_add(layer, row->parent, parent);
	return parent;
}

// A new array of the list's strings in list order, or NULL.
static json_object *NewArray(const SZLIST *list)
{
	json_object *arr = json_object_new_array();
	for (int i = 0; arr != nullptr && i < list->count; i++) {
		json_object *item = json_object_new_string(OLIBCSzListGet(list, i));
		if (item == nullptr || json_object_array_add(arr, item) != 0) {
			json_object_put(item);
			json_object_put(arr);
			arr = nullptr;
		}
	}
	return arr;
}

// Deletes the key from parent and, for a list with strings, adds a new array
// of them under it: 0, or -1.
static int ReplaceList(json_object *parent, const char *szKey, const SZLIST *list)
{
	json_object_object_del(parent, szKey);
	if (list == nullptr || list->count == 0)
		return 0;
	json_object *arr = NewArray(list);
	if (arr == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	json_object_object_add(parent, szKey, arr);
	return 0;
}

extern "C" int ORVAServiceCfgConfigInfoSet(const char *name, int infoType, const SZLIST *list)
{
	const SERVICECFG_INFO_TYPE *row = olibcServiceCfgInfoRow(infoType);
	if (name == nullptr || row == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	json_object *layer = ORVAServiceCfgRootObjectGetByKind(name, row->kind);
	if (layer == nullptr) {
		syslog(LOG_ERR, "%s:%d Failed to get json object for set service config info", __FILE_NAME__,
		       __LINE__);
		return -1;
	}
	int ret = -1;
	json_object *parent = nullptr;
	if (!json_object_is_type(layer, json_type_object))
		OLIBC_ERR(ORVAERR_BAD_FORMAT);
	else if ((parent = LayerParent(name, layer, row)) == nullptr)
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
	else if (ReplaceList(parent, row->key, list) == 0)
		ret = ORVAServiceCfgRootObjectSet(name, layer, row->kind);
	json_object_put(layer);
	return ret;
}
