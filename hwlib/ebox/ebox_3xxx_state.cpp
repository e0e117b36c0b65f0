// The 3xxx chips' state: the composed output word, power, fan state and
// speed, and the power supplies.
#include <string.h>
#include <unistd.h>

#include "ebox_internal.h"

#define POWER_OFF_BIT 0x2u // pins 3 and 4: 1 while the unit is off

// Returns -1 for a null handle or a failed query, 0 without ErrorProcessGet or when not in error,
// and 1 in error handling; each caller picks its own result for 1.
extern "C" int EBoxErrorCheck(EBOX_HANDLE *h)
{
	if (h == nullptr)
		return -1;
	if (h->ErrorProcessGet == nullptr)
		return 0;
	int32_t inError = 0;
	if (!h->ErrorProcessGet(h, &inError))
		return -1;
	return inError ? 1 : 0;
}

extern "C" int32_t ORVAEBox3xxxAllInputInfoGet(EBOX_HANDLE *h, uint32_t *word)
{
	if (h == nullptr || word == nullptr)
		return 0;
	*word = 0;
	char code[32] = {0}, emid[32] = {0};
	if (!ORVAEBoxHostInfoDeviceUniqueGet(h, code, sizeof(code)) ||
	    !ORVAEBoxHostInfoDeviceEMIDGet(h, emid, sizeof(emid)))
		return 0;
	bool head = emid[0] == '\0' || strcmp(emid, "0") == 0;
	// The status pin is 6 on a chained 3xxx unit that is not the head (EMID empty or "0"), else 3.
	int statusPin = EBoxChainedCodeMatch(EBOX_FAMILY_3XXX, code) && !head ? 6 : 3;
	uint32_t v = 0;
	if (!ORVAEBoxGpioInfoGet(statusPin, h, &v, 0))
		return 0;
	if (h->IsPowerOn == nullptr) {
		EBOXLOG("IsPowerOn is not implemented");
		return 0;
	}
	// The status reading is handed to the power test; a unit that is off, or a test that fails,
	// gives 0 and no word.
	if (h->IsPowerOn(h, &v) != 1)
		return 0;
	// The status bits from bit 2 up become the low bits: a reading of 0x7C gives 0x1F, the five
	// disk LED bits.
	uint32_t w = v >> 2;
	if (!ORVAEBoxGpioInfoGet(4, h, &v, 0))
		return 0;
	// Pin 4 bits 4 and 3 go to bits 10 and 5; pin 5 bits 2-3 go to bits 11-12 and bit 4 to bit 15.
	// There the fan (0x420), RAID-ready (0x1800) and lock (0x8000) masks of the controls find
	// their current values.
	w |= ((v >> 4) & 1u) << 10 | ((v >> 3) & 1u) << 5;
	if (!ORVAEBoxGpioInfoGet(5, h, &v, 0))
		return 0;
	w |= ((v >> 2) & 3u) << 11 | ((v >> 4) & 1u) << 15;
	*word = w;
	return 1;
}

// Tests the given word, or else a locked pin-4 read; in error handling the unit is reported on.
extern "C" int32_t EBox3xxxIsPowerOn(EBOX_HANDLE *h, uint32_t *word)
{
	int check = EBoxErrorCheck(h);
	if (check != 0)
		return check < 0 ? -1 : 1;
	uint32_t v = 0;
	if (word != nullptr)
		v = *word;
	else if (!ORVAEBoxGpioInfoGet(4, h, &v, 1))
		return -1;
	return (v & POWER_OFF_BIT) == 0 ? 1 : 0;
}

