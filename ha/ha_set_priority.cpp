// Sets the calling process's CPU priority, I/O priority and OOM adjustment.
#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "ha_internal.h"
#include "olibc_error.h"

#define IOPRIO_WHO_PROCESS 1
#define IOPRIO_CLASS_SHIFT 13
#define IOPRIO_BEST_EFFORT (2 << IOPRIO_CLASS_SHIFT)

// Writes "value\n" into a /proc file: 1 when a byte went out, else 0.
static int WriteProcInt(const char *path, int value)
{
	FILE *fp = fopen(path, "we");
	if (fp == nullptr)
		return 0;
	int n = fprintf(fp, "%d\n", value);
	int closed = fclose(fp);
	return n > 0 && closed == 0 ? 1 : 0;
}

extern "C" void HASetPriority(int nice, int ioprio, int oomScoreAdj, int oomAdj)
{
	setpriority(PRIO_PROCESS, 0, nice);
	// A word without a class would mean "none"; keep its level under the
	// best-effort class.
	if ((ioprio >> IOPRIO_CLASS_SHIFT) == 0)
		ioprio |= IOPRIO_BEST_EFFORT;
	syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, (int)getpid(), ioprio);
	if (oomScoreAdj != INT_MIN) {
		if (WriteProcInt("/proc/self/oom_score_adj", oomScoreAdj))
			return;
	} else {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
	}
	if (oomAdj == INT_MIN) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		OLIBC_ERR(ORVAERR_WRITE);
		return;
	}
	if (!WriteProcInt("/proc/self/oom_adj", oomAdj))
		OLIBC_ERR(ORVAERR_WRITE);
}
