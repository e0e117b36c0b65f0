/* The hardware library's expansion units: the handles of the port-multiplier
 * chips and of whole units with their operation slots, the GPIO register
 * access through each chip's "orva_pm_gpio" attribute file, the host list
 * that merges the chips of "/sys/class/scsi_host/" into units, and the disk
 * queries (support, device list, enclosure name of a disk). */
#ifndef ORVA_EBOX_H
#define ORVA_EBOX_H

#include "olibc_export.h"

#include <stdint.h>

#include "olibc_szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EBOX_SCSI_HOST_DIR "/sys/class/scsi_host/"
#define EBOX_GPIO_FILE "orva_pm_gpio"
#define EBOX_INFO_FILE "orva_pm_info"
/* System V IPC key of the semaphore of SCSI host n: this plus n. */
#define EBOX_SEM_KEY_BASE 0x27681900
/* The numbering file of the units (key "eunitseq": device names, comma separated). */
#define EBOX_SEQ_FILE "/tmp/eunitseq"
/* The label of a model code of no row. */
#define EBOX_UNKNOWN "Unknown"

/* Disk status LED states of LedDiskStatusControl and LedDiskStatusAllControl. */
#define EBOX_DISK_LED_OFF 3
#define EBOX_DISK_LED_ON 4

typedef struct EBOX_HANDLE EBOX_HANDLE;

/* A chip-family handle serves one chip; a unit handle heads a unit's chain
 * (next: the head chip's handle, then the chips behind it). An empty slot is
 * NULL; callers test a slot before calling it. */
struct EBOX_HANDLE {
	char gpioPath[4096]; /* host directory + "orva_pm_gpio" */
	char infoPath[4096]; /* host directory + "orva_pm_info" */
	int32_t hostNo;      /* SCSI host number */
	int32_t semId;       /* the host's semaphore set; negative while none is held */
	EBOX_HANDLE *next;   /* next handle of the unit's chain */
	/* the 30 operation slots, in this order */
	int32_t (*PinMap)(EBOX_HANDLE *h, int32_t pin);                                 /* 0 */
	uint32_t (*WriteGpioHook)(EBOX_HANDLE *h, uint32_t word);                       /* 1 */
	int32_t (*ReadGpio)(EBOX_HANDLE *h, int32_t pin, uint32_t *value);              /* 2 */
	int32_t (*WriteGpio)(EBOX_HANDLE *h, uint32_t word);                            /* 3 */
	int32_t (*IsPowerOn)(EBOX_HANDLE *h, uint32_t *inputWord);                      /* 4 */
	int32_t (*WhichFanErr)(EBOX_HANDLE *h, uint32_t *inputWord);                    /* 5 */
	int32_t (*FanspeedGet)(EBOX_HANDLE *h);                                         /* 6 */
	const char *(*UniqueGet)(EBOX_HANDLE *h);                                       /* 7 */
	int32_t (*PowerControl)(EBOX_HANDLE *h, int32_t on);                            /* 8 */
	int32_t (*LedRaidReadyControl)(EBOX_HANDLE *h, int32_t mode);                   /* 9 */
	int32_t (*LedDiskStatusControl)(EBOX_HANDLE *h, int32_t status, uint32_t disk); /* 10 */
	int32_t (*LedDiskStatusAllControl)(EBOX_HANDLE *h, int32_t status);             /* 11 */
	int32_t (*FanControl)(EBOX_HANDLE *h, int32_t speed);                           /* 12 */
	int32_t (*VendorIdGet)(EBOX_HANDLE *h, char *buf, int32_t len);                 /* 13 */
	int32_t (*DeviceIdGet)(EBOX_HANDLE *h, char *buf, int32_t len);                 /* 14 */
	int32_t (*RedundantPowerStatGet)(EBOX_HANDLE *h, int32_t *mask);                /* 15 */
	int32_t (*DiskPathGet)(EBOX_HANDLE *h, char *buf, int32_t len);                 /* 16 */
	int32_t (*ErrorProcessGet)(EBOX_HANDLE *h, int32_t *inErrorHandling);           /* 17 */
	int32_t (*HasDeviceList)(EBOX_HANDLE *h);                                       /* 18 */
	int32_t (*MaxDiskGet)(EBOX_HANDLE *h);                                          /* 19 */
	int32_t (*FanCountGet)(EBOX_HANDLE *h);                                         /* 20 */
	int32_t (*Wait)(EBOX_HANDLE *h);                                                /* 21 */
	int32_t (*Signal)(EBOX_HANDLE *h);                                              /* 22 */
	int32_t (*PsuBuzzerMute)(EBOX_HANDLE *h);                                       /* 23 */
	int32_t (*PowerBtnDisableSet)(EBOX_HANDLE *h, int32_t disable);                 /* 24 */
	int32_t (*IsPowerBtnDisabled)(EBOX_HANDLE *h);                                  /* 25 */
	int32_t (*IsSupportPowerBtnDisable)(EBOX_HANDLE *h);                            /* 26 */
	int32_t (*SwitchModeGet)(EBOX_HANDLE *h);                                       /* 27 */
	int32_t (*DeepSleepLedCtl)(EBOX_HANDLE *h, int32_t on);                         /* 28 */
	int32_t (*LedDiskLight)(EBOX_HANDLE *h, int32_t on);                            /* 29 */
};

