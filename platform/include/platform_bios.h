/* The maker's BIOS device "/dev/orvabios": its ioctls and records, and the
 * call that the rest of the system issues instead of a raw ioctl.
 *
 * On a character device the call is the real ioctl. On a regular file laid
 * down in its place the call works the device's ioctls on the file itself:
 * the file holds a PLATFORM_BIOS_FILE record followed by every control
 * request sent, 136 bytes each, in order (docs/architecture.md). */
#ifndef PLATFORM_BIOS_H
#define PLATFORM_BIOS_H

#include <stdint.h>

/* AUTO_POWER_ON_SCHEDULE, which the hardware library's callers fill */
#include "orva_device_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ioctls of the BIOS device (type 'K') */
#define PLATFORM_BIOS_CONTROL 0xC0884B01u               /* BIOS_CONTROL_REQUEST, read-write */
#define PLATFORM_BIOS_READ_CLOCK 0xC0074B05u            /* BIOS_CLOCK_RECORD, read-write */
#define PLATFORM_BIOS_SET_POWER_ON_SCHEDULE 0xC1344B13u /* AUTO_POWER_ON_SCHEDULE, read-write */
#define PLATFORM_BIOS_EUNIT_SUPPORT 0x80044B29u         /* uint32_t, read */

/* 136 bytes */
typedef struct {
	int32_t code;
	int32_t length;
	char data[128]; /* zero-terminated text */
} BIOS_CONTROL_REQUEST;

/* 7 bytes: plain numbers, not BCD */
typedef struct {
	uint8_t seconds;
	uint8_t minutes;
	uint8_t hours;
	uint8_t rest[4]; /* not used by this system */
} BIOS_CLOCK_RECORD;

/* The start of a regular file standing in for the device (336 bytes, host
 * byte order); the control requests follow it. A file shorter than this
 * reads as if zero-filled. */
typedef struct {
	uint64_t failMask;       /* bit n set: requests whose number (low byte) is n fail */
	int32_t failErrno;       /* errno of such a failure; 0 means EIO */
	uint32_t eunitSupport;   /* answer of PLATFORM_BIOS_EUNIT_SUPPORT */
	uint32_t clockSet;       /* nonzero: PLATFORM_BIOS_READ_CLOCK answers clock */
	BIOS_CLOCK_RECORD clock; /* otherwise it answers the current UTC time */
	uint8_t pad;
	AUTO_POWER_ON_SCHEDULE schedule; /* the last schedule set, as sent */
} PLATFORM_BIOS_FILE;

/* ioctl(fd, request, arg) on the device; on a regular file the emulation
 * above. 0 on success; -1 with errno set otherwise (ENOTTY: a request the
 * device does not know, EFAULT: a null record). */
int PlatformBiosIoctl(int fd, unsigned long request, void *arg);

#ifdef __cplusplus
}
#endif

#endif
