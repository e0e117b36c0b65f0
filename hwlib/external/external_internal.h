// Shared by the power and front-panel sources of the hardware library (not
// exported).
#ifndef EXTERNAL_INTERNAL_H
#define EXTERNAL_INTERNAL_H

#include <syslog.h>

// Failures go to syslog at LOG_ERR, prefixed by source file and line.
#define EXTLOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define ORVA_BIOS_DEV "/dev/orvabios"
#define ORVA_UART2_DEV "/dev/ttyS1"

#endif
