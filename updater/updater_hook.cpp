// The hook tables and their runner: each row's action runs in a child
// process of its own, so that its memory, open files and crashes stay there;
// only its exit status comes back.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "olibc_file.h"
#include "olibc_proc.h"
#include "updater.h"
#include "updater_hook.h"

const HOOK_ENTRY gPreHookTable[] = {
    {0, UPDTPreHookNoop, HOOK_TYPE_HARD},
    {0, UPDTPrepareHAPeerBuiltin, HOOK_TYPE_HARD},
    {0, UPDTPrepareHAPeerPkg, HOOK_TYPE_HARD},
    {0, UPDTSaveRemoteHDInfo, HOOK_TYPE_HARD},
    {23722, UpdateOrvaPKIVaultKey, HOOK_TYPE_SOFT},
    {25000, UPDTSyncKPTISetting, HOOK_TYPE_HARD},
    {0, nullptr, 0},
};

const HOOK_ENTRY gPostHookTable[] = {
    {0, UPDTPostHookNoop, HOOK_TYPE_HARD},
    {0, nullptr, 0},
};

int UPDTPreHookNoop(void)
{
	return 0;
}

int UPDTPostHookNoop(void)
{
	return 0;
}

// The child's exit status as the action's result. A child that did not exit
// (killed by a signal) failed: 128 + the signal, never 0.
static int HookStatus(int status)
{
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	if (WIFSIGNALED(status))
		return 128 + WTERMSIG(status);
	return -1;
}

int UPDTRunHookAction(HOOK_ACTION action)
{
	OLIBC_SIGCHLD_HOLD saved;
	OLIBCProcSigchldHold(&saved);
	pid_t pid = OLIBCProcFork();
	if (pid < 0) {
		OLIBCProcSigchldRelease(&saved);
		ULOG("fork failed");
		return -1;
	}
	if (pid == 0) {
		int r = action();
		// A result whose low eight bits are 0 but which is not 0 (256, say)
		// would read as success from the exit status.
		_exit(r != 0 && (r & 0xFF) == 0 ? 1 : r);
	}
	int status = 0;
	pid_t w;
	while ((w = waitpid(pid, &status, 0)) < 0 && errno == EINTR)
		;
	int err = errno;
	OLIBCProcSigchldRelease(&saved);
	if (w != pid) {
		ULOG("failed to wait for the hook action: %s", strerror(err));
		return -1;
	}
	return HookStatus(status);
}

int UPDTExecuteHook(const HOOK_ENTRY *entry, int build)
{
	if (entry == nullptr || entry->action == nullptr) {
		ULOG("bad parameter");
		return -1;
	}
	if (entry->version != 0) {
		if ((uint32_t)entry->version < (uint32_t)build)
			return 0;
		ULOG("execute hook action for version: %d", entry->version);
	}
	int r = UPDTRunHookAction(entry->action);
	if (r != 0)
		ULOG("failed to execute action: %d", entry->version);
	return r;
}

// The installed build number; 0 when it cannot be read.
static int InstalledBuild(void)
{
	char value[16] = "";
	if (OLIBCFileGetKeyValue(UPDT_SYSVERSION_FILE, "buildnumber", value, sizeof(value), 0) < 0) {
		ULOG("Failed to get buildnum from %s", UPDT_SYSVERSION_FILE);
		value[0] = '\0';
	}
	return (int)strtol(value, nullptr, 10);
}

int UPDTExecuteHooks(int pre)
{
	int build = InstalledBuild();
	if (pre == 1) {
		for (const HOOK_ENTRY *e = gPreHookTable; e->action != nullptr; e++) {
			int r = UPDTExecuteHook(e, build);
			if (r != 0 && e->type == HOOK_TYPE_HARD) {
				ULOG("upgrade flow is interruptted by hard type pre-hook, err=%d", r);
				return r;
			}
		}
		return 0;
	}
	for (const HOOK_ENTRY *e = gPostHookTable; e->action != nullptr; e++) {
		int r = UPDTExecuteHook(e, build);
		if (r != 0)
			ULOG("post-hook of version %d failed, err=%d", e->version, r);
	}
	return 0;
}
