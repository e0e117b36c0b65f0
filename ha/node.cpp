// Node flags from the package's node status file, node states, the cluster
// status of the pair, node host names, synchronisation log paths and the
// stage of the resource group on a node.
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "ha_conf.h"
#include "ha_crm.h"
#include "ha_internal.h"
#include "ha_node.h"
#include "ha_util.h"

// Each word found anywhere after a line's colon adds its flag, so one line can carry several
// flags.
static const struct {
	const char *word;
	int flag;
} kNodeWords[] = {{"UNCLEAN", HA_NODE_FLAG_UNCLEAN}, {"ONLINE", HA_NODE_FLAG_ONLINE},
		  {"OFFLINE", HA_NODE_FLAG_OFFLINE}, {"STANDBY", HA_NODE_FLAG_STANDBY},
		  {"ONFAIL", HA_NODE_FLAG_ONFAIL},   {"PENDING", HA_NODE_FLAG_PENDING}};

// Indexed by the state number; HANodeStateName gives "unknown" for any index past the last of
// these eight.
static const char *const kStateNames[] = {"unknown", "standalone",      "none",    "online",
					  "warning_online", "warning_offline", "offline", "error"};

// Host name -> flag word of every line of the node status file (the last
// line of a host wins).
static std::map<std::string, int> NodeStatusRead(void)
{
	// The map stays empty when the file cannot be opened, so every host then reads as having no
	// flags.
	std::map<std::string, int> flags;
	std::ifstream in;
	int fd = haTrustedLockDirOpen(HA_NODE_STATUS_FILE);
	if (fd >= 0) {
		char self[HA_FD_PATH_SIZE];
		haFdPath(fd, self);
		// The stream opens the path haFdPath gives for the descriptor before close(fd), so the
		// path is opened while the descriptor is still held.
		in.open(self);
		close(fd);
	}
	if (!in.is_open()) {
		// errno is set by hand so that %m in the message always prints the missing-file text,
		// whatever the real cause was.
		errno = ENOENT;
		HA_ERR("Failed to open /tmp/ha/ha_node_status: %m");
		return flags;
	}
	std::string line;
	while (std::getline(in, line)) {
		size_t colon = line.find(':');
		if (colon == std::string::npos)
			continue;
		// Example: "nodeA: ONLINE STANDBY" stores ONLINE|STANDBY under "nodeA". The key is the
		// text before the colon, spaces included, and lines without a colon are skipped.
		int f = 0;
		for (const auto &w : kNodeWords) {
			// A plain substring search, so a word also matches inside any longer word that
			// contains it.
			if (line.find(w.word, colon + 1) != std::string::npos)
				f |= w.flag;
		}
		flags[line.substr(0, colon)] = f;
	}
	return flags;
}

extern "C" int HANodeFlagsGet(const char *host)
{
	std::map<std::string, int> flags = NodeStatusRead();
	if (host == nullptr) {
		HA_EINVAL();
		return 0;
	}
	// Returns 0 alike for a host missing from the file, an unreadable file or a null host, and a
	// caller cannot tell these from a host with no flags.
	auto it = flags.find(host);
	return it == flags.end() ? 0 : it->second;
}

extern "C" const char *HANodeStateName(unsigned state)
{
	// state is unsigned, so a negative int passed in becomes a large index and also gives
	// "unknown".
	return state < sizeof(kStateNames) / sizeof(kStateNames[0]) ? kStateNames[state] : "unknown";
}

extern "C" int HAClusterDaemonsAlive(void)
{
	// Both daemons are asked on every call. Only both alive gives 1, and any disagreement between
	// them is logged.
	int c = HACorosyncIsAlive(), p = HAPacemakerIsAlive();
	if (c != p)
		HA_ERR("ERROR. corosync:%d. pcmk:%d.", c, p);
	return c && p ? 1 : 0;
}

// The configured host name of a node type, chosen by the local host name:
// 1 chosen (possibly empty), 0 the node cannot be told.
static int NodeNameChoose(int nodeType, char chosen[HA_HOSTNAME_SIZE])
{
	char local[HA_HOSTNAME_SIZE] = {0}, host0[HA_HOSTNAME_SIZE] = {0}, host1[HA_HOSTNAME_SIZE] = {0};
	if (HAHostnameGet(local) <= 0)
		HA_ERR("Failed to get host name");
	// The read results are not checked: a failed read leaves the name empty, and an empty name
	// never equals a nonempty local name.
	HAConfGet(HA_CONF_HOST0, 0, host0, sizeof(host0));
	HAConfGet(HA_CONF_HOST1, 0, host1, sizeof(host1));
	// An empty local name stands for no host at all.
	bool is0 = local[0] != '\0' && strcmp(host0, local) == 0;
	bool is1 = local[0] != '\0' && strcmp(host1, local) == 0;
	// A node named as both hosts is neither side.
	if (is0 && is1)
		is0 = is1 = false;
	const char *name = nullptr;
	// Example: local "nodeB", host0 "nodeA", host1 "nodeB": LOCAL gives "nodeB" and REMOTE gives
	// "nodeA". HOST0 and HOST1 give their configured names even when empty, or when the local node
	// matches neither host.
	if (nodeType == HA_NODE_LOCAL && (is0 || is1))
		name = is0 ? host0 : host1;
	else if (nodeType == HA_NODE_REMOTE && (is0 || is1))
		name = is0 ? host1 : host0;
	else if (nodeType == HA_NODE_HOST0)
		name = host0;
	else if (nodeType == HA_NODE_HOST1)
		name = host1;
	// Reached for LOCAL or REMOTE when the local node is neither host or both, and for any other
	// node type; only the first case is logged.
	if (name == nullptr) {
		if (nodeType == HA_NODE_LOCAL || nodeType == HA_NODE_REMOTE)
			HA_INFO("Failed to check node %d", nodeType);
		return 0;
	}
	snprintf(chosen, HA_HOSTNAME_SIZE, "%s", name);
	return 1;
}

