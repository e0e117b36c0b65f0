// The power-button lock and the mode switch of the 3xxx units that have
// them; these record their failures in the error state and log nothing.
#include "ebox_internal.h"
#include "olibc_error.h"

#define LOCK_BIT 0x8000u

// The common start with the failure recorded: -1 failed, 1 in error
// handling, 0 go on.
static int Begin(EBOX_HANDLE *h)
{
	int check = EBoxErrorCheck(h);
	if (check < 0)
		OLIBC_ERR(h == nullptr ? ORVAERR_BAD_PARAMETER : ORVAERR_EXEC);
	return check;
}

// Bit n of pin 5 read under the semaphore: 0 / 1, or -1.
static int32_t Pin5Bit(EBOX_HANDLE *h, int n)
{
	uint32_t v = 0;
	if (!ORVAEBoxGpioInfoGet(5, h, &v, 1)) {
		OLIBC_ERR(ORVAERR_EXEC);
		return -1;
	}
	return (int32_t)(v >> n & 1u);
}

extern "C" int32_t EBox3826SwitchModeGet(EBOX_HANDLE *h)
{
	int check = Begin(h);
	if (check > 0) {
		OLIBC_ERR(ORVAERR_EXEC);
		return -2;
	}
	return check < 0 ? -1 : Pin5Bit(h, 5);
}

extern "C" int32_t EBox3826IsPowerBtnDisabled(EBOX_HANDLE *h)
{
	int check = Begin(h);
	if (check != 0)
		return check < 0 ? -1 : 0;
	return Pin5Bit(h, 4);
}

extern "C" int32_t EBox3826PowerBtnDisableSet(EBOX_HANDLE *h, int32_t disable)
{
	int check = Begin(h);
	if (check != 0)
		return check < 0 ? 0 : 1;
	if (h->IsPowerBtnDisabled == nullptr) {
		OLIBC_ERR(ORVAERR_NOT_SUPPORTED);
		return 0;
	}
	disable = disable != 0;
	int32_t current = h->IsPowerBtnDisabled(h);
	if (current < 0)
		return 0;
	if (current == disable)
		return 1;
	return EBox3826Rmw(h, LOCK_BIT, disable ? LOCK_BIT : 0);
}
