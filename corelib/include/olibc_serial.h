/* Serial numbers: the machine's serial and its custom serial from the
 * kernel's entries, the serial the system presents (the cluster's on a
 * running high-availability cluster), the container edition's serial and
 * the chassis serial another program leaves in /tmp.
 *
 * Every reader returns 0 or -1 and gives the serial without its line end.
 * A serial that does not fit the buffer leaves an empty buffer with the
 * result 0 and the error code ORVAERR_BAD_PARAMETER: a caller that must
 * have a serial checks the buffer as well as the result. */
#ifndef OLIBC_SERIAL_H
#define OLIBC_SERIAL_H

#include "olibc_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ORVA_SERIAL_KERNEL "/proc/sys/kernel/orva_serial"
#define ORVA_SERIAL_KERNEL_CUSTOM "/proc/sys/kernel/orva_custom_serial"
#define ORVA_SERIAL_DQXM "/usr/orva/etc/orvadqxm/serial"
#define ORVA_SERIAL_CHASSIS "/tmp/orva-chassis-serial-number"
/* At most this many bytes of a source are read: a serial has at most 35
 * characters. */
#define ORVA_SERIAL_MAX 35

/* which 0 the machine serial, 1 the custom serial. */
QXM_EXPORT int ORVAGetKernelSerialNumber(char *buf, int len, int which);
/* The cluster's serial while the cluster runs (the high-availability
 * library must be loaded in the process: the updater links it), else -1 on
 * a dual-head machine, else the machine serial. */
QXM_EXPORT int ORVAGetSerialNumber(char *buf, int len);
/* The same for the custom serial. */
QXM_EXPORT int ORVAGetCustomSerialNumber(char *buf, int len);
/* The box's own serials, whatever the cluster. */
QXM_EXPORT int ORVAGetLocalSerialNumber(char *buf, int len);
QXM_EXPORT int ORVAGetLocalCustomSerialNumber(char *buf, int len);
/* The chassis serial: one line of ORVA_SERIAL_CHASSIS, trimmed and cut to
 * len - 1 characters. The file counts only as a regular file owned by root
 * and not writable by group or others. */
QXM_EXPORT int ORVAGetChassisSerialNumber(char *buf, int len);

/* The container-edition test: always 0 on this system. */
QXM_EXPORT int ORVADqxmIsRunning(void);
/* The container edition's serial from ORVA_SERIAL_DQXM. */
QXM_EXPORT int ORVADqxmGetSerialNumber(char *buf, int len);

#ifdef __cplusplus
}
#endif

#endif
