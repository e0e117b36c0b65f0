// The automatic power-on schedule: entries given in local time are converted
// to UTC, handed to the BIOS device, and the automatic power-on is then
// switched on or off through a control code.
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "olibc_error.h"
#include "orva_external.h"
#include "platform_bios.h"

// How far local time lies west of UTC now, daylight-saving time included,
// as whole hours and the remaining minutes (both signed).
typedef struct {
	int hours;
	int minutes;
} ZONE_OFFSET;

static ZONE_OFFSET CurrentZoneOffset(void)
{
	time_t now = time(nullptr);
	struct tm local;
	memset(&local, 0, sizeof(local));
	tzset();
	localtime_r(&now, &local);
	long west = -local.tm_gmtoff;
	return ZONE_OFFSET{(int)(west / 3600), (int)(west % 3600 / 60)};
}

// Bit d of the mask becomes bit d + days, the week being cyclic.
static uint8_t RotateWeekdays(uint8_t mask, int days)
{
	uint8_t out = 0;
	for (int d = 0; d < 7; d++)
		if (mask & (1u << d))
			out |= (uint8_t)(1u << (((d + days) % 7 + 7) % 7));
	return out;
}

static AUTO_POWER_ON_ENTRY EntryToUtc(AUTO_POWER_ON_ENTRY in, ZONE_OFFSET off)
{
	int minute = in.minute + off.minutes;
	int hour = in.hour;
	if (minute < 0) {
		hour--;
		minute += 60;
	} else if (minute >= 60) {
		hour++;
		minute -= 60;
	}
	// The hour may move into the previous or the next day, and the
	// weekdays with it.
	hour += off.hours;
	int days = 0;
	for (; hour < 0; hour += 24)
		days--;
	for (; hour >= 24; hour -= 24)
		days++;
	return AUTO_POWER_ON_ENTRY{(uint8_t)minute, (uint8_t)hour, RotateWeekdays(in.weekdays, days)};
}

static void ScheduleToUtc(const AUTO_POWER_ON_SCHEDULE *in, AUTO_POWER_ON_SCHEDULE *out)
{
	ZONE_OFFSET off = CurrentZoneOffset();
	memset(out, 0, sizeof(*out));
	out->count = in->count;
	out->enable = in->enable;
	for (int i = 0; i < in->count; i++)
		out->entries[i] = EntryToUtc(in->entries[i], off);
}

extern "C" int ORVAAutoPowerOnHWSet(const AUTO_POWER_ON_SCHEDULE *pSchedule)
{
	// The record has room for AUTO_POWER_ON_MAX_ENTRIES entries only.
	if (pSchedule == nullptr || pSchedule->count < 0 || pSchedule->count > AUTO_POWER_ON_MAX_ENTRIES) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	int fd = ORVABiosDevOpen();
	if (fd < 0)
		return -1;
	// The ioctl may write back into the record: it gets a copy.
	AUTO_POWER_ON_SCHEDULE sent;
	if (pSchedule->enable != 0)
		ScheduleToUtc(pSchedule, &sent);
	else
		memcpy(&sent, pSchedule, sizeof(sent));
	int ret = PlatformBiosIoctl(fd, PLATFORM_BIOS_SET_POWER_ON_SCHEDULE, &sent);
	close(fd);
	if (ret < 0)
		return -1;
	// Without its enable code the schedule may not be armed: that fails too.
	int code = pSchedule->enable != 0 ? ORVA_CTL_AUTO_POWER_ON_ENABLE : ORVA_CTL_AUTO_POWER_ON_DISABLE;
	if (ORVAHWExternalControl(code, 0, nullptr, ORVA_CTL_TYPE_AUTO_POWER_ON) < 0)
		return -1;
	return 0;
}
