// The reader of the disk action files: each selected "disk" element names an
// action in its text and describes the drives it applies to in its
// attributes.
//
// The files are parsed without network access, without loading a DTD and
// without substituting entities: only the plain text children of an element
// or attribute count, so an entity reference (internal or external) is
// never expanded or fetched.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include "disk_internal.h"
#include "olibc_string.h"
#include "orva_disk_action.h"

#define XML_READ_OPTIONS (XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)

// Action names in code order.
static const char *const kActionNames[DISK_ACTION_NONE] = {
    "APM_255",         "APM_254",           "NCQ_OFF",     "NCQ_ON",
    "WD_IDLE_CHECK",   "DSLEEP_WCACHE_OFF", "WD_IDLE_OFF", "WCACHE_OFF",
    "HIBERNATION_OFF", "DSLEEP_OFF",        "TIMEOUT_15",  "TIMEOUT_23",
    "SECERA_OFF",      "EPC_OFF",           "SCT_OFF",     "WCACHE_OFF_DISABLE",
    "TRIM_OFF",        "DZAT_OFF",          "DSL_OFF",     "NCQ_ADJUST",
    "DUMMY",           "START_STOP",
};

extern "C" int DiskParseAction(const char *szText, int32_t *pCode, char *szName, int len)
{
	if (szText == nullptr || pCode == nullptr || szName == nullptr || len <= 0)
		return -1;
	for (int code = 0; code < DISK_ACTION_NONE; code++) {
		if (strcasecmp(szText, kActionNames[code]) == 0) {
			strncpy(szName, kActionNames[code], (size_t)len);
			*pCode = code;
			return 0;
		}
	}
	*pCode = DISK_ACTION_NONE;
	DISKLOG_AT(LOG_DEBUG, "No such case in action. [%s]", szText);
	return -1;
}

extern "C" int DiskParseEnumFree(DISK_ACTION_TABLE *pTable)
{
	if (pTable == nullptr) {
		DISKLOG("argument fail");
		return -1;
	}
	free(pTable->records);
	pTable->records = nullptr;
	return 0;
}

// The plain text of a node list (text and CDATA nodes only; entity
// references are left out), cut to the buffer.
static void NodeTextGet(const xmlNode *pNode, bool firstOnly, char *szBuf, size_t cbBuf)
{
	size_t used = 0;
	szBuf[0] = '\0';
	for (; pNode != nullptr; pNode = firstOnly ? nullptr : pNode->next) {
		if ((pNode->type != XML_TEXT_NODE && pNode->type != XML_CDATA_SECTION_NODE) ||
		    pNode->content == nullptr)
			continue;
		size_t cb = strlen((const char *)pNode->content);
		if (cb > cbBuf - 1 - used)
			cb = cbBuf - 1 - used;
		memcpy(szBuf + used, pNode->content, cb);
		used += cb;
		szBuf[used] = '\0';
	}
}

// Record fields filled from attributes of these names (compared ignoring
// case); "internal" sets a flag instead.
static const struct {
	const char *name;
	size_t offset;
} kFields[] = {
    {"model", offsetof(DISK_ACTION_RECORD, model)},
    {"firmware", offsetof(DISK_ACTION_RECORD, firmware)},
    {"serial", offsetof(DISK_ACTION_RECORD, serial)},
    {"eunit", offsetof(DISK_ACTION_RECORD, eunit)},
    {"version", offsetof(DISK_ACTION_RECORD, version)},
    {"vendor", offsetof(DISK_ACTION_RECORD, vendor)},
    {"adaptercard", offsetof(DISK_ACTION_RECORD, adaptercard)},
    {"extra_info", offsetof(DISK_ACTION_RECORD, extraInfo)},
};

// Fills the record's fields from the element's attributes, in their order.
static void RecordAttrsFill(const xmlNode *pNode, DISK_ACTION_RECORD *pRec)
{
	for (const xmlAttr *attr = pNode->properties; attr != nullptr; attr = attr->next) {
		const char *name = (const char *)attr->name;
		if (strcasecmp(name, "internal") == 0) {
			pRec->internal = 1;
			continue;
		}
		for (const auto &f : kFields) {
			if (strcasecmp(name, f.name) != 0)
				continue;
			// Each field holds 31 characters; the value is cut first,
			// then trimmed of blanks and one pair of double quotes.
			char *field = (char *)pRec + f.offset;
			NodeTextGet(attr->children, false, field, 32);
			OLIBCStringTrimSpace(field, nullptr);
		}
	}
}

