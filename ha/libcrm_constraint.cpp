// Location constraints of the package, the clean-up of the cluster
// manager's leftovers and the configuration epoch.
#include <stdio.h>

#include "libcrm_internal.h"
#include "ha_internal.h"
#include "ha_node.h"
#include "ha_util.h"
#include "olibc_proc.h"

static int ConstraintAdd(const char *id, const char *host)
{
	char xml[1024];
	// A -INFINITY location score keeps DUMMY_START off that node.
	if (HASnprintf(xml, sizeof(xml),
		       "<configuration ><constraints ><rsc_location id=\"%s\" node=\"%s\" rsc=\"DUMMY_START\" "
		       "score=\"-INFINITY\"/></constraints></configuration>",
		       id, host) < 0)
		return -1;
	char *argv[] = {(char *)HA_CRM_CIBADMIN, (char *)"--create", (char *)"-X", xml, nullptr};
	// Waits until the constraint can be seen. The outcome of the wait is not passed on: the answer
	// is 0 once the command text fits.
	HACrmRunAndCheck(id, HACrmConstraintExists, 1, argv);
	HA_INFO("Add constraint %s on node %s", id, host);
	return 0;
}

static int ConstraintRemove(const char *id)
{
	char xpath[1024];
	if (HASnprintf(xpath, sizeof(xpath), "//rsc_location[@id='%s']", id) < 0)
		return -1;
	char *argv[] = {(char *)HA_CRM_CIBADMIN, (char *)"--delete", (char *)"--xpath", xpath, nullptr};
	HACrmRunAndCheck(id, HACrmConstraintExists, 0, argv);
	HA_INFO("Remove constraint %s", id);
	return 0;
}

extern "C" int HACrmConstraintSet(int add, int nodeType, int type)
{
	char host[HA_HOSTNAME_SIZE] = {0};
	// A host name is needed only to place a new constraint, or for HA_RULE_SB, whose identifier
	// holds it. Removal of the other types passes an empty host.
	if ((add == 1 || type == HA_RULE_SB) && !HANodeHostGet(nodeType, host, sizeof(host))) {
		HA_ERR("Failed to get host name of node type %d", nodeType);
		return -1;
	}
	char id[HA_CRM_ID_SIZE];
	if (!HACrmConstraintIdGet(id, type, host))
		return -1;
	FILE *lock = haCrmLock();
	// The operation still runs without the lock. haCrmUnlock skips a null stream.
	if (lock == nullptr)
		HA_ERR("Failed to lock for setting constraint");
	int ret = add == 1 ? ConstraintAdd(id, host) : ConstraintRemove(id);
	haCrmUnlock(lock);
	return ret;
}

extern "C" int HACrmConstraintsRemoveAll(int nodeType)
{
	HA_NOTICE("crm remove constraint: %d", nodeType);
	// Removes types 0 to 8 one by one. Each result is ignored, so the answer is always 0.
	for (int type = HA_RULE_SYNC_DONE; type <= HA_RULE_TEMP; type++)
		HACrmConstraintSet(0, nodeType, type);
	return 0;
}

extern "C" int HACrmStateClean(void)
{
	FILE *lock = haCrmLock();
	if (lock == nullptr)
		HA_ERR("Failed to lock for clean state");
	// Each deletion is followed by a wait until the constraint no longer exists.
	for (const char *id : {"cli-standby-DUMMY_START", "cli-prefer-DUMMY_START"}) {
		char *argv[] = {(char *)HA_CRM_CRM, (char *)"configure", (char *)"delete", (char *)id, nullptr};
		HACrmRunAndCheck(id, HACrmConstraintExists, 0, argv);
	}
	for (const char *r : {"INFO_SET", "CONF_SYNC", "CHECKPOINT_LAST", "DRBD"}) {
		char *argv[] = {(char *)HA_CRM_CRM_RESOURCE, (char *)"--resource", (char *)r,
				(char *)"--delete-parameter", (char *)"target-role", (char *)"--meta", nullptr};
		// Waits until the target-role meta attribute of each of the four resources is gone.
		HACrmRunAndCheck(r, HACrmHasTargetRole, 0, argv);
	}
	char *argv[] = {(char *)HA_CRM_CRM_RESOURCE, (char *)"--resource", (char *)"DRBD", (char *)"--delete-parameter",
			(char *)"is-managed", (char *)"--meta", nullptr};
	// After the is-managed setting is removed, waits until HACrmIsManaged answers 1.
	HACrmRunAndCheck("DRBD", HACrmIsManaged, 1, argv);
	haCrmUnlock(lock);
	return 0;
}

extern "C" int HACrmEpochBump(void)
{
	// The "++" form raises admin_epoch by one. The value of OLIBCExec is returned unchanged.
	return OLIBCExec(HA_CRM_CIBADMIN, "--modify", "--xml-text", "<cib admin_epoch=\"admin_epoch++\"/>", nullptr);
}
