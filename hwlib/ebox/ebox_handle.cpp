// The constructors of chip-family and unit handles (their slots by family,
// chain place and model) and the free of a handle chain.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ebox_internal.h"

// The slots of every chip handle that got operations.
static void SharedSlots(EBOX_HANDLE *h)
{
	// Both the head path and the chained-behind path of ORVAEBoxHandleGet call this after their
	// family slots, so these five slots are the same for either family. ErrorProcessGet set here
	// is the check that UsableModel runs before it answers fan or disk counts.
	h->VendorIdGet = EBoxVendorIdGet;
	h->DeviceIdGet = EBoxDeviceIdGet;
	h->DiskPathGet = EBoxDiskPathGet;
	h->ErrorProcessGet = ORVAEBoxHostInfoErrorProcessGet;
	h->HasDeviceList = EBoxHasDeviceList;
}

// The slots of a non-head chip of a chained unit.
static void BehindSlots(EBOX_HANDLE *h, int family)
{
	// Any family other than 3XXX gets the 9705 forms. ORVAEBoxHandleGet only gets here with a
	// family that FamilyOf accepted.
	bool f3 = family == EBOX_FAMILY_3XXX;
	h->PinMap = f3 ? EBox3xxxPinMap : EBox9705PinMap;
	h->ReadGpio = f3 ? EBox3xxxReadGpio : EBox9705ReadGpio;
	h->WriteGpio = f3 ? EBox3xxxWriteGpio : EBox9705WriteGpio;
	h->IsPowerOn = f3 ? EBox3xxxIsPowerOn : EBox9705IsPowerOn;
	h->UniqueGet = f3 ? EBox3xxxUniqueGet : EBox9705UniqueGet;
	h->LedDiskStatusControl = f3 ? EBox3xxxLedDiskStatusControl : EBox9705LedDiskStatusControl;
	h->LedDiskStatusAllControl = f3 ? EBox3xxxLedDiskStatusAllControl : EBox9705LedDiskStatusAllControl;
	// These three are family-neutral. The disk count comes from the model table through the
	// UniqueGet label, and Wait and Signal work on the per-host semaphore.
	h->MaxDiskGet = EBoxMaxDiskGet;
	h->Wait = EBoxWait;
	h->Signal = EBoxSignal;
	// Only 9705 chips get LedDiskLight. On 3xxx chips it stays NULL, and UnitLedDiskLight skips
	// such chips.
	if (!f3)
		h->LedDiskLight = EBox9705LedDiskLight;
}

// m is NULL for an unknown "Unique" code. A head chip then gets the simple fan-error reader and no
// redundant-power or power-button slots.
static void Head3xxxSlots(EBOX_HANDLE *h, const EBOX_MODEL *m)
{
	BehindSlots(h, EBOX_FAMILY_3XXX);
	// For example, DX513 has sampledFans set and gets the sampled reader, while DX510 gets the
	// simple one.
	h->WhichFanErr = m != nullptr && m->sampledFans ? EBox3xxxWhichFanErrSampled : EBox3xxxWhichFanErrSimple;
	h->FanspeedGet = EBox3xxxFanspeedGet;
	h->PowerControl = EBox3xxxPowerControl;
	h->LedRaidReadyControl = EBox3xxxLedRaidReadyControl;
	h->FanControl = EBox3xxxFanControl;
	h->FanCountGet = EBoxFanCountGet;
	if (m != nullptr && m->redundantPower) {
		h->RedundantPowerStatGet = EBox3xxxRedundantPowerStatGet;
		h->PsuBuzzerMute = EBox3xxxPsuBuzzerMute;
	}
	if (m != nullptr && m->powerButton) {
		h->PowerBtnDisableSet = EBox3826PowerBtnDisableSet;
		h->IsPowerBtnDisabled = EBox3826IsPowerBtnDisabled;
		h->SwitchModeGet = EBox3826SwitchModeGet;
	}
}

// Unlike the 3xxx form, the power-button, switch-mode and deep-sleep LED slots are set for every
// 9705 head, whatever the model. Only the redundant-power slots depend on m.
static void Head9705Slots(EBOX_HANDLE *h, const EBOX_MODEL *m)
{
	BehindSlots(h, EBOX_FAMILY_9705);
	h->WhichFanErr = EBox9705WhichFanErr;
	h->FanspeedGet = EBox9705FanspeedGet;
	h->PowerControl = EBox9705PowerControl;
	h->LedRaidReadyControl = EBox9705LedRaidReadyControl;
	h->FanControl = EBox9705FanControl;
	h->FanCountGet = EBoxFanCountGet;
	if (m != nullptr && m->redundantPower) {
		h->RedundantPowerStatGet = EBox9705RedundantPowerStatGet;
		h->PsuBuzzerMute = EBox9705PsuBuzzerMute;
	}
	h->PowerBtnDisableSet = EBox9705PowerBtnDisableSet;
	h->IsPowerBtnDisabled = EBox9705IsPowerBtnDisabled;
	h->SwitchModeGet = EBox9705SwitchModeGet;
	h->DeepSleepLedCtl = EBox9705DeepSleepLedCtl;
}

