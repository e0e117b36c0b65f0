// The cluster address resource: managed or not, and its restart through the
// resource agent with the cluster manager kept off it meanwhile.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "libcrm_internal.h"
#include "ha_internal.h"
#include "ha_util.h"
#include "olibc_proc.h"

// The agent's child keeps the environment (OCF_ROOT): no PATH_ENV.
#define CRM_AGENT_FLAGS 0xB3

extern "C" int HACrmRunAndCheck(const char *name, int (*check)(const char *), int expected, char *const argv[])
{
	const int runs = 5;
	for (int run = 1;; run++) {
		haCrmRun(argv);
		if (check(name) == expected)
			return 1;
		if (run == runs)
			break;
		sleep(3);
	}
	HA_ERR("check %s timeout", name);
	return 0;
}

extern "C" int HACrmIpManageSet(int manage)
{
	FILE *lock = haCrmLock();
	if (lock == nullptr)
		HA_ERR("Failed to lock file for operating %s", "IP");
	char *argv[] = {(char *)HA_CRM_CRM_RESOURCE,
			(char *)"--resource",
			(char *)"IP",
			(char *)"--set-parameter",
			(char *)"is-managed",
			(char *)"--meta",
			(char *)"--parameter-value",
			(char *)(manage ? "true" : "false"),
			nullptr};
	HACrmRunAndCheck("IP", HACrmIsManaged, manage, argv);
	haCrmUnlock(lock);
	return 0;
}

extern "C" int HACrmIpManage(void)
{
	HA_NOTICE("HA crm manage IP");
	return HACrmIpManageSet(1);
}

extern "C" int HACrmIpUnmanage(void)
{
	HA_NOTICE("HA crm unmanage IP");
	return HACrmIpManageSet(0);
}

// Puts OCF_ROOT back as it was before the agent ran.
static void OcfRootRestore(int wasSet, const std::string &saved)
{
	if (!wasSet) {
		if (unsetenv("OCF_ROOT") != 0)
			HA_WARN("Failed to unsetenv %s", "OCF_ROOT");
	} else if (setenv("OCF_ROOT", saved.c_str(), 1) != 0) {
		HA_WARN("Failed to setenv %s", "OCF_ROOT");
	}
}

extern "C" int HACrmIpAgentRun(int stop)
{
	std::string saved;
	int got = HAGetEnv("OCF_ROOT", saved);
	if (got < 0)
		HA_WARN("Failed to get env of key [%s]", "OCF_ROOT");
	if (setenv("OCF_ROOT", HA_CRM_OCF_ROOT, 1) != 0) {
		HA_ERR("Failed to setenv [%s]", "OCF_ROOT");
		return 0;
	}
	const char *action = stop ? "stop" : "start";
	int status = OLIBCExecl(HA_CRM_IP_AGENT, CRM_AGENT_FLAGS, action, (const char *)nullptr);
	if (status != 0)
		HA_ERR("Failed to %s IP, funcRet = %d", action, status);
	OcfRootRestore(got == 0, saved);
	return status == 0 ? 1 : 0;
}

extern "C" int HACrmIpRestart(void)
{
	if (haLockDirPrepare() != 0 || haFileCreate(HA_CRM_SKIP_HOSTNAME_FLAG) != 0) {
		HA_ERR("Failed to stop ip");
		return -1;
	}
	int ret = -1;
	HACrmIpUnmanage();
	if (!HACrmIpAgentRun(1)) {
		HA_ERR("Failed to stop ip");
	} else if (!HACrmIpAgentRun(0)) {
		HA_ERR("Failed to start ip");
	} else {
		HACrmIpManage();
		ret = 0;
	}
	// After a failed stop or start the address stays unmanaged.
	if (unlink(HA_CRM_SKIP_HOSTNAME_FLAG) != 0)
		HA_WARN("Failed to remove flag [%s]", HA_CRM_SKIP_HOSTNAME_FLAG);
	return ret;
}
