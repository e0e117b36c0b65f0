// Pipes to and from a program started from an argument list, and the
// process-wide list of the open pipe streams.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "cred_internal.h"
#include "olibc_error.h"
#include "olibc_proc.h"
#include "proc_internal.h"

#define LOCK_SPINS 0x10000 // exchanges between two yields
#define EXEC_FAILED 127    // exit code of a child that could not run the program

// Open pipe streams, newest first, shared by all threads under the lock word.
static POPEN_ENTRY *gPopenList;
static int gPopenListLockWord;
// SIGCHLD is held at its default action while any pipe child is not yet
// waited for (under the lock word): the streams open, and the hold that the
// first of them took.
static int gPopenHeld;
static OLIBC_SIGCHLD_HOLD gPopenHold;

typedef struct {
	int read;        // r: the caller reads what the child writes
	int write;       // w: the caller writes the child's standard input
	int outToPipe;   // r: the child's standard output goes into the pipe
	int errToPipe;   // r: the child's standard error goes into the pipe
	int keepCloexec; // e: the caller's end keeps close-on-exec
	int ownerCreds;  // p: the child runs as the program file's owner
} POPEN_MODE;

extern "C" void OLIBCPopenListLock(void)
{
	for (;;) {
		for (int i = 0; i < LOCK_SPINS; i++) {
			if (__atomic_exchange_n(&gPopenListLockWord, 1, __ATOMIC_ACQUIRE) == 0)
				return;
		}
		sched_yield();
	}
}

extern "C" void OLIBCPopenListUnlock(void)
{
	__atomic_store_n(&gPopenListLockWord, 0, __ATOMIC_RELEASE);
}

// Every forked child starts with the list lock free: a fork of another
// thread may have happened while the lock was held.
extern "C" void OLIBCPopenListInit(void)
{
	pthread_atfork(nullptr, nullptr, OLIBCPopenListUnlock);
}

__attribute__((constructor)) static void PopenListConstructor(void)
{
	OLIBCPopenListInit();
}

static int ParseMode(const char *mode, POPEN_MODE *m)
{
	*m = POPEN_MODE{0, 0, 1, 0, 0, 0};
	for (const char *c = mode; *c != '\0'; c++) {
		switch (*c) {
		case 'r':
			m->read = 1;
			break;
		case 'w':
			m->write = 1;
			break;
		case 'B':
			m->outToPipe = m->errToPipe = 1;
			break;
		case 'E':
			m->outToPipe = 0;
			m->errToPipe = 1;
			break;
		case 'e':
			m->keepCloexec = 1;
			break;
		case 'p':
			m->ownerCreds = 1;
			break;
		default:
			return -1;
		}
	}
	return m->read != m->write ? 0 : -1;
}

static void ClearCloexec(int fd)
{
	if (fcntl(fd, F_SETFD, 0) != 0)
		syslog(LOG_ERR, "%s:%d fcntl failed, %m", __FILE_NAME__, __LINE__);
}

// Puts the child's end of the pipe on descriptor target.
static void PipeOnto(int end, int target)
{
	if (end == target)
		ClearCloexec(end);
	else
		dup2(end, target);
}

// The standard streams that do not carry the pipe go to /dev/null.
static void RestOntoNull(const POPEN_MODE *m)
{
	int null = open("/dev/null", O_RDWR);
	if (null < 0)
		return;
	if (m->write) {
		dup2(null, 1);
		dup2(null, 2);
	} else {
		dup2(null, 0);
		if (!m->outToPipe)
			dup2(null, 1);
		if (!m->errToPipe)
			dup2(null, 2);
	}
	if (null > 2)
		close(null);
}

[[noreturn]] static void PopenChild(const char *path, char *const argv[], const POPEN_MODE *m, int end)
{
	if (m->write) {
		PipeOnto(end, 0);
	} else {
		if (m->outToPipe)
			PipeOnto(end, 1);
		if (m->errToPipe)
			PipeOnto(end, 2);
	}
	RestOntoNull(m);
	// The child's copy of the list, consistent since the lock was held
	// across the fork: other pipes' ends must not stay open in the program.
	for (POPEN_ENTRY *e = gPopenList; e != nullptr; e = e->next) {
		int fd = fileno(e->fp);
		if (fd > 2)
			close(fd);
	}
	if (m->ownerCreds) {
		if (!CredBecomeExecutableOwner(path))
			_exit(EXEC_FAILED);
		ProcCloseFdsFrom3();
	}
	execv(path, argv);
	_exit(EXEC_FAILED);
}

