// Queries of the cluster manager: where a resource runs, which nodes are
// members, meta attributes, constraints, node records and failures.
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <set>
#include <string>

#include "libcrm_internal.h"
#include "ha_internal.h"
#include "ha_node.h"
#include "ha_util.h"
#include "olibc_error.h"
#include "olibc_proc.h"
#include "olibc_string.h"

#define CRM_NOT_RUNNING 234 // crm_resource: the resource runs on no node

// Runs the tool from its argument list. OLIBCExecv's CRM_EXEC_FAILED answer becomes -1, so callers
// can tell a tool that never ran from any exit status it gave.
int haCrmRun(char *const argv[])
{
	int status = OLIBCExecv(argv[0], argv, 1);
	return status == CRM_EXEC_FAILED ? -1 : status;
}

// Turns a run into a query answer: 1 for exit status 0, 0 for any other status, and -1 when the
// tool gave no answer.
int haCrmQuery(char *const argv[])
{
	int status = haCrmRun(argv);
	return status < 0 ? -1 : status == 0 ? 1 : 0;
}

int haCrmQueryExec(const char *path, const char *a1, const char *a2, const char *a3)
{
	// Same mapping as haCrmQuery, but any negative status from OLIBCExec is also taken as no
	// answer.
	int status = OLIBCExec(path, a1, a2, a3, nullptr);
	return status < 0 || status == CRM_EXEC_FAILED ? -1 : status == 0 ? 1 : 0;
}

int haCrmTextValid(const char *text)
{
	// Refuses a single quote as well as what haValueValid refuses, because some identifiers are
	// placed inside single-quoted XPath literals, as in HACrmConstraintExists.
	return text != nullptr && haValueValid(text) && strchr(text, '\'') == nullptr ? 1 : 0;
}

FILE *haCrmLock(void)
{
	FILE *lock = nullptr;
	// On failure HAResourceLock leaves lock null. Callers go on without the lock and only log that
	// fact.
	HAResourceLock(&lock, HA_LOCK_CRM_OPERATION, CRM_LOCK_TIMEOUT);
	return lock;
}

void haCrmUnlock(FILE *lock)
{
	// Takes the stream by value, so the caller's copy is not cleared. A null lock from a failed
	// haCrmLock is skipped.
	if (lock != nullptr)
		HAResourceUnlock(&lock);
}

// The node named by one line of crm_resource --locate, or "".
static std::string LocateLineNode(char *line)
{
	// A line that is empty after trimming names no node.
	if (OLIBCStringTrimSpace(line, nullptr) <= 0)
		return "";
	char *colon = strchr(line, ':');
	// The name begins two characters after the colon; a line that ends
	// before that names nothing.
	if (colon == nullptr || colon[1] == '\0')
		return "";
	// Skips the colon and the one character after it, then keeps the text up to the first blank or
	// tab. For example, ": nodeA extra" gives "nodeA".
	std::string node(colon + 2);
	return node.substr(0, node.find_first_of(" \t"));
}

// The nodes the resource runs on: 0, or -1 (tool failed or gave no answer).
static int LocateNodes(const char *resource, std::set<std::string> *nodes)
{
	FILE *fp = OLIBCPopen(HA_CRM_CRM_RESOURCE, "re", "--resource", resource, "--locate", nullptr);
	if (fp == nullptr)
		return -1;
	char line[1024];
	while (OLIBCProcFgets(line, sizeof(line), fp) != nullptr) {
		std::string node = LocateLineNode(line);
		if (!node.empty())
			nodes->insert(node);
	}
	// The read error must be taken before OLIBCPclose closes the stream.
	int readError = ferror(fp);
	int status = OLIBCPclose(fp);
	if (readError || status < 0 || !WIFEXITED(status))
		return -1;
	// Exit status CRM_NOT_RUNNING is a real answer, not a failure. Any names gathered are dropped
	// and the resource counts as running nowhere.
	if (WEXITSTATUS(status) == CRM_NOT_RUNNING) {
		nodes->clear();
		return 0;
	}
	return WEXITSTATUS(status) == 0 ? 0 : -1;
}

