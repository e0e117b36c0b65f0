// The GPIO file protocol of "orva_pm_gpio" (a written word addresses or
// sets a register; the key "gpio" reads the register last addressed) and the
// two wrappers through which the chip operations reach the registers,
// optionally under the host semaphore.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "ebox_internal.h"
#include "olibc_file.h"

// The word goes to the driver in one write(2) of its whole text: a short or
// refused write, or a failing close, means the register was not set.
extern "C" int32_t EBoxGpioWrite(const char *szPath, uint32_t word)
{
	if (szPath == nullptr)
		return 0;
	char text[32];
	int len = snprintf(text, sizeof(text), "0x%x", word);
	int fd = open(szPath, O_WRONLY | O_TRUNC | O_CLOEXEC);
	if (fd < 0)
		return 0;
	bool written = write(fd, text, (size_t)len) == (ssize_t)len;
	bool closed = close(fd) == 0;
	return written && closed ? 1 : 0;
}

extern "C" int32_t EBoxGpioRead(const char *szPath, uint32_t *value)
{
	char text[32] = {0};
	if (szPath == nullptr || value == nullptr || OLIBCFileGetKeyValue(szPath, "gpio", text, sizeof(text), 0) <= 0)
		return 0;
	*value = (uint32_t)strtoul(text, nullptr, 16);
	return 1;
}

extern "C" int32_t ORVAEBoxGpioInfoGet(int32_t pin, EBOX_HANDLE *h, uint32_t *value, int32_t lock)
{
	if (pin == 0 || h == nullptr || value == nullptr)
		return 0;
	if (lock && h->Wait != nullptr && !h->Wait(h)) {
		EBOXLOG("Wait fail");
		return 0;
	}
	int32_t ret = h->ReadGpio == nullptr || h->ReadGpio(h, pin, value) ? 1 : 0;
	if (lock && h->Signal != nullptr && !h->Signal(h))
		EBOXLOG("Signal fail");
	return ret;
}

extern "C" int32_t ORVAEBoxGpioInfoSet(EBOX_HANDLE *h, uint32_t word, int32_t lock)
{
	if (h == nullptr)
		return 0;
	if (lock && h->Wait != nullptr && !h->Wait(h)) {
		EBOXLOG("Wait fail");
		return 0;
	}
	int32_t ret = 1;
	if (h->WriteGpio != nullptr && !h->WriteGpio(h, word)) {
		EBOXLOG("Write GPIO fail");
		ret = 0;
	}
	if (lock && h->Signal != nullptr && !h->Signal(h))
		EBOXLOG("Signal fail");
	return ret;
}
