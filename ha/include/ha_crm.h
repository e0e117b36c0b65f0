/* High-availability client library: wrappers over the cluster-manager tools
 * of the high-availability package. Every tool runs from an argument list,
 * never through a shell. A tool that could not run or was killed gives no
 * answer: the queries below then answer -1 ("unknown"), which no check
 * takes for the answer it waits for. */
#ifndef HA_CRM_H
#define HA_CRM_H

#include "olibc_export.h"

#ifdef __cplusplus
#include <set>
#include <string>
extern "C" {
#endif

#define HA_CRM_BIN_DIR "/var/packages/Pairwatch/target/usr/bin/"
#define HA_CRM_CRM HA_CRM_BIN_DIR "crm"
#define HA_CRM_CRM_RESOURCE HA_CRM_BIN_DIR "crm_resource"
#define HA_CRM_CRM_NODE HA_CRM_BIN_DIR "crm_node"
#define HA_CRM_CIBADMIN HA_CRM_BIN_DIR "cibadmin"
#define HA_CRM_COROSYNC_OBJCTL HA_CRM_BIN_DIR "corosync-objctl"
#define HA_CRM_IP_AGENT "/var/packages/Pairwatch/target/lib/ocf/resource.d/orvantix/IPaddr2"
#define HA_CRM_OCF_ROOT "/var/packages/Pairwatch/target/lib/ocf"
#define HA_CRM_SKIP_HOSTNAME_FLAG "/tmp/ha/skip_change_ha_hostname"
#define HA_CRM_STANDBY_FAILED "/var/lib/ha/ha_standby_failed"
#define HA_CRM_ID_SIZE 1024

/* Location-constraint types. */
#define HA_RULE_SYNC_DONE 0
#define HA_RULE_CONF_SYNC_DONE 1
#define HA_RULE_SPACE_SYNC 2
#define HA_RULE_SERV_FAIL 3
#define HA_RULE_MEMSIZE 4
#define HA_RULE_PING_SERVER 5
#define HA_RULE_SB 6
#define HA_RULE_VER_MISMATCH 7
#define HA_RULE_TEMP 8
#define HA_RULE_NONE 9

/* 1 the resource runs on host (any node for a null host), 0 not, -1
 * unknown. */
QXM_EXPORT int HACrmResourceOnNode(const char *host, const char *resource);
QXM_EXPORT int HACrmResourceRunning(const char *resource);
/* 1 no "is-managed" false meta attribute exists, 0 it exists, -1 unknown. */
QXM_EXPORT int HACrmIsManaged(const char *resource);
/* 1 the cluster address is unmanaged, 0 managed, -1 unknown. */
QXM_EXPORT int HACrmIsIpUnmanaged(void);
/* 1 a "target-role" meta attribute exists, 0 not, -1 unknown. */
QXM_EXPORT int HACrmHasTargetRole(const char *resource);
/* 1 a location constraint with the identifier exists, 0 not, -1 unknown. */
QXM_EXPORT int HACrmConstraintExists(const char *id);
/* The identifier of a constraint type: 1, or 0 refused. */
QXM_EXPORT int HACrmConstraintIdGet(char out[HA_CRM_ID_SIZE], int type, const char *host);
/* Runs argv (argv[0] the tool's path, null-terminated) and asks
 * check(name) until it answers expected: five runs, 3 seconds apart. 1
 * matched, 0 timed out. */
QXM_EXPORT int HACrmRunAndCheck(const char *name, int (*check)(const char *), int expected,
                                char *const argv[]);
QXM_EXPORT int HACrmIpManageSet(int manage);
QXM_EXPORT int HACrmIpManage(void);
QXM_EXPORT int HACrmIpUnmanage(void);
/* Stops (stop nonzero) or starts the cluster address through its agent:
 * 1 the agent succeeded, 0 not. */
QXM_EXPORT int HACrmIpAgentRun(int stop);
QXM_EXPORT int HACrmIpRestart(void);
QXM_EXPORT int HACrmStateClean(void);
/* Adds (add 1) or removes a location constraint of a node: 0, or -1. */
QXM_EXPORT int HACrmConstraintSet(int add, int nodeType, int type);
QXM_EXPORT int HACrmConstraintsRemoveAll(int nodeType);
/* 1 yes, 0 no, -1 unknown (the tool could not run or was killed). */
QXM_EXPORT int HACrmConstraintOnNode(int nodeType, int type);
QXM_EXPORT int HACrmNodeHasRules(int nodeType);
QXM_EXPORT int HACrmIsNodeExist(int nodeType);
QXM_EXPORT int HACrmNodeHasFailedOps(int nodeType);
/* Exit status of cibadmin, or -1. */
QXM_EXPORT int HACrmEpochBump(void);
QXM_EXPORT int HACrmStandby(int nodeType);
QXM_EXPORT int HACrmNodeOnline(int nodeType);
QXM_EXPORT int HACrmLocalReadyWait(void);
/* Removes the remote node from the cluster: 0, or -1 (refused when the
 * remote host name is invalid or equals the local one). */
QXM_EXPORT int HAUnbindRemote(const char *text);
QXM_EXPORT int HACrmNoOp(void);
QXM_EXPORT int HACrmNoOpFail(void);
QXM_EXPORT int HACrmNoOpFail2(void);

#ifdef __cplusplus
}

/* The member nodes not lost into *out: their number, or -1 (out unchanged). */
QXM_EXPORT int HACrmNodeListGet(std::set<std::string> *out);
#endif

#endif
