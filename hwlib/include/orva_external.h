/* The hardware library's power and front-panel functions: the automatic
 * power-on schedule, the control codes sent to the front-panel
 * microcontroller (over "/dev/ttyS1") or to the BIOS driver
 * ("/dev/orvabios"), the opening of the BIOS device and the hardware model
 * string. The schedule's record is that of orva_device_records.h. */
#ifndef ORVA_EXTERNAL_H
#define ORVA_EXTERNAL_H

#include "olibc_export.h"

#include "orva_device_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Control codes of the automatic power-on, and the type they are sent with. */
#define ORVA_CTL_AUTO_POWER_ON_ENABLE 0x5700
#define ORVA_CTL_AUTO_POWER_ON_DISABLE 0x5701
#define ORVA_CTL_TYPE_AUTO_POWER_ON 3

/* Converts the schedule (count, enable and entries in local time; at most
 * AUTO_POWER_ON_MAX_ENTRIES entries) to UTC when enabled, hands it to the
 * BIOS device and then sends the enable or disable code: 0, or -1 (a null
 * schedule or a count out of range records ORVAERR_BAD_PARAMETER). */
QXM_EXPORT int ORVAAutoPowerOnHWSet(const AUTO_POWER_ON_SCHEDULE *pSchedule);

/* Sends a control code: over the serial port when the model has the
 * front-panel microcontroller ("supportuart2"), through the BIOS device
 * otherwise (with cbData and szData, which may be null when cbData is 0).
 * type is 1 to 8 or 101 to 104. Serial path: 0 or -1; BIOS path: the
 * ioctl's result, -1 when the device cannot be opened. A negative cbData
 * sends nothing and gives 0. */
QXM_EXPORT int ORVAHWExternalControl(int code, int cbData, const char *szData, int type);

/* A read-write descriptor of "/dev/orvabios", or a negative value. */
QXM_EXPORT int ORVABiosDevOpen(void);

/* The hardware model string of "/proc/sys/kernel/orva_hw_version" (its first
 * line, cut before "-j" when it holds one): 0, or -1. */
QXM_EXPORT int ORVAHWVersionGet(char *szBuf, int cbBuf);

#ifdef __cplusplus
}
#endif

#endif
