// The actions of the disk action files that apply to one disk: its model,
// firmware, vendor, adapter card, location and the installed build decide.
#include <regex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "disk_internal.h"
#include "olibc_error.h"
#include "olibc_file.h"
#include "olibc_string.h"
#include "orva_disk.h"
#include "orva_disk_action.h"
#include "orva_smart.h"

#define VERSION_FILE "/etc.defaults/VERSION"

// What the entries are matched against.
typedef struct DISK_FACTS {
	char model[32];
	char firmware[32];
	char serial[32];
	int32_t container;
	uint32_t build;
} DISK_FACTS;

extern "C" void ORVADiskActionListFree(DISK_ACTION_LIST **ppList)
{
	if (ppList == nullptr) {
		DISKLOG("ERROR: Invalid argument");
		return;
	}
	while (*ppList != nullptr) {
		DISK_ACTION_LIST *next = (*ppList)->next;
		free(*ppList);
		*ppList = next;
	}
}

// 1 when the name holds only letters, digits, "+", "-" and "_".
static int ModelNameIsSafe(const char *szName)
{
	if (szName[0] == '\0')
		return 0;
	for (const char *p = szName; *p != '\0'; p++)
		if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
		      *p == '+' || *p == '-' || *p == '_'))
			return 0;
	return 1;
}

// Reads the main action file and then the machine model's custom file: 0,
// or -1 (the table freed).
static int ActionTablesRead(DISK_ACTION_TABLE *pTable)
{
	if (DiskParseEnum(DISK_ACTION_FILE, pTable, DISK_ACTION_XPATH, 0) != 0)
		return -1;
	// The custom file is optional: a machine model that cannot name a file
	// simply has none.
	char model[32] = {0}, path[128];
	if (OLIBCFileGetKeyValue(ORVAINFO_FILE, "upnpmodelname", model, sizeof(model), 0) <= 0 ||
	    !ModelNameIsSafe(model))
		return 0;
	snprintf(path, sizeof(path), DISK_ACTION_CUSTOM_FILE_FMT, model);
	return DiskParseEnum(path, pTable, DISK_ACTION_CUSTOM_XPATH, 1);
}

// The installed build number: 0, or -1.
static int InstalledBuildGet(uint32_t *pBuild)
{
	char value[32] = {0};
	if (OLIBCFileGetKeyValue(VERSION_FILE, "buildnumber", value, sizeof(value), 0) <= 0) {
		DISKLOG("Failed to get value of %s in %s", "buildnumber", VERSION_FILE);
		return -1;
	}
	int build = 0;
	if (sscanf(value, "%d", &build) != 1) {
		DISKLOG("Failed to get QXM Version %s", value);
		return -1;
	}
	*pBuild = (uint32_t)build;
	return 0;
}

// Model, firmware, serial, container and installed build: 0, or -1.
static int DiskFactsGet(const char *szDevPath, DISK_FACTS *pFacts)
{
	if (ORVALnxDiskGetModel(szDevPath, pFacts->model, sizeof(pFacts->model)) != 0) {
		DISKLOG("Get Disk Model Error %s", szDevPath);
		return -1;
	}
	if (OLIBCStringTrimSpace(pFacts->model, nullptr) < 0) {
		DISKLOG("Trim space error %s", pFacts->model);
		return -1;
	}
	if (SmartFirmAndSerialRead(szDevPath, pFacts->firmware, sizeof(pFacts->firmware), pFacts->serial,
	                           sizeof(pFacts->serial)) != 0) {
		DISKLOG("SmartFirmAndSerialRead error %s", szDevPath);
		return -1;
	}
	if (ORVADiskContainerGet(szDevPath, &pFacts->container) != 0) {
		DISKLOG("Can't get %s container info\n", szDevPath);
		return -1;
	}
	return InstalledBuildGet(&pFacts->build);
}