// Host number, paths and semaphore, shared by both constructors.
static void CommonFill(EBOX_HANDLE *h, const char *szHostDir, int32_t hostNo)
{
	h->hostNo = hostNo;
	snprintf(h->gpioPath, sizeof(h->gpioPath), "%s%s", szHostDir, EBOX_GPIO_FILE);
	snprintf(h->infoPath, sizeof(h->infoPath), "%s%s", szHostDir, EBOX_INFO_FILE);
	// The id is reset to -1 on failure so that SemStep tries to obtain the semaphore again on
	// first use. The semaphore key is built from hostNo, which is why hostNo is stored first.
	h->semId = -1;
	if (!ORVAEBox3xxxSemGet(h, &h->semId)) {
		h->semId = -1;
		EBOXLOG("init public member Semid fail\n");
	}
}

// The host directory's info file and one key of it.
static int32_t HostKeyGet(const char *szHostDir, const char *szKey, char *buf, int32_t len)
{
	// A host path too long for the buffer fails here instead of reading a truncated, wrong path.
	char info[4096];
	if (snprintf(info, sizeof(info), "%s%s", szHostDir, EBOX_INFO_FILE) >= (int)sizeof(info))
		return 0;
	return EBoxInfoKeyGet(szKey, info, buf, len);
}

// Returns 0 for neither family. 3xxx is tested first, so an id containing both "3826" and "9705"
// counts as 3xxx.
static int FamilyOf(const char *szDeviceId)
{
	if (EBoxIs3xxx(szDeviceId))
		return EBOX_FAMILY_3XXX;
	if (EBoxIs9705(szDeviceId))
		return EBOX_FAMILY_9705;
	return 0;
}

// Returns 1 with h filled, or 0. A non-head chip of a non-chained or unknown model still returns
// 1, but with no operation slots: only hostNo, paths and semaphore are set.
extern "C" int32_t ORVAEBoxHandleGet(const char *szHostDir, EBOX_HANDLE *h, int32_t hostNo)
{
	if (h == nullptr || szHostDir == nullptr || !EBoxHostHasDevices(szHostDir))
		return 0;
	// Zeroing first leaves every slot not assigned below as NULL, which is what all callers test
	// for.
	memset(h, 0, sizeof(*h));
	char devId[32] = {0}, emid[32] = {0}, code[32] = {0};
	if (!HostKeyGet(szHostDir, "deviceid", devId, sizeof(devId)) ||
	    !HostKeyGet(szHostDir, "EMID", emid, sizeof(emid)) ||
	    !HostKeyGet(szHostDir, "Unique", code, sizeof(code)))
		return 0;
	int family = FamilyOf(devId);
	if (family == 0)
		return 0;
	const EBOX_MODEL *m = EBoxModelByCode(family, code);
	// EMID "0" marks the head chip. Any other text, even "00", is treated as a chip behind it.
	bool head = strcmp(emid, "0") == 0;
	if (head) {
		if (family == EBOX_FAMILY_3XXX)
			Head3xxxSlots(h, m);
		else
			Head9705Slots(h, m);
		SharedSlots(h);
	} else if (m != nullptr && m->chained) {
		BehindSlots(h, family);
		SharedSlots(h);
	}
	CommonFill(h, szHostDir, hostNo);
	return 1;
}

// Builds a unit handle, with unit slots plus three identity slots, and allocates a zeroed
// head-chip handle at h->next for the caller to fill through ORVAEBoxHandleGet. Unlike the chip
// constructor, it does not require the host to list devices.
extern "C" int32_t ORVAEBoxUnitHandleGet(const char *szHostDir, EBOX_HANDLE *h, int32_t hostNo)
{
	if (h == nullptr || szHostDir == nullptr)
		return 0;
	memset(h, 0, sizeof(*h));
	char devId[32] = {0};
	if (!HostKeyGet(szHostDir, "deviceid", devId, sizeof(devId)) || FamilyOf(devId) == 0)
		return 0;
	EBoxUnitSlotsFill(h);
	h->VendorIdGet = EBoxVendorIdGet;
	h->DeviceIdGet = EBoxDeviceIdGet;
	h->HasDeviceList = EBoxHasDeviceList;
	CommonFill(h, szHostDir, hostNo);
	h->next = static_cast<EBOX_HANDLE *>(calloc(1, sizeof(EBOX_HANDLE)));
	if (h->next == nullptr)
		return 0;
	// -1 marks the semaphore as not yet obtained, so SemStep fetches it on first use.
	h->next->semId = -1;
	return 1;
}

// Frees h and every handle chained after it. For a handle embedded in a record, pass its next, as
// ORVAEBoxHostInfoFree does.
extern "C" void ORVAEBoxHandleFree(EBOX_HANDLE *h)
{
	while (h != nullptr) {
		EBOX_HANDLE *next = h->next;
		free(h);
		h = next;
	}
}
