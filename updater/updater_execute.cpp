// The updater's external commands: run from an argument list in a child
// process (never through a shell), with a redirection of the standard output
// done in the child where a command needs one.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "updater.h"

void UPDTCommandText(const char *const argv[], char *text, size_t size)
{
	size_t len = 0;
	text[0] = '\0';
	for (int i = 0; argv[i] != nullptr && len < size; i++) {
		int n = snprintf(text + len, size - len, i == 0 ? "%s" : " %s", argv[i]);
		if (n < 0)
			break;
		len += (size_t)n;
	}
}

void UPDTSigchldDefault(void)
{
	struct sigaction act;
	memset(&act, 0, sizeof(act));
	act.sa_handler = SIG_DFL;
	sigemptyset(&act.sa_mask);
	sigaction(SIGCHLD, &act, nullptr);
}

static int ExecuteFds(const char *const argv[], int inFd, int outFd)
{
	pid_t pid = OLIBCProcForkEx(UPDT_EXEC_FLAGS);
	if (pid < 0)
		return -1;
	if (pid == 0) {
		if ((inFd >= 0 && dup2(inFd, STDIN_FILENO) < 0) || (outFd >= 0 && dup2(outFd, STDOUT_FILENO) < 0))
			_exit(127);
		execv(argv[0], (char *const *)argv);
		_exit(127);
	}
	int status = 0;
	pid_t r;
	while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
		;
	// A command killed by a signal did not finish its work.
	if (r != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

int UPDTExecuteFds(const char *const argv[], int inFd, int outFd)
{
	if (argv == nullptr || argv[0] == nullptr)
		return -1;
	OLIBC_SIGCHLD_HOLD saved;
	OLIBCProcSigchldHold(&saved);
	int ret = ExecuteFds(argv, inFd, outFd);
	OLIBCProcSigchldRelease(&saved);
	return ret;
}

int UPDTExecuteToFd(const char *const argv[], int outFd)
{
	return UPDTExecuteFds(argv, -1, outFd);
}

int UPDTExecute(const char *const argv[])
{
	if (argv == nullptr || argv[0] == nullptr)
		return -1;
	int ret = UPDTExecuteToFd(argv, -1);
	if (ret == 0)
		return 0;
	char text[4096];
	UPDTCommandText(argv, text, sizeof(text));
	ULOG("%s(%d): failed to execute cmd=[%s], ret = %d", "UPDTExecute", __LINE__, text, ret);
	return -1;
}
