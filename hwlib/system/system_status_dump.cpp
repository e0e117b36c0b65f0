// The system status dump taken around syncs.
#include <syslog.h>

#include "olibc_proc.h"
#include "orva_mtd.h"

#define SYSTEM_DUMP_TOOL "/usr/orva/sbin/orva_system_dump"
// Standard streams on /dev/null, lock files closed, environment reduced to
// PATH, working directory "/", new session, priority reset.
#define SYSTEM_DUMP_FORK_FLAGS 0xBB

// The tool's own exit status does not matter: only a run that could not be
// made is a failure.
extern "C" int ORVASysStatusDump(void)
{
	int ret = OLIBCExecl(SYSTEM_DUMP_TOOL, SYSTEM_DUMP_FORK_FLAGS, "DState", (const char *)nullptr);
	if (ret >= 0)
		return 0;
	syslog(LOG_ERR, "%s:%d OLIBCExecl(%s) failed", __FILE_NAME__, __LINE__, SYSTEM_DUMP_TOOL);
	return ret;
}
