// The unit handle's front operations: each forwards to the head chip's
// handle or walks every chip handle of the unit's chain, with a fixed
// answer for a missing handle or slot.
#include <stdlib.h>
#include <string.h>

#include "ebox_internal.h"
#include "olibc_error.h"

// The head chip's handle, or NULL.
static EBOX_HANDLE *Head(EBOX_HANDLE *u)
{
	// The unit handle's next is the head chip's handle, and further chips follow through next, as
	// EBoxHostInfoAttach links them.
	return u != nullptr ? u->next : nullptr;
}

// The macro declares c, so it can appear once per function. The missing answer covers both a
// missing head and a NULL slot, and each forwarder acts on the head chip alone.
#define FORWARD(slot, missing, ...)                              \
	EBOX_HANDLE *c = Head(u);                                \
	if (c == nullptr || c->slot == nullptr)                  \
		return missing;                                  \
	return c->slot(c __VA_OPT__(, ) __VA_ARGS__)

// Without a head chip or PinMap slot, the pin is returned unchanged.
static int32_t UnitPinMap(EBOX_HANDLE *u, int32_t pin) { FORWARD(PinMap, pin, pin); }
static int32_t UnitReadGpio(EBOX_HANDLE *u, int32_t pin, uint32_t *v) { FORWARD(ReadGpio, 0, pin, v); }
static int32_t UnitWriteGpio(EBOX_HANDLE *u, uint32_t w) { FORWARD(WriteGpio, 0, w); }
static int32_t UnitIsPowerOn(EBOX_HANDLE *u, uint32_t *w) { FORWARD(IsPowerOn, -1, w); }
static int32_t UnitWhichFanErr(EBOX_HANDLE *u, uint32_t *w) { FORWARD(WhichFanErr, -1, w); }
static int32_t UnitFanspeedGet(EBOX_HANDLE *u) { FORWARD(FanspeedGet, 1); }
static const char *UnitUniqueGet(EBOX_HANDLE *u) { FORWARD(UniqueGet, EBOX_UNKNOWN); }
static int32_t UnitPowerControl(EBOX_HANDLE *u, int32_t on) { FORWARD(PowerControl, 0, on); }
static int32_t UnitLedRaidReadyControl(EBOX_HANDLE *u, int32_t m) { FORWARD(LedRaidReadyControl, 0, m); }
static int32_t UnitFanControl(EBOX_HANDLE *u, int32_t s) { FORWARD(FanControl, 0, s); }
static int32_t UnitFanCountGet(EBOX_HANDLE *u) { FORWARD(FanCountGet, -1); }

// Returns -1 for bad arguments or no head chip. A head chip without the slot (a model without
// redundant power) answers 0 rather than an error.
static int32_t UnitRedundantPowerStatGet(EBOX_HANDLE *u, int32_t *mask)
{
	if (u == nullptr || mask == nullptr) {
		EBOXLOG("Wrong parameter");
		return -1;
	}
	EBOX_HANDLE *c = Head(u);
	if (c == nullptr)
		return -1;
	return c->RedundantPowerStatGet != nullptr ? c->RedundantPowerStatGet(c, mask) : 0;
}

static int32_t UnitPsuBuzzerMute(EBOX_HANDLE *u)
{
	if (u == nullptr) {
		EBOXLOG("Wrong parameter");
		return -1;
	}
	FORWARD(PsuBuzzerMute, -1);
}

// The forwarders whose NULL unit handle is a recorded bad parameter.
#define FORWARD_CHECKED(slot, nullAnswer, missing, ...)  \
	if (u == nullptr) {                              \
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);        \
		return nullAnswer;                       \
	}                                                \
	FORWARD(slot, missing __VA_OPT__(, ) __VA_ARGS__)

// Only a NULL unit is recorded as a bad parameter. A missing head chip or slot just returns the
// missing answer.
static int32_t UnitPowerBtnDisableSet(EBOX_HANDLE *u, int32_t d) { FORWARD_CHECKED(PowerBtnDisableSet, 0, 0, d); }
static int32_t UnitIsPowerBtnDisabled(EBOX_HANDLE *u) { FORWARD_CHECKED(IsPowerBtnDisabled, 0, 0); }
static int32_t UnitSwitchModeGet(EBOX_HANDLE *u) { FORWARD_CHECKED(SwitchModeGet, -1, -1); }
// A missing deep-sleep slot answers 1, counting as success; a NULL unit answers 0.
static int32_t UnitDeepSleepLedCtl(EBOX_HANDLE *u, int32_t on) { FORWARD_CHECKED(DeepSleepLedCtl, 0, 1, on); }

