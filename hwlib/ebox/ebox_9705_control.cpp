// The 9705 chips' controls: power press, fan speed, RAID-ready, disk,
// disk-light and deep-sleep LEDs, the buzzer mute and the power-button lock.
// Every register sequence holds the host semaphore; every failure is
// recorded in the error state.
#include <unistd.h>

#include "ebox_9705.h"

#define PRESS_BIT 0x10u // pin 20
#define LOCK_BIT 0x20u  // pin 20
#define BUZZER_BIT 0x20u // pin 17
// Only the data byte of a read is kept, so the control bits and selector of the read never go back
// out.
#define DATA_BITS 0xFFu

// Expects a non-null handle. A PinMap result of EBOX_9705_NO_PIN counts as a pin the chip lacks;
// EBox9705PinMap gives it for pins outside 16-30.
extern "C" int32_t EBox9705Selector(EBOX_HANDLE *h, int32_t pin)
{
	if (h->PinMap == nullptr) {
		OLIBC_ERR(ORVAERR_NOT_SUPPORTED);
		return -1;
	}
	int32_t selector = h->PinMap(h, pin);
	if (selector == EBOX_9705_NO_PIN) {
		OLIBC_ERR(ORVAERR_EXEC);
		return -1;
	}
	return selector;
}

// The common start of a control on pin: the family check, then the pin's
// selector. -1 failed (recorded), 1 in error handling, 0 go on.
static int Start(EBOX_HANDLE *h, int32_t pin)
{
	int check = EBox9705Begin(h);
	if (check != 0)
		return check;
	return EBox9705Selector(h, pin) < 0 ? -1 : 0;
}

static bool Wait(EBOX_HANDLE *h)
{
	// A handle without Wait runs unlocked.
	if (h->Wait == nullptr || h->Wait(h))
		return true;
	OLIBC_ERR(ORVAERR_EXEC);
	return false;
}

static void Signal(EBOX_HANDLE *h)
{
	if (h->Signal != nullptr && !h->Signal(h))
		OLIBC_ERR(ORVAERR_EXEC);
}

// Writes unlocked, since every caller already holds the semaphore.
static int32_t Write(EBOX_HANDLE *h, uint32_t word)
{
	if (ORVAEBoxGpioInfoSet(h, word, 0))
		return 1;
	OLIBC_ERR(ORVAERR_EXEC);
	return 0;
}

extern "C" int32_t EBox9705Rmw(EBOX_HANDLE *h, int32_t pin, uint32_t mask, uint32_t bits)
{
	// The selector is checked before the wait, so a missing pin takes no semaphore.
	int32_t selector = EBox9705Selector(h, pin);
	if (selector < 0 || !Wait(h))
		return 0;
	uint32_t value = 0;
	int32_t ret = 0;
	if (EBox9705Read(h, pin, &value, 0)) {
		uint32_t keep = value & DATA_BITS & ~mask;
		// The press bit is never written back, so a pin-20 change cannot press the power button.
		// For selector 0x1000, read 0xFF, mask 3 and bits 2, keep is 0xEC and the write is 0x10EE.
		if (pin == 20)
			keep &= ~PRESS_BIT;
		ret = Write(h, (uint32_t)selector | bits | keep);
	}
	// Runs on every path after a successful wait.
	Signal(h);
	return ret;
}

extern "C" int32_t EBox9705PowerControl(EBOX_HANDLE *h, int32_t on)
{
	int check = EBox9705Begin(h);
	if (check != 0)
		return check < 0 ? 0 : 1;
	if (h->IsPowerOn == nullptr) {
		OLIBC_ERR(ORVAERR_NOT_SUPPORTED);
		return 0;
	}
	int32_t current = h->IsPowerOn(h, nullptr);
	if (current < 0) {
		OLIBC_ERR(ORVAERR_EXEC);
		return 0;
	}
	on = on != 0;
	// A unit already in the asked state gives 0 with no press.
	if (current == on)
		return 0;
	int32_t selector = EBox9705Selector(h, 20);
	if (selector < 0 || !Wait(h))
		return 0;
	int32_t ret = 0;
	// The press writes the selector with only the press bit set. It is held 5 ms to switch on or 7
	// s to switch off, then the bare selector is written.
	if (Write(h, (uint32_t)selector | PRESS_BIT)) {
		usleep(on ? 5000 : 7000000);
		ret = Write(h, (uint32_t)selector);
	}
	Signal(h);
	return ret;
}

extern "C" int32_t EBox9705FanControl(EBOX_HANDLE *h, int32_t speed)
{
	int check = Start(h, 20);
	if (check != 0)
		return check < 0 ? 0 : 1;
	if (speed < 1 || speed > 9) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	// Indexed by speed 1-9, so slot 0 is never read. Speed 1 gives 3, 2-4 give 2, 5 gives 1 and
	// 6-9 give 0, in bits 0-1 of pin 20.
	static const uint32_t kBits[] = {0, 3, 2, 2, 2, 1, 0, 0, 0, 0};
	return EBox9705Rmw(h, 20, 0x3, kBits[speed]);
}

