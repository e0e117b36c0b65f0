// Steps shared by the child-process functions (not exported).
#ifndef PROC_INTERNAL_H
#define PROC_INTERNAL_H

#include <sys/types.h>

#define PROC_HIDDEN __attribute__((visibility("hidden")))

// What ProcSigchldHold changed in the SIGCHLD action.
typedef struct {
	int ignored;   // SIGCHLD was ignored: default action while the child runs
	int noCldWait; // SA_NOCLDWAIT was set: cleared while the child runs
} PROC_SIGCHLD_HOLD;

// A child whose parent ignores SIGCHLD or set SA_NOCLDWAIT is reaped by the
// kernel and cannot be waited for: make SIGCHLD waitable before the fork,
// and put back what was changed once the child has been waited for.
PROC_HIDDEN void ProcSigchldHold(PROC_SIGCHLD_HOLD *hold);
PROC_HIDDEN void ProcSigchldRelease(const PROC_SIGCHLD_HOLD *hold);

// waitpid(pid, status, 0), retried while interrupted: 0, or -1 with errno.
PROC_HIDDEN int ProcWaitChild(pid_t pid, int *status);

// Descriptors 0, 1 and 2 on /dev/null; left alone when it cannot be opened.
PROC_HIDDEN void ProcStdioToNull(void);

// Closes every descriptor from 3 up.
PROC_HIDDEN void ProcCloseFdsFrom3(void);

#endif
