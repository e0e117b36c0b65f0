// Daemons' pid files: reading the pid, signalling the daemon and testing it
// for life through them.
#include <signal.h>
#include <stdio.h>

#include "olibc_error.h"
#include "olibc_proc_util.h"

extern "C" int OLIBCProcReadPidFile(const char *path)
{
	if (path == nullptr)
		return -1;
	FILE *fp = fopen(path, "re");
	if (fp == nullptr)
		return -1;
	unsigned int pid = 0;
	int ret = fscanf(fp, "%u\n", &pid) == 1 ? (int)pid : 0;
	fclose(fp);
	return ret;
}

extern "C" int OLIBCProcSignalByPidFile(const char *pidFile, int sig)
{
	if (pidFile == nullptr || sig < 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	// Only a single process: kill would take 0 and below for process groups.
	int pid = OLIBCProcReadPidFile(pidFile);
	if (pid <= 0) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	if (kill(pid, sig) != 0) {
		OLIBC_ERR(ORVAERR_SYSCALL);
		return -1;
	}
	return 0;
}

// Unlike OLIBCProcAlive, a process of another user (EPERM) is not alive here.
extern "C" int OLIBCProcAliveByPidFile(const char *pidFile)
{
	return OLIBCProcSignalByPidFile(pidFile, 0) == 0 ? 1 : 0;
}
