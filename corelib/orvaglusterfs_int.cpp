// Settings and node role of the distributed file system (GlusterFS) of the
// maker's distributed-storage service.
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "olibc_file.h"
#include "olibc_volume.h"

#define GLUSTER_CONF "/var/packages/Brickmesh/etc/orvagluster.conf"
#define RUNTIME_CONF "/etc/orvainfo.conf"

// Whether the machine joined the maker's central management.
static bool Joined(void)
{
	// Any result other than 1 counts as not joined, including a failed read.
	return OLIBCFileCheckKeyValue(RUNTIME_CONF, "join_qxm_tambel", "yes", 0) == 1;
}

extern "C" int ORVAGlusterConfGet(const char *key, char *buf, int len)
{
	if (key == nullptr) {
		syslog(LOG_ERR, "%s:%d Bad Parameter", __FILE_NAME__, __LINE__);
		return -1;
	}
	// A missing file gives 0, not an error, so callers that stop on ret <= 0 see the key as unset.
	if (!OLIBCFileExist(GLUSTER_CONF))
		return 0;
	if (buf != nullptr && len > 0)
		memset(buf, 0, len);
	return OLIBCFileGetKeyValue(GLUSTER_CONF, key, buf, len, 0);
}

extern "C" int ORVAGlusterRoleGet(void)
{
	char value[8];
	int ret = ORVAGlusterConfGet("role", value, sizeof(value));
	// Errors (-1) and a missing value (0) pass through unchanged.
	if (ret <= 0)
		return ret;
	long role = strtol(value, nullptr, 10);
	// Only 1 to 15 count as a role, so "16" or "abc" gives 0; role 5 has bits 0x1 and 0x4.
	return role >= 1 && role <= 15 ? (int)role : 0;
}

extern "C" int ORVAGlusterNodeRoleGet(void)
{
	// A role counts only when the machine joined and gluster_id is set.
	if (!Joined())
		return 0;
	char id[64];
	int ret = ORVAGlusterConfGet("gluster_id", id, sizeof(id));
	if (ret <= 0)
		return ret;
	return ORVAGlusterRoleGet();
}

extern "C" int ORVAGlusterRoleHas(int mask)
{
	int role = ORVAGlusterNodeRoleGet();
	if (role <= 0)
		return role;
	// For example, role 5 with mask 0x1 gives 1, and role 4 gives 0.
	return (role & mask) ? 1 : 0;
}

extern "C" int ORVAGlusterIsStorageNode(void)
{
	return ORVAGlusterRoleHas(0x1);
}

extern "C" int ORVAGlusterIdGet(char *buf, int len)
{
	// 0 when the machine has not joined.
	int role = ORVAGlusterNodeRoleGet();
	if (role <= 0)
		return role;
	// The buffer is checked only after the role, so a machine that has not joined gets 0 even with
	// a bad buffer.
	if (buf == nullptr || len < 64) {
		syslog(LOG_ERR, "%s:%d Bad Parameter", __FILE_NAME__, __LINE__);
		return -1;
	}
	return ORVAGlusterConfGet("gluster_id", buf, len);
}
