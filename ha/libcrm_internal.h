// Helpers shared by the cluster-manager wrappers.
#ifndef HA_CRM_INTERNAL_H
#define HA_CRM_INTERNAL_H

#include "ha_crm.h"

#define CRM_LOCK_TIMEOUT 10

// The core library's exit code of a child that could not run its program.
#define CRM_EXEC_FAILED 255

// Runs argv (argv[0] the tool's path) and waits: the exit status, or -1
// when the tool could not run or was killed.
int haCrmRun(char *const argv[]);
// A cibadmin query: 1 something matched (exit 0), 0 nothing matched, -1
// unknown (the tool could not run or was killed).
int haCrmQuery(char *const argv[]);
// The same through OLIBCExec's prepared child (up to four arguments).
int haCrmQueryExec(const char *path, const char *a1, const char *a2, const char *a3);
// 1 when text may stand inside a quoted XPath literal or XML attribute (no
// quote of either kind, no line end or other control character).
int haCrmTextValid(const char *text);
// Takes the crm-operation lock for at most 10 seconds; null when it cannot
// be had (the operation goes on without it).
FILE *haCrmLock(void);
void haCrmUnlock(FILE *lock);

#endif
