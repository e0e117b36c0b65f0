/* Capability checks: yes/no answers on the keys of the system information
 * file "/etc.defaults/orvainfo.conf" (and its run-time copy
 * "/etc/orvainfo.conf"), and the raw serial-line setup of the front-panel
 * microcontroller's port.
 *
 * Each capability function answers 1 or 0 and remembers its first answer
 * for the life of the process; the dual-head and disaster-recovery answers
 * are also shared with other processes through marker files in /tmp. None
 * records an error code: an unreadable file, an absent key or an over-long
 * value answer 0. */
#ifndef OLIBC_CONF_H
#define OLIBC_CONF_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when szKey of the defaults file is "yes" ignoring case (values of more
 * than 4 characters never are), else 0. Not remembered. */
int OLIBCConfKeyIsYes(const char *szKey);

int OLIBCConfIsPartnerEdition(void);
int OLIBCConfIsUsbModel(void);
int OLIBCConfSupportRaid(void);
int OLIBCConfSupportDualHead(void);
/* Looks at the marker files (and, without one, the run-time file) on every
 * call. */
int OLIBCConfSystemdrRunning(void);
int OLIBCConfBlockM2Sata(void);
int OLIBCConfIsVirtualPlatform(void);
int OLIBCConfRootOnIsolatedDisk(void);
int OLIBCConfSupportDiskCompatibility(void);
int OLIBCConfSupportDiskStatusDebug(void);
int OLIBCConfSupportMultipath(void);
int OLIBCConfSupportSas(void);
int OLIBCConfSupportOrvaDriveAbility(void);
int OLIBCConfSupportUart2(void);

/* Sets the terminal fd to raw 9600 baud 8N1, receiver on, modem lines and
 * flow control off: 0, or -1 when fd is negative. */
int OLIBCSerialSetRaw9600(int fd);

#ifdef __cplusplus
}
#endif

#endif
