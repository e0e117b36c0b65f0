/* Volumes: the volume table that the storage service keeps, the mounted
 * volumes with their file-system facts in a list sorted by volume number,
 * volume mount paths, the per-volume attribute and the distributed file
 * system's bricks and node role. */
#ifndef OLIBC_VOLUME_H
#define OLIBC_VOLUME_H

#include "olibc_export.h"

#include <stdint.h>

#include "olibc_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The volume table: six columns per line (device, mount point, status,
 * task, location, container). */
#define VOL_TAB_PATH "/run/orvastorage/volumetab"

/* VOL_TAB_ROW status. */
#define VOL_TAB_STATUS_NORMAL 1
#define VOL_TAB_STATUS_CRASHED 2     /* "crashed" */
#define VOL_TAB_STATUS_NOT_SUPPORT 3 /* "not_support" */

/* VOL_TAB_ROW task. */
#define VOL_TAB_TASK_NONE 1
#define VOL_TAB_TASK_BUILDING 2 /* "building" */

/* Containers (VOL_TAB_ROW and VOL_INFO container). */
#define VOL_CNR_CROSS 1    /* "cnr-cross" */
#define VOL_CNR_INTERNAL 2 /* "cnr-internal" */
#define VOL_CNR_EUNIT 4    /* "cnr-eunit" */
#define VOL_CNR_OTHER 8    /* any other word */

/* Locations (bits; masks of locations combine them). */
#define VOL_LOC_INTERNAL 0x1 /* "loc-internal" */
#define VOL_LOC_EUNIT 0x2    /* "loc-eunit" */
#define VOL_LOC_USB 0x4      /* "loc-usb" */
#define VOL_LOC_ESATA 0x8    /* "loc-esata" */

/* One row of the volume table (heap record, list freed with
 * ORVAVolTabListFree). */
typedef struct VOL_TAB_ROW {
	char dev[128];     /* column 1, cut to 127 characters */
	char mount[128];   /* column 2, cut to 127 characters */
	int32_t status;    /* VOL_TAB_STATUS_ */
	int32_t task;      /* VOL_TAB_TASK_ */
	int32_t container; /* VOL_CNR_ */
	int32_t location;  /* VOL_LOC_ */
	struct VOL_TAB_ROW *next;
} VOL_TAB_ROW;

/* Answers of a VOL_TAB_HANDLER callback (any other value counts as keep). */
#define VOL_TAB_KEEP 0
#define VOL_TAB_DROP 1
#define VOL_TAB_KEEP_STOP 2 /* keep the row and stop reading */
#define VOL_TAB_ABORT 3     /* abort the whole enumeration */

/* The caller's row filter. */
typedef struct {
	int (*cb)(VOL_TAB_ROW *row, void *user);
	void *user;
} VOL_TAB_HANDLER;

/* Kinds of volume mount path (bits; masks combine them). */
#define VOL_PATH_KIND_VOLUME 0x1   /* "/volume" */
#define VOL_PATH_KIND_VOLUMEX 0x2  /* "/volumeX" */
#define VOL_PATH_KIND_USB 0x4      /* "/volumeUSB" */
#define VOL_PATH_KIND_SATA 0x8     /* "/volumeSATA" */
#define VOL_PATH_KIND_GLUSTER 0x40 /* "/volumeGluster" */

/* One mounted volume (heap record, list freed with ORVAVolInfoListFree). */
typedef struct VOL_INFO {
	int32_t number;    /* volume number from the mount path */
	int32_t pathKind;  /* VOL_PATH_KIND_ */
	int32_t container; /* the row's container */
	int32_t fsKind;    /* FS_KIND, -1 without a file-system record */
	char dev[32];      /* the row's device, cut to 31 characters */
	int32_t hasFsInfo; /* 1 when the mount point's FS_INFO was found */
	char mount[32];    /* the row's mount point, cut to 31 characters */
	uint64_t availBytes;
	uint64_t totalBytes;
	int32_t writable; /* file-system record found, row not crashed, mounted read-write */
	struct VOL_INFO *next;
} VOL_INFO;

