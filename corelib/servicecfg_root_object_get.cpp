// Reading one layer of a service's configuration, and merging the layers.
#include <syslog.h>
#include <unistd.h>

#include "olibc_file.h"
#include "servicecfg_internal.h"

// The parsed layer file, or a new empty object when the file is missing
// (only layers above the definition) or does not parse. NULL: the
// definition is missing, or the empty object could not be made.
static json_object *ReadLayer(const char *szName, int kind, const char *szPath)
{
	json_object *obj = nullptr;
	if (!OLIBCFileExist(szPath)) {
		if (kind == SERVICECFG_KIND_DEFINITION) {
			syslog(LOG_ERR, "%s:%d service config for service [%s] is not exist", __FILE_NAME__,
			       __LINE__, szName);
			return nullptr;
		}
	} else {
		obj = json_object_from_file(szPath);
	}
	if (obj == nullptr) {
		obj = json_object_new_object();
		if (obj == nullptr)
			syslog(LOG_ERR, "%s:%d Failed to create json object for service [%s]", __FILE_NAME__,
			       __LINE__, szName);
	}
	return obj;
}

extern "C" SERVICECFG *ORVAServiceCfgRootObjectGetByKind(const char *name, int kind)
{
	if (OLIBC_ARG_FAILED(name != nullptr, "((void *)0) != szServ")) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	char path[SERVICECFG_PATH_MAX];
	if (ORVAServiceCfgConfigPathGet(kind, name, path, sizeof(path)) != 0) {
		syslog(LOG_ERR, "%s:%d Fail to get config for service [%s]", __FILE_NAME__, __LINE__, name);
		return nullptr;
	}
	json_object *obj = ReadLayer(name, kind, path);
	if (obj == nullptr)
		return nullptr;
	bool isObject = json_object_is_type(obj, json_type_object);
	if (kind == SERVICECFG_KIND_DEFINITION) {
		if (!isObject) {
			syslog(LOG_ERR, "%s:%d Incorrect object format on service [%s]", __FILE_NAME__,
			       __LINE__, name);
			json_object_put(obj);
			return nullptr;
		}
		if (ORVAServiceCfgValidate(path) != 0) {
			syslog(LOG_ERR, "%s:%d Failed to validate service file [%s]", __FILE_NAME__, __LINE__,
			       name);
			json_object_put(obj);
			return nullptr;
		}
		return obj;
	}
	if (!isObject) {
		// Valid JSON that is not an object can never become one: the layer
		// is dropped so that it costs this read only.
		syslog(LOG_ERR,
		       "%s:%d Incorrect object format on service [%s] type [%d] config, remove file [%s]",
		       __FILE_NAME__, __LINE__, name, kind, path);
		unlink(path);
		json_object_put(obj);
		return nullptr;
	}
	return obj;
}

extern "C" void ORVAServiceCfgObjectMerge(SERVICECFG *upper, SERVICECFG *base)
{
	if (upper == nullptr || base == nullptr || upper == base ||
	    !json_object_is_type(upper, json_type_object) || !json_object_is_type(base, json_type_object))
		return;
	// The whole value replaces the base's; a replaced key moves behind the
	// base's own keys.
	json_object_object_foreach(upper, key, val)
	{
		json_object_object_del(base, key);
		json_object_object_add(base, key, json_object_get(val));
	}
}

extern "C" SERVICECFG *ORVAServiceCfgRootObjectGet(const char *name)
{
	if (OLIBC_ARG_FAILED(name != nullptr, "((void *)0) != szServ")) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	json_object *root = ORVAServiceCfgRootObjectGetByKind(name, SERVICECFG_KIND_DEFINITION);
	if (root == nullptr)
		return nullptr;
	for (int kind = SERVICECFG_KIND_OVERRIDE; kind <= SERVICECFG_KIND_RUNTIME; kind++) {
		json_object *layer = ORVAServiceCfgRootObjectGetByKind(name, kind);
		if (layer != nullptr) {
			ORVAServiceCfgObjectMerge(layer, root);
			json_object_put(layer);
		}
	}
	return root;
}
