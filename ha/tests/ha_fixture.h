// Fixture helpers of the high-availability library's tests: the marker
// files, the cluster configuration, host names, daemons, the node status
// file and the cluster tool stand-ins.
#ifndef HA_FIXTURE_H
#define HA_FIXTURE_H

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvaha.h"
#include "testmachine.h"

static const char kHaConf[] = "/usr/orva/etc/packages/Pairwatch/ha.conf";
static const char kHaCache[] = "/tmp/.ha.conf";

static const char *const kClusterTools[] = {"crm", "crm_resource", "crm_node", "cibadmin", "corosync-objctl"};

inline std::string ToolPath(const std::string &name)
{
	return std::string(HA_CRM_BIN_DIR) + name;
}

// The cluster runs (the package's marker).
inline void HaRunning()
{
	TMWriteFile("/tmp/.ha.running", "");
}

// The configuration file's lines.
inline void HaConf(const std::string &lines)
{
	TMWriteFile(kHaConf, lines);
}

// This machine's name as the cluster knows it (the original host-name
// file of the package, first line).
inline void HaLocalName(const std::string &content)
{
	TMWriteFile("/var/lib/ha/ha.hostname.original", content);
}

// Both cluster daemons run (their pid files name this live process).
inline void HaDaemonsAlive(bool corosync = true, bool pacemaker = true)
{
	TMMkdirP("/var/run");
	if (corosync)
		TMWriteFile(HA_COROSYNC_PID_FILE, std::to_string(getpid()) + "\n");
	if (pacemaker)
		TMWriteFile(HA_PACEMAKER_PID_FILE, std::to_string(getpid()) + "\n");
}

inline void HaNodeStatus(const std::string &lines)
{
	TMMkdirP("/tmp/ha");
	TMWriteFile(HA_NODE_STATUS_FILE, lines);
}

// A running two-node cluster: this node is nodeA (host 0), the remote nodeB
// (host 1), with the node status lines given.
inline void HaCluster(const std::string &status, const std::string &extraConf = "")
{
	HaRunning();
	HaDaemonsAlive();
	HaLocalName("nodeA\n");
	HaConf("host0=\"nodeA\"\nhost1=\"nodeB\"\n" + extraConf);
	HaNodeStatus(status);
}

inline void HaInstallTools()
{
	for (const char *t : kClusterTools)
		TMInstallTool(ToolPath(t));
	TMInstallTool(HA_CRM_IP_AGENT);
}

// The calls of one tool.
inline std::vector<std::vector<std::string>> ToolCallsOf(const std::string &name)
{
	std::vector<std::vector<std::string>> out;
	for (const auto &c : TMToolCalls()) {
		if (!c.empty() && c[0] == name)
			out.push_back(c);
	}
	return out;
}

#endif
