// Shared by the expansion-unit sources of the hardware library (not part of
// the public header).
#ifndef EBOX_INTERNAL_H
#define EBOX_INTERNAL_H

#include <stdint.h>
#include <syslog.h>

#include "orva_ebox.h"

// Failures go to syslog at LOG_ERR, prefixed by source file and line.
#define EBOXLOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

enum EBOX_FAMILY { EBOX_FAMILY_3XXX = 1, EBOX_FAMILY_9705 = 2 };

// One known unit model.
typedef struct {
	const char *code;    // the "Unique" value
	int family;          // EBOX_FAMILY_*
	const char *label;   // "Orvantix-" and the code
	int fans;            // fan count
	int disks;           // disk slots served by one chip
	bool chained;        // several chips of 3 disks each
	bool redundantPower; // two power supplies
	bool powerButton;    // 3xxx: lockable power button and mode switch
	bool sampledFans;    // 3xxx: fan failures sampled fan by fan
	bool fanPin6;        // 3xxx: the sampled fan state is on pin 6
	bool fanBitSwap;     // 3xxx: the sampled result has fans 0 and 2 exchanged
	bool pin20ReadSwap;  // 9705: bits 0 and 1 of pin 20 exchanged on read
	bool pin20WriteSwap; // 9705: bits 2 and 3 of a pin-20 word exchanged on write
} EBOX_MODEL;

// The row of a family whose code equals szCode, or NULL.
const EBOX_MODEL *EBoxModelByCode(int family, const char *szCode);
// The row whose label equals szLabel, or NULL.
const EBOX_MODEL *EBoxModelByLabel(const char *szLabel);
// Whether szCode names a chained row of the family, a code that is a leading
// part of a listed code counting as that code.
bool EBoxChainedCodeMatch(int family, const char *szCode);
// The row of the handle's unit, by the label its UniqueGet gives, or NULL.
const EBOX_MODEL *EBoxModelOf(EBOX_HANDLE *h);