/* Result of ORVAVolumePathParse. */
typedef struct {
	int32_t number;
	int32_t pathKind;
} VOL_PATH_ID;

/* Result of ORVAVolumePathToVolume. */
typedef struct {
	char volPath[128]; /* mount point of the volume that holds the path */
	int32_t pathKind;
} VOL_PATH_VOLUME;

/* The volume attribute: extended attribute of a volume's mount point
 * holding a decimal number (1 when absent). */
#define VOL_ATTR_XATTR "user.orva.vol.attr"
#define VOL_ATTR_HIDDEN 0x2 /* hidden from the enumeration */

/* Enumeration flags. */
#define VOL_ENUM_WITH_BRICKS 0x1 /* also volumes that carry distributed-file-system bricks */
#define VOL_ENUM_WITH_HIDDEN 0x2 /* also volumes whose attribute has VOL_ATTR_HIDDEN */

/* Reads the table through the (required) handler into *rows, in reverse file
 * order: 0 (a missing table leaves *rows untouched), or -1. */
QXM_EXPORT int ORVAVolumeTableEnum(VOL_TAB_ROW **rows, const VOL_TAB_HANDLER *handler);
QXM_EXPORT void ORVAVolTabListFree(VOL_TAB_ROW *rows);
QXM_EXPORT void ORVAVolInfoListFree(VOL_INFO *list);

/* Handler callback: user points to an int location mask; VOL_TAB_KEEP when
 * the row's location has a bit of it, VOL_TAB_DROP when not, VOL_TAB_ABORT
 * for a NULL row. */
QXM_EXPORT int ORVAVolTabLocationFilter(VOL_TAB_ROW *row, void *user);

/* Appends one record per usable row to *list: 0, or -1. */
QXM_EXPORT int ORVAVolInfoListGetByVolTabList(VOL_INFO **list, const VOL_TAB_ROW *rows, int firstOnly,
                                              int flags);

/* Internal and expansion-unit volumes sorted by number; NULL when there are
 * none (error code 0) or on error. */
QXM_EXPORT VOL_INFO *ORVAVolumeMountVolInfoEnum(int firstOnly, int flags);

/* The volumes of the locations in locationMask (0 means VOL_LOC_INTERNAL):
 * internal and expansion-unit ones sorted, then the others in table order. */
QXM_EXPORT VOL_INFO *ORVAVolumeMountVolAllEnum(int firstOnly, int locationMask, int flags);

/* The list reordered by number; returns the new head. */
QXM_EXPORT VOL_INFO *ORVAVolInfoListSort(VOL_INFO *list);

/* 1 parsed, 0 not a volume path, -1 bad arguments. */
QXM_EXPORT int ORVAVolumePathParse(const char *path, VOL_PATH_ID *out);

/* The volume that holds path: 0, or -1. */
QXM_EXPORT int ORVAVolumePathToVolume(const char *path, VOL_PATH_VOLUME *out);

/* The volume attribute of the volume holding path: 0, or -1. */
QXM_EXPORT int ORVAVolumeAttributeGet(const char *path, int *attr);

/* 1 when the volume carries distributed-file-system bricks on a storage
 * node, 0 when not, -1 on error. */
QXM_EXPORT int ORVAVolumeIsUsedByGlusterfs(const char *mountPath);

/* Distributed-file-system settings and node role. */
QXM_EXPORT int ORVAGlusterConfGet(const char *key, char *buf, int len);
QXM_EXPORT int ORVAGlusterRoleGet(void);
QXM_EXPORT int ORVAGlusterNodeRoleGet(void);
QXM_EXPORT int ORVAGlusterRoleHas(int mask);
QXM_EXPORT int ORVAGlusterIsStorageNode(void);
QXM_EXPORT int ORVAGlusterIdGet(char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
