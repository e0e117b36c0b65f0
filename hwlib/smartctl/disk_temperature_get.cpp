// The temperature of a disk: a debug override, else the SCT status of a disk
// known to support SCT, else the SMART temperature attributes, or for a SAS
// disk the SCSI temperature log page.
#include <fcntl.h>
#include <string.h>

#include "../disk/disk_internal.h"
#include "orva_disk.h"
#include "orva_smart.h"
#include "platform_disk.h"
#include "smart_internal.h"

// The temperature log page: its code in byte 0 (low six bits), the current
// temperature in byte 9.
#define TEMPERATURE_LOG_PAGE 0x0D
#define TEMPERATURE_LOG_BYTE 9
// The page header (code, subpage, page length in bytes 2-3) and, in the
// first parameter, where its value starts (after code, control, length).
#define TEMPERATURE_LOG_HEADER 4
#define TEMPERATURE_LOG_PARAM_VALUE 8
// Readings from this value up are not real temperatures.
#define TEMPERATURE_INVALID 201

// The SMART temperature of a SATA disk: attribute 194, else 190; -1.
static int SataTemperatureGet(const char *szDevPath)
{
	unsigned char values[512];
	memset(values, 0, sizeof(values));
	if (SmartDataRead(szDevPath, values, nullptr) != 0) {
		DISKLOG("read value %s fail", szDevPath);
		return -1;
	}
	int temp = SmartTemperature194Get(values);
	if (temp < 0)
		temp = SmartTemperature190Get(values);
	return temp;
}

// Byte 9 is the temperature only on the temperature page whose first
// parameter is the current temperature (code 0000h, at least two bytes)
// and when both the transfer and the page length reach it.
static bool TemperatureParameterPresent(const unsigned char *page, int cbIn)
{
	int pageEnd = TEMPERATURE_LOG_HEADER + (page[2] << 8 | page[3]);
	return (page[0] & 0x3f) == TEMPERATURE_LOG_PAGE && cbIn > TEMPERATURE_LOG_BYTE &&
	       pageEnd > TEMPERATURE_LOG_BYTE && page[4] == 0 && page[5] == 0 &&
	       page[7] >= TEMPERATURE_LOG_BYTE - TEMPERATURE_LOG_PARAM_VALUE + 1;
}

// The current temperature of the SAS disk's temperature log page; -1.
static int SasTemperatureGet(const char *szDevPath)
{
	int fd = PlatformDiskOpen(szDevPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		DISKLOG("open %s failed.", szDevPath);
		return -1;
	}
	unsigned char page[512];
	memset(page, 0, sizeof(page));
	int temp = -1, cbIn = 0;
	if (SmartSasCommand(fd, SMART_SCSI_LOG_SENSE_TEMPERATURE, (char *)page, &cbIn) != 0) {
		DISKLOG("sas_command_interface get temp failed.");
	} else if (!TemperatureParameterPresent(page, cbIn)) {
		DISKLOG("Invaild SMART log page: %x", page[0] & 0x3f);
	} else {
		temp = page[TEMPERATURE_LOG_BYTE];
	}
	PlatformDiskClose(fd);
	return temp;
}

// The first source that answers; a failed SMART read or log page ends the
// attempt.
static int TemperatureRead(const char *szDevPath)
{
	int32_t temp = -1;
	if (ORVADiskStatusDebugTempGet(szDevPath, &temp) == 1)
		return temp;
	temp = ORVADiskSctTemperatureGet(szDevPath);
	if (temp != -1)
		return temp;
	if (ORVADiskScsiProtocolGet(szDevPath) != DISK_PROTOCOL_SAS)
		return SataTemperatureGet(szDevPath);
	return SasTemperatureGet(szDevPath);
}

extern "C" int ORVADiskTemperatureGet(const char *szDevPath)
{
	if (szDevPath == nullptr)
		return -1;
	// A disk that does not run is not woken up by asking.
	if (ORVADiskIsRunning(szDevPath) == 0 || ORVADiskIsSecureErasing(szDevPath))
		return -1;
	int temp = TemperatureRead(szDevPath);
	return temp >= TEMPERATURE_INVALID ? 0 : temp;
}
