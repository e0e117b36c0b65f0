/* The hardware library's disk functions. */
#ifndef ORVA_DISK_H
#define ORVA_DISK_H

#include "olibc_export.h"

#include <stdint.h>

#include "olibc_szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the block device of the installed system's root file system into
 * szDevPath (cut to cbDevPath - 1 characters): 0, or -1 for a null buffer or
 * a size below 1. */
QXM_EXPORT int32_t ORVADiskSysDevicePathGet(char *szDevPath, int32_t cbDevPath);

/* ---- Port types, paths, indexes and slots ---- */

/* The port type of a disk (DISK_PORT_TYPE). */
#define DISK_PORT_NONE 0
#define DISK_PORT_INTERNAL 1
#define DISK_PORT_ESATA 2
#define DISK_PORT_EUNIT 3
#define DISK_PORT_USB 4
#define DISK_PORT_BOOT 5
#define DISK_PORT_ISD 6
#define DISK_PORT_CACHE 7
#define DISK_PORT_OTHER 8
#define DISK_PORT_SD 9
#define DISK_PORT_BLOCKED 10
#define DISK_PORT_SYSD 11
typedef int DISK_PORT_TYPE;

/* Container bits of a disk. */
#define DISK_CONTAINER_INTERNAL 1
#define DISK_CONTAINER_EUNIT 2
#define DISK_CONTAINER_USB 4
#define DISK_CONTAINER_ESATA 8
#define DISK_CONTAINER_CACHE 32
#define DISK_CONTAINER_SYSD 128

/* Where a disk sits: the five leading members of DISK_INFO. */
typedef struct DISK_PATH_INFO {
	int32_t index;     /* number within its port type (sda 1, sdaa 27) */
	int32_t container; /* container bit */
	int32_t unit;      /* expansion unit (1 for sda?-names), 0 outside one */
	int32_t partition; /* partition number, 0 for the whole disk */
	int32_t slot;      /* PCI slot of the disk's adapter card, -1 none */
} DISK_PATH_INFO;

/* One disk. */
typedef struct DISK_INFO {
	int32_t index;
	int32_t container;
	int32_t unit;
	int32_t partition;
	int32_t slot;
	char name[16];
	char path[128];
	char model[128];
	uint64_t size;
	int32_t temperature;
	int32_t erasing;
	int32_t blocksize;
} DISK_INFO;

/* A list of disks: a node per disk, the list owning its records. */
typedef struct DISK_LIST {
	DISK_INFO *info;
	struct DISK_LIST *next;
} DISK_LIST;

/* The path past a leading "/dev/" ("/dev" followed by '/'), else the path;
 * NULL for NULL. */
QXM_EXPORT const char *ORVADiskPathSkipDev(const char *szPath);

/* The port type of a device path (with or without "/dev/" and partition). */
QXM_EXPORT DISK_PORT_TYPE ORVADiskPortTypeGet(const char *szPath);
/* The port-mask part of the classification of a bare device name. */
QXM_EXPORT DISK_PORT_TYPE DiskPortTypeByMask(const char *szName);
/* Appends the base names of the devices matching the patterns whose port
 * type is one of pTypes (without types: any but blocked): 0, or -1. */
QXM_EXPORT int ORVADiskPathGlobAndPortCheck(const SZLIST *pPatterns, const int *pTypes, int cTypes,
                                            SZLIST **ppOut);
/* Appends the device names of one port type, sorted: 0, or -1. */
QXM_EXPORT int ORVADiskPortEnum(DISK_PORT_TYPE type, SZLIST **ppOut);
/* Internal devices whose name has no "nvc": 0, or -1. */
QXM_EXPORT int ORVADiskInternalEnum(SZLIST **ppOut);
/* M.2 SATA devices ("nvc") unless blocked by configuration: 0, or -1. */
QXM_EXPORT int ORVADiskM2SataEnum(SZLIST **ppOut);
/* The devices of the port list (it names none: the caller's list comes back
 * sorted): 0, or -1. */
QXM_EXPORT int ORVADiskPortListEnum(SZLIST **ppOut);
/* Devices that can hold the system, highest unit and index first: 0, or -1. */
QXM_EXPORT int ORVADiskSysCandidateEnum(SZLIST **ppOut);

