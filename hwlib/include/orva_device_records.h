/* Records that callers hand to the hardware library's functions and that
 * reach the maker's devices unchanged: the change of one flash-directory
 * entry (orva_mtd.h) and the automatic power-on schedule (orva_external.h).
 * Records only: this header declares no function. */
#ifndef ORVA_DEVICE_RECORDS_H
#define ORVA_DEVICE_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* New values for the flash-directory entry of that name (28 bytes). */
typedef struct {
	char name[16]; /* at most 15 characters, zero-filled */
	uint32_t flashBase;
	uint32_t size;
	uint32_t dataLength;
} FIS_ENTRY_UPDATE;

#define AUTO_POWER_ON_MAX_ENTRIES 100

typedef struct {
	uint8_t minute;   /* 0 to 59 */
	uint8_t hour;     /* 0 to 23 */
	uint8_t weekdays; /* bit d = weekday d (0 to 6) */
} AUTO_POWER_ON_ENTRY;

/* 308 bytes */
typedef struct {
	int32_t count;  /* entries in use */
	int32_t enable; /* nonzero: automatic power-on on */
	AUTO_POWER_ON_ENTRY entries[AUTO_POWER_ON_MAX_ENTRIES];
} AUTO_POWER_ON_SCHEDULE;

#ifdef __cplusplus
}
#endif

#endif
