// Plain fork whose child has its standard streams on /dev/null.
#include <syslog.h>
#include <unistd.h>

#include "olibc_proc.h"
#include "proc_internal.h"

extern "C" pid_t OLIBCProcFork(void)
{
	pid_t pid = fork();
	if (pid < 0) {
		syslog(LOG_ERR, "%s:%d fork error, errno=%m", __FILE_NAME__, __LINE__);
		return -1;
	}
	if (pid == 0)
		ProcStdioToNull();
	return pid;
}
