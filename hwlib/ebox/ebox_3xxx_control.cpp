// The 3xxx chips' controls: power press, fan speed, disk and RAID-ready
// LEDs and the buzzer mute, each a register sequence under the host
// semaphore.
#include <unistd.h>

#include "ebox_internal.h"
#include "olibc_error.h"

#define PRESS_BIT 0x40u
#define BUZZER_BIT 0x2000u

// A wait or signal of the semaphore that fails is logged, or with record set
// recorded in the error state instead (the 3826 controls log nothing).
static bool Wait(EBOX_HANDLE *h, bool record)
{
	// A handle without Wait runs the sequence unlocked, as if the wait had succeeded.
	if (h->Wait == nullptr || h->Wait(h))
		return true;
	if (record)
		OLIBC_ERR(ORVAERR_EXEC);
	else
		EBOXLOG("Wait fail");
	return false;
}

static void Signal(EBOX_HANDLE *h, bool record)
{
	if (h->Signal == nullptr || h->Signal(h))
		return;
	if (record)
		OLIBC_ERR(ORVAERR_EXEC);
	else
		EBOXLOG("Signal fail");
}

// Reads the composed output word, replaces the mask bits with bits and writes the word back
// unlocked, since the semaphore is already held. For mask 0x420, bits 0x400 and word 0x0FFF it
// writes 0x0FDF. Returns 1 or 0, and 0 also when the wait fails.
static int32_t Rmw(EBOX_HANDLE *h, uint32_t mask, uint32_t bits, bool record)
{
	if (!Wait(h, record))
		return 0;
	uint32_t word = 0;
	int32_t ret = 0;
	if (ORVAEBox3xxxAllInputInfoGet(h, &word))
		ret = ORVAEBoxGpioInfoSet(h, (word & ~mask) | bits, 0);
	// Reached on every path after a successful wait, so a failed read or write still releases the
	// semaphore.
	Signal(h, record);
	return ret;
}

extern "C" int32_t EBox3xxxRmw(EBOX_HANDLE *h, uint32_t mask, uint32_t bits)
{
	return Rmw(h, mask, bits, false);
}

extern "C" int32_t EBox3826Rmw(EBOX_HANDLE *h, uint32_t mask, uint32_t bits)
{
	return Rmw(h, mask, bits, true);
}

extern "C" int32_t EBox3xxxPowerControl(EBOX_HANDLE *h, int32_t on)
{
	int check = EBoxErrorCheck(h);
	if (check != 0)
		return check < 0 ? 0 : 1;
	if (h->IsPowerOn == nullptr) {
		EBOXLOG("IsPowerOn is not implemented");
		return 0;
	}
	int32_t current = h->IsPowerOn(h, nullptr);
	on = on != 0;
	// A failed power read and a unit already in the asked state both give 0 without a press.
	if (current < 0 || current == on)
		return 0;
	if (!Wait(h, false))
		return 0;
	int32_t ret = 0;
	// The press replaces the whole output word with the press bit alone. It is held 5 ms to switch
	// on or 7 s to switch off, then a zero word ends it.
	if (ORVAEBoxGpioInfoSet(h, PRESS_BIT, 0)) {
		usleep(on ? 5000 : 7000000);
		ret = ORVAEBoxGpioInfoSet(h, 0, 0);
	}
	Signal(h, false);
	return ret;
}

extern "C" int32_t EBox3xxxFanControl(EBOX_HANDLE *h, int32_t speed)
{
	int check = EBoxErrorCheck(h);
	if (check != 0)
		return check < 0 ? 0 : 1;
	uint32_t bits;
	// Speed 1 sets both fan bits, 2 to 4 set only 0x400, 5 sets only 0x20, and 6 to 9 set neither;
	// these are bits 10 and 5 of the composed word.
	if (speed == 1)
		bits = 0x420;
	else if (speed >= 2 && speed <= 4)
		bits = 0x400;
	else if (speed == 5)
		bits = 0x20;
	else if (speed >= 6 && speed <= 9)
		bits = 0;
	else {
		EBOXLOG("Unsupport fan control");
		return 0;
	}
	return EBox3xxxRmw(h, 0x420, bits);
}

// The disk slots of the chip; an unknown chip (no slot count) has none.
static int32_t DiskCount(EBOX_HANDLE *h)
{
	if (h->MaxDiskGet == nullptr) {
		EBOXLOG("MaxDiskGet is not implemented");
		return 0;
	}
	int32_t n = h->MaxDiskGet(h);
	// A negative count is treated as no slots.
	return n > 0 ? n : 0;
}

extern "C" int32_t EBox3xxxLedDiskStatusAllControl(EBOX_HANDLE *h, int32_t status)
{
	int check = EBoxErrorCheck(h);
	if (check != 0)
		return check < 0 ? 0 : 1;
	if (status != EBOX_DISK_LED_OFF && status != EBOX_DISK_LED_ON) {
		EBOXLOG("Unsupport disk status led control");
		return 0;
	}
	// Always sets or clears all five bits 0-4, whatever the slot count.
	return EBox3xxxRmw(h, 0x1F, status == EBOX_DISK_LED_ON ? 0x1F : 0);
}

extern "C" int32_t EBox3xxxLedDiskStatusControl(EBOX_HANDLE *h, int32_t status, uint32_t disk)
{
	int check = EBoxErrorCheck(h);
	if (check != 0)
		return check < 0 ? 0 : 1;
	int32_t n = DiskCount(h);
	// With 4 slots, disks 0 to 3 pass and disk 4 is refused without a log.
	if (n == 0 || disk >= (uint32_t)n)
		return 0;
	if (status != EBOX_DISK_LED_OFF && status != EBOX_DISK_LED_ON) {
		EBOXLOG("Unsupport disk status led control");
		return 0;
	}
	uint32_t bit = 1u << disk;
	return EBox3xxxRmw(h, bit, status == EBOX_DISK_LED_ON ? bit : 0);
}

extern "C" int32_t EBox3xxxLedRaidReadyControl(EBOX_HANDLE *h, int32_t mode)
{
	int check = EBoxErrorCheck(h);
	if (check != 0)
		return check < 0 ? 0 : 1;
	// Mode indexes the table: 0 clears bits 11 and 12, 1 sets bit 11, and 2 sets bit 12.
	static const uint32_t kBits[] = {0, 0x800, 0x1000};
	if (mode < 0 || mode > 2) {
		EBOXLOG("Unsupport raid ready led control");
		return 0;
	}
	return EBox3xxxRmw(h, 0x1800, kBits[mode]);
}

extern "C" int32_t EBox3xxxPsuBuzzerMute(EBOX_HANDLE *h)
{
	int check = EBoxErrorCheck(h);
	if (check != 0)
		return check < 0 ? 0 : 1;
	if (!Wait(h, false))
		return 0;
	uint32_t word = 0;
	int32_t ret = 0;
	if (ORVAEBox3xxxAllInputInfoGet(h, &word)) {
		word &= ~BUZZER_BIT;
		// Clear, set, clear, with 10 µs between; && stops at the first failed write, leaving the
		// last written state.
		ret = ORVAEBoxGpioInfoSet(h, word, 0) && (usleep(10), ORVAEBoxGpioInfoSet(h, word | BUZZER_BIT, 0)) &&
		      (usleep(10), ORVAEBoxGpioInfoSet(h, word, 0));
	}
	Signal(h, false);
	return ret;
}
