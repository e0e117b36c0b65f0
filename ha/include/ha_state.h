/* High-availability client library: the logger, the cheap state queries
 * (cluster running, active role, passive server), the cluster-wide serial
 * number and the process priority bracket around the library's calls. */
#ifndef HA_STATE_H
#define HA_STATE_H

#include "olibc_export.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marker files kept by the high-availability package (and the negative
 * marker kept by HAIsRunning). */
#define HA_RUNNING_MARKER "/tmp/.ha.running"
#define HA_NOT_RUNNING_MARKER "/tmp/.ha.not.running"
#define HA_ROLE_ACTIVE_MARKER "/tmp/ha_role_active"

/* The boost values of the priority bracket. */
#define HA_BOOST_NICE (-15)
#define HA_BOOST_IOPRIO 8192 /* real-time class, level 0 */
#define HA_BOOST_OOM_SCORE_ADJ (-900)
#define HA_BOOST_OOM_ADJ (-13)

/* openlog(NULL, LOG_PID | LOG_CONS, LOG_USER) and vsyslog. Every message
 * of the library has the format "[HA-%s] %s:%d: ..." with the level word,
 * the source file and the line first. */
QXM_EXPORT void HALog(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* 1 the cluster runs on this node, else 0. */
QXM_EXPORT int HAIsRunning(void);
QXM_EXPORT int HAIsRunningAlias(void);
/* Always 0. */
QXM_EXPORT int HAStubZero(void);
/* 1 the cluster runs and this node holds the active role, else 0. */
QXM_EXPORT int HAIsRoleActive(void);
/* 1 the cluster status is 1 or 2, 0 it is 5 (no passive server), -1 any
 * other status. */
QXM_EXPORT int HAHasPassiveServer(void);
/* The cluster serial number (which 0) or custom serial number (which
 * nonzero) into buf of len bytes: 0, or -1. */
QXM_EXPORT int HAGetSn(int which, char *buf, size_t len);

/* 1 the priority boost applies to this process (the cluster runs and the
 * caller is a storage web-API worker), else 0. */
QXM_EXPORT int HACheckIfChangePriority(void);
/* Saves the process's nice value, I/O priority word and OOM adjustment
 * (oom_score_adj, or oom_adj on older kernels): 1, or 0. */
QXM_EXPORT int HAGetPriority(int *nice, int *ioprio, int *oomScoreAdj, int *oomAdj);
/* Sets them; an OOM value of INT_MIN is skipped. Failures are recorded in
 * the error state only. */
QXM_EXPORT void HASetPriority(int nice, int ioprio, int oomScoreAdj, int oomAdj);

#ifdef __cplusplus
}
#endif

#endif
