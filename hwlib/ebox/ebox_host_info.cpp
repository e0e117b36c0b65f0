// The expansion-unit host list: one record per SCSI host that carries an
// expansion-unit chip, merged into one record per unit (ebox_host_merge.cpp),
// and its free.
#include <dirent.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ebox_internal.h"
#include "olibc_string.h"

// Each record's embedded handle goes with the record; only the handles chained behind it are freed
// separately.
extern "C" void ORVAEBoxHostInfoFree(EBOX_HOST_INFO *pList)
{
	while (pList != nullptr) {
		EBOX_HOST_INFO *next = pList->next;
		OLIBCSzListFree(pList->deviceList);
		ORVAEBoxHandleFree(pList->handle.next);
		free(pList);
		pList = next;
	}
}

// One identity value of the chip into a 32-byte field.
static bool IdGet(EBOX_HANDLE *h, int32_t (*get)(EBOX_HANDLE *, char *, int32_t), char *field, size_t size)
{
	// The value is read into 512 bytes and then cut to the field size by snprintf. A NULL slot
	// counts as a failure.
	char work[512] = {0};
	if (get == nullptr || !get(h, work, sizeof(work)))
		return false;
	snprintf(field, size, "%s", work);
	return true;
}

extern "C" int32_t ORVAEBoxHostInfoGet(const char *szName, EBOX_HOST_INFO *pInfo)
{
	if (szName == nullptr || pInfo == nullptr)
		return 0;
	const char *host = strstr(szName, "host");
	if (host == nullptr)
		return 0;
	// "host3" gives 3. A name with no digits after "host" gives 0.
	pInfo->hostNo = (int32_t)strtol(host + 4, nullptr, 10);
	// 1 is a default; the merge recomputes the sequence number for head chips.
	pInfo->seq = 1;
	snprintf(pInfo->hostPath, sizeof(pInfo->hostPath), "%s%s/", EBOX_SCSI_HOST_DIR, szName);
	EBOX_HANDLE *h = &pInfo->handle;
	if (!ORVAEBoxHandleGet(pInfo->hostPath, h, pInfo->hostNo))
		return 0;
	if (!IdGet(h, h->VendorIdGet, pInfo->vendorId, sizeof(pInfo->vendorId)) ||
	    !IdGet(h, h->DeviceIdGet, pInfo->deviceId, sizeof(pInfo->deviceId)))
		return 0;
	pInfo->deviceList = OLIBCSzListAlloc(512);
	char work[512] = {0};
	// A chip is rejected when it lacks a DiskPathGet slot (a behind chip of a non-chained model)
	// or when the device-list attribute cannot be read or split.
	if (pInfo->deviceList == nullptr || h->DiskPathGet == nullptr || !h->DiskPathGet(h, work, sizeof(work)) ||
	    OLIBCStringSep(work, ",", &pInfo->deviceList) < 0)
		return 0;
	char deep[512] = {0};
	// Only the exact value "yes" enables deep sleep; a missing key means no.
	pInfo->deepSleepSupport = EBoxInfoKeyGet("deepsleep_support", h->infoPath, deep, sizeof(deep)) &&
				  strcmp(deep, "yes") == 0;
	return 1;
}

static int32_t Count(const EBOX_HOST_INFO *p)
{
	int32_t n = 0;
	for (; p != nullptr; p = p->next)
		n++;
	return n;
}

extern "C" int32_t ORVAEBoxHostInfoEnum(EBOX_HOST_INFO **ppList)
{
	if (ppList == nullptr)
		return -1;
	struct dirent **names = nullptr;
	// alphasort fixes the order in which records are appended. Each entry is freed inside the
	// loop, so the continue paths release theirs too.
	int n = scandir(EBOX_SCSI_HOST_DIR, &names, nullptr, alphasort);
	if (n < 0)
		return -1;
	// New records are appended after any records *ppList already holds.
	EBOX_HOST_INFO **tail = ppList;
	while (*tail != nullptr)
		tail = &(*tail)->next;
	for (int i = 0; i < n; i++) {
		char name[256];
		snprintf(name, sizeof(name), "%s", names[i]->d_name);
		free(names[i]);
		if (fnmatch("host*", name, 0) != 0)
			continue;
		EBOX_HOST_INFO *rec = static_cast<EBOX_HOST_INFO *>(calloc(1, sizeof(EBOX_HOST_INFO)));
		if (rec == nullptr)
			continue;
		if (!ORVAEBoxHostInfoGet(name, rec)) {
			ORVAEBoxHostInfoFree(rec);
			continue;
		}
		*tail = rec;
		tail = &rec->next;
	}
	free(names);
	// When the merge yields NULL (no heads, or an unreadable sequence file), 0 is returned and
	// *ppList keeps the chip records.
	EBOX_HOST_INFO *merged = ORVAEBoxHostInfoMerge(*ppList);
	if (merged == nullptr)
		return 0;
	ORVAEBoxHostInfoFree(*ppList);
	*ppList = merged;
	// Returns the number of units, or -1 for a NULL argument or an unreadable directory.
	return Count(merged);
}
