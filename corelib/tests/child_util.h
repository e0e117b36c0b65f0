// Runs a piece of a test in a forked child: its credentials, descriptors
// and signal actions change without touching the test process.
#ifndef CHILD_UTIL_H
#define CHILD_UTIL_H

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "testmachine.h"

// The child's exit code, or 128 + the signal that killed it.
template <typename F> int RunInChild(F body)
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(body());
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Users for credential tests: qxmprobe (4242, group qxmgrp 4343, also in
// qxmextra 4444) and qxmother (4545, group qxmgrp). The machine's /etc is
// its own.
static inline void AddTestUsers(void)
{
	TMWriteFile("/etc/passwd", TMReadFile("/etc/passwd") +
					   "qxmprobe:x:4242:4343::/nonexistent:/bin/sh\n"
					   "qxmother:x:4545:4343::/nonexistent:/bin/sh\n");
	TMWriteFile("/etc/group", TMReadFile("/etc/group") + "qxmgrp:x:4343:\nqxmextra:x:4444:qxmprobe\n");
}

#endif