/* Parses a device path or name: 0, or -1. */
QXM_EXPORT int ORVADiskPathParse(const char *szPath, DISK_PATH_INFO *pInfo);
/* Zero-based number of the letters after "sd" (a 0, aa 26), -1 none. */
QXM_EXPORT int DiskLetterIndexGet(const char *szPath);
/* The container bit of a port type: 0, or -1 (out unchanged). */
QXM_EXPORT int ORVADiskPortToContainer(DISK_PORT_TYPE type, int32_t *pContainer);
/* Partition number of a name (0 whole disk, -1 error), the disk part in szDisk. */
QXM_EXPORT int ORVADiskPartitionNumGet(const char *szName, char *szDisk, int cbDisk);
/* The path without its partition number: 0, or -1. */
QXM_EXPORT int ORVADiskPartitionNumRemove(const char *szPartPath, char *szDiskPath, int cbDiskPath);
/* Host port index and PCI slot of an adapter-card M.2 disk: 0, or -1. */
QXM_EXPORT int ORVADiskIndexAndSlotGet(const char *szPath, int32_t *pIndex, int32_t *pSlot);
/* The device name of a path, without "/dev/" and partition: 0, or -1. */
QXM_EXPORT int ORVADevNameGet(const char *szPath, char *szDevName, int cbDevName);
/* The partition number of a partition name (0 none, -1 error), the device in szDevName. */
QXM_EXPORT int ORVADevPartitionGet(const char *szDevPartName, char *szDevName, int cbDevName);

/* ---- Identity and kind tests ---- */

#define DISK_PROTOCOL_UNKNOWN 0
#define DISK_PROTOCOL_SATA 1
#define DISK_PROTOCOL_SAS 2
/* The secure-erase registry: device path = eraser's pid. */
#define DISK_ERASING_PID_FILE "/tmp/diskerasingpid"

QXM_EXPORT int ORVADiskIsSSD(const char *szDevPath);
QXM_EXPORT int ORVADiskIsSataDisk(const char *szPath);
QXM_EXPORT int ORVADiskScsiProtocolGet(const char *szPath);
QXM_EXPORT int ORVADiskIsOrvantix(const char *szPath);
QXM_EXPORT int ORVADiskIsMvSocDriver(const char *szPath);
QXM_EXPORT int ORVADiskIsMv1475Driver(const char *szPath);
QXM_EXPORT int ORVADiskIsSecureErasing(const char *szDevPath);
/* 1 when one of the device's physical disks is in the SCSI state "running". */
QXM_EXPORT int ORVADiskIsRunning(const char *szDevPath);
QXM_EXPORT int ORVADiskIsSysd(const char *szPath);
QXM_EXPORT int DiskListNodeIsSysd(const DISK_LIST *pNode);
QXM_EXPORT int ORVADiskContainerGet(const char *szPath, int32_t *pContainer);
QXM_EXPORT int ORVADiskCheckValid(const char *szPath);
QXM_EXPORT int ORVALnxDiskGetModel(const char *szPath, char *szModel, int cbModel);
QXM_EXPORT int ORVALnxDiskGetVendor(const char *szPath, char *szVendor, int cbVendor);
QXM_EXPORT int LnxDiskVendorRead(const char *szPath, char *szVendor, int cbVendor);

/* ---- Attribute cache of the storage tool ---- */

#define DISK_CACHE_DIR "/run/orvastorage/disks/"
#define DISK_STORAGE_TOOL "/usr/orva/sbin/orvastorage"
/* Text attribute kinds of ORVADiskGetAttrStrFromCache. */
#define DISK_CACHE_ATTR_MODEL 0
#define DISK_CACHE_ATTR_SERIAL 1
#define DISK_CACHE_ATTR_BUNDLE_SSD 2
#define DISK_CACHE_ATTR_TYPE 3

