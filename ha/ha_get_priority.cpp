// Saves the calling process's CPU priority, I/O priority and OOM adjustment.
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ha_internal.h"
#include "olibc_error.h"

#define IOPRIO_WHO_PROCESS 1

// One decimal value of a /proc file: 1 read, else 0.
static int ReadProcInt(const char *path, int *value)
{
	FILE *fp = fopen(path, "re");
	if (fp == nullptr)
		return 0;
	int n = fscanf(fp, "%d", value);
	fclose(fp);
	return n == 1 ? 1 : 0;
}

extern "C" int HAGetPriority(int *nice, int *ioprio, int *oomScoreAdj, int *oomAdj)
{
	if (nice == nullptr || ioprio == nullptr || oomScoreAdj == nullptr || oomAdj == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	*nice = getpriority(PRIO_PROCESS, 0);
	*ioprio = (int)syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, (int)getpid());
	if (ReadProcInt("/proc/self/oom_score_adj", oomScoreAdj))
		return 1;
	if (ReadProcInt("/proc/self/oom_adj", oomAdj))
		return 1;
	OLIBC_ERR(ORVAERR_READ);
	return 0;
}
