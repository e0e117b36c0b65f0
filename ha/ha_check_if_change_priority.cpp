// Whether the calling process gets the priority boost around the library's
// calls (the cluster runs and the caller is a storage web-API worker), and
// the bracket that raises and restores the priorities.
#include <limits.h>
#include <stdio.h>
#include <unistd.h>

#include "ha_internal.h"

static const char *const kBoostedPrograms[] = {"orvascgi_ORVA.Storage.CGI.", "orvascgi_ORVA.Core.Storage."};

extern "C" int HACheckIfChangePriority(void)
{
	if (HAIsRunning() == 0)
		return 0;
	char path[64];
	snprintf(path, sizeof(path), "/proc/%d/cmdline", (int)getpid());
	FILE *fp = fopen(path, "re");
	if (fp == nullptr) {
		HA_ERR("Failed to open %s", path);
		return 0;
	}
	char line[1024] = {0};
	char *got = fgets(line, sizeof(line), fp);
	fclose(fp);
	if (got == nullptr) {
		HA_ERR("Failed to get cmdline");
		return 0;
	}
	// Arguments are separated by NUL bytes: only the program name counts.
	for (const char *prefix : kBoostedPrograms) {
		if (strncmp(line, prefix, strlen(prefix)) == 0)
			return 1;
	}
	return 0;
}

void haPriorityEnter(HA_PRIORITY_SAVE *save)
{
	save->nice = 0;
	save->ioprio = 0;
	save->oomScoreAdj = INT_MIN;
	save->oomAdj = INT_MIN;
	save->raised = 0;
	if (HACheckIfChangePriority() &&
	    HAGetPriority(&save->nice, &save->ioprio, &save->oomScoreAdj, &save->oomAdj)) {
		HASetPriority(HA_BOOST_NICE, HA_BOOST_IOPRIO, HA_BOOST_OOM_SCORE_ADJ, HA_BOOST_OOM_ADJ);
		save->raised = 1;
	}
}

void haPriorityLeave(HA_PRIORITY_SAVE *save)
{
	if (save->raised)
		HASetPriority(save->nice, save->ioprio, save->oomScoreAdj, save->oomAdj);
	save->raised = 0;
}
