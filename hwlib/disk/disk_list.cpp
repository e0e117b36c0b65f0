// The list of disk information records: appended at the tail, released
// whole, filtered in place. The list owns its records.
#include <stdlib.h>

#include "disk_internal.h"
#include "orva_disk.h"

// Each push walks to the tail, so building a list of n records costs O(n²). On failure it returns
// null, and pInfo still belongs to the caller to free.
extern "C" DISK_LIST *ORVADiskListPush(DISK_LIST **ppList, DISK_INFO *pInfo)
{
	if (ppList == nullptr || pInfo == nullptr)
		return nullptr;
	DISK_LIST *node = (DISK_LIST *)calloc(1, sizeof(DISK_LIST));
	if (node == nullptr) {
		DISKLOG("Failed to allocate, errno=%m");
		return nullptr;
	}
	node->info = pInfo;
	DISK_LIST **tail = ppList;
	while (*tail != nullptr)
		tail = &(*tail)->next;
	*tail = node;
	return node;
}

extern "C" void ORVADiskListFree(DISK_LIST *pList)
{
	while (pList != nullptr) {
		DISK_LIST *next = pList->next;
		ORVADiskInfoFree(pList->info);
		free(pList);
		pList = next;
	}
}

// Each node for which drop returns nonzero is unlinked and freed with its record. The pointer
// being rewritten is always the previous next field, so the head can be dropped too. Returns the
// number of nodes kept, or 0 on null arguments.
extern "C" int32_t ORVADiskListFilter(DISK_LIST **ppList, int (*drop)(const DISK_LIST *))
{
	if (ppList == nullptr || drop == nullptr)
		return 0;
	int32_t kept = 0;
	DISK_LIST **link = ppList;
	while (*link != nullptr) {
		DISK_LIST *node = *link;
		if (drop(node) != 0) {
			*link = node->next;
			ORVADiskInfoFree(node->info);
			free(node);
		} else {
			kept++;
			link = &node->next;
		}
	}
	return kept;
}
