/* The disk action database: drive models that need special handling (power
 * management, command queueing, write cache, idle timers, TRIM, security
 * erase, SCT), read from the maker's XML list, and the actions that apply
 * to one disk. */
#ifndef ORVA_DISK_ACTION_H
#define ORVA_DISK_ACTION_H

#include "olibc_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DISK_ACTION_FILE "/var/lib/diskaction/diskaction.xml"
#define DISK_ACTION_XPATH "/disk_control/disk"
/* The optional custom file, named by the machine model. */
#define DISK_ACTION_CUSTOM_FILE_FMT "/var/lib/diskaction/%s_diskaction_custom.xml"
#define DISK_ACTION_CUSTOM_XPATH "/disk_control_custom/disk"

/* Action codes: bit code of the mask. */
#define DISK_ACTION_APM_255 0
#define DISK_ACTION_APM_254 1
#define DISK_ACTION_NCQ_OFF 2
#define DISK_ACTION_NCQ_ON 3
#define DISK_ACTION_WD_IDLE_CHECK 4
#define DISK_ACTION_DSLEEP_WCACHE_OFF 5
#define DISK_ACTION_WD_IDLE_OFF 6
#define DISK_ACTION_WCACHE_OFF 7
#define DISK_ACTION_HIBERNATION_OFF 8
#define DISK_ACTION_DSLEEP_OFF 9
#define DISK_ACTION_TIMEOUT_15 10
#define DISK_ACTION_TIMEOUT_23 11
#define DISK_ACTION_SECERA_OFF 12
#define DISK_ACTION_EPC_OFF 13
#define DISK_ACTION_SCT_OFF 14
#define DISK_ACTION_WCACHE_OFF_DISABLE 15
#define DISK_ACTION_TRIM_OFF 16
#define DISK_ACTION_DZAT_OFF 17
#define DISK_ACTION_DSL_OFF 18
#define DISK_ACTION_NCQ_ADJUST 19
#define DISK_ACTION_DUMMY 20
#define DISK_ACTION_START_STOP 21
/* A text that names no action. */
#define DISK_ACTION_NONE 22

/* One parsed "disk" element (296 bytes). */
typedef struct DISK_ACTION_RECORD {
	char model[32];       /* extended regular expression, or "ALL" */
	char firmware[32];    /* text the firmware must contain; empty: any */
	char serial[32];      /* stored only */
	char action[32];      /* canonical action name */
	char eunit[32];       /* text the enclosure name must contain, "ALL"; empty: anywhere */
	int32_t internal;     /* 1: internal disks only */
	char version[32];     /* build ranges; empty: any */
	char vendor[32];      /* regular expression; empty: any */
	char adaptercard[32]; /* regular expression; empty: any */
	int32_t code;         /* action code */
	char extraInfo[32];   /* carried into the result */
} DISK_ACTION_RECORD;

typedef struct DISK_ACTION_TABLE {
	int32_t count;
	DISK_ACTION_RECORD *records;
} DISK_ACTION_TABLE;

/* One selected action (40 bytes on the target). */
typedef struct DISK_ACTION_LIST {
	int32_t code;
	struct DISK_ACTION_LIST *next;
	char extraInfo[32];
} DISK_ACTION_LIST;

/* The actions for a disk: *pMask (bit per code) and a new list in *ppOut,
 * which must point to NULL. 0 (both may be empty), or -1. */
QXM_EXPORT int ORVADiskConfigDiskActionGet(const char *szDevPath, uint32_t *pMask, DISK_ACTION_LIST **ppOut);
/* Frees every node and sets *ppList to NULL. */
QXM_EXPORT void ORVADiskActionListFree(DISK_ACTION_LIST **ppList);
/* Appends the entries of szPath selected by szXpath to the table: 0, or -1
 * (the table's records freed). With optional set, a missing, unparsable or
 * empty file adds nothing and gives 0. */
QXM_EXPORT int DiskParseEnum(const char *szPath, DISK_ACTION_TABLE *pTable, const char *szXpath,
                             int optional);
/* Frees the records and clears the pointer (the count stays): 0, or -1 for
 * a null table. */
QXM_EXPORT int DiskParseEnumFree(DISK_ACTION_TABLE *pTable);
/* The code and canonical name (strncpy, len bytes) of an action text: 0, or
 * -1 (code DISK_ACTION_NONE for an unknown text). */
QXM_EXPORT int DiskParseAction(const char *szText, int32_t *pCode, char *szName, int len);
/* 1 when build lies in one of the comma-separated low-high ranges (the last
 * may be low-$), else 0. */
QXM_EXPORT int DiskActionVersionInRange(uint32_t build, const char *szRanges);
/* 1 when the name of the adapter card holding the disk matches the pattern
 * (or the pattern is empty), else 0. */
QXM_EXPORT int DiskActionAdapterCardMatch(const char *szDevPath, const char *szPattern);

#ifdef __cplusplus
}
#endif

#endif
