// The SMART attribute list override: "smart_info" holds entries separated
// by ';', each "#" and four texts separated by ",".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "disk_status_debug.h"
#include "olibc_error.h"
#include "orva_smart.h"

// Size of one text of an entry (31 characters).
#define SMART_INFO_TEXT_SIZE 32

extern "C" void SmartInfoListFree(SMART_INFO_NODE *pList)
{
	while (pList != nullptr) {
		SMART_INFO_NODE *next = pList->next;
		free(pList->attrText0);
		free(pList->attrText1);
		free(pList->attrText2);
		free(pList->attrText3);
		free(pList->attrText4);
		free(pList->attrText5);
		free(pList);
		pList = next;
	}
}

// A new node of one entry: its four texts go to texts 1, 2, 3 and 5 (parts
// that do not scan are empty). NULL when memory runs out.
static SMART_INFO_NODE *SmartInfoNodeNew(const char *szEntry)
{
	char t[4][SMART_INFO_TEXT_SIZE] = {{0}};
	sscanf(szEntry, "#%31[^,], %31[^,], %31[^,], %31[^,]", t[0], t[1], t[2], t[3]);
	SMART_INFO_NODE *node = static_cast<SMART_INFO_NODE *>(calloc(1, sizeof(SMART_INFO_NODE)));
	if (node == nullptr)
		return nullptr;
	node->attrText1 = strdup(t[0]);
	node->attrText2 = strdup(t[1]);
	node->attrText3 = strdup(t[2]);
	node->attrText5 = strdup(t[3]);
	if (node->attrText1 == nullptr || node->attrText2 == nullptr || node->attrText3 == nullptr ||
	    node->attrText5 == nullptr) {
		SmartInfoListFree(node);
		return nullptr;
	}
	return node;
}

extern "C" int ORVADiskStatusDebugSmartInfoGet(const char *szDevPath, SMART_INFO_NODE **ppList)
{
	if (szDevPath == nullptr || ppList == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	char value[DISK_STATUS_DEBUG_VALUE_SIZE] = {0};
	int ret = DiskStatusDebugValueGet(szDevPath, "smart_info", value);
	if (ret != 1)
		return ret;
	SMART_INFO_NODE *head = nullptr, **tail = &head;
	char *save = nullptr;
	for (char *entry = strtok_r(value, ";", &save); entry != nullptr;
	     entry = strtok_r(nullptr, ";", &save)) {
		SMART_INFO_NODE *node = SmartInfoNodeNew(entry);
		if (node == nullptr) {
			OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
			SmartInfoListFree(head);
			return -1;
		}
		*tail = node;
		tail = &node->next;
	}
	*ppList = head;
	return 1;
}
