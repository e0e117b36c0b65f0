// The 9705 chips' state: power, fans and fan speed, the power supplies, the
// mode switch and the power-button lock. Every failure is recorded in the
// error state.
#include "ebox_9705.h"

extern "C" int EBox9705Begin(EBOX_HANDLE *h)
{
	if (h == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	int check = EBoxErrorCheck(h);
	if (check < 0)
		OLIBC_ERR(ORVAERR_EXEC);
	return check;
}

extern "C" int32_t EBox9705Read(EBOX_HANDLE *h, int32_t pin, uint32_t *value, int32_t lock)
{
	if (ORVAEBoxGpioInfoGet(pin, h, value, lock))
		return 1;
	OLIBC_ERR(ORVAERR_EXEC);
	return 0;
}

// Reads pin 18 bit 5 up to three times, rechecking the error state each time, and returns the last
// reading. In error handling it gives 1; a failed check gives -1 on the first pass and the
// previous reading later.
extern "C" int32_t EBox9705IsPowerOn(EBOX_HANDLE *h, uint32_t *unused)
{
	int32_t reading = -1;
	for (int i = 0; i < 3; i++) {
		int check = EBox9705Begin(h);
		if (check > 0)
			return 1;
		if (check < 0)
			return i == 0 ? -1 : reading;
		uint32_t v = 0;
		reading = EBox9705Read(h, 18, &v, 1) ? (int32_t)(v >> 5 & 1u) : -1;
	}
	return reading;
}

extern "C" int32_t EBox9705WhichFanErr(EBOX_HANDLE *h, uint32_t *unused)
{
	int check = EBox9705Begin(h);
	if (check != 0)
		return check < 0 ? -1 : 0;
	if (h->IsPowerOn == nullptr || h->FanCountGet == nullptr) {
		OLIBC_ERR(ORVAERR_NOT_SUPPORTED);
		return -1;
	}
	if (h->IsPowerOn(h, nullptr) != 1)
		return 0;
	int32_t n = h->FanCountGet(h);
	if (n <= 0)
		return n;
	uint32_t v = 0;
	if (!EBox9705Read(h, 18, &v, 1))
		return -1;
	// Keeps the low n bits of the pin-18 reading, with the cap of 31 keeping the shift in range: n
	// of 2 and a reading of 0x47 give 3.
	return (int32_t)(v & ((1u << (n < 31 ? n : 31)) - 1u));
}

extern "C" int32_t EBox9705FanspeedGet(EBOX_HANDLE *h)
{
	if (h == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 1;
	}
	int check = EBoxErrorCheck(h);
	if (check != 0)
		return check < 0 ? 1 : 6;
	if (h->IsPowerOn == nullptr || h->WhichFanErr == nullptr) {
		OLIBC_ERR(ORVAERR_NOT_SUPPORTED);
		return 1;
	}
	// Power off, a fan error or a failed query all give 1.
	if (h->IsPowerOn(h, nullptr) != 1 || h->WhichFanErr(h, nullptr) != 0)
		return 1;
	uint32_t v = 0;
	if (!ORVAEBoxGpioInfoGet(20, h, &v, 1))
		return 1;
	// Indexed by the low two bits of pin 20: 0 gives 6, 1 gives 5, 2 gives 4 and 3 gives 1.
	static const int32_t kCodes[] = {6, 5, 4, 1};
	return kCodes[v & 3u];
}

extern "C" int32_t EBox9705RedundantPowerStatGet(EBOX_HANDLE *h, int32_t *mask)
{
	if (h == nullptr || mask == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	*mask = 0;
	int check = EBox9705Begin(h);
	if (check != 0)
		return check < 0 ? -1 : 0xFF;
	if (h->IsPowerOn == nullptr) {
		OLIBC_ERR(ORVAERR_NOT_SUPPORTED);
		return -1;
	}
	int32_t on = h->IsPowerOn(h, nullptr);
	// A unit that is off, or a test that fails, returns the power test's 0 or -1 with mask 0.
	if (on != 1)
		return on;
	uint32_t v = 0;
	if (!ORVAEBoxGpioInfoGet(18, h, &v, 1))
		return -1;
	*mask = (int32_t)((v >> 6 & 1u) | (v >> 7 & 1u) << 1);
	return (*mask & 1) + (*mask >> 1);
}

extern "C" int32_t EBox9705SwitchModeGet(EBOX_HANDLE *h)
{
	int check = EBox9705Begin(h);
	if (check != 0)
		return check < 0 ? -1 : -2;
	uint32_t v = 0;
	return EBox9705Read(h, 19, &v, 1) ? (int32_t)(v & 1u) : -1;
}

extern "C" int32_t EBox9705IsPowerBtnDisabled(EBOX_HANDLE *h)
{
	int check = EBox9705Begin(h);
	if (check != 0)
		return check < 0 ? -1 : 0;
	uint32_t v = 0;
	// Bit 5 of pin 20 is LOCK_BIT, the bit the power-button lock control writes.
	return EBox9705Read(h, 20, &v, 1) ? (int32_t)(v >> 5 & 1u) : -1;
}
