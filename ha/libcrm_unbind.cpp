// Removal of the remote node from the cluster: the unbind message, waiting
// for the remote to go offline and to leave the membership, and deleting
// its records.
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include <set>
#include <string>

#include "libcrm_internal.h"
#include "ha_conf.h"
#include "ha_internal.h"
#include "ha_node.h"
#include "ha_util.h"

#define WAIT_LOOKS 302
#define WAIT_LOG_EVERY 30
#define DELETE_PASSES 12
#define DELETE_WAIT 30

// Corosync member identifiers of the two heartbeat addresses.
#define MEMBER_HOST_A "16907945" // 169.254.1.1
#define MEMBER_HOST_B "33685161" // 169.254.1.2

// The remote host name, checked: 0; -1 none (logged); -2 refused.
static int RemoteHostGet(char host[HA_HOSTNAME_SIZE])
{
	// Without a known side nothing is the remote: refuse everything.
	if (HAHostDirectionGet() < 0) {
		HA_ERR("Refused to unbind: the remote node cannot be told");
		return -2;
	}
	if (HAConfGet(HA_CONF_REMOTE_HOST, 0, host, HA_HOSTNAME_SIZE) != 0) {
		HA_ERR("Failed to get remote hostname");
		return -1;
	}
	if (host[0] == '\0') {
		HA_WARN("No remote already");
		return -1;
	}
	if (!haHostNameValid(host)) {
		HA_EINVAL();
		return -2;
	}
	// A configuration that names this machine as its own remote would make
	// the node fence and delete itself; host names do not differ by case.
	char local[HA_HOSTNAME_SIZE] = {0};
	if (HAHostnameGet(local) <= 0 || strcasecmp(local, host) == 0) {
		HA_ERR("Refused to unbind %s: it is the local host", host);
		return -2;
	}
	return 0;
}

// 1 when host is still a member, 0 not, -1 the listing failed.
static int StillListed(const char *host)
{
	std::set<std::string> nodes;
	if (HACrmNodeListGet(&nodes) < 0) {
		HA_ERR("Failed to get all locations");
		return -1;
	}
	return nodes.count(host) ? 1 : 0;
}

static void RemoteOfflineWait(const char *host)
{
	for (int look = 0; look < WAIT_LOOKS; look++) {
		int state = HANodeStateGet(HA_NODE_REMOTE);
		if (state != HA_NODE_STATE_ONLINE && state != HA_NODE_STATE_WARNING_ONLINE)
			return;
		if (look % WAIT_LOG_EVERY == 0)
			HA_NOTICE("waiting remote offline:%s:%d....", host, state);
		sleep(1);
	}
	HA_ERR("Timed out on waiting remote offline: %s", host);
}

static void RemoteLostWait(const char *host)
{
	for (int look = 0; look < WAIT_LOOKS; look++) {
		int listed = StillListed(host);
		if (listed <= 0)
			return;
		if (look % WAIT_LOG_EVERY == 0)
			HA_NOTICE("waiting remote lost:%s...", host);
		sleep(1);
	}
	HA_ERR("Timed out on waiting remote lost: %s", host);
}

static void RecordsDelete(const char *host, const char *member)
{
	char node[256], state[256], members[256];
	snprintf(node, sizeof(node), "<node uname=\"%s\"/>", host);
	snprintf(state, sizeof(state), "<node_state uname=\"%s\"/>", host);
	snprintf(members, sizeof(members), "runtime.totem.pg.mrp.srp.members.%s", host);
	const char *const cmds[][8] = {
	    {HA_CRM_CRM, "-F", "node", "fence", host},
	    {HA_CRM_CRM, "-F", "node", "clearstate", host},
	    {HA_CRM_CRM, "node", "delete", host},
	    {HA_CRM_CRM_NODE, "-R", member, "--force"},
	    {HA_CRM_CIBADMIN, "--delete", "--obj_type", "nodes", "--crm_xml", node},
	    {HA_CRM_CIBADMIN, "--delete", "--obj_type", "status", "--crm_xml", state},
	    {HA_CRM_COROSYNC_OBJCTL, "-d", members},
	};
	for (const auto &cmd : cmds)
		haCrmRun((char *const *)cmd);
}

// Deletes the remote's records until it stays out of the membership.
static void RemoteDelete(const char *host, const char *member)
{
	for (int pass = 0; pass < DELETE_PASSES; pass++) {
		if (pass > 0)
			sleep(DELETE_WAIT);
		RecordsDelete(host, member);
		if (StillListed(host) != 0)
			continue;
		sleep(DELETE_WAIT);
		if (StillListed(host) != 1)
			return;
	}
	HA_ERR("Timed out on waiting remote info deleted: %s", host);
}

static int Unbind(const char *text, char host[HA_HOSTNAME_SIZE])
{
	char message[1024], drbdIp[20] = {0};
	if (HASnprintf(message, sizeof(message), "UNBIND  %s", text == nullptr ? "" : text) < 0) {
		HA_ERR("Failed to prepare ais msg [%s]", text);
		return -1;
	}
	if (HAConfGet(HA_CONF_REMOTE_DRBD_IP, 0, drbdIp, sizeof(drbdIp)) != 0) {
		HA_ERR("Failed to get remote hostname");
		return -1;
	}
	const char *member = strcmp(drbdIp, "169.254.1.1") == 0 ? MEMBER_HOST_A : MEMBER_HOST_B;
	char *argv[] = {(char *)HA_CRM_CRM_NODE, (char *)"--node", host, (char *)"--mesg", message, nullptr};
	haCrmRun(argv);
	RemoteOfflineWait(host);
	RemoteLostWait(host);
	RemoteDelete(host, member);
	return 0;
}

extern "C" int HAUnbindRemote(const char *text)
{
	HA_WARN("HAUnbindRemote");
	char host[HA_HOSTNAME_SIZE] = {0};
	int got = RemoteHostGet(host);
	// A refused remote gets nothing done to it, its constraints included.
	if (got == -2)
		return -1;
	int ret = got == 0 ? Unbind(text, host) : -1;
	HACrmConstraintsRemoveAll(HA_NODE_REMOTE);
	return ret;
}
