/* Named file locks: advisory flock locks on the fixed lock files under
 * "/run/orvasdk/lock/", named by the bits of one lock id and counted per
 * thread, and a by-path lock that hands its descriptor to the caller. */
#ifndef OLIBC_LOCK_H
#define OLIBC_LOCK_H

#include "olibc_export.h"

#include <stdint.h>
#include <stdio.h>
#include <sys/ipc.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FILE_LOCK_DIR "/run/orvasdk/lock/"

/* Lock id bits: one per lock file. */
#define FILE_LOCK_PW 0x10
#define FILE_LOCK_GR 0x20
#define FILE_LOCK_SMB 0x40
#define FILE_LOCK_RC 0x80
#define FILE_LOCK_HOST 0x100
#define FILE_LOCK_EXPORTS 0x200
#define FILE_LOCK_NW 0x400
#define FILE_LOCK_ORVAINFO 0x800
#define FILE_LOCK_APPLE 0x1000
#define FILE_LOCK_SNMP 0x2000
#define FILE_LOCK_WIN 0x4000
#define FILE_LOCK_TAPEBKP 0x8000
#define FILE_LOCK_CONNECT 0x10000
#define FILE_LOCK_USBIDMAP 0x20000
#define FILE_LOCK_DUSERUID 0x40000
#define FILE_LOCK_DUSERGID 0x80000
#define FILE_LOCK_FSTAB 0x100000
#define FILE_LOCK_HOTSWAP 0x200000
#define FILE_LOCK_SPACE 0x400000
#define FILE_LOCK_TTYS1 0x800000
#define FILE_LOCK_SRVMGR 0x1000000
#define FILE_LOCK_ORVAMOUNT 0x2000000
#define FILE_LOCK_LUNBKPTASK 0x4000000
#define FILE_LOCK_LUNBKP_ENV 0x8000000
#define FILE_LOCK_PKG 0x10000000
#define FILE_LOCK_FTP_CURRLOG 0x20000000
#define FILE_LOCK_SSHD_REFERNCE 0x40000000
#define FILE_LOCK_SFTP_CURRLOG 0x80000000u

/* The low four bits of a lock id: the flock operation. */
#define FILE_LOCK_OP_MASK 0xF
#define FILE_LOCK_SHARED 1    /* LOCK_SH */
#define FILE_LOCK_EXCLUSIVE 2 /* LOCK_EX */
#define FILE_LOCK_NONBLOCK 4  /* LOCK_NB */

#define FILE_LOCK_ROWS 28

/* One lock file of the calling thread's table. */
typedef struct {
	FILE *fp;         /* the open lock file while this thread holds the lock */
	const char *path; /* the lock file's path */
	uint32_t bit;     /* the row's bit in a lock id */
	int32_t refCount; /* nested takes by this thread */
	int32_t mode;     /* flock operation the lock is held with */
} FILE_LOCK_ENTRY;

/* Per thread: the 28 rows, then a row with bit 0 and an empty path. */
typedef struct {
	FILE_LOCK_ENTRY entries[FILE_LOCK_ROWS + 1];
} FILE_LOCK_TABLE;

QXM_EXPORT FILE_LOCK_TABLE *OLIBCFileLockTableGet(void);
QXM_EXPORT int OLIBCFileLockCheckDir(void);
/* Takes every lock named in lockId; timeout in seconds, -1 none, 0 one attempt. */
QXM_EXPORT int OLIBCFileLock(uint32_t lockId, int timeout);
QXM_EXPORT int OLIBCFileUnlock(uint32_t lockId);
QXM_EXPORT int OLIBCFileLockTableClose(void);
QXM_EXPORT void OLIBCFileLockTableChildReset(void);
QXM_EXPORT void OLIBCFileLockTableInit(void);

/* 1 locked, 0 not. Once the file is open its descriptor is in *fd, also
 * after a time-out: the caller closes it with OLIBCFileUnlockByFile. */
QXM_EXPORT int OLIBCFileLockTimeByFile(const char *path, int exclusive, int timeout, int *fd);
QXM_EXPORT int OLIBCFileUnlockByFile(int fd);

/* ---- Root's System V semaphores at fixed keys ---- */

/* The set of one semaphore at key (value 1 when free), made with mode (no
 * group or other write) when there is none. Any user may create a set at a
 * fixed key first: root removes a set that is not root's own and makes its
 * own; another caller does not use it. A root set whose creator died before
 * giving it its value (never operated on) is given it by the caller after a
 * bounded wait. Root gives every first value under one guard, so that a set
 * somebody already took is never given a value again; a set already made is
 * used without the guard. The set's id, or -1 (logged). */
QXM_EXPORT int OLIBCRootSemGet(key_t key, mode_t mode);

/* Adds delta to the semaphore semId (undone by the kernel when the process
 * dies); waits at most timeoutSec seconds for a decrement, and a signal
 * caught meanwhile does not end the wait: 0, or -1 (logged; errno EAGAIN
 * after the time-out). timeoutSec 0 makes one attempt, whose EAGAIN is not
 * logged: the caller says what a taken semaphore means. */
QXM_EXPORT int OLIBCRootSemStep(int semId, short delta, int timeoutSec);

#ifdef __cplusplus
}
#endif

#endif