extern "C" int HACrmResourceOnNode(const char *host, const char *resource)
{
	if (resource == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	// With the cluster daemons down, the answer is 0 without running crm_resource.
	if (HAClusterDaemonsAlive() == 0)
		return 0;
	std::set<std::string> nodes;
	if (LocateNodes(resource, &nodes) != 0) {
		HA_ERR("Failed to get resource location of %s", resource);
		return -1;
	}
	if (host == nullptr)
		return nodes.empty() ? 0 : 1;
	return nodes.count(host) ? 1 : 0;
}

extern "C" int HACrmResourceRunning(const char *resource)
{
	return HACrmResourceOnNode(nullptr, resource);
}

// The name of one crm_node --list line that is a member not lost, or "".
static std::string ListLineNode(char *line)
{
	if (OLIBCStringTrimSpace(line, nullptr) <= 0)
		return "";
	std::string text(line);
	std::string pieces[3];
	size_t count = 0, start = 0;
	// Splits on single spaces, keeping the first three fields and counting a fourth. "1 nodeA
	// member" counts 3 and gives "nodeA". "1 nodeA member x" counts 4 and is rejected. A double
	// space makes an empty field, so such a line is rejected too.
	while (count < 4) {
		size_t blank = text.find(' ', start);
		if (count < 3)
			pieces[count] = text.substr(start, blank == std::string::npos ? blank : blank - start);
		count++;
		if (blank == std::string::npos)
			break;
		start = blank + 1;
	}
	if (count != 3 || pieces[1].empty() || pieces[2].empty() || pieces[2] == "lost")
		return "";
	return pieces[1];
}

int HACrmNodeListGet(std::set<std::string> *out)
{
	if (out == nullptr)
		return -1;
	FILE *fp = OLIBCPopen(HA_CRM_CRM_NODE, "re", "--list", nullptr);
	if (fp == nullptr)
		return -1;
	// The names are gathered in a local set, so *out is only written after the tool exits with
	// status 0.
	std::set<std::string> nodes;
	char line[1024];
	while (OLIBCProcFgets(line, sizeof(line), fp) != nullptr) {
		std::string node = ListLineNode(line);
		if (!node.empty())
			nodes.insert(node);
	}
	int readError = ferror(fp);
	int status = OLIBCPclose(fp);
	if (readError || status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return -1;
	*out = nodes;
	return (int)out->size();
}

// cibadmin -Ql --xpath of a meta attribute of resource: 1 matched, 0 not,
// -1 unknown.
static int MetaQuery(const char *format, const char *resource)
{
	if (!haCrmTextValid(resource)) {
		HA_EINVAL();
		return -1;
	}
	char xpath[1024];
	// HASnprintf answers -1 when the text is cut, so a cut XPath is never run.
	if (HASnprintf(xpath, sizeof(xpath), format, resource) < 0)
		return -1;
	char *argv[] = {(char *)HA_CRM_CIBADMIN, (char *)"-Ql", (char *)"--xpath", xpath, nullptr};
	return haCrmQuery(argv);
}

extern "C" int HACrmIsManaged(const char *resource)
{
	int matched = MetaQuery("//nvpair[@id=\"%s-meta_attributes-is-managed\" and @name=\"is-managed\" and "
				"@value=\"false\"]",
				resource);
	// A match means "is-managed" is set to false, so the answer is inverted. An unknown answer
	// stays -1.
	return matched < 0 ? -1 : !matched;
}

extern "C" int HACrmIsIpUnmanaged(void)
{
	// The cluster address is the resource named "IP".
	int managed = HACrmIsManaged("IP");
	return managed < 0 ? -1 : !managed;
}

extern "C" int HACrmHasTargetRole(const char *resource)
{
	return MetaQuery("//nvpair[@id=\"%s-meta_attributes-target-role\" and @name=\"target-role\"]", resource);
}

extern "C" int HACrmConstraintExists(const char *id)
{
	if (!haCrmTextValid(id)) {
		HA_EINVAL();
		return -1;
	}
	char xpath[1024];
	if (HASnprintf(xpath, sizeof(xpath), "//rsc_location[@id='%s']", id) < 0)
		return -1;
	return haCrmQueryExec(HA_CRM_CIBADMIN, "-Ql", "--xpath", xpath);
}

extern "C" int HACrmConstraintIdGet(char out[HA_CRM_ID_SIZE], int type, const char *host)
{
	// The order follows HA_RULE_SYNC_DONE to HA_RULE_TEMP, so the type is the index. Only the
	// HA_RULE_SB entry holds a host name, and that one is formatted separately below.
	static const char *const kIds[] = {"RULE_SYNC_DONE",   "RULE_CONF_SYNC_DONE", "RULE_SPACE_SYNC",
					   "RULE_SERV_FAIL",   "RULE_MEMSIZE",        "RULE_PING_SERVER",
					   "RULE_SB_%s",       "RULE_VER_MISMATCH",   "RULE_TEMP"};
	if (out == nullptr || type < 0 || type >= HA_RULE_NONE)
		return 0;
	char id[HA_CRM_ID_SIZE];
	if (type == HA_RULE_SB) {
		// For HA_RULE_SB the host name is part of the identifier, so it must be given and pass
		// haHostNameValid.
		if (host == nullptr || !haHostNameValid(host) || HASnprintf(id, sizeof(id), "RULE_SB_%s", host) < 0)
			return 0;
	} else {
		snprintf(id, sizeof(id), "%s", kIds[type]);
	}
	return HASnprintf(out, HA_CRM_ID_SIZE, "%s", id) < 0 ? 0 : 1;
}

extern "C" int HACrmConstraintOnNode(int nodeType, int type)
{
	// With no passive server there is no remote node, so the answer is 0 without a query.
	if (nodeType == HA_NODE_REMOTE && HAClusterStatusGet() == HA_CLUSTER_NO_PASSIVE)
		return 0;
	char host[HA_HOSTNAME_SIZE] = {0};
	// An unknown host gives 0 here, not -1.
	if (!HANodeHostGet(nodeType, host, sizeof(host))) {
		HA_ERR("Failed to get host name of node type %d", nodeType);
		return 0;
	}
	char id[HA_CRM_ID_SIZE], xpath[2048];
	if (!HACrmConstraintIdGet(id, type, host) ||
	    HASnprintf(xpath, sizeof(xpath), "//rsc_location[@id=\"%s\" and @node=\"%s\"]", id, host) < 0)
		return 0;
	char *argv[] = {(char *)HA_CRM_CIBADMIN, (char *)"--query", (char *)"--xpath", xpath, nullptr};
	return haCrmQuery(argv);
}

// cibadmin --query --local --xpath: 1, 0, -1 unknown.
static int LocalQuery(char *xpath)
{
	// --local asks this node's copy of the configuration, unlike HACrmConstraintOnNode.
	char *argv[] = {(char *)HA_CRM_CIBADMIN, (char *)"--query", (char *)"--local", (char *)"--xpath", xpath,
			nullptr};
	return haCrmQuery(argv);
}

extern "C" int HACrmNodeHasRules(int nodeType)
{
	char host[HA_HOSTNAME_SIZE] = {0};
	if (!HANodeHostGet(nodeType, host, sizeof(host)))
		return 0;
	char sb[1024], xpath[1024];
	if (HASnprintf(sb, sizeof(sb), "RULE_SB_%s", host) < 0) {
		HA_ERR("Failed to prepare args");
		return 0;
	}
	// Lists every fixed identifier of kIds and the host's own RULE_SB_ identifier, restricted to
	// that host. Any one of these constraints makes the answer 1.
	if (HASnprintf(xpath, sizeof(xpath),
		       "//rsc_location[(@id=\"RULE_SYNC_DONE\" or @id=\"RULE_CONF_SYNC_DONE\" or "
		       "@id=\"RULE_SPACE_SYNC\" or @id=\"RULE_SERV_FAIL\" or @id=\"RULE_MEMSIZE\" or "
		       "@id=\"RULE_PING_SERVER\" or @id=\"RULE_VER_MISMATCH\" or @id=\"RULE_TEMP\" or @id=\"%s\") "
		       "and (@node=\"%s\")]",
		       sb, host) < 0) {
		HA_ERR("Failed to prepare command");
		return 0;
	}
	return LocalQuery(xpath);
}

extern "C" int HACrmIsNodeExist(int nodeType)
{
	char host[HA_HOSTNAME_SIZE] = {0};
	if (!HANodeHostGet(nodeType, host, sizeof(host)))
		return 0;
	HA_DEBUG("%s: %d", __func__, nodeType);
	char xpath[1024];
	if (HASnprintf(xpath, sizeof(xpath), "//node[@id=\"%s\"]", host) < 0) {
		HA_ERR("Failed to prepare XPath for query");
		return 0;
	}
	HA_INFO("Query node existence with XPath: %s", xpath);
	return LocalQuery(xpath);
}

extern "C" int HACrmNodeHasFailedOps(int nodeType)
{
	char host[HA_HOSTNAME_SIZE] = {0};
	if (!HANodeHostGet(nodeType, host, sizeof(host)))
		return 0;
	char xpath[1024];
	// Matches any attribute whose identifier contains "fail-count" below the host's node_state
	// record.
	if (HASnprintf(xpath, sizeof(xpath), "//node_state[@id=\"%s\"]//nvpair[contains(@id,\"fail-count\")]",
		       host) < 0) {
		HA_ERR("Failed to prepare XPath for query");
		return 0;
	}
	HA_INFO("Query failed operations with XPath: %s", xpath);
	return LocalQuery(xpath);
}
