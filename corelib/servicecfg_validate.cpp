// Validation of a service definition file against the definition schema.
#include <errno.h>
#include <syslog.h>
#include <unistd.h>

#include "servicecfg_internal.h"

// One schema row: key, its parent object's key (NULL: the top level), type.
typedef struct {
	const char *key;
	const char *parent;
	json_type type;
	// An optional row passes when its key or its parent object is missing; a key that is present
	// must still have the right type.
	bool optional;
} SCHEMA_ROW;

// Rows are checked in this order, and the first failing row ends the check, so only its reason is
// logged; keys absent from the table are never checked.
static const SCHEMA_ROW kSchema[] = {
    {"service_name", nullptr, json_type_string, true},
    {"user_controllable", nullptr, json_type_string, true},
    {"support_one_click_enable", nullptr, json_type_string, true},
    {"auto_start", nullptr, json_type_string, false},
    {"volume", "required_resource", json_type_array, true},
    {"share", "required_resource", json_type_array, true},
    {"custom", "required_resource", json_type_array, true},
    {"init_job_map", nullptr, json_type_object, false},
    {"upstart", "init_job_map", json_type_array, false},
    {"sysv", "init_job_map", json_type_array, true},
    {"required_orvaservice", nullptr, json_type_array, true},
    {"conflict_orvaservice", nullptr, json_type_array, true},
    {"firewall_section_map", nullptr, json_type_array, true},
    {"status_hook", nullptr, json_type_string, true},
    {"start_hook", nullptr, json_type_string, true},
    {"stop_hook", nullptr, json_type_string, true},
    {"restart_hook", nullptr, json_type_string, true},
    {"reload_hook", nullptr, json_type_string, true},
    {"display_name", nullptr, json_type_string, true},
    {"skip_bootup_check", nullptr, json_type_string, true},
    {"request_service", nullptr, json_type_array, true},
    {"set_start_on_bootup", nullptr, json_type_string, true},
    {"set_stop_on_bootup", nullptr, json_type_string, true},
};

// Checks one row: true when it passes, else false with the reason logged.
static bool CheckRow(json_object *root, const SCHEMA_ROW *row)
{
	// A missing parent lets optional rows pass: a definition without "required_resource" passes
	// the volume, share and custom rows.
	json_object *parent = olibcServiceCfgParent(root, row->parent);
	if (parent == nullptr) {
		if (row->optional)
			return true;
		syslog(LOG_ERR, "%s:%d required object [%s] is not exist", __FILE_NAME__, __LINE__,
		       row->parent);
		return false;
	}
	// A parent that is present but not an object fails even an optional row; for top-level rows
	// the parent is root itself, so a non-object file fails at the first row.
	if (!json_object_is_type(parent, json_type_object)) {
		syslog(LOG_ERR, "%s:%d [%s] is not a json type object", __FILE_NAME__, __LINE__,
		       row->parent != nullptr ? row->parent : "(null)");
		return false;
	}
	json_object *member = nullptr;
	// Required rows fail here, for example a definition without auto_start.
	if (!json_object_object_get_ex(parent, row->key, &member)) {
		if (row->optional)
			return true;
		syslog(LOG_ERR, "%s:%d required key [%s] not exist", __FILE_NAME__, __LINE__, row->key);
		return false;
	}
	if (!json_object_is_type(member, row->type)) {
		syslog(LOG_ERR, "%s:%d [%s] json type is not correct", __FILE_NAME__, __LINE__, row->key);
		return false;
	}
	// A present array must hold at least one element: an optional key given as [] fails, while
	// leaving it out passes.
	if (row->type == json_type_array && json_object_array_length(member) == 0) {
		syslog(LOG_ERR, "%s:%d [%s] json array is empty", __FILE_NAME__, __LINE__, row->key);
		return false;
	}
	return true;
}

// The schema check of a parsed definition.
static bool CheckFromat(json_object *root)
{
	for (const auto &row : kSchema)
		if (!CheckRow(root, &row))
			return false;
	return true;
}

extern "C" int ORVAServiceCfgValidate(const char *path)
{
	if (path == nullptr) {
		syslog(LOG_ERR, "%s:%d Bad Parameters.", __FILE_NAME__, __LINE__);
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	// A missing file is reported as not existing; any other access failure, such as lacking read
	// permission, is reported as a system-call error.
	if (access(path, R_OK) != 0) {
		OLIBC_ERR(errno == ENOENT ? ORVAERR_NOT_EXIST : ORVAERR_SYSCALL);
		return -1;
	}
	// This covers any file that does not parse as JSON; a parsed value that is not an object is
	// caught by the schema check instead.
	json_object *root = json_object_from_file(path);
	if (root == nullptr) {
		syslog(LOG_ERR, "%s:%d [%s] is not a json format file.", __FILE_NAME__, __LINE__, path);
		OLIBC_ERR(ORVAERR_BAD_FORMAT);
		return -1;
	}
	bool ok = CheckFromat(root);
	// Root is released before the result is reported, so neither outcome keeps it.
	json_object_put(root);
	if (!ok) {
		syslog(LOG_ERR, "%s:%d [%s] CheckFromat failed", __FILE_NAME__, __LINE__, path);
		OLIBC_ERR(ORVAERR_BAD_FORMAT);
		return -1;
	}
	return 0;
}
