/* Process helpers: daemons' pid files, signalling and liveness through
 * them, the search of the process table by command line, and read and write
 * calls that survive interrupted system calls. */
#ifndef OLIBC_PROC_UTIL_H
#define OLIBC_PROC_UTIL_H

#include "olibc_export.h"

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The pid of the pid file (first item, unsigned decimal); 0 when it holds no
 * number; -1 when path is NULL or the file cannot be opened. */
QXM_EXPORT int OLIBCProcReadPidFile(const char *path);

/* kill(pid of the pid file, sig): 0, or -1. */
QXM_EXPORT int OLIBCProcSignalByPidFile(const char *pidFile, int sig);

/* 1 when the process of the pid file exists and may be signalled by the
 * caller, else 0. */
QXM_EXPORT int OLIBCProcAliveByPidFile(const char *pidFile);

/* 1 when a process owned by root has name in its command line, else 0. */
QXM_EXPORT int OLIBCProcIsProcAlive(const char *name);

/* Stores the pids of the processes with name in their command line into
 * pids (at most count) and returns their number; with pids NULL, 1 as soon
 * as one matches. 0 when none; -1 on error. A caller outside containers
 * does not see processes inside one. */
QXM_EXPORT int OLIBCProcPsByName(const char *name, int *pids, int count);

/* 1 when the command line (or, failing that, the stat line) of pid contains
 * name, else 0. */
QXM_EXPORT int OLIBCProcCmdlineHas(pid_t pid, const char *name);

/* 1 when pid runs outside a container, 0 when inside or unknown. */
QXM_EXPORT int OLIBCProcOutsideContainer(pid_t pid);

/* read and write, tried again (3 attempts in all) when interrupted; errno is
 * left as it was at entry. */
QXM_EXPORT ssize_t OLIBCProcRead(int fd, void *buf, size_t len);
QXM_EXPORT ssize_t OLIBCProcWrite(int fd, const void *buf, size_t len);

/* A read at an offset, as pread (a device layer's read, say). */
typedef ssize_t (*OLIBC_READ_AT)(int fd, void *buf, size_t len, off_t off);

/* Reads len bytes of fd into buf: from offset off through readAt (null:
 * pread), or with off -1 from the file's current offset through read.
 * Interrupted and partial reads are carried on until len bytes are in.
 * Returns len, fewer only at the end of the file, or -1 with errno. */
QXM_EXPORT ssize_t OLIBCProcReadFull(int fd, void *buf, size_t len, off_t off, OLIBC_READ_AT readAt);

/* A write at an offset, as pwrite (a device layer's write, say). */
typedef ssize_t (*OLIBC_WRITE_AT)(int fd, const void *buf, size_t len, off_t off);

/* Writes the len bytes of buf to fd: at offset off through writeAt (null:
 * pwrite), or with off -1 at the file's current offset through write.
 * Interrupted and partial writes are carried on until all len bytes are
 * out. Returns len, or -1 with errno (EIO when a write took no byte). */
QXM_EXPORT ssize_t OLIBCProcWriteFull(int fd, const void *buf, size_t len, off_t off, OLIBC_WRITE_AT writeAt);

#ifdef __cplusplus
}
#endif

#endif