// Parses one selected node into *pRec: 1 when it is a "disk" element naming
// an action, else 0 (skipped).
static int RecordFromNode(const xmlNode *pNode, DISK_ACTION_RECORD *pRec)
{
	if (pNode == nullptr || pNode->type != XML_ELEMENT_NODE ||
	    strcasecmp((const char *)pNode->name, "disk") != 0)
		return 0;
	char text[256];
	NodeTextGet(pNode->children, true, text, sizeof(text));
	memset(pRec, 0, sizeof(*pRec));
	if (DiskParseAction(text, &pRec->code, pRec->action, sizeof(pRec->action)) != 0) {
		memset(pRec, 0, sizeof(*pRec));
		return 0;
	}
	RecordAttrsFill(pNode, pRec);
	return 1;
}

// Makes room for cNew more records (zeroed) after the table's count: 0, or
// -1 (logged; a failed growth leaves the table as it was).
static int TableGrow(DISK_ACTION_TABLE *pTable, int cNew, const char *szPath)
{
	// A table without records holds none, whatever its count says.
	size_t have = pTable->records != nullptr ? (size_t)pTable->count : 0;
	size_t want = have + (size_t)cNew;
	bool fits = (size_t)cNew <= (size_t)INT32_MAX - have && want <= SIZE_MAX / sizeof(DISK_ACTION_RECORD);
	ssize_t cb = fits ? (ssize_t)(want * sizeof(DISK_ACTION_RECORD)) : -1;
	if (pTable->records == nullptr) {
		pTable->count = 0;
		pTable->records =
		    fits ? static_cast<DISK_ACTION_RECORD *>(calloc(want, sizeof(DISK_ACTION_RECORD)))
		         : nullptr;
		if (pTable->records == nullptr) {
			DISKLOG("malloc error size [%zd]", cb);
			return -1;
		}
		return 0;
	}
	void *grown = fits ? realloc(pTable->records, want * sizeof(DISK_ACTION_RECORD)) : nullptr;
	if (grown == nullptr) {
		DISKLOG("Failed to realloc size [%zd], ignore this file %s", cb, szPath);
		return -1;
	}
	pTable->records = static_cast<DISK_ACTION_RECORD *>(grown);
	memset(pTable->records + have, 0, (size_t)cNew * sizeof(DISK_ACTION_RECORD));
	return 0;
}

// The parsed document of a regular file, or NULL.
static xmlDoc *ActionFileRead(const char *szPath)
{
	struct stat st;
	if (stat(szPath, &st) != 0 || !S_ISREG(st.st_mode))
		return nullptr;
	return xmlReadFile(szPath, nullptr, XML_READ_OPTIONS);
}

// Adds the records of the selected nodes: 0, 1 (a growth failure that an
// optional file may ignore), or -1.
static int TableAddNodes(DISK_ACTION_TABLE *pTable, const xmlNodeSet *pNodes, const char *szXpath,
                         const char *szPath, int optional)
{
	int cNodes = pNodes != nullptr ? pNodes->nodeNr : 0;
	if (cNodes <= 0) {
		if (optional)
			return 0;
		DISKLOG("Error: [%s] result nodes is %d", szXpath, 0);
		return -1;
	}
	bool hadRecords = pTable->records != nullptr;
	if (TableGrow(pTable, cNodes, szPath) != 0)
		return hadRecords && optional ? 1 : -1;
	for (int i = 0; i < cNodes; i++)
		if (RecordFromNode(pNodes->nodeTab[i], &pTable->records[pTable->count]))
			pTable->count++;
	return 0;
}

extern "C" int DiskParseEnum(const char *szPath, DISK_ACTION_TABLE *pTable, const char *szXpath, int optional)
{
	if (pTable == nullptr)
		return -1;
	if (szPath == nullptr || szXpath == nullptr) {
		DiskParseEnumFree(pTable);
		return -1;
	}
	xmlDoc *doc = ActionFileRead(szPath);
	if (doc == nullptr) {
		if (optional)
			return 0;
		DISKLOG("Error: unable to parse file [%s]", szPath);
		DiskParseEnumFree(pTable);
		return -1;
	}
	int ret = -1;
	xmlXPathContext *ctx = xmlXPathNewContext(doc);
	xmlXPathObject *result = nullptr;
	if (ctx == nullptr)
		DISKLOG("Error: unable to create new XPath context");
	else if ((result = xmlXPathEvalExpression((const xmlChar *)szXpath, ctx)) == nullptr)
		DISKLOG("Error: unable to evaluate xpath expression %s", szXpath);
	else
		ret = TableAddNodes(pTable, result->nodesetval, szXpath, szPath, optional) < 0 ? -1 : 0;
	xmlXPathFreeObject(result);
	xmlXPathFreeContext(ctx);
	xmlFreeDoc(doc);
	if (ret != 0)
		DiskParseEnumFree(pTable);
	return ret;
}
