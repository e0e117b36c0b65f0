// Fixture helpers of the hook tests: the installed build number, a
// high-availability cluster in either layout of the cluster software, the
// tool stand-ins the hooks run, and runs of the real updater with -k.
#ifndef HOOK_FIXTURE_H
#define HOOK_FIXTURE_H

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvaha.h"
#include "testmachine.h"

static const char kPkgInfo[] = "/var/packages/Pairwatch/INFO";
static const char kPkgTool[] = "/var/packages/Pairwatch/target/sbin/orvaha";
static const char kPkgHandler[] = "/var/packages/Pairwatch/target/sbin/handle_ais.sh";
static const char kBuiltinTool[] = "/usr/orva/orvaha/sbin/orvaha";
static const char kBuiltinHandler[] = "/usr/orva/orvaha/sbin/handle_ais.sh";
static const char kWorkCopy[] = "/tmp/ha/handle_ais.sh";
static const char kWebApi[] = "/usr/orva/bin/orvawebapi";

// The installed system's build number ("" writes no buildnumber key).
inline void HookBuild(const std::string &build)
{
	std::string version = "majorversion=\"7\"\nminorversion=\"2\"\n";
	if (!build.empty())
		version += "buildnumber=\"" + build + "\"\n";
	TMWriteFile("/etc.defaults/VERSION", version);
}

// The cluster runs on this node, as active node or not; the trusted
// directory /tmp/ha exists. With passiveServer the cluster status is "both
// nodes online", without it "no passive server"; the status is unknown
// (neither) when the configuration is left out (conf false).
inline void HookCluster(bool active, bool conf = true, bool passiveServer = true)
{
	TMWriteFile(HA_RUNNING_MARKER, "");
	if (active)
		TMWriteFile(HA_ROLE_ACTIVE_MARKER, "");
	TMMkdirP("/tmp/ha", 0755);
	chmod("/tmp/ha", 0755);
	if (!conf)
		return;
	TMMkdirP("/var/run");
	TMWriteFile(HA_COROSYNC_PID_FILE, std::to_string(getpid()) + "\n");
	TMWriteFile(HA_PACEMAKER_PID_FILE, std::to_string(getpid()) + "\n");
	TMWriteFile("/var/lib/ha/ha.hostname.original", "nodeA\n");
	TMWriteFile(HA_CONF_FILE,
	            std::string("host0=\"nodeA\"\nhost1=\"") + (passiveServer ? "nodeB" : "") + "\"\n");
	TMWriteFile(HA_NODE_STATUS_FILE, passiveServer ? "nodeA:ONLINE\nnodeB:ONLINE\n" : "nodeA:ONLINE\n");
}

// The cluster software's package layout (its INFO file) or the built-in one.
inline void HookLayout(bool package)
{
	if (package)
		TMWriteFile(kPkgInfo, "package=\"Pairwatch\"\nversion=\"2.0.4-0550\"\n");
	TMInstallTool(package ? kPkgTool : kBuiltinTool);
	TMInstallTool("/usr/bin/rsync");
	TMInstallTool("/bin/crm_node");
}

// A healthy cluster tool: peer nodeB at the replication address drbdLine.
inline void HookHealthyPeer(const std::string &drbdLine = "169.254.1.2\n")
{
	TMToolReply({"orvaha", "--status"}, 0, "healthy\n");
	TMToolReply({"orvaha", "--remote-name"}, 0, "nodeB\n");
	TMToolReply({"orvaha", "--remote-drbdip"}, 0, drbdLine);
}

inline TMResult HookRun(const std::string &which)
{
	return TMRun({UPDATER_BIN, "-k", which}, "/tmp");
}

inline bool Logged(const std::string &text)
{
	return TMSyslog().find(text) != std::string::npos;
}

// Every recorded call of the program name.
inline std::vector<std::vector<std::string>> CallsOf(const std::string &name)
{
	std::vector<std::vector<std::string>> out;
	for (const auto &c : TMToolCalls()) {
		if (!c.empty() && c[0] == name)
			out.push_back(c);
	}
	return out;
}

#endif