extern "C" int32_t EBox3xxxFanspeedGet(EBOX_HANDLE *h)
{
	int check = EBoxErrorCheck(h);
	if (check != 0)
		return check < 0 ? 1 : 6;
	uint32_t v = 0;
	if (!ORVAEBoxGpioInfoGet(4, h, &v, 1))
		return 1;
	if (h->IsPowerOn == nullptr) {
		EBOXLOG("IsPowerOn is not implemented");
		return 1;
	}
	if (h->IsPowerOn(h, &v) != 1)
		return 1;
	// Bit 0 set gives 1, else bit 3 set gives 4, else 6; any failure or power-off gives 1.
	if (v & 0x1u)
		return 1;
	if (v & 0x8u)
		return 4;
	return 6;
}

extern "C" int32_t EBox3xxxWhichFanErrSimple(EBOX_HANDLE *h, uint32_t *word)
{
	int check = EBoxErrorCheck(h);
	if (check != 0)
		return check < 0 ? -1 : 0;
	for (int attempt = 0; attempt < 3; attempt++) {
		uint32_t v = 0;
		if (word != nullptr)
			v = *word;
		else if (!ORVAEBoxGpioInfoGet(4, h, &v, 1))
			return attempt == 0 ? -1 : 0;
		// Only low two bits of exactly 01 count as a fan error. A read failure on the first
		// attempt gives -1, on a later attempt 0.
		if ((v & 0x3u) == 0x1u)
			return 1;
		usleep(100000);
	}
	return 0;
}

#define MAX_FANS 8

extern "C" int32_t EBox3xxxWhichFanErrSampled(EBOX_HANDLE *h, uint32_t *word)
{
	int check = EBoxErrorCheck(h);
	if (check != 0)
		return check < 0 ? -1 : 0;
	if (h->FanCountGet == nullptr)
		return -1;
	int32_t n = h->FanCountGet(h);
	if (n <= 0)
		return n;
	if (n > MAX_FANS || h->UniqueGet == nullptr)
		return -1;
	const EBOX_MODEL *m = EBoxModelByLabel(h->UniqueGet(h));
	int pin = m != nullptr && m->fanPin6 ? 6 : 1;
	int failed[MAX_FANS] = {0};
	for (int sample = 0; sample < 3; sample++) {
		if (sample > 0)
			usleep(100000);
		uint32_t v = 0;
		if (!ORVAEBoxGpioInfoGet(pin, h, &v, 1))
			return -1;
		if (h->IsPowerOn == nullptr) {
			EBOXLOG("IsPowerOn is not implemented");
			return -1;
		}
		if (h->IsPowerOn(h, &v) != 1)
			return 0;
		// A fan counts as failed when its bit (2 + index) is set in any of the three samples. The
		// samples are taken 100 ms apart, from pin 6 on fanPin6 models, else pin 1.
		for (int i = 0; i < n; i++)
			failed[i] += (v >> (2 + i)) & 1u;
	}
	int32_t result = 0;
	for (int i = 0; i < n; i++)
		if (failed[i] > 0)
			result |= 1 << i;
	if (m != nullptr && m->fanBitSwap)
		result = (result & ~0x5) | (result & 1) << 2 | (result >> 2 & 1);
	return result;
}

extern "C" int32_t EBox3xxxRedundantPowerStatGet(EBOX_HANDLE *h, int32_t *mask)
{
	if (h == nullptr || mask == nullptr)
		return -1;
	*mask = 0;
	int check = EBoxErrorCheck(h);
	if (check != 0)
		return check < 0 ? -1 : 0xFF;
	uint32_t v = 0;
	if (!ORVAEBoxGpioInfoGet(4, h, &v, 1))
		return -1;
	if (h->IsPowerOn == nullptr) {
		EBOXLOG("IsPowerOn is not implemented");
		return -1;
	}
	// Only a failing power test stops here; a unit that is off still reports its supplies.
	if (h->IsPowerOn(h, &v) < 0)
		return -1;
	if (v & 0x20u)
		*mask |= 1;
	if (v & 0x40u)
		*mask |= 2;
	// Mask bit 0 comes from 0x20 and bit 1 from 0x40; returns how many are set, so 0x60 gives mask
	// 3 and a result of 2.
	return (*mask & 1) + (*mask >> 1 & 1);
}
