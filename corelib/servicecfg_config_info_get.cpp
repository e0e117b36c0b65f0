// The string lists of a service configuration that are read and replaced
// one at a time, and their reading.
#include "servicecfg_internal.h"

// Each row links an information type to its array key, the object holding that array (NULL: the
// top level) and the layer it is written to; the zero row ends every scan.
static const SERVICECFG_INFO_TYPE kInfoTable[] = {
    {SERVICECFG_INFO_VOLUME, "volume", "required_resource", SERVICECFG_KIND_OVERRIDE},
    {SERVICECFG_INFO_SHARE, "share", "required_resource", SERVICECFG_KIND_OVERRIDE},
    {SERVICECFG_INFO_CUSTOM, "custom", nullptr, SERVICECFG_KIND_RUNTIME},
    {SERVICECFG_INFO_UPSTART, "upstart", "init_job_map", SERVICECFG_KIND_OVERRIDE},
    {SERVICECFG_INFO_SYSV, "sysv", "init_job_map", SERVICECFG_KIND_OVERRIDE},
    {SERVICECFG_INFO_REQUIRED_SERVICE, "required_orvaservice", nullptr, SERVICECFG_KIND_OVERRIDE},
    {SERVICECFG_INFO_CONFLICT_SERVICE, "conflict_orvaservice", nullptr, SERVICECFG_KIND_OVERRIDE},
    {SERVICECFG_INFO_FIREWALL, "firewall_section_map", nullptr, SERVICECFG_KIND_OVERRIDE},
    {SERVICECFG_INFO_REQUEST_SERVICE, "request_service", nullptr, SERVICECFG_KIND_OVERRIDE},
    {0, nullptr, nullptr, 0},
};

extern "C" const SERVICECFG_INFO_TYPE *ORVAServiceCfgInfoTableGet(void)
{
	return kInfoTable;
}

// This is a linear scan that stops at the zero-type row, so any value equal to no row's type, 0
// included, gives NULL.
const SERVICECFG_INFO_TYPE *olibcServiceCfgInfoRow(int infoType)
{
	for (const SERVICECFG_INFO_TYPE *row = kInfoTable; row->type != 0; row++)
		if (row->type == infoType)
			return row;
	return nullptr;
}

extern "C" int ORVAServiceCfgConfigInfoGet(const char *name, int infoType, SZLIST **list)
{
	const SERVICECFG_INFO_TYPE *row = olibcServiceCfgInfoRow(infoType);
	if (name == nullptr || list == nullptr || *list == nullptr || row == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	json_object *root = ORVAServiceCfgRootObjectGet(name);
	if (root == nullptr)
		return -1;
	int ret = 0;
	// When the parent object is missing from the merged configuration, the call is not an error:
	// the list is left unchanged and 0 is returned.
	json_object *parent = olibcServiceCfgParent(root, row->parent);
	if (!json_object_is_type(root, json_type_object) ||
	    (parent != nullptr && !json_object_is_type(parent, json_type_object))) {
		OLIBC_ERR(ORVAERR_BAD_FORMAT);
		ret = -1;
	} else if (parent != nullptr) {
		// The array's strings are appended after the caller's existing entries, skipping any
		// already present.
		ret = ORVAServiceCfgListGetFromArray(parent, row->key, list);
	}
	// The merged root is a fresh object owned here, so it is released on every path once obtained.
	json_object_put(root);
	return ret;
}
