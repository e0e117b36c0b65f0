// The merge of the chip records into unit records: head chips become units
// (a unit handle with the head chip's handle behind it, the unit's disks and
// its sequence number), and the chips behind them are attached to their
// unit, found by "sata_host" or else "port_no".
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ebox_internal.h"
#include "olibc_file.h"
#include "olibc_string.h"

extern "C" int32_t EBoxIsHeadUnit(EBOX_HOST_INFO *r)
{
	char emid[32] = {0};
	return r != nullptr && ORVAEBoxHostInfoDeviceEMIDGet(&r->handle, emid, sizeof(emid)) && strcmp(emid, "0") == 0;
}

// The unit's sequence number: the 1-based index of the first entry that the
// name of the unit's first disk begins with, 0 when none does.
static int32_t SeqOf(const SZLIST *pDevices, const SZLIST *pSeq)
{
	const char *first = OLIBCSzListGet(pDevices, 0);
	if (first == nullptr)
		return -1;
	const char *name = strncmp(first, "/dev/", 5) == 0 ? first + 5 : "";
	for (int i = 0; i < pSeq->count; i++) {
		const char *entry = OLIBCSzListGet(pSeq, i);
		// An empty entry names no unit (it would match every disk).
		if (entry != nullptr && entry[0] != '\0' && strncmp(name, entry, strlen(entry)) == 0)
			return i + 1;
	}
	return 0;
}

static int32_t InsertHead(EBOX_HOST_INFO **ppList, EBOX_HOST_INFO *rec, const SZLIST *pSeq)
{
	EBOX_HANDLE *u = &rec->handle;
	if (!ORVAEBoxUnitHandleGet(rec->hostPath, u, rec->hostNo) ||
	    !ORVAEBoxHandleGet(rec->hostPath, u->next, rec->hostNo))
		return 0;
	rec->deviceList = OLIBCSzListAlloc(512);
	char list[512] = {0};
	if (rec->deviceList == nullptr || !EBoxDiskPathGet(u, list, sizeof(list)) ||
	    OLIBCStringSep(list, ",", &rec->deviceList) < 0)
		return 0;
	rec->seq = 1;
	if (pSeq != nullptr && (rec->seq = SeqOf(rec->deviceList, pSeq)) < 0)
		return 0;
	while (*ppList != nullptr)
		ppList = &(*ppList)->next;
	*ppList = rec;
	return 1;
}

static bool EmidOf(EBOX_HOST_INFO *r, long *emid)
{
	char text[32] = {0};
	if (!ORVAEBoxHostInfoDeviceEMIDGet(&r->handle, text, sizeof(text))) {
		EBOXLOG("Failed to get EMID of %s", r->hostPath);
		return false;
	}
	*emid = strtol(text, nullptr, 10);
	return true;
}

// Chips behind heads, kept in ascending EMID order (equal ones in arrival).
static int32_t InsertBehind(EBOX_HOST_INFO **ppList, EBOX_HOST_INFO *rec)
{
	long own = 0, other = 0;
	if (!ORVAEBoxHandleGet(rec->hostPath, &rec->handle, rec->hostNo) || !EmidOf(rec, &own))
		return 0;
	for (; *ppList != nullptr; ppList = &(*ppList)->next) {
		if (!EmidOf(*ppList, &other))
			return 0;
		if (other > own)
			break;
	}
	rec->next = *ppList;
	*ppList = rec;
	return 1;
}

extern "C" int32_t EBoxHostInfoInsert(EBOX_HOST_INFO **ppList, EBOX_HOST_INFO *src, const SZLIST *pSeq)
{
	if (ppList == nullptr || src == nullptr)
		return 0;
	EBOX_HOST_INFO *rec = static_cast<EBOX_HOST_INFO *>(calloc(1, sizeof(EBOX_HOST_INFO)));
	if (rec == nullptr)
		return 0;
	memcpy(rec->vendorId, src->vendorId, sizeof(rec->vendorId));
	memcpy(rec->deviceId, src->deviceId, sizeof(rec->deviceId));
	memcpy(rec->hostPath, src->hostPath, sizeof(rec->hostPath));
	rec->hostNo = src->hostNo;
	rec->deepSleepSupport = src->deepSleepSupport;
	int32_t ok = EBoxIsHeadUnit(src) ? InsertHead(ppList, rec, pSeq) : InsertBehind(ppList, rec);
	if (!ok)
		ORVAEBoxHostInfoFree(rec);
	return ok;
}

