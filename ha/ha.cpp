// The library's logger and the cheap state queries: whether the cluster runs
// on this node, whether this node is active, whether the cluster has its
// passive server.
#include <stdarg.h>

#include "ha_internal.h"
#include "ha_node.h"
#include "olibc_file.h"

#define HA_SUPPORT_CONF "/etc.defaults/orvainfo.conf"
#define HA_RUN_CONF "/etc/orvainfo.conf"

extern "C" void HALog(int priority, const char *format, ...)
{
	// Opened on every message: an identity set by the process stays, the
	// options and facility become the library's.
	openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
	va_list ap;
	va_start(ap, format);
	vsyslog(priority, format, ap);
	va_end(ap);
}

extern "C" int HAIsRunning(void)
{
	if (haTrustedFile(HA_RUNNING_MARKER))
		return 1;
	if (haTrustedFile(HA_NOT_RUNNING_MARKER))
		return 0;
	if (OLIBCFileCheckKeyValue(HA_SUPPORT_CONF, "support_ha", "yes", 0) == 1 &&
	    OLIBCFileCheckKeyValue(HA_RUN_CONF, "runha", "yes", 0) == 1)
		return 1;
	// Remember the answer until something removes the marker; a file
	// planted at its name is replaced by the library's own.
	haOwnFilePrepare(HA_NOT_RUNNING_MARKER);
	return 0;
}

extern "C" int HAIsRunningAlias(void)
{
	return HAIsRunning();
}

extern "C" int HAStubZero(void)
{
	return 0;
}

extern "C" int HAIsRoleActive(void)
{
	return HAIsRunning() == 1 && haTrustedFile(HA_ROLE_ACTIVE_MARKER) ? 1 : 0;
}

extern "C" int HAHasPassiveServer(void)
{
	switch (HAClusterStatusGet()) {
	case HA_CLUSTER_BOTH_ONLINE:
	case HA_CLUSTER_OTHER:
		return 1;
	case HA_CLUSTER_NO_PASSIVE:
		return 0;
	default:
		return -1;
	}
}
