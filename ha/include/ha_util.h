/* High-availability client library: bounded formatting, host names and
 * interface names, cluster daemon liveness, safe mode and the named resource
 * locks that serialise the package's operations between processes. */
#ifndef HA_UTIL_H
#define HA_UTIL_H

#include "olibc_export.h"

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

#define HA_HOSTNAME_ORIGINAL_TMP "/tmp/.ha.hostname.original"
#define HA_HOSTNAME_ORIGINAL "/var/lib/ha/ha.hostname.original"
#define HA_COROSYNC_PID_FILE "/var/run/corosync.pid"
#define HA_PACEMAKER_PID_FILE "/var/run/pacemaker.pid"
#define HA_SAFEMODE_FLAG "/var/lib/ha/ha.safemode.info"
#define HA_LOCK_DIR "/tmp/ha/"

/* Host names: 63 characters and a terminator. */
#define HA_HOSTNAME_SIZE 64

/* Kinds of a network interface name. */
#define HA_NETIF_ETH 0
#define HA_NETIF_BOND 1
#define HA_NETIF_OVS_ETH 2
#define HA_NETIF_OVS_BOND 3
#define HA_NETIF_OTHER 4

/* Resource lock types (rows of the lock table). */
#define HA_LOCK_SPACE 0
#define HA_LOCK_HDINFOSET 1
#define HA_LOCK_MDINFOSET 2
#define HA_LOCK_IFINFOSET 3
#define HA_LOCK_NODEINFOSET 4
#define HA_LOCK_UPGRADE 5
#define HA_LOCK_ORVALOG_SEND 6
#define HA_LOCK_SPACE_CHECK_TASK 7
#define HA_LOCK_LOAD_OVERVIEW 8
#define HA_LOCK_LOAD_SPACE 9
#define HA_LOCK_CRM_OPERATION 10
#define HA_LOCK_DISK_INFO 11
#define HA_LOCK_HB_OPERATION 12
#define HA_LOCK_USER_ACTION_IMPACT_CONF 13
#define HA_LOCK_HOTSPARE_CONF 14
#define HA_LOCK_SWITCHOVER_CHECK 15

/* vsnprintf: the printed length, or -1 when cut or on an output error. */
QXM_EXPORT int HASnprintf(char *buf, size_t len, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* The host name the cluster was formed under, else the kernel's short host
 * name, without a line end: 1 copied, 0 empty, -1 failure. */
QXM_EXPORT int HAHostnameGet(char buf[HA_HOSTNAME_SIZE]);
/* The kernel's host name cut at its first ".": 1 copied, 0 empty, -1
 * failure (error state set). */
QXM_EXPORT int HANetLnxGetHostname(char buf[HA_HOSTNAME_SIZE]);

/* Kind (HA_NETIF_) of an interface name; HA_NETIF_OTHER for a null name. */
QXM_EXPORT int HANetIfKindGet(const char *name);
/* out[0] the kind, out[1] the index (0-99): 0, or -1. */
QXM_EXPORT int HANetIfParse(const char *name, int out[2]);

/* 1 the daemon of the pid file runs, else 0. */
QXM_EXPORT int HACorosyncIsAlive(void);
QXM_EXPORT int HAPacemakerIsAlive(void);
/* 1 the cluster runs in safe mode, else 0. */
QXM_EXPORT int HAIsSafeMode(void);

/* Row of the lock table for type, or -1. */
QXM_EXPORT int HAResourceLockIndexGet(int type);
/* Takes the resource lock of type exclusively, trying timeoutSec + 1 times a
 * second apart (a negative time-out: until it succeeds). 0 with the locked
 * stream in *stream, or -1 with *stream null. */
QXM_EXPORT int HAResourceLock(FILE **stream, int type, int timeoutSec);
/* Releases and closes the lock: 0, or -1 for a null stream. */
QXM_EXPORT int HAResourceUnlock(FILE **stream);

#ifdef __cplusplus
}

/* vsnprintf into 4096 bytes: at most 4095 characters. */
QXM_EXPORT std::string HAStringFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* HAHostnameGet as a string, empty on failure. */
QXM_EXPORT std::string HAHostnameString(void);
/* 0 set (value holds it), 1 not set (value empty), -1 failure. */
QXM_EXPORT int HAGetEnv(const std::string &name, std::string &value);
#endif

#endif
