// Liveness test of a process by pid.
#include <errno.h>
#include <signal.h>

#include "olibc_proc.h"

extern "C" int OLIBCProcAlive(pid_t pid)
{
	// kill would test a whole process group for 0 and below: no such process.
	if (pid <= 0)
		return 0;
	// EPERM: the process exists but belongs to another user.
	return kill(pid, 0) == 0 || errno == EPERM ? 1 : 0;
}