static int StateOfFlags(int f)
{
	// The tests run in order. ONFAIL wins over everything. OFFLINE alone, or with only UNCLEAN, is
	// offline, and OFFLINE with any other flag is warning_offline. ONLINE alone is online, and
	// ONLINE with extras (say STANDBY) is warning_online. Anything else, no flags included, is
	// unknown.
	if (f & HA_NODE_FLAG_ONFAIL)
		return HA_NODE_STATE_ERROR;
	if ((f & ~HA_NODE_FLAG_UNCLEAN) == HA_NODE_FLAG_OFFLINE)
		return HA_NODE_STATE_OFFLINE;
	if (f & HA_NODE_FLAG_OFFLINE)
		return HA_NODE_STATE_WARNING_OFFLINE;
	if (f & HA_NODE_FLAG_ONLINE)
		return f == HA_NODE_FLAG_ONLINE ? HA_NODE_STATE_ONLINE : HA_NODE_STATE_WARNING_ONLINE;
	return HA_NODE_STATE_UNKNOWN;
}

extern "C" int HANodeStateGet(int nodeType)
{
	if (nodeType == 0)
		return HA_NODE_STATE_UNKNOWN;
	// When the cluster is down, the local node and host 0 read as standalone and every other type
	// as none, without looking at the status file.
	if (HAIsRunning() == 0 || HAClusterDaemonsAlive() == 0)
		return nodeType == HA_NODE_LOCAL || nodeType == HA_NODE_HOST0 ? HA_NODE_STATE_STANDALONE
									       : HA_NODE_STATE_NONE;
	char name[HA_HOSTNAME_SIZE] = {0};
	if (!NodeNameChoose(nodeType, name))
		return HA_NODE_STATE_UNKNOWN;
	// A configured but empty name means there is no such node (none). A name missing from the
	// status file has flags 0 and so reads as unknown.
	if (name[0] == '\0')
		return HA_NODE_STATE_NONE;
	int f = HANodeFlagsGet(name);
	HA_INFO("node:%d. crmst:0x%x", nodeType, f);
	return StateOfFlags(f);
}

extern "C" int HAClusterStatusGet(void)
{
	if (HAIsRunning() == 0 || HAClusterDaemonsAlive() == 0)
		return HA_CLUSTER_NOT_RUNNING;
	// Each node's state is read once. An error on either side outranks the none/online pair, so
	// online with error gives ERROR, and every mix not listed gives OTHER.
	int s0 = HANodeStateGet(HA_NODE_HOST0), s1 = HANodeStateGet(HA_NODE_HOST1);
	if (s0 == HA_NODE_STATE_STANDALONE || s1 == HA_NODE_STATE_STANDALONE)
		return HA_CLUSTER_NOT_RUNNING;
	if (s0 == HA_NODE_STATE_ONLINE && s1 == HA_NODE_STATE_ONLINE)
		return HA_CLUSTER_BOTH_ONLINE;
	if (s0 == HA_NODE_STATE_ERROR || s1 == HA_NODE_STATE_ERROR)
		return HA_CLUSTER_ERROR;
	if ((s0 == HA_NODE_STATE_NONE && s1 == HA_NODE_STATE_ONLINE) ||
	    (s0 == HA_NODE_STATE_ONLINE && s1 == HA_NODE_STATE_NONE))
		return HA_CLUSTER_NO_PASSIVE;
	return HA_CLUSTER_OTHER;
}

extern "C" int HANodeHostGet(int nodeType, char *buf, int len)
{
	int type = HANodeTypeToConfType(nodeType);
	// Fails for a node type that has no configuration key, for a null buffer and for a length of
	// zero or less.
	if (type == HA_CONF_NONE || buf == nullptr || len <= 0) {
		HA_EINVAL();
		return 0;
	}
	// An empty configured name counts as no host, so a return of 1 always comes with a nonempty
	// name.
	if (HAConfGet(type, 0, buf, len) != 0 || buf[0] == '\0') {
		HA_DEBUG("Failed to get host");
		return 0;
	}
	// The name goes into XPath expressions, XML, arguments and paths.
	if (!haHostNameValid(buf)) {
		// The rejected name is cleared, so a caller that ignores the 0 does not use it.
		buf[0] = '\0';
		HA_EINVAL();
		return 0;
	}
	return 1;
}

