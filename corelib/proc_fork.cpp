// Fork whose child prepares itself from a flag word before it carries on.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "olibc_error.h"
#include "olibc_lock.h"
#include "olibc_proc.h"
#include "proc_internal.h"

static bool IsIgnored(const struct sigaction *act)
{
	return (act->sa_flags & SA_SIGINFO) == 0 && act->sa_handler == SIG_IGN;
}

// The holds of all threads share one change of the action: the first hold
// makes it and the last release undoes it, so that no thread puts SIGCHLD
// back while a child of another thread is still to be waited for. A forked
// child inherits the count and finds the lock word free.
static int gHoldLockWord;
static int gHoldCount;
static OLIBC_SIGCHLD_HOLD gHoldChange;

static void HoldLock(void)
{
	while (__atomic_exchange_n(&gHoldLockWord, 1, __ATOMIC_ACQUIRE) != 0)
		sched_yield();
}

static void HoldUnlock(void)
{
	__atomic_store_n(&gHoldLockWord, 0, __ATOMIC_RELEASE);
}

__attribute__((constructor)) static void HoldLockConstructor(void)
{
	pthread_atfork(nullptr, nullptr, HoldUnlock);
}

static void HoldMake(OLIBC_SIGCHLD_HOLD *hold)
{
	struct sigaction act;
	hold->ignored = hold->noCldWait = 0;
	if (sigaction(SIGCHLD, nullptr, &act) != 0)
		return;
	hold->ignored = IsIgnored(&act);
	hold->noCldWait = (act.sa_flags & SA_NOCLDWAIT) != 0;
	if (!hold->ignored && !hold->noCldWait)
		return;
	act.sa_flags &= ~SA_NOCLDWAIT;
	if (hold->ignored)
		act.sa_handler = SIG_DFL;
	sigaction(SIGCHLD, &act, nullptr);
}

static void HoldUndo(const OLIBC_SIGCHLD_HOLD *hold)
{
	struct sigaction act;
	if (!hold->ignored && !hold->noCldWait)
		return;
	// The action in force now gets back what was taken away, so that a
	// handler installed meanwhile stays.
	if (sigaction(SIGCHLD, nullptr, &act) != 0)
		return;
	if (hold->noCldWait)
		act.sa_flags |= SA_NOCLDWAIT;
	if (hold->ignored && (act.sa_flags & SA_SIGINFO) == 0 && act.sa_handler == SIG_DFL)
		act.sa_handler = SIG_IGN;
	sigaction(SIGCHLD, &act, nullptr);
}

extern "C" void OLIBCProcSigchldHold(OLIBC_SIGCHLD_HOLD *hold)
{
	HoldLock();
	if (gHoldCount++ == 0)
		HoldMake(&gHoldChange);
	*hold = gHoldChange;
	HoldUnlock();
}

extern "C" void OLIBCProcSigchldRelease(const OLIBC_SIGCHLD_HOLD *hold)
{
	(void)hold;
	HoldLock();
	if (gHoldCount > 0 && --gHoldCount == 0)
		HoldUndo(&gHoldChange);
	HoldUnlock();
}

int ProcWaitChild(pid_t pid, int *status)
{
	while (waitpid(pid, status, 0) < 0) {
		if (errno != EINTR)
			return -1;
	}
	return 0;
}

void ProcStdioToNull(void)
{
	int fd = open("/dev/null", O_RDWR);
	if (fd < 0)
		return;
	dup2(fd, 0);
	dup2(fd, 1);
	dup2(fd, 2);
	if (fd > 2)
		close(fd);
}

void ProcCloseFdsFrom3(void)
{
	if (close_range(3, ~0U, 0) == 0)
		return;
	long max = sysconf(_SC_OPEN_MAX);
	for (long fd = 3; fd < max; fd++)
		close((int)fd);
}

static void KeepOnlyPath(void)
{
	const char *path = getenv("PATH");
	char *saved = path != nullptr ? strdup(path) : nullptr;
	clearenv();
	if (saved != nullptr) {
		setenv("PATH", saved, 1);
		free(saved);
	}
}

// The middle child ends at once; the grandchild carries on in its place, so
// that the caller's child is no longer its child.
static void Detach(void)
{
	pid_t pid = fork();
	if (pid < 0) {
		syslog(LOG_ERR, "%s:%d Failed to fork(). errno=[%d/%m]", __FILE_NAME__, __LINE__, errno);
		_exit(255);
	}
	if (pid > 0)
		_exit(0);
	usleep(1);
}

static void ChildPrepare(int flags)
{
	int rc;
	if (flags & PROC_FORK_RESET_PRIORITY)
		setpriority(PRIO_PROCESS, 0, 0);
	if (flags & PROC_FORK_PATH_ENV)
		KeepOnlyPath();
	if (flags & (PROC_FORK_CLOSE_LOCKS | PROC_FORK_CLOSE_FDS))
		OLIBCFileLockTableClose();
	if (flags & PROC_FORK_NULL_STDIO)
		ProcStdioToNull();
	if (flags & PROC_FORK_CLOSE_FDS)
		ProcCloseFdsFrom3();
	if (flags & PROC_FORK_DETACH)
		Detach();
	if (flags & PROC_FORK_SETSID)
		setsid();
	if (flags & PROC_FORK_CHDIR_ROOT) {
		rc = chdir("/");
		(void)rc;
	}
}

// 1 when the middle child of a detaching fork ended with exit code 0.
static pid_t WaitMiddleChild(pid_t pid)
{
	int status = 0;
	if (ProcWaitChild(pid, &status) != 0) {
		if (errno == ECHILD)
			OLIBC_ERR(ORVAERR_EXEC); // reaped elsewhere: the outcome is unknown
		return -1;
	}
	return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
}

extern "C" pid_t OLIBCProcForkEx(int flags)
{
	OLIBC_SIGCHLD_HOLD hold = {0, 0};
	bool held = (flags & PROC_FORK_DETACH) != 0;
	if (held)
		OLIBCProcSigchldHold(&hold);
	fflush(nullptr);
	pid_t pid = fork();
	if (pid < 0) {
		OLIBC_ERR(ORVAERR_FORK);
		if (held)
			OLIBCProcSigchldRelease(&hold);
		return -1;
	}
	if (pid == 0) {
		if (held)
			OLIBCProcSigchldRelease(&hold);
		ChildPrepare(flags);
		return 0;
	}
	if (!held)
		return pid;
	pid_t ret = WaitMiddleChild(pid);
	OLIBCProcSigchldRelease(&hold);
	return ret;
}