extern "C" int32_t EBox9705LedRaidReadyControl(EBOX_HANDLE *h, int32_t mode)
{
	int check = Start(h, 20);
	if (check != 0)
		return check < 0 ? 0 : 1;
	uint32_t bits;
	switch (mode) {
	case 0: bits = 0; break;
	case 1: bits = 0x4; break;
	case 2: bits = 0x8; break;
	case 5: bits = 0xC; break;
	// Modes 3 and 4 are refused like any other value.
	default: OLIBC_ERR(ORVAERR_BAD_PARAMETER); return 0;
	}
	return EBox9705Rmw(h, 20, 0xC, bits);
}

// The disk slots of the chip, 0 (recorded) for an unknown chip.
static int32_t DiskCount(EBOX_HANDLE *h)
{
	// A missing MaxDiskGet is treated as a count of -1.
	int32_t n = h->MaxDiskGet != nullptr ? h->MaxDiskGet(h) : -1;
	if (n > 0)
		return n;
	OLIBC_ERR(ORVAERR_BAD_PARAMETER);
	return 0;
}

extern "C" int32_t EBox9705LedDiskStatusControl(EBOX_HANDLE *h, int32_t status, uint32_t disk)
{
	// A disk above 4 is refused before anything else, as only bits 0-4 exist. The slot count below
	// may refuse more, such as disk 3 on a chip with 3 slots.
	if (disk > 4) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	if (h == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	int check = EBoxErrorCheck(h);
	// A failed error check is recorded here as not supported.
	if (check < 0)
		OLIBC_ERR(ORVAERR_NOT_SUPPORTED);
	if (check != 0)
		return check < 0 ? 0 : 1;
	if (EBox9705Selector(h, 17) < 0)
		return 0;
	if (status != EBOX_DISK_LED_OFF && status != EBOX_DISK_LED_ON) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	int32_t n = DiskCount(h);
	if (n == 0)
		return 0;
	if (disk >= (uint32_t)n) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	uint32_t bit = 1u << disk;
	return EBox9705Rmw(h, 17, bit, status == EBOX_DISK_LED_ON ? bit : 0);
}

extern "C" int32_t EBox9705LedDiskStatusAllControl(EBOX_HANDLE *h, int32_t status)
{
	if (h == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	int check = EBoxErrorCheck(h);
	if (check != 0)
		return check < 0 ? 0 : 1;
	if (EBox9705Selector(h, 17) < 0)
		return 0;
	if (status != EBOX_DISK_LED_OFF && status != EBOX_DISK_LED_ON) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	if (DiskCount(h) == 0)
		return 0;
	// All five bits are set or cleared whatever the slot count, but a chip with no count is
	// refused.
	return EBox9705Rmw(h, 17, 0x1F, status == EBOX_DISK_LED_ON ? 0x1F : 0);
}

// A pin-17 LED bit: 0 in error handling, as a failure.
static int32_t Pin17Bit(EBOX_HANDLE *h, uint32_t bit, bool set)
{
	if (Start(h, 17) != 0)
		return 0;
	return EBox9705Rmw(h, 17, bit, set ? bit : 0);
}

extern "C" int32_t EBox9705LedDiskLight(EBOX_HANDLE *h, int32_t on)
{
	return Pin17Bit(h, 0x40, on == 0); // lit while the bit is 0
}

extern "C" int32_t EBox9705DeepSleepLedCtl(EBOX_HANDLE *h, int32_t on)
{
	// Any nonzero on sets bit 0x80.
	return Pin17Bit(h, 0x80, on != 0);
}

extern "C" int32_t EBox9705PsuBuzzerMute(EBOX_HANDLE *h)
{
	int check = EBox9705Begin(h);
	if (check != 0)
		return check < 0 ? 0 : 1;
	int32_t selector = EBox9705Selector(h, 17);
	if (selector < 0 || !Wait(h))
		return 0;
	uint32_t value = 0;
	int32_t ret = 0;
	if (EBox9705Read(h, 17, &value, 0)) {
		uint32_t w = (uint32_t)selector | (value & DATA_BITS & ~BUZZER_BIT);
		// Writes the data with the buzzer bit cleared, then set, then cleared, 10 µs apart; &&
		// stops at the first failed write.
		ret = Write(h, w) && (usleep(10), Write(h, w | BUZZER_BIT)) && (usleep(10), Write(h, w));
	}
	Signal(h);
	return ret;
}

extern "C" int32_t EBox9705PowerBtnDisableSet(EBOX_HANDLE *h, int32_t disable)
{
	int check = Start(h, 20);
	if (check != 0)
		return check < 0 ? 0 : 1;
	if (h->IsPowerBtnDisabled == nullptr) {
		OLIBC_ERR(ORVAERR_NOT_SUPPORTED);
		return 0;
	}
	disable = disable != 0;
	// On the 9705 this reading does its own locked read, so it runs before Rmw takes the
	// semaphore. An unchanged state returns 1 without a write.
	int32_t current = h->IsPowerBtnDisabled(h);
	if (current < 0) {
		OLIBC_ERR(ORVAERR_EXEC);
		return 0;
	}
	if (current == disable)
		return 1;
	return EBox9705Rmw(h, 20, LOCK_BIT, disable ? LOCK_BIT : 0);
}