/* One record of the host list: a chip in the first list, a unit in the merged
 * list. A record owns its deviceList and every handle after its handle. */
typedef struct EBOX_HOST_INFO {
	char vendorId[32];
	char deviceId[32];
	char hostPath[4096]; /* "/sys/class/scsi_host/<name>/" */
	int32_t hostNo;
	int32_t seq;              /* 1-based place in "/tmp/eunitseq"; 1 without it; 0 not in it */
	int32_t deepSleepSupport; /* "deepsleep_support" is exactly "yes" */
	SZLIST *deviceList;       /* the unit's disks, "/dev/<name>" each */
	EBOX_HANDLE handle;
	struct EBOX_HOST_INFO *next;
} EBOX_HOST_INFO;

/* ---- Handles ---- */

/* Fills h as the chip-family handle of the host directory (ending in "/"):
 * 1, or 0 when refused (no expansion-unit support, no devices, unknown
 * family). A non-head chip of a model that is not chained gets no slot. */
QXM_EXPORT int32_t ORVAEBoxHandleGet(const char *szHostDir, EBOX_HANDLE *h, int32_t hostNo);
/* Fills h as a unit handle whose next is a new, empty chip handle: 1 / 0. */
QXM_EXPORT int32_t ORVAEBoxUnitHandleGet(const char *szHostDir, EBOX_HANDLE *h, int32_t hostNo);
/* Frees h and every handle after it; NULL does nothing. */
QXM_EXPORT void ORVAEBoxHandleFree(EBOX_HANDLE *h);

/* The host's semaphore set (created with value 1, mode 0600; an existing set
 * only when root owns and created it and group and others cannot write it):
 * 1 with the id in *pSemId, or 0. Used by both chip families. */
QXM_EXPORT int32_t ORVAEBox3xxxSemGet(EBOX_HANDLE *h, int32_t *pSemId);

/* Attribute readers of "orva_pm_info": 1 / 0 (buffers of at least 32 bytes). */
QXM_EXPORT int32_t ORVAEBoxHostInfoDeviceEMIDGet(EBOX_HANDLE *h, char *buf, int32_t len);
QXM_EXPORT int32_t ORVAEBoxHostInfoDeviceUniqueGet(EBOX_HANDLE *h, char *buf, int32_t len);
/* The chip form of ErrorProcessGet: *pFlag 1 while the unit is in error
 * handling ("error_handle" begins "yes"), 0 ("no"); 1, or 0 for any other
 * value. */
QXM_EXPORT int32_t ORVAEBoxHostInfoErrorProcessGet(EBOX_HANDLE *h, int32_t *pFlag);

/* ---- GPIO registers ---- */

/* Reads a register (pin 1 and up) through the handle's ReadGpio, under the
 * host semaphore when lock is set: 1 / 0. */
QXM_EXPORT int32_t ORVAEBoxGpioInfoGet(int32_t pin, EBOX_HANDLE *h, uint32_t *value, int32_t lock);
/* Writes a word through the handle's WriteGpio, under the semaphore when
 * lock is set: 1 / 0. */
QXM_EXPORT int32_t ORVAEBoxGpioInfoSet(EBOX_HANDLE *h, uint32_t word, int32_t lock);
/* The current output word of a 3xxx chip, composed from its input
 * registers (called inside a semaphore section): 1 / 0. */
QXM_EXPORT int32_t ORVAEBox3xxxAllInputInfoGet(EBOX_HANDLE *h, uint32_t *word);

/* ---- Host list ---- */

/* Stores the merged list of units at *ppList (which should be NULL) and
 * returns their number; 0 none; -1 for a NULL address or an unreadable host
 * directory. The caller frees *ppList with ORVAEBoxHostInfoFree in any case. */
QXM_EXPORT int32_t ORVAEBoxHostInfoEnum(EBOX_HOST_INFO **ppList);
QXM_EXPORT void ORVAEBoxHostInfoFree(EBOX_HOST_INFO *pList);
/* Fills one chip record from a host directory name ("hostN"): 1 / 0. */
QXM_EXPORT int32_t ORVAEBoxHostInfoGet(const char *szName, EBOX_HOST_INFO *pInfo);
/* The list of units made of a list of chips (left to the caller), or NULL. */
QXM_EXPORT EBOX_HOST_INFO *ORVAEBoxHostInfoMerge(EBOX_HOST_INFO *pList);

/* ---- Disk queries ---- */

/* 1 when the machine supports expansion units (asked of the BIOS device;
 * a positive answer is kept for the process), else 0. */
QXM_EXPORT int ORVAEUnitIsSupported(void);
/* The names of the hosts' devices ("sdaa sdab "), each opened read-write
 * first when openCheck is set: 0 when one was listed, else -1. */
QXM_EXPORT int ORVAEUnitDeviceListGet(int openCheck, char *szBuf, int cbBuf);
/* The enclosure name of a disk ("<model>-<seq>") and its index in its unit's
 * device list, or -1. The Direct form skips the support test. */
QXM_EXPORT int ORVAEUnitNameGet(const char *szDevice, char *szName, int cbName);
QXM_EXPORT int ORVAEUnitNameGetDirect(const char *szDevice, char *szName, int cbName);

#ifdef __cplusplus
}
#endif

#endif