// Answers 1 when the head chip has IsPowerBtnDisabled: every 9705 head, and a 3xxx head only for a
// powerButton model.
static int32_t UnitIsSupportPowerBtnDisable(EBOX_HANDLE *u)
{
	if (u == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	EBOX_HANDLE *c = Head(u);
	if (c == nullptr)
		return -1;
	return c->IsPowerBtnDisabled != nullptr ? 1 : 0;
}

// Returns 1 without locking. Each chip operation takes its own chip's semaphore.
static int32_t UnitWait(EBOX_HANDLE *u)
{
	EBOXLOG("This function should not be called!!!");
	return 1;
}

static int32_t UnitSignal(EBOX_HANDLE *u)
{
	EBOXLOG("This function should not be called!!!.");
	return 1;
}

// The disk index counts the unit's slots across its chips.
static int32_t UnitLedDiskStatusControl(EBOX_HANDLE *u, int32_t status, uint32_t disk)
{
	// Example with three 3-slot chips and disk 7: on the first chip 3 > 7 fails, so disk becomes
	// 4; on the second 3 > 4 fails, so disk becomes 1; the third chip is called with disk 1.
	for (EBOX_HANDLE *c = Head(u); c != nullptr; c = c->next) {
		int32_t n = EBoxMaxDiskGet(c);
		// No count: a chip in error handling or of an unknown model. Its
		// own operation answers (in error handling without touching a
		// register; an unknown chip is refused with nothing written); the
		// slots behind it cannot be counted.
		if (n < 0)
			return c->LedDiskStatusControl != nullptr ? c->LedDiskStatusControl(c, status, disk) : 0;
		// A chip reporting zero slots ends the search with 0.
		if (n == 0)
			return 0;
		if ((uint32_t)n > disk && c->LedDiskStatusControl != nullptr)
			return c->LedDiskStatusControl(c, status, disk);
		disk -= (uint32_t)n;
	}
	// A disk index beyond every chip's slots answers 0.
	return 0;
}

static int32_t UnitLedDiskStatusAllControl(EBOX_HANDLE *u, int32_t status)
{
	// The answer is that of the last chip having the slot, so earlier failures are overwritten. It
	// is 0 when no chip has the slot.
	int32_t ret = 0;
	for (EBOX_HANDLE *c = Head(u); c != nullptr; c = c->next)
		if (c->LedDiskStatusAllControl != nullptr)
			ret = c->LedDiskStatusAllControl(c, status);
	return ret;
}

static int32_t UnitLedDiskLight(EBOX_HANDLE *u, int32_t on)
{
	if (u == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	// Stops at the first chip that fails. Chips without the slot (3xxx) are skipped, so a 3xxx
	// unit answers 1.
	for (EBOX_HANDLE *c = Head(u); c != nullptr; c = c->next)
		if (c->LedDiskLight != nullptr && !c->LedDiskLight(c, on))
			return 0;
	return 1;
}

static int32_t UnitErrorProcessGet(EBOX_HANDLE *u, int32_t *flag)
{
	if (u == nullptr || flag == nullptr)
		return 1;
	// The first chip in error handling sets the flag to 1. A failing check returns 0 before later
	// chips are asked, and chips without the slot are skipped.
	for (EBOX_HANDLE *c = Head(u); c != nullptr; c = c->next) {
		if (c->ErrorProcessGet == nullptr)
			continue;
		int32_t inError = 0;
		if (!c->ErrorProcessGet(c, &inError))
			return 0;
		if (inError) {
			*flag = 1;
			return 1;
		}
	}
	*flag = 0;
	return 1;
}

static int32_t UnitMaxDiskGet(EBOX_HANDLE *u)
{
	if (u == nullptr)
		return -1;
	// For example, three RXD chips of 3 slots each sum to 9. Any negative count gives -1 instead
	// of a partial sum.
	int32_t sum = 0;
	for (EBOX_HANDLE *c = Head(u); c != nullptr; c = c->next) {
		if (c->MaxDiskGet == nullptr)
			continue;
		int32_t n = c->MaxDiskGet(c);
		if (n < 0) {
			EBOXLOG("failed to get disk number of host %u", (unsigned)c->hostNo);
			return -1;
		}
		sum += n;
	}
	return sum;
}

// Appends one chip's list to the buffer, joined by ",": false when it does
// not fit whole with its separator and the terminator.
static bool AppendList(char *buf, int32_t len, const char *list)
{
	// An empty list adds nothing, not even a separator.
	if (list[0] == '\0')
		return true;
	// Example: buf "sda,sdb" (7 bytes) and list "sdc" (3) give add = 4, so 7 + 4 + 1 = 12 bytes
	// must fit in len.
	size_t used = strlen(buf), add = strlen(list) + (used > 0 ? 1 : 0);
	if (used + add + 1 > (size_t)len)
		return false;
	if (used > 0)
		buf[used++] = ',';
	memcpy(buf + used, list, strlen(list) + 1);
	return true;
}

#define CHIP_LIST_MIN 512

static int32_t UnitDiskPathGet(EBOX_HANDLE *u, char *buf, int32_t len)
{
	// 512 matches the minimum that the chip form EBoxDiskPathGet demands.
	if (u == nullptr || buf == nullptr || len < 512)
		return 0;
	// Appending starts at strlen(buf), so buf must already hold a terminated string within len.
	// Any existing content is kept and extended.
	if (memchr(buf, '\0', (size_t)len) == nullptr)
		return 0;
	for (EBOX_HANDLE *c = Head(u); c != nullptr; c = c->next) {
		if (c->DiskPathGet == nullptr)
			continue;
		int32_t n = c->MaxDiskGet != nullptr ? c->MaxDiskGet(c) : -1;
		if (n < 0) {
			EBOXLOG("Failed to get disk path of Host %u", (unsigned)c->hostNo);
			return 0;
		}
		// The chip form needs room for the whole attribute value.
		int32_t size = n * 32 > CHIP_LIST_MIN ? n * 32 : CHIP_LIST_MIN;
		char *work = static_cast<char *>(calloc(1, (size_t)size));
		if (work == nullptr) {
			EBOXLOG("Failed to alloc Buf");
			return 0;
		}
		if (!c->DiskPathGet(c, work, size)) {
			EBOXLOG("Failed to get disk path of Host %u", (unsigned)c->hostNo);
			free(work);
			return 0;
		}
		bool fits = AppendList(buf, len, work);
		free(work);
		if (!fits) {
			// The lists of earlier chips stay in buf when this one does not fit.
			OLIBC_ERR(ORVAERR_LIST_TOO_LONG);
			return 0;
		}
	}
	return 1;
}

// Fills every unit operation slot. ORVAEBoxUnitHandleGet adds VendorIdGet, DeviceIdGet and
// HasDeviceList afterwards.
extern "C" void EBoxUnitSlotsFill(EBOX_HANDLE *h)
{
	h->PinMap = UnitPinMap;
	h->ReadGpio = UnitReadGpio;
	h->WriteGpio = UnitWriteGpio;
	h->IsPowerOn = UnitIsPowerOn;
	h->WhichFanErr = UnitWhichFanErr;
	h->FanspeedGet = UnitFanspeedGet;
	h->UniqueGet = UnitUniqueGet;
	h->PowerControl = UnitPowerControl;
	h->LedRaidReadyControl = UnitLedRaidReadyControl;
	h->LedDiskStatusControl = UnitLedDiskStatusControl;
	h->LedDiskStatusAllControl = UnitLedDiskStatusAllControl;
	h->FanControl = UnitFanControl;
	h->RedundantPowerStatGet = UnitRedundantPowerStatGet;
	h->DiskPathGet = UnitDiskPathGet;
	h->ErrorProcessGet = UnitErrorProcessGet;
	h->MaxDiskGet = UnitMaxDiskGet;
	h->FanCountGet = UnitFanCountGet;
	h->Wait = UnitWait;
	h->Signal = UnitSignal;
	h->PsuBuzzerMute = UnitPsuBuzzerMute;
	h->PowerBtnDisableSet = UnitPowerBtnDisableSet;
	h->IsPowerBtnDisabled = UnitIsPowerBtnDisabled;
	h->IsSupportPowerBtnDisable = UnitIsSupportPowerBtnDisable;
	h->SwitchModeGet = UnitSwitchModeGet;
	h->DeepSleepLedCtl = UnitDeepSleepLedCtl;
	h->LedDiskLight = UnitLedDiskLight;
}
