/* Capability checks: yes/no answers on the keys of the system information
 * file "/etc.defaults/orvainfo.conf" (and its run-time copy
 * "/etc/orvainfo.conf"), and the raw serial-line setup of the front-panel
 * microcontroller's port.
 *
 * Each capability function answers 1 or 0 and remembers its first answer
 * for the life of the process; the dual-head and disaster-recovery answers
 * are also shared with other processes through marker files in /tmp. None
 * records an error code: an unreadable file, an absent key or an over-long
 * value answer 0 (OLIBCConfKeyAnswer tells an unreadable file apart). */
#ifndef OLIBC_CONF_H
#define OLIBC_CONF_H

#include "olibc_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when szKey of the defaults file is "yes" ignoring case (values of more
 * than 4 characters never are), else 0. Not remembered. */
QXM_EXPORT int OLIBCConfKeyIsYes(const char *szKey);

/* The same question for a caller that must not take an unreadable file for
 * "no": 1 yes, 0 no (the key absent or another value, or no defaults file
 * at all: ENOENT), -1 when the file cannot be opened or read (errno and the
 * error state kept) or szKey is null. Not remembered. */
QXM_EXPORT int OLIBCConfKeyAnswer(const char *szKey);

QXM_EXPORT int OLIBCConfIsPartnerEdition(void);
QXM_EXPORT int OLIBCConfIsUsbModel(void);
QXM_EXPORT int OLIBCConfSupportRaid(void);
QXM_EXPORT int OLIBCConfSupportDualHead(void);
/* Looks at the marker files (and, without one, the run-time file) on every
 * call. */
QXM_EXPORT int OLIBCConfSystemdrRunning(void);
QXM_EXPORT int OLIBCConfBlockM2Sata(void);
QXM_EXPORT int OLIBCConfIsVirtualPlatform(void);
QXM_EXPORT int OLIBCConfRootOnIsolatedDisk(void);
QXM_EXPORT int OLIBCConfSupportDiskCompatibility(void);
QXM_EXPORT int OLIBCConfSupportDiskStatusDebug(void);
QXM_EXPORT int OLIBCConfSupportMultipath(void);
QXM_EXPORT int OLIBCConfSupportSas(void);
QXM_EXPORT int OLIBCConfSupportOrvaDriveAbility(void);
QXM_EXPORT int OLIBCConfSupportUart2(void);

/* Sets the terminal fd to raw 9600 baud 8N1, receiver on, modem lines and
 * flow control off: 0, or -1 when fd is negative. */
QXM_EXPORT int OLIBCSerialSetRaw9600(int fd);

#ifdef __cplusplus
}
#endif

#endif
