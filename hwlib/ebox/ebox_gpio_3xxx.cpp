// The 3xxx chips' register words: a register is addressed by its pin times
// 128; a write carries the chip's whole output word.
#include "ebox_internal.h"
#include "olibc_error.h"

extern "C" int32_t EBox3xxxPinMap(EBOX_HANDLE *h, int32_t pin)
{
	return (int32_t)((uint32_t)pin << 7);
}

extern "C" int32_t EBox3xxxReadGpio(EBOX_HANDLE *h, int32_t pin, uint32_t *value)
{
	if (h == nullptr || pin == 0 || value == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	int32_t selector = h->PinMap != nullptr ? h->PinMap(h, pin) : pin;
	if (!EBoxGpioWrite(h->gpioPath, (uint32_t)selector)) {
		OLIBC_ERR(ORVAERR_EXEC);
		return 0;
	}
	if (!EBoxGpioRead(h->gpioPath, value)) {
		OLIBC_ERR(ORVAERR_EXEC);
		return 0;
	}
	return 1;
}

extern "C" int32_t EBox3xxxWriteGpio(EBOX_HANDLE *h, uint32_t word)
{
	if (h == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	if (h->WriteGpioHook != nullptr)
		word = h->WriteGpioHook(h, word);
	if (h->PinMap != nullptr)
		word |= (uint32_t)h->PinMap(h, 0);
	if (!EBoxGpioWrite(h->gpioPath, word)) {
		OLIBC_ERR(ORVAERR_EXEC);
		return 0;
	}
	return 1;
}