extern "C" {
// Model operations (slots).
const char *EBox3xxxUniqueGet(EBOX_HANDLE *h);
const char *EBox9705UniqueGet(EBOX_HANDLE *h);
int32_t EBoxFanCountGet(EBOX_HANDLE *h);
int32_t EBoxMaxDiskGet(EBOX_HANDLE *h);
int32_t EBoxWait(EBOX_HANDLE *h);
int32_t EBoxSignal(EBOX_HANDLE *h);

// Attribute readers.
int32_t EBoxInfoKeyGet(const char *szKey, const char *szFile, char *buf, int32_t len);
int32_t EBoxVendorIdGet(EBOX_HANDLE *h, char *buf, int32_t len);
int32_t EBoxDeviceIdGet(EBOX_HANDLE *h, char *buf, int32_t len);
int32_t EBoxDiskPathGet(EBOX_HANDLE *h, char *buf, int32_t len);
int32_t EBoxHasDeviceList(EBOX_HANDLE *h);
int32_t EBoxHostHasDevices(const char *szHostDir);
int32_t EBoxIs3xxx(const char *szDeviceId);
int32_t EBoxIs9705(const char *szDeviceId);

// GPIO file protocol and the family forms of PinMap, ReadGpio, WriteGpio.
int32_t EBoxGpioWrite(const char *szPath, uint32_t word);
int32_t EBoxGpioRead(const char *szPath, uint32_t *value);
int32_t EBox3xxxPinMap(EBOX_HANDLE *h, int32_t pin);
int32_t EBox3xxxReadGpio(EBOX_HANDLE *h, int32_t pin, uint32_t *value);
int32_t EBox3xxxWriteGpio(EBOX_HANDLE *h, uint32_t word);
int32_t EBox9705PinMap(EBOX_HANDLE *h, int32_t pin);
int32_t EBox9705ReadGpio(EBOX_HANDLE *h, int32_t pin, uint32_t *value);
int32_t EBox9705WriteGpio(EBOX_HANDLE *h, uint32_t word);

// The common start of a chip operation: -1 for a NULL handle or a failing
// error-handling check, 1 while the unit is in error handling, 0 to go on.
int EBoxErrorCheck(EBOX_HANDLE *h);

// 3xxx read-modify-write of the output word under the semaphore: the mask
// bits replaced by bits. 1 / 0. A wait or signal that fails is logged; the
// 3826 form records it in the error state instead and logs nothing.
int32_t EBox3xxxRmw(EBOX_HANDLE *h, uint32_t mask, uint32_t bits);
int32_t EBox3826Rmw(EBOX_HANDLE *h, uint32_t mask, uint32_t bits);

// 3xxx operations.
int32_t EBox3xxxIsPowerOn(EBOX_HANDLE *h, uint32_t *word);
int32_t EBox3xxxFanspeedGet(EBOX_HANDLE *h);
int32_t EBox3xxxPowerControl(EBOX_HANDLE *h, int32_t on);
int32_t EBox3xxxWhichFanErrSampled(EBOX_HANDLE *h, uint32_t *word);
int32_t EBox3xxxWhichFanErrSimple(EBOX_HANDLE *h, uint32_t *word);
int32_t EBox3xxxFanControl(EBOX_HANDLE *h, int32_t speed);
int32_t EBox3xxxLedDiskStatusAllControl(EBOX_HANDLE *h, int32_t status);
int32_t EBox3xxxLedDiskStatusControl(EBOX_HANDLE *h, int32_t status, uint32_t disk);
int32_t EBox3xxxLedRaidReadyControl(EBOX_HANDLE *h, int32_t mode);
int32_t EBox3xxxPsuBuzzerMute(EBOX_HANDLE *h);
int32_t EBox3xxxRedundantPowerStatGet(EBOX_HANDLE *h, int32_t *mask);
int32_t EBox3826SwitchModeGet(EBOX_HANDLE *h);
int32_t EBox3826IsPowerBtnDisabled(EBOX_HANDLE *h);
int32_t EBox3826PowerBtnDisableSet(EBOX_HANDLE *h, int32_t disable);

// 9705 operations.
int32_t EBox9705IsPowerOn(EBOX_HANDLE *h, uint32_t *unused);
int32_t EBox9705WhichFanErr(EBOX_HANDLE *h, uint32_t *unused);
int32_t EBox9705FanspeedGet(EBOX_HANDLE *h);
int32_t EBox9705PowerControl(EBOX_HANDLE *h, int32_t on);
int32_t EBox9705FanControl(EBOX_HANDLE *h, int32_t speed);
int32_t EBox9705LedRaidReadyControl(EBOX_HANDLE *h, int32_t mode);
int32_t EBox9705LedDiskStatusControl(EBOX_HANDLE *h, int32_t status, uint32_t disk);
int32_t EBox9705LedDiskStatusAllControl(EBOX_HANDLE *h, int32_t status);
int32_t EBox9705LedDiskLight(EBOX_HANDLE *h, int32_t on);
int32_t EBox9705DeepSleepLedCtl(EBOX_HANDLE *h, int32_t on);
int32_t EBox9705PsuBuzzerMute(EBOX_HANDLE *h);
int32_t EBox9705RedundantPowerStatGet(EBOX_HANDLE *h, int32_t *mask);
int32_t EBox9705SwitchModeGet(EBOX_HANDLE *h);
int32_t EBox9705IsPowerBtnDisabled(EBOX_HANDLE *h);
int32_t EBox9705PowerBtnDisableSet(EBOX_HANDLE *h, int32_t disable);

// Unit-level operations.
void EBoxUnitSlotsFill(EBOX_HANDLE *h);

// Host list steps and the disk-query search step.
int32_t EBoxIsHeadUnit(EBOX_HOST_INFO *r);
int32_t EBoxHostInfoInsert(EBOX_HOST_INFO **ppList, EBOX_HOST_INFO *src, const SZLIST *pSeq);
int32_t EBoxHostInfoAttach(EBOX_HOST_INFO *u, EBOX_HANDLE *h);
int EUnitNameFromHostList(const char *szDevice, char *szName, int cbName, EBOX_HOST_INFO *pList);
}

#endif
