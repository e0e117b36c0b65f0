// Steps shared by the child-process functions (not exported).
#ifndef PROC_INTERNAL_H
#define PROC_INTERNAL_H

#include <sys/types.h>

#define PROC_HIDDEN __attribute__((visibility("hidden")))

// waitpid(pid, status, 0), retried while interrupted: 0, or -1 with errno.
PROC_HIDDEN int ProcWaitChild(pid_t pid, int *status);

// Descriptors 0, 1 and 2 on /dev/null; left alone when it cannot be opened.
PROC_HIDDEN void ProcStdioToNull(void);

// Closes every descriptor from 3 up.
PROC_HIDDEN void ProcCloseFdsFrom3(void);

#endif
