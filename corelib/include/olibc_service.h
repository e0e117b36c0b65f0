/* Service configuration: each service is described by a JSON object kept in
 * three layers of files named after the service (definition, administrator
 * override, run-time state). The merged configuration is the definition with
 * every top-level key of the override, then of the run-time layer, put in
 * place of its own. */
#ifndef OLIBC_SERVICE_H
#define OLIBC_SERVICE_H

#include "olibc_export.h"

#include <stdint.h>

#include "olibc_szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A service configuration: a json-c object; whoever receives one releases
 * it with json_object_put. */
struct json_object;
typedef struct json_object SERVICECFG;

/* SERVICECFG_KIND: the layers, lowest first. */
#define SERVICECFG_KIND_DEFINITION 0 /* "/usr/orva/etc/orvaservice.d/%s.cfg" */
#define SERVICECFG_KIND_OVERRIDE 1   /* "/usr/orva/etc/orvaservice.override/%s.cfg" */
#define SERVICECFG_KIND_RUNTIME 2    /* "/run/orvaservice/service/%s.cfg" */

#define SERVICECFG_DEFINITION_DIR "/usr/orva/etc/orvaservice.d"
#define SERVICECFG_ERROR_DIR "/usr/orva/etc/orvaservice.d/error"

/* Information types: the string lists read and replaced one at a time. */
#define SERVICECFG_INFO_VOLUME 0x1            /* "volume" of "required_resource" */
#define SERVICECFG_INFO_SHARE 0x2             /* "share" of "required_resource" */
#define SERVICECFG_INFO_UPSTART 0x4           /* "upstart" of "init_job_map" */
#define SERVICECFG_INFO_SYSV 0x8              /* "sysv" of "init_job_map" */
#define SERVICECFG_INFO_REQUIRED_SERVICE 0x10 /* "required_orvaservice" */
#define SERVICECFG_INFO_CONFLICT_SERVICE 0x20 /* "conflict_orvaservice" */
#define SERVICECFG_INFO_FIREWALL 0x40         /* "firewall_section_map" */
#define SERVICECFG_INFO_CUSTOM 0x80           /* top-level "custom", run-time layer */
#define SERVICECFG_INFO_REQUEST_SERVICE 0x100 /* "request_service" */

/* One row of the information-type table. */
typedef struct {
	int32_t type;       /* SERVICECFG_INFO_ bit; 0 ends the table */
	const char *key;    /* the array's key */
	const char *parent; /* its parent object's key, NULL: the top level */
	int32_t kind;       /* the owning layer, SERVICECFG_KIND_ */
} SERVICECFG_INFO_TYPE;

/* Run keys (from "auto_start" and "pause"). */
#define SERVICE_RUNKEY_START 1 /* started automatically */
#define SERVICE_RUNKEY_STOP 2  /* not started ("no") */
#define SERVICE_RUNKEY_PAUSE 3 /* paused */

/* The layer file's path into buf (cut to len): 0, or -1. */
QXM_EXPORT int ORVAServiceCfgConfigPathGet(int kind, const char *name, char *buf, int len);

/* One layer: the definition (NULL when missing or invalid), or an override
 * or run-time layer (an empty object when missing). */
QXM_EXPORT SERVICECFG *ORVAServiceCfgRootObjectGetByKind(const char *name, int kind);

/* The merged configuration, or NULL. */
QXM_EXPORT SERVICECFG *ORVAServiceCfgRootObjectGet(const char *name);

/* Puts every top-level key of upper into base, replacing base's own. */
QXM_EXPORT void ORVAServiceCfgObjectMerge(SERVICECFG *upper, SERVICECFG *base);

/* Writes one layer: 0, or -1. */
QXM_EXPORT int ORVAServiceCfgRootObjectSet(const char *name, SERVICECFG *obj, int kind);

/* Replaces path by obj (pretty printed, mode 0644, directory made): 0, or
 * -1. */
QXM_EXPORT int ORVAServiceCfgFileWrite(const char *path, SERVICECFG *obj);

/* 0 when the file is a valid definition, else -1. */
QXM_EXPORT int ORVAServiceCfgValidate(const char *path);

/* Pushes the full path of every valid definition file; invalid ones are
 * moved to SERVICECFG_ERROR_DIR. 0, or -1. */
QXM_EXPORT int ORVAServiceCfgEnum(SZLIST **list);

/* Pushes the names of the services with a valid definition: 0, or -1. */
QXM_EXPORT int ORVAServiceEnum(SZLIST **list);

/* Appends the strings of one list (infoType: one SERVICECFG_INFO_ bit) of
 * the merged configuration: 0, or -1. */
QXM_EXPORT int ORVAServiceCfgConfigInfoGet(const char *name, int infoType, SZLIST **list);

/* Replaces one list in its owning layer (NULL or empty list: removes it):
 * 0, or -1. */
QXM_EXPORT int ORVAServiceCfgConfigInfoSet(const char *name, int infoType, const SZLIST *list);

/* The information-type table, ended by a row of type 0. */
QXM_EXPORT const SERVICECFG_INFO_TYPE *ORVAServiceCfgInfoTableGet(void);

/* Appends the strings of the array parent[key] not yet in *list: 0, or -1. */
QXM_EXPORT int ORVAServiceCfgListGetFromArray(const SERVICECFG *parent, const char *key, SZLIST **list);

/* A top-level string of the merged configuration into buf: 1 copied, 0 key
 * absent, -1 error. */
QXM_EXPORT int ORVAServiceCfgStringValueGet(const char *name, const char *key, char *buf, int len);

/* The service's run key (SERVICE_RUNKEY_): 0, or -1. */
QXM_EXPORT int ORVAServiceCfgServiceRunkeyGet(const char *name, int *runKey);

/* 1 when the service starts automatically or is paused, else 0. */
QXM_EXPORT int ORVAServiceIsEnabled(const char *name);

/* 1 when "is_package" is "yes", else 0. */
QXM_EXPORT int ORVAServiceIsPackage(const char *name);

#ifdef __cplusplus
}
#endif

#endif
