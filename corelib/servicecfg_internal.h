// Helpers shared by the service-configuration sources.
#ifndef SERVICECFG_INTERNAL_H
#define SERVICECFG_INTERNAL_H

#include <json-c/json.h>

#include "fs_internal.h"
#include "olibc_service.h"

// Size of the buffers that hold a layer file's path.
#define SERVICECFG_PATH_MAX 4095

// The member named szParent of obj (szParent NULL: obj itself), or NULL.
static inline json_object *olibcServiceCfgParent(json_object *obj, const char *szParent)
{
	if (szParent == nullptr)
		return obj;
	json_object *parent = nullptr;
	return json_object_object_get_ex(obj, szParent, &parent) ? parent : nullptr;
}

// The information-type row of exactly one type bit, or NULL.
const SERVICECFG_INFO_TYPE *olibcServiceCfgInfoRow(int infoType);

#endif