// Side 3 (host 0) or 4 (host 1) of a node type; 0 when it cannot be told.
static int NodeSideGet(int nodeType)
{
	char local[HA_HOSTNAME_SIZE] = {0};
	// The local name is read before the type is looked at, so a failed read gives 0 even for HOST0
	// and HOST1. Any type other than LOCAL and REMOTE is returned as it is.
	if (HAHostnameGet(local) <= 0) {
		HA_ERR("Failed to get host name");
		return 0;
	}
	if (nodeType != HA_NODE_LOCAL && nodeType != HA_NODE_REMOTE)
		return nodeType;
	char host0[HA_HOSTNAME_SIZE] = {0}, host1[HA_HOSTNAME_SIZE] = {0};
	HAConfGet(HA_CONF_HOST0, 0, host0, sizeof(host0));
	HAConfGet(HA_CONF_HOST1, 0, host1, sizeof(host1));
	// The comparisons are case-sensitive, and a local node that matches both hosts, or neither,
	// has no side.
	bool is0 = strncmp(host0, local, HA_HOSTNAME_SIZE) == 0;
	bool is1 = strncmp(host1, local, HA_HOSTNAME_SIZE) == 0;
	if (is0 && is1)
		return 0;
	if (nodeType == HA_NODE_LOCAL)
		return is0 ? HA_NODE_HOST0 : is1 ? HA_NODE_HOST1 : 0;
	return is0 ? HA_NODE_HOST1 : is1 ? HA_NODE_HOST0 : 0;
}

extern "C" int HANodeSyncLogPathGet(int nodeType, int logKind, char *buf, size_t len)
{
	// This range test relies on the node types LOCAL through HOST1 being numbered in that order.
	if (nodeType < HA_NODE_LOCAL || nodeType > HA_NODE_HOST1) {
		HA_WARN("Unknown node type");
		return -1;
	}
	if (HAIsRunning() == 0 || HAClusterDaemonsAlive() == 0) {
		HA_WARN("HA is not running");
		return -1;
	}
	int side = NodeSideGet(nodeType);
	// Example: log kind 1 on the host 1 side gives /var/lib/ha/sync/orvalogset_right.log. Any log
	// kind other than 0 or 1 fails, as does side 0.
	const char *prefix = logKind == 0 ? "orvaha_" : logKind == 1 ? "orvalogset_" : nullptr;
	if (prefix == nullptr) {
		HA_ERR("Failed to get log prefix");
		return -1;
	}
	if (side == HA_NODE_HOST0)
		return HASnprintf(buf, len, "/var/lib/ha/sync/%sleft.log", prefix) < 0 ? -1 : 0;
	if (side == HA_NODE_HOST1)
		return HASnprintf(buf, len, "/var/lib/ha/sync/%sright.log", prefix) < 0 ? -1 : 0;
	HA_ERR("Unknown node type: %d", side);
	return -1;
}

extern "C" int HANodeResourceStageGet(int nodeType)
{
	// Stages: 0 unknown or not applicable, 5 safe mode. For an online node: 1 when DUMMY_END runs
	// on it, 4 when only DUMMY_START does, 3 when any of the four middle resources is off it, and
	// 2 when all four are on but neither dummy is.
	if ((nodeType != HA_NODE_LOCAL && nodeType != HA_NODE_REMOTE) || HAIsRunning() == 0)
		return 0;
	if (HAIsSafeMode())
		return 5;
	// Any state other than plain online, warning_online included, gives stage 0.
	if (HANodeStateGet(nodeType) != HA_NODE_STATE_ONLINE)
		return 0;
	char host[HA_HOSTNAME_SIZE] = {0};
	if (!HANodeHostGet(nodeType, host, sizeof(host))) {
		HA_ERR("Failed to get node's hostname");
		return 0;
	}
	// A resource query whose tool could not answer (-1) leaves the stage
	// unknown: 0, never a stage read off a missing answer.
	int on = HACrmResourceOnNode(host, "DUMMY_END");
	if (on != 0)
		return on == 1 ? 1 : 0;
	on = HACrmResourceOnNode(host, "DUMMY_START");
	if (on != 0)
		return on == 1 ? 4 : 0;
	// Example: CONF_SYNC and INFO_SET running but CHECKPOINT_LAST not gives 3 at CHECKPOINT_LAST,
	// without asking about DRBD.
	for (const char *r : {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"}) {
		on = HACrmResourceOnNode(host, r);
		if (on < 0)
			return 0;
		if (on == 0)
			return 3;
	}
	return 2;
}

extern "C" int HALocalResourceStageGet(void)
{
	HA_PRIORITY_SAVE save;
	// haPriorityEnter and haPriorityLeave get the same save record and bracket the stage read.
	haPriorityEnter(&save);
	int ret = HANodeResourceStageGet(HA_NODE_LOCAL);
	haPriorityLeave(&save);
	return ret;
}
