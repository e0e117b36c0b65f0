/* Child processes: a fork whose child prepares itself from a flag word, exec
 * of a program from an argument list with its exit status, pipes to and from
 * a program with a process-wide list of open pipe streams, a liveness test
 * and an fgets that survives interrupted reads. No function uses a shell. */
#ifndef OLIBC_PROC_H
#define OLIBC_PROC_H

#include "olibc_export.h"

#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* PROC_FORK_FLAGS: what the child of OLIBCProcForkEx does before fork
 * returns in it, in this order: priority, environment, lock files, standard
 * streams, descriptors, detach, session, working directory. */
#define PROC_FORK_NULL_STDIO 0x01     /* 0, 1 and 2 on /dev/null */
#define PROC_FORK_CLOSE_LOCKS 0x02    /* close the thread's named lock files */
#define PROC_FORK_CLOSE_FDS 0x04      /* as 0x02, then close descriptors from 3 up */
#define PROC_FORK_PATH_ENV 0x08       /* environment reduced to PATH */
#define PROC_FORK_CHDIR_ROOT 0x10     /* chdir("/") */
#define PROC_FORK_SETSID 0x20         /* setsid() */
#define PROC_FORK_DETACH 0x40         /* fork again; the grandchild carries on */
#define PROC_FORK_RESET_PRIORITY 0x80 /* nice value 0 */
/* Read by OLIBCExecl only: run the program as its file's owner. */
#define PROC_EXEC_OWNER_CREDS 0x100

/* The standard word of OLIBCExec. */
#define PROC_FORK_FLAGS_DEFAULT                                                                              \
	(PROC_FORK_RESET_PRIORITY | PROC_FORK_SETSID | PROC_FORK_CHDIR_ROOT | PROC_FORK_PATH_ENV |           \
	 PROC_FORK_CLOSE_LOCKS | PROC_FORK_NULL_STDIO)

/* What OLIBCProcSigchldHold changed in the SIGCHLD action. */
typedef struct {
	int ignored;   /* SIGCHLD was ignored: default action while held */
	int noCldWait; /* SA_NOCLDWAIT was set: cleared while held */
} OLIBC_SIGCHLD_HOLD;

/* A child whose parent ignores SIGCHLD or set SA_NOCLDWAIT is reaped by the
 * kernel and its exit status is lost: hold SIGCHLD at its default action
 * from before the fork until the child has been waited for. Every hold is
 * released once; the holds of all threads count together, and the last
 * release puts back only what the first hold changed (a handler installed
 * meanwhile stays). A forked child may release its copy to run with what
 * the caller had. The exec, fork and pipe functions of this header hold it
 * themselves. */
QXM_EXPORT void OLIBCProcSigchldHold(OLIBC_SIGCHLD_HOLD *pHold);
QXM_EXPORT void OLIBCProcSigchldRelease(const OLIBC_SIGCHLD_HOLD *pHold);

/* One open pipe stream of OLIBCPopen. */
typedef struct POPEN_ENTRY {
	FILE *fp;                 /* the parent's stream */
	pid_t pid;                /* the child */
	struct POPEN_ENTRY *next; /* newest first */
} POPEN_ENTRY;

/* Parent: the child's pid (with PROC_FORK_DETACH: 1 when the middle child
 * ended with 0, else -1); child: 0; fork failure: -1. */
QXM_EXPORT pid_t OLIBCProcForkEx(int flags);
/* Plain fork; the child's standard streams on /dev/null. */
QXM_EXPORT pid_t OLIBCProcFork(void);

/* Runs path with argv {path, the arguments up to NULL} and waits: the exit
 * code (0-255), or -1. */
QXM_EXPORT int OLIBCExecl(const char *path, int flags, ... /* const char *argument, ..., NULL */)
    __attribute__((sentinel));
/* OLIBCExecl with PROC_FORK_FLAGS_DEFAULT; a NULL argument ends the list. */
QXM_EXPORT int OLIBCExec(const char *path, const char *arg1, const char *arg2, const char *arg3,
                         const char *arg4);
/* argv complete with argv[0]. wait: the exit code or -1; no wait: started
 * detached, 0 or -1. */
QXM_EXPORT int OLIBCExecv(const char *path, char *const argv[], int wait);

/* mode: r or w, with B (stdout and stderr) or E (stderr only) for r, e (the
 * caller's end keeps close-on-exec), p (the program's owner's credentials). */
QXM_EXPORT FILE *OLIBCPopen(const char *path, const char *mode, ... /* const char *argument, ..., NULL */)
    __attribute__((sentinel));
QXM_EXPORT FILE *OLIBCPopenArgv(const char *path, const char *mode, char *const argv[]);
/* The raw wait status of the child, or -1. */
QXM_EXPORT int OLIBCPclose(FILE *fp);
QXM_EXPORT void OLIBCPopenListInit(void);
QXM_EXPORT void OLIBCPopenListLock(void);
QXM_EXPORT void OLIBCPopenListUnlock(void);

QXM_EXPORT int OLIBCProcAlive(pid_t pid);
QXM_EXPORT char *OLIBCProcFgets(char *buf, int len, FILE *fp);

#ifdef __cplusplus
}
#endif

#endif