QXM_EXPORT int ORVADiskGetCacheFileInt(const char *szDevPath, const char *szAttr, int32_t *pValue);
QXM_EXPORT int ORVADiskGetCacheFileInt64(const char *szDevPath, const char *szAttr, int64_t *pValue);
QXM_EXPORT int ORVADiskGetCacheFileStr(const char *szDevPath, const char *szAttr, char *szBuf, int cbBuf);
QXM_EXPORT int ORVADiskGetAttrStrFromCache(const char *szDevPath, int kind, char *szBuf, int cbBuf);
QXM_EXPORT int ORVADiskIsMaskSerial(const char *szDevPath);
QXM_EXPORT int ORVADiskRegexMatch(const char *szText, const char *szPattern, int cflags, int eflags,
                                  int whole);
/* 1 when the disk's vendor matches the extended regular expression (not
 * anchored), or the pattern is empty; else 0. */
QXM_EXPORT int ORVADiskVendorMatch(const char *szDevPath, const char *szPattern);
QXM_EXPORT int ORVADiskLocateHostGet(const char *szPath, char *szBuf, int cbBuf, int hostModel);
QXM_EXPORT int ORVADiskLocateHostGetDirect(const char *szPath, char *szBuf, int cbBuf, int hostModel);

/* ---- Device mapper ---- */

/* 1 for a device-mapper device (path or name), 0 otherwise or on failure. */
QXM_EXPORT int ORVADiskIsDmDevice(const char *szDevice);
/* The physical disk names behind a device in a new list the caller frees:
 * its slaves for a device-mapper device on a multipath machine, else the
 * device's own name. 0, or -1. */
QXM_EXPORT int ORVADiskPhysicalListGet(const char *szDevice, SZLIST **ppslDiskList);
/* The first physical disk name of a device: 0, or -1. */
QXM_EXPORT int ORVADiskDmPhysicalNameGet(const char *szDevice, char *szDiskName, int cbDiskName);
/* The slaves of a device-mapper device (waiting up to 21 seconds for one or
 * two), or the device's own name for another device, in a new list: 0, or -1. */
QXM_EXPORT int DmSlaveListGet(const char *szDevice, SZLIST **ppslDiskList);

/* ---- Disk information records and enumeration ---- */

/* The monitor daemon's cache of enumerated disks: 308-byte records. */
#define SZF_ENUM_DETAIL_LIST "/tmp/enumlist_det"
#define ENUM_DETAIL_RECORD_SIZE 308

/* Enumeration filter: portMask points to a mask of container bits; NULL
 * selects every port type. */
typedef struct DISK_ENUM_FILTER {
	int32_t *portMask;
} DISK_ENUM_FILTER;

/* A sleeping disk whose temperature must not be read. */
typedef struct HIBERNATION_NODE {
	struct HIBERNATION_NODE *next;
	char path[128];
} HIBERNATION_NODE;

typedef struct HIBERNATION_INFO {
	int32_t allAsleep;
	HIBERNATION_NODE *eunitAsleep;
	HIBERNATION_NODE *usbAsleep;
} HIBERNATION_INFO;

QXM_EXPORT int32_t ORVADiskInfoGet(const char *szPath, DISK_INFO **ppInfo);
QXM_EXPORT int32_t ORVADiskInfoGetEx(const char *szPath, DISK_INFO **ppInfo);
QXM_EXPORT void ORVADiskInfoFree(DISK_INFO *pInfo);
QXM_EXPORT DISK_LIST *ORVADiskListPush(DISK_LIST **ppList, DISK_INFO *pInfo);
QXM_EXPORT void ORVADiskListFree(DISK_LIST *pList);
/* Removes every node for which drop answers nonzero: the number kept. */
QXM_EXPORT int32_t ORVADiskListFilter(DISK_LIST **ppList, int (*drop)(const DISK_LIST *));
QXM_EXPORT int32_t DiskInfoEnum(const DISK_ENUM_FILTER *pFilter, DISK_LIST **ppList);
QXM_EXPORT int32_t ORVADiskInfoEnum(const DISK_ENUM_FILTER *pFilter, DISK_LIST **ppList);
QXM_EXPORT int32_t ORVADiskEnumDetailListSave(const HIBERNATION_INFO *pSleeping);

#ifdef __cplusplus
}
#endif

#endif