// Fork under the list lock, so that the child's copy of the list is whole.
// SIGCHLD is held at its default action from here until PopenHoldDrop; the
// program runs with the action the caller had.
static pid_t PopenFork(const char *path, char *const argv[], const POPEN_MODE *m, int childEnd)
{
	OLIBCPopenListLock();
	if (gPopenHeld++ == 0)
		OLIBCProcSigchldHold(&gPopenHold);
	pid_t pid = fork();
	if (pid == 0) {
		OLIBCProcSigchldRelease(&gPopenHold);
		PopenChild(path, argv, m, childEnd);
	}
	OLIBCPopenListUnlock();
	return pid;
}

// Ends one child's share of the hold, once it has been waited for (or was
// never forked).
static void PopenHoldDrop(void)
{
	OLIBCPopenListLock();
	if (--gPopenHeld == 0)
		OLIBCProcSigchldRelease(&gPopenHold);
	OLIBCPopenListUnlock();
}

extern "C" FILE *OLIBCPopenArgv(const char *path, const char *mode, char *const argv[])
{
	POPEN_MODE m;
	if (path == nullptr || mode == nullptr || argv == nullptr || ParseMode(mode, &m) != 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	int fds[2];
	if (pipe2(fds, O_CLOEXEC) != 0) {
		OLIBC_ERR(ORVAERR_SYSCALL);
		return nullptr;
	}
	int mine = m.read ? fds[0] : fds[1];
	int theirs = m.read ? fds[1] : fds[0];
	POPEN_ENTRY *entry = (POPEN_ENTRY *)calloc(1, sizeof(POPEN_ENTRY));
	if (entry == nullptr) {
		close(fds[0]);
		close(fds[1]);
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return nullptr;
	}
	entry->pid = PopenFork(path, argv, &m, theirs);
	close(theirs);
	if (entry->pid < 0) {
		OLIBC_ERR(ORVAERR_FORK);
		PopenHoldDrop();
		close(mine);
		free(entry);
		return nullptr;
	}
	entry->fp = fdopen(mine, m.read ? "r" : "w");
	if (entry->fp == nullptr) {
		OLIBC_ERR(ORVAERR_OPEN);
		close(mine);
		int status;
		ProcWaitChild(entry->pid, &status); // the child sees its pipe end close
		PopenHoldDrop();
		free(entry);
		return nullptr;
	}
	// The caller's end loses close-on-exec only once it is listed, so that
	// no pipe child forked meanwhile by another thread can inherit it.
	OLIBCPopenListLock();
	if (!m.keepCloexec)
		ClearCloexec(mine);
	entry->next = gPopenList;
	gPopenList = entry;
	OLIBCPopenListUnlock();
	return entry->fp;
}

extern "C" FILE *OLIBCPopen(const char *path, const char *mode, ...)
{
	if (path == nullptr || mode == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	va_list ap;
	va_start(ap, mode);
	size_t n = 0;
	while (va_arg(ap, const char *) != nullptr)
		n++;
	va_end(ap);
	char **argv = (char **)calloc(n + 2, sizeof(char *));
	if (argv == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return nullptr;
	}
	argv[0] = (char *)path;
	va_start(ap, mode);
	for (size_t i = 1; i <= n; i++)
		argv[i] = va_arg(ap, char *);
	va_end(ap);
	FILE *fp = OLIBCPopenArgv(path, mode, argv);
	free(argv);
	return fp;
}

// Takes the stream's entry out of the list and closes the stream: the
// child's pid, or -1 when the stream is not listed.
static pid_t Unlist(FILE *fp)
{
	pid_t pid = -1;
	OLIBCPopenListLock();
	for (POPEN_ENTRY **link = &gPopenList; *link != nullptr; link = &(*link)->next) {
		POPEN_ENTRY *e = *link;
		if (e->fp != fp)
			continue;
		fclose(fp);
		pid = e->pid;
		*link = e->next;
		free(e);
		break;
	}
	OLIBCPopenListUnlock();
	return pid;
}

extern "C" int OLIBCPclose(FILE *fp)
{
	if (fp == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	pid_t pid = Unlist(fp);
	if (pid < 0) {
		OLIBC_ERR(ORVAERR_CLOSE);
		return -1;
	}
	int status = 0;
	int waited = ProcWaitChild(pid, &status);
	int err = errno;
	PopenHoldDrop();
	if (waited != 0) {
		// A child reaped elsewhere (another thread's wait, say) has no known
		// status.
		OLIBC_ERR(err == ECHILD ? ORVAERR_EXEC : ORVAERR_CLOSE);
		return -1;
	}
	return status;
}
