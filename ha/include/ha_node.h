/* High-availability client library: node flags, node states and the cluster
 * status from the package's node status file, binding progress, cluster
 * addresses and interfaces, resource stages, synchronisation log paths and
 * the environment of the cluster tools. */
#ifndef HA_NODE_H
#define HA_NODE_H

#include "olibc_export.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define HA_NODE_STATUS_FILE "/tmp/ha/ha_node_status"
#define HA_STATUS_FILE "/tmp/.ha.status"
#define HA_PASSIVE_BINDING_FLAG "/tmp/.ha_passive_is_binding"
#define HA_IP_LOCAL_FILE "/var/lib/ha//ip.local"
#define HA_IP_REMOTE_FILE "/var/lib/ha//ip.remote"

/* Node types. */
#define HA_NODE_LOCAL 1
#define HA_NODE_REMOTE 2
#define HA_NODE_HOST0 3
#define HA_NODE_HOST1 4

/* Flags of a node status line. */
#define HA_NODE_FLAG_UNCLEAN 0x02
#define HA_NODE_FLAG_ONLINE 0x04
#define HA_NODE_FLAG_OFFLINE 0x08
#define HA_NODE_FLAG_STANDBY 0x10
#define HA_NODE_FLAG_ONFAIL 0x20
#define HA_NODE_FLAG_PENDING 0x40

/* Node states. */
#define HA_NODE_STATE_UNKNOWN 0
#define HA_NODE_STATE_STANDALONE 1
#define HA_NODE_STATE_NONE 2
#define HA_NODE_STATE_ONLINE 3
#define HA_NODE_STATE_WARNING_ONLINE 4
#define HA_NODE_STATE_WARNING_OFFLINE 5
#define HA_NODE_STATE_OFFLINE 6
#define HA_NODE_STATE_ERROR 7

/* Cluster status. */
#define HA_CLUSTER_BOTH_ONLINE 1
#define HA_CLUSTER_OTHER 2
#define HA_CLUSTER_ERROR 3
#define HA_CLUSTER_NOT_RUNNING 4
#define HA_CLUSTER_NO_PASSIVE 5

#define HA_IF_INFO_COUNT 12

/* One cluster interface. */
typedef struct {
	char name[16];
	char ip[20];
	char netmask[20];
	int32_t reserved; /* only zeroed */
} HA_IF_INFO;

/* Flag word of host in the node status file (0 when it has no line). */
QXM_EXPORT int HANodeFlagsGet(const char *host);
/* Node state (HA_NODE_STATE_) of a node type. */
QXM_EXPORT int HANodeStateGet(int nodeType);
/* Name of a node state ("unknown" for any other value). */
QXM_EXPORT const char *HANodeStateName(unsigned state);
/* Cluster status 1-5 (HA_CLUSTER_). */
QXM_EXPORT int HAClusterStatusGet(void);
/* 1 both cluster daemons run, else 0. */
QXM_EXPORT int HAClusterDaemonsAlive(void);
/* 1 a valid, non-empty host name of the node type was copied, else 0. */
QXM_EXPORT int HANodeHostGet(int nodeType, char *buf, int len);
/* The synchronisation log of a node (logKind 0 orvaha_, 1 orvalogset_):
 * 0, or -1. */
QXM_EXPORT int HANodeSyncLogPathGet(int nodeType, int logKind, char *buf, size_t len);
/* Stage 0-5 of the resource group on node type 1 or 2. */
QXM_EXPORT int HANodeResourceStageGet(int nodeType);
QXM_EXPORT int HALocalResourceStageGet(void);
QXM_EXPORT int HABindingProgressGet(int *progress);
QXM_EXPORT int HAUnbindingProgressGet(int *progress);
QXM_EXPORT int HABindingProgressSet(int progress);
QXM_EXPORT int HAUnbindingProgressSet(int progress);
/* 1 a binding is in progress, else 0. */
QXM_EXPORT int HAIsBinding(void);
/* 1 ip is one of the cluster's addresses, else 0. */
QXM_EXPORT int HAIsClusterIp(const char *ip);
/* 1 a line of the file equals text after trimming, else 0. */
QXM_EXPORT int HAFileHasLine(const char *path, const char *text);
/* Takes the first line off the file into buf: 0, or -1. */
QXM_EXPORT int HAFileLinePop(const char *path, char *buf, size_t len);
/* The enabled cluster interfaces into the table of HA_IF_INFO_COUNT
 * entries: their number, or -1. */
QXM_EXPORT int HAClusterIfListGet(HA_IF_INFO *entries, int count);
/* PATH and OCF_ROOT for the cluster tools: 0, or -1. */
QXM_EXPORT int HAEnvSetup(void);

#ifdef __cplusplus
}
#endif

#endif
