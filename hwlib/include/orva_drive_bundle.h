/* The maker's drives and bundle SSDs of a machine, and the drive attribute
 * database that describes the SMART attributes of bundle drives. */
#ifndef ORVA_DRIVE_BUNDLE_H
#define ORVA_DRIVE_BUNDLE_H

#include "olibc_export.h"

#include <stdint.h>

#include "orva_disk.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

#define DRIVE_ATTRIBUTE_DB_NAME "drive_attribute.db"
#define DRIVE_ATTRIBUTE_DB_TMP "/tmp/drive_attribute.db"
#define DRIVE_ATTRIBUTE_DB "/var/lib/drive_attribute/drive_attribute.db"

/* Kinds of ORVADriveBundleDiskEnum. */
#define DRIVE_BUNDLE_ENUM_SSD 1
#define DRIVE_BUNDLE_ENUM_ORVANTIX 3

/* Port selection of the drive list: internal, expansion-unit, cache and
 * system disks. */
#define DRIVE_BUNDLE_PORT_MASK 0xA3

/* Attribute kinds. */
#define DRIVE_ATTR_POWER_ON_HOUR 0
#define DRIVE_ATTR_AVG_ERASE_COUNT 1
#define DRIVE_ATTR_LATER_BAD_BLOCK_COUNT 2

/* One SMART attribute of a bundle drive; singly linked. */
typedef struct DRIVE_BUNDLE_ATTR {
	int32_t kind;
	int32_t id;
	int32_t shift;
	uint64_t mask;
	struct DRIVE_BUNDLE_ATTR *next;
} DRIVE_BUNDLE_ATTR;

/* The description of a bundle drive model. */
typedef struct DRIVE_BUNDLE_MODEL_CONF {
	int32_t reserve1;
	int32_t badBlockCntThr;
	DRIVE_BUNDLE_ATTR *attrs;
} DRIVE_BUNDLE_MODEL_CONF;

QXM_EXPORT int ORVADriveBundleDiskEnum(DISK_LIST **list, int kind);
QXM_EXPORT int ORVADriveBundleOrvantixDiskEnum(DISK_LIST **list);
QXM_EXPORT int ORVADriveBundleSsdDiskEnum(DISK_LIST **list);
/* List filters for ORVADiskListFilter: 1 drops the node. */
QXM_EXPORT int DriveBundleNodeIsNotOrvantix(const DISK_LIST *node);
QXM_EXPORT int DriveBundleNodeIsNotBundleSsd(const DISK_LIST *node);

QXM_EXPORT int ORVADriveBundleIsBundleSsd(const char *devPath);
QXM_EXPORT int ORVADriveBundleSsdCheck(const char *devPath);
QXM_EXPORT int ORVADriveBundleModelConfGet(const char *devPath, DRIVE_BUNDLE_MODEL_CONF **out);
QXM_EXPORT void ORVADriveBundleModelConfFree(DRIVE_BUNDLE_MODEL_CONF **conf);
/* The disk's model object of the attribute database, one reference taken
 * (json_object_put), or NULL with the error state recorded. */
QXM_EXPORT struct json_object *ORVADriveAttributeDbModelGet(const char *devPath);
QXM_EXPORT int DriveBundleAttrGet(struct json_object *attrs, const char *name, DRIVE_BUNDLE_ATTR **out,
                                  int kind);

#ifdef __cplusplus
}
#endif

#endif
