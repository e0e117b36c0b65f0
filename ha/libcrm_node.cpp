// Node life cycle through the cluster manager: standby, back online, waiting
// for the local node to be ready, and the no-op entry points.
#include <stdio.h>
#include <unistd.h>

#include "libcrm_internal.h"
#include "ha_conf.h"
#include "ha_internal.h"
#include "ha_node.h"
#include "ha_util.h"
#include "olibc_proc.h"

#define STANDBY_CHECKS 1202
#define ONLINE_WAIT 10
#define ONLINE_RETRIES 4
#define RUNNING_CHECKS 162
#define ALL_END_CHECKS 12
#define READY_WAIT 30
// The online command's child: environment reduced to PATH.
#define CRM_ONLINE_FLAGS 0xBB

static const char *const kGroupResources[] = {"DUMMY_START", "CHECKPOINT_LAST", "CONF_SYNC", "DRBD", "INFO_SET"};

static int StandbyCommand(const char *host)
{
	return OLIBCExec(HA_CRM_CRM, "node", "standby", host, nullptr);
}

// 1 when a resource of the group still runs on host, or it is unknown.
static int GroupStillOn(const char *host)
{
	for (const char *r : kGroupResources) {
		if (HACrmResourceOnNode(host, r) != 0)
			return 1;
	}
	return 0;
}

// Marks the standby of host as failed.
static void StandbyFailedMark(const char *host)
{
	char path[256];
	if (HASnprintf(path, sizeof(path), "%s-%s", HA_CRM_STANDBY_FAILED, host) < 0 || haFileCreate(path) != 0)
		HA_ERR("Failed to create %s-%s", HA_CRM_STANDBY_FAILED, host);
}

extern "C" int HACrmStandby(int nodeType)
{
	char host[HA_HOSTNAME_SIZE] = {0};
	if (!HANodeHostGet(nodeType, host, sizeof(host)))
		return 0;
	HA_DEBUG("%s %d", __func__, nodeType);
	StandbyCommand(host);
	int checks = 0;
	while (GroupStillOn(host)) {
		if (++checks >= STANDBY_CHECKS) {
			StandbyFailedMark(host);
			HA_ERR("crm standby timeout (host: %s)", host);
			OLIBCExec(HA_CRM_CRM, "-F", "node", "clearstate", host);
			return 0;
		}
		StandbyCommand(host);
		sleep(1);
	}
	if (HACrmNodeHasFailedOps(HA_NODE_LOCAL) != 0) {
		HA_ERR("Local has failed CRM operation");
		return 0;
	}
	return 1;
}

static void OnlineCommand(const char *host)
{
	OLIBCExecl(HA_CRM_CRM, CRM_ONLINE_FLAGS, "node", "online", host, (const char *)nullptr);
}

// Watches the node come online, asking again every 10 seconds, at most
// ONLINE_RETRIES times.
static void OnlineWatch(int nodeType, const char *host)
{
	int retry = 0;
	for (;;) {
		int state = HANodeStateGet(nodeType);
		if (state <= HA_NODE_STATE_NONE)
			return;
		if (state == HA_NODE_STATE_ONLINE) {
			sleep(ONLINE_WAIT);
			if (HANodeStateGet(nodeType) == HA_NODE_STATE_ONLINE)
				return;
			HA_NOTICE("node online retry: %d", retry);
			if (retry == ONLINE_RETRIES - 1) {
				OnlineCommand(host);
				retry = ONLINE_RETRIES;
				sleep(ONLINE_WAIT);
				OnlineCommand(host);
				continue;
			}
		}
		if (retry == ONLINE_RETRIES) {
			HA_ERR("node online timeout: %d", HANodeStateGet(nodeType));
			return;
		}
		retry++;
		sleep(ONLINE_WAIT);
		OnlineCommand(host);
	}
}

extern "C" int HACrmNodeOnline(int nodeType)
{
	char host[HA_HOSTNAME_SIZE] = {0};
	if (!HANodeHostGet(nodeType, host, sizeof(host)))
		return 1;
	if (HANodeStateGet(nodeType) <= HA_NODE_STATE_ONLINE) {
		HA_DEBUG("Remote node is online");
		return 1;
	}
	OLIBCExecl(HA_CRM_CRM, CRM_ONLINE_FLAGS, "-F", "node", "clearstate", host, (const char *)nullptr);
	OnlineCommand(host);
	OnlineWatch(nodeType, host);
	return 1;
}

// 1 when every resource of the group's end runs on host.
static int AllEndOn(const char *host)
{
	for (const char *r : {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"}) {
		if (HACrmResourceOnNode(host, r) != 1)
			return 0;
	}
	return 1;
}

// Waits up to `checks` times, `READY_WAIT` seconds apart, for ready():
// 1 ready, 0 timed out, -1 the local node has failed operations.
static int ReadyWait(int checks, int (*ready)(const char *), const char *arg)
{
	for (int i = 0; i < checks; i++) {
		if (ready(arg) == 1)
			return 1;
		if (HACrmNodeHasFailedOps(HA_NODE_LOCAL) != 0) {
			HA_ERR("Local has failed operation");
			return -1;
		}
		if (i + 1 < checks)
			sleep(READY_WAIT);
	}
	return 0;
}

static int DummyEndRunning(const char *)
{
	return HACrmResourceRunning("DUMMY_END");
}

extern "C" int HACrmLocalReadyWait(void)
{
	char local[HA_HOSTNAME_SIZE] = {0};
	if (HAConfGet(HA_CONF_LOCAL_HOST, 0, local, sizeof(local)) != 0 || !haHostNameValid(local)) {
		HA_ERR("Failed to get local hostname");
		return 0;
	}
	int ret = ReadyWait(RUNNING_CHECKS, DummyEndRunning, nullptr);
	if (ret < 0)
		return 0;
	if (ret == 0)
		HA_ERR("Timed out on checking %s", "DUMMY_END");
	if (HACrmResourceOnNode(local, "DUMMY_END") == 1)
		return 1;
	ret = ReadyWait(ALL_END_CHECKS, AllEndOn, local);
	if (ret == 1)
		return 1;
	if (ret == 0) {
		HA_ERR("Timed out on checking all end, try to online again");
		HACrmNodeOnline(HA_NODE_LOCAL);
	}
	return 0;
}

extern "C" int HACrmNoOp(void)
{
	return 0;
}

extern "C" int HACrmNoOpFail(void)
{
	return -1;
}

extern "C" int HACrmNoOpFail2(void)
{
	return -1;
}
