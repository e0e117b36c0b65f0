// The 9705 chips' register words: data in bits 0-7, the control bits 8 and
// 9 (both set while idle) and the register selector (pin - 16) from bit 10.
// A read strobes bit 9 low, a write strobes bit 8 low.
#include "ebox_internal.h"
#include "olibc_error.h"

#define IDLE 0x300u
#define READ_STROBE 0x100u
#define PIN20_SELECTOR 0x1000u

extern "C" int32_t EBox9705PinMap(EBOX_HANDLE *h, int32_t pin)
{
	// Pins 16-30 give selectors 0x0000 to 0x3800, so pin 17 gives 0x400; any other pin gives 0xFF.
	if (pin < 16 || pin > 30)
		return 0xFF;
	return (pin - 16) << 10;
}

static uint32_t SwapBits(uint32_t v, int a, int b)
{
	uint32_t ba = (v >> a) & 1u, bb = (v >> b) & 1u;
	v &= ~((1u << a) | (1u << b));
	// Exchanges bits a and b: 0x1 with a 0 and b 1 becomes 0x2.
	return v | (ba << b) | (bb << a);
}

static bool Write(EBOX_HANDLE *h, uint32_t word)
{
	if (EBoxGpioWrite(h->gpioPath, word))
		return true;
	OLIBC_ERR(ORVAERR_EXEC);
	return false;
}

extern "C" int32_t EBox9705ReadGpio(EBOX_HANDLE *h, int32_t pin, uint32_t *value)
{
	if (h == nullptr || value == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	uint32_t selector = (uint32_t)(h->PinMap != nullptr ? h->PinMap(h, pin) : pin);
	const EBOX_MODEL *m = EBoxModelByLabel(EBox9705UniqueGet(h));
	// The read addresses the register idle, drops bit 9 to strobe, reads, then returns to idle.
	if (!Write(h, selector | IDLE) || !Write(h, (selector & ~0x200u) | READ_STROBE))
		return 0;
	if (!EBoxGpioRead(h->gpioPath, value)) {
		OLIBC_ERR(ORVAERR_EXEC);
		return 0;
	}
	// On pin20ReadSwap models, bits 0 and 1 of a pin-20 reading are exchanged.
	if (pin == 20 && m != nullptr && m->pin20ReadSwap)
		*value = SwapBits(*value, 0, 1);
	return Write(h, selector | IDLE) ? 1 : 0;
}

extern "C" int32_t EBox9705WriteGpio(EBOX_HANDLE *h, uint32_t word)
{
	if (h == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	uint32_t map20 = (uint32_t)(h->PinMap != nullptr ? h->PinMap(h, 20) : EBox9705PinMap(h, 20));
	// The word counts as pin 20's when it shares a bit with pin 20's selector.
	uint32_t addressed20 = word & map20;
	const EBOX_MODEL *m = EBoxModelByLabel(EBox9705UniqueGet(h));
	uint32_t w = word | IDLE;
	// On pin20WriteSwap models, bits 2 and 3 of such a word are exchanged.
	if (addressed20 != 0 && m != nullptr && m->pin20WriteSwap)
		w = SwapBits(w, 2, 3);
	// The write goes idle, drops bit 8 to strobe, then idles again; a failed step stops the rest.
	if (!Write(h, w) || !Write(h, w & ~0x100u) || !Write(h, w | IDLE))
		return 0;
	return 1;
}
