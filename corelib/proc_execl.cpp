// Runs a program from an argument list in a prepared child and waits for its
// exit status.
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cred_internal.h"
#include "olibc_error.h"
#include "olibc_proc.h"
#include "proc_internal.h"

#define EXEC_FAILED 255 // exit code of a child that could not run the program

[[noreturn]] static void ExeclChild(const char *path, int flags, va_list ap)
{
	va_list count;
	va_copy(count, ap);
	size_t n = 0;
	while (va_arg(count, const char *) != nullptr)
		n++;
	va_end(count);
	char **argv = (char **)calloc(n + 2, sizeof(char *));
	if (argv == nullptr)
		_exit(EXEC_FAILED);
	argv[0] = (char *)path;
	for (size_t i = 1; i <= n; i++)
		argv[i] = va_arg(ap, char *);
	// Run as the file's owner for good, and with nothing open from the
	// parent but the standard streams.
	if ((flags & PROC_EXEC_OWNER_CREDS) == 0 || CredBecomeExecutableOwner(path)) {
		if (flags & PROC_EXEC_OWNER_CREDS)
			ProcCloseFdsFrom3();
		execv(path, argv);
	}
	free(argv);
	_exit(EXEC_FAILED);
}

// The child's exit code, or -1 when it was killed or cannot be waited for.
static int WaitExitCode(pid_t pid)
{
	int status = 0;
	if (ProcWaitChild(pid, &status) != 0)
		return -1; // ECHILD included: reaped elsewhere, the outcome is unknown
	if (!WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

extern "C" int OLIBCExecl(const char *path, int flags, ...)
{
	OLIBC_SIGCHLD_HOLD hold;
	OLIBCProcSigchldHold(&hold);
	pid_t pid = OLIBCProcForkEx(flags);
	if (pid == 0) {
		va_list ap;
		va_start(ap, flags);
		ExeclChild(path, flags, ap);
	}
	int ret = pid < 0 ? -1 : WaitExitCode(pid);
	OLIBCProcSigchldRelease(&hold);
	if (ret < 0)
		OLIBC_ERR(ORVAERR_EXEC);
	return ret;
}

extern "C" int OLIBCExec(const char *path, const char *arg1, const char *arg2, const char *arg3,
			 const char *arg4)
{
	return OLIBCExecl(path, PROC_FORK_FLAGS_DEFAULT, arg1, arg2, arg3, arg4, (const char *)nullptr);
}

extern "C" int OLIBCExecv(const char *path, char *const argv[], int wait)
{
	OLIBC_SIGCHLD_HOLD hold;
	OLIBCProcSigchldHold(&hold);
	pid_t pid = OLIBCProcForkEx(wait ? 0 : PROC_FORK_DETACH);
	if (pid == 0) {
		ProcStdioToNull();
		execv(path, argv);
		_exit(EXEC_FAILED);
	}
	int ret = 0;
	if (pid < 0) {
		ret = -1;
	} else if (wait) {
		int status = 0;
		if (ProcWaitChild(pid, &status) != 0) {
			if (errno == ECHILD)
				OLIBC_ERR(ORVAERR_EXEC); // reaped elsewhere: the outcome is unknown
			ret = -1;
		} else {
			ret = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		}
	}
	OLIBCProcSigchldRelease(&hold);
	return ret;
}