extern "C" int32_t EBoxHostInfoAttach(EBOX_HOST_INFO *u, EBOX_HANDLE *h)
{
	if (u == nullptr || h == nullptr)
		return 0;
	char list[512] = {0};
	if (!EBoxDiskPathGet(h, list, sizeof(list)) || OLIBCStringSep(list, ",", &u->deviceList) < 0)
		return 0;
	EBOX_HANDLE *last = &u->handle;
	while (last->next != nullptr)
		last = last->next;
	h->next = nullptr;
	last->next = h;
	return 1;
}

// The numbering file's "eunitseq" value into value (empty without a file
// root trusts), read through the descriptor checked.
static bool SeqValueGet(char *value, int cbValue)
{
	int fd = OLIBCFileOpenTrusted(EBOX_SEQ_FILE, O_RDONLY);
	if (fd < 0)
		return false;
	char self[64];
	snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
	bool got = EBoxInfoKeyGet("eunitseq", self, value, cbValue);
	close(fd);
	return got;
}

// The sequence list, or NULL without one; false after a failure.
static bool SeqRead(SZLIST **ppSeq)
{
	*ppSeq = nullptr;
	char value[512] = {0};
	if (!SeqValueGet(value, sizeof(value)) || value[0] == '\0')
		return true;
	*ppSeq = OLIBCSzListAlloc(512);
	if (*ppSeq == nullptr) {
		EBOXLOG("no mem space available.");
		return false;
	}
	if (OLIBCStringSep(value, ",", ppSeq) < 0) {
		EBOXLOG("failed to parse host sequence.");
		OLIBCSzListFree(*ppSeq);
		*ppSeq = nullptr;
		return false;
	}
	return true;
}

// One attribute of the chip's info file ("sata_host", "port_no").
static bool KeyOf(EBOX_HANDLE *h, const char *szKey, char *buf)
{
	return h != nullptr && EBoxInfoKeyGet(szKey, h->infoPath, buf, 32);
}

// The first unit whose head chip's szKey equals value, or NULL.
static EBOX_HOST_INFO *UnitByKey(EBOX_HOST_INFO *units, const char *szKey, const char *value)
{
	for (EBOX_HOST_INFO *u = units; u != nullptr; u = u->next) {
		char head[32] = {0};
		if (u->handle.next != nullptr && KeyOf(u->handle.next, szKey, head) && strcmp(head, value) == 0)
			return u;
	}
	return nullptr;
}

// Attaches the chip c to its unit of the list: by "sata_host", else by
// "port_no". A chip that matches no unit is dropped.
static void AttachBehind(EBOX_HOST_INFO *units, EBOX_HOST_INFO *c)
{
	EBOX_HANDLE *h = static_cast<EBOX_HANDLE *>(calloc(1, sizeof(EBOX_HANDLE)));
	char sata[32] = {0}, port[32] = {0};
	if (h == nullptr || !ORVAEBoxHandleGet(c->hostPath, h, c->hostNo) || !KeyOf(h, "sata_host", sata)) {
		free(h);
		return;
	}
	EBOX_HOST_INFO *u = UnitByKey(units, "sata_host", sata);
	if (u != nullptr && EBoxHostInfoAttach(u, h))
		return;
	if (!KeyOf(h, "port_no", port)) {
		free(h);
		return;
	}
	u = UnitByKey(units, "port_no", port);
	if (u == nullptr || !EBoxHostInfoAttach(u, h))
		free(h);
}

extern "C" EBOX_HOST_INFO *ORVAEBoxHostInfoMerge(EBOX_HOST_INFO *pList)
{
	if (pList == nullptr)
		return nullptr;
	SZLIST *seq = nullptr;
	if (!SeqRead(&seq))
		return nullptr;
	EBOX_HOST_INFO *units = nullptr, *behind = nullptr;
	for (EBOX_HOST_INFO *r = pList; r != nullptr; r = r->next) {
		bool head = EBoxIsHeadUnit(r);
		if (!EBoxHostInfoInsert(head ? &units : &behind, r, head ? seq : nullptr))
			EBOXLOG("failed to merge host %u", (unsigned)r->hostNo);
	}
	for (EBOX_HOST_INFO *c = behind; c != nullptr && units != nullptr; c = c->next)
		AttachBehind(units, c);
	ORVAEBoxHostInfoFree(behind);
	OLIBCSzListFree(seq);
	return units;
}