// Whether the entry's location condition holds for the disk.
static bool LocationMatch(const char *szDevPath, const DISK_ACTION_RECORD *pRec, const DISK_FACTS *pFacts)
{
	if (pRec->internal == 1)
		return pFacts->container == DISK_CONTAINER_INTERNAL && pRec->eunit[0] == '\0';
	if (pRec->eunit[0] == '\0')
		return true;
	if (pFacts->container != DISK_CONTAINER_EUNIT)
		return false;
	if (strcmp(pRec->eunit, "ALL") == 0)
		return true;
	char unit[32] = {0};
	return ORVADiskLocateHostGet(szDevPath, unit, sizeof(unit), 0) == 0 &&
	       strcasestr(unit, pRec->eunit) != nullptr;
}

// Whether the entry applies to the disk.
static bool RecordMatch(const char *szDevPath, const DISK_ACTION_RECORD *pRec, const DISK_FACTS *pFacts)
{
	if (strcmp(pRec->model, "ALL") != 0 &&
	    ORVADiskRegexMatch(pFacts->model, pRec->model, REG_EXTENDED, REG_NOTEOL, 0) != 1)
		return false;
	if (pRec->version[0] != '\0' && !DiskActionVersionInRange(pFacts->build, pRec->version))
		return false;
	if (ORVADiskVendorMatch(szDevPath, pRec->vendor) != 1 ||
	    DiskActionAdapterCardMatch(szDevPath, pRec->adaptercard) != 1)
		return false;
	if (pRec->firmware[0] != '\0' && strcasestr(pFacts->firmware, pRec->firmware) == nullptr)
		return false;
	return LocationMatch(szDevPath, pRec, pFacts);
}

// Sets the bits and appends a node per selected entry: 0, or -1.
static int ActionsSelect(const char *szDevPath, const DISK_ACTION_TABLE *pTable, const DISK_FACTS *pFacts,
                         uint32_t *pMask, DISK_ACTION_LIST **ppOut)
{
	DISK_ACTION_LIST **tail = ppOut;
	for (int i = 0; i < pTable->count; i++) {
		const DISK_ACTION_RECORD *rec = &pTable->records[i];
		if (rec->code < 0 || rec->code >= DISK_ACTION_NONE || !RecordMatch(szDevPath, rec, pFacts))
			continue;
		*pMask |= 1u << rec->code;
		DISK_ACTION_LIST *node = static_cast<DISK_ACTION_LIST *>(calloc(1, sizeof(DISK_ACTION_LIST)));
		if (node == nullptr) {
			DISKLOG("Allocate DISK_ACTION_LIST failed");
			DISKLOG("Failed to append new disk action to action list");
			return -1;
		}
		node->code = rec->code;
		snprintf(node->extraInfo, sizeof(node->extraInfo), "%s", rec->extraInfo);
		*tail = node;
		tail = &node->next;
	}
	return 0;
}

extern "C" int ORVADiskConfigDiskActionGet(const char *szDevPath, uint32_t *pMask, DISK_ACTION_LIST **ppOut)
{
	if (szDevPath == nullptr || pMask == nullptr || ppOut == nullptr || *ppOut != nullptr) {
		DISKLOG("Invalid parameter.");
		if (ppOut != nullptr)
			ORVADiskActionListFree(ppOut);
		return -1;
	}
	*pMask = 0;
	DISK_ACTION_TABLE table = {0, nullptr};
	if (ActionTablesRead(&table) != 0) {
		OLIBC_ERR(ORVAERR_XML);
		return -1;
	}
	DISK_FACTS facts;
	memset(&facts, 0, sizeof(facts));
	int ret = DiskFactsGet(szDevPath, &facts);
	if (ret == 0)
		ret = ActionsSelect(szDevPath, &table, &facts, pMask, ppOut);
	if (ret != 0)
		ORVADiskActionListFree(ppOut);
	DiskParseEnumFree(&table);
	return ret;
}
