// The BIOS device's ioctls: the real ioctl on the device, or the same requests
// worked on a regular file standing in for it (layout in platform_bios.h).
#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>

#include "emulated_file.h"
#include "platform_bios.h"

static_assert(sizeof(AUTO_POWER_ON_SCHEDULE) == 308);
static_assert(sizeof(BIOS_CONTROL_REQUEST) == 136);
static_assert(sizeof(BIOS_CLOCK_RECORD) == 7);
static_assert(sizeof(PLATFORM_BIOS_FILE) == 336);
static_assert(offsetof(PLATFORM_BIOS_FILE, clock) == 20);
static_assert(offsetof(PLATFORM_BIOS_FILE, schedule) == 28);
static_assert(PLATFORM_BIOS_CONTROL == _IOWR('K', 0x01, BIOS_CONTROL_REQUEST));
static_assert(PLATFORM_BIOS_READ_CLOCK == _IOWR('K', 0x05, BIOS_CLOCK_RECORD));
static_assert(PLATFORM_BIOS_SET_POWER_ON_SCHEDULE == _IOWR('K', 0x13, AUTO_POWER_ON_SCHEDULE));
static_assert(PLATFORM_BIOS_EUNIT_SUPPORT == _IOR('K', 0x29, uint32_t));

// Checks run in a fixed order: an unknown request fails with ENOTTY, then a null arg with EFAULT,
// then a failed head read, then an injected failure. Only after all four does the request act on
// the file.
static int EmulateBios(int fd, uint32_t request, void *arg)
{
	PLATFORM_BIOS_FILE head;

	switch (request) {
	case PLATFORM_BIOS_CONTROL:
	case PLATFORM_BIOS_READ_CLOCK:
	case PLATFORM_BIOS_SET_POWER_ON_SCHEDULE:
	case PLATFORM_BIOS_EUNIT_SUPPORT:
		break;
	default:
		errno = ENOTTY;
		return -1;
	}
	if (arg == nullptr) {
		errno = EFAULT;
		return -1;
	}
	if (EmulReadAt(fd, &head, sizeof head, 0) != 0)
		return -1;
	// The failure mask is read from the head on every call, so rewriting the file changes which
	// requests fail.
	if (EmulInjectedFailure(head.failMask, head.failErrno, request))
		return -1;

	switch (request) {
	case PLATFORM_BIOS_CONTROL: {
		// Appended after the requests already in the file.
		struct stat st;
		if (fstat(fd, &st) != 0)
			return -1;
		// Gives the number of whole records already stored. For a 608-byte file, (608 - 336) / 136
		// = 2, so the next record goes at 608. For a 400-byte file, 64 / 136 = 0, so the partial
		// record at 336 is overwritten.
		off_t sent = st.st_size > (off_t)sizeof head
		                 ? (st.st_size - (off_t)sizeof head) / (off_t)sizeof(BIOS_CONTROL_REQUEST)
		                 : 0;
		return EmulWriteAt(fd, arg, sizeof(BIOS_CONTROL_REQUEST),
		                   (off_t)sizeof head + sent * (off_t)sizeof(BIOS_CONTROL_REQUEST));
	}
	case PLATFORM_BIOS_READ_CLOCK: {
		BIOS_CLOCK_RECORD clock = head.clock;
		// With clockSet zero, the current UTC seconds, minutes and hours are reported and every
		// other clock field is zero. Otherwise the recorded clock is returned unchanged.
		if (!head.clockSet) {
			time_t now = time(nullptr);
			struct tm utc;
			if (gmtime_r(&now, &utc) == nullptr)
				return -1;
			memset(&clock, 0, sizeof clock);
			clock.seconds = (uint8_t)utc.tm_sec;
			clock.minutes = (uint8_t)utc.tm_min;
			clock.hours = (uint8_t)utc.tm_hour;
		}
		memcpy(arg, &clock, sizeof clock);
		return 0;
	}
	case PLATFORM_BIOS_SET_POWER_ON_SCHEDULE:
		// Each schedule overwrites the single record at offset 28, so only the last one sent is
		// kept.
		return EmulWriteAt(fd, arg, sizeof(AUTO_POWER_ON_SCHEDULE),
		                   offsetof(PLATFORM_BIOS_FILE, schedule));
	default: // PLATFORM_BIOS_EUNIT_SUPPORT
		memcpy(arg, &head.eunitSupport, sizeof head.eunitSupport);
		return 0;
	}
}

extern "C" int PlatformBiosIoctl(int fd, unsigned long request, void *arg)
{
	if (EmulIsRegularFile(fd))
		return EmulateBios(fd, (uint32_t)request, arg);
	return ioctl(fd, request, arg);
}
