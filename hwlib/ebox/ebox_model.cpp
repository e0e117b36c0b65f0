// The table of known unit models and the operations answered from it: the
// model label of each family, the fan count and the disk slots of a chip.
#include <string.h>

#include "ebox_internal.h"
#include "olibc_error.h"

#define F3 EBOX_FAMILY_3XXX
#define F9 EBOX_FAMILY_9705

// code, family, label, fans, disks, chained, redundant power, power button,
// sampled fans, fan pin 6, fan-bit swap, pin-20 read swap, pin-20 write swap
static const EBOX_MODEL kModels[] = {
	{"DX510", F3, "Orvantix-DX510", 2, 5, false, false, false, false, false, false, false, false},
	{"DX513", F3, "Orvantix-DX513", 2, 5, false, false, true, true, false, false, false, false},
	{"DX213", F3, "Orvantix-DX213", 1, 2, false, false, false, false, false, false, false, false},
	{"DX417", F3, "Orvantix-DX417", 2, 4, false, false, true, true, false, false, false, false},
	{"DX415", F3, "Orvantix-DX415", 1, 4, false, false, true, false, false, false, false, false},
	{"DX410", F3, "Orvantix-DX410", 1, 4, false, false, false, false, false, false, false, false},
	{"DX214", F3, "Orvantix-DX214", 1, 2, false, false, false, false, false, false, false, false},
	{"RX1211", F3, "Orvantix-RX1211", 4, 3, true, false, false, true, true, true, false, false},
	{"RX1211rp", F3, "Orvantix-RX1211rp", 4, 3, true, true, false, true, true, true, false, false},
	{"RX1212", F3, "Orvantix-RX1212", 4, 3, true, false, false, true, true, false, false, false},
	{"RXD1219", F9, "Orvantix-RXD1219", 4, 3, true, true, false, false, false, false, true, false},
	{"RXD1215", F9, "Orvantix-RXD1215", 4, 3, true, false, false, false, false, false, true, false},
	{"RXD1217", F9, "Orvantix-RXD1217", 3, 3, true, true, false, false, false, false, false, false},
	{"RXD1213", F9, "Orvantix-RXD1213", 3, 3, true, false, false, false, false, false, false, false},
	{"RXD918", F9, "Orvantix-RXD918", 2, 3, true, false, false, false, false, false, false, false},
	{"RXD917", F9, "Orvantix-RXD917", 2, 3, true, false, false, false, false, false, false, false},
	{"RXD616", F9, "Orvantix-RXD616", 2, 3, true, false, false, false, false, false, false, false},
	{"DXD523", F9, "Orvantix-DXD523", 2, 5, false, false, false, false, false, false, true, true},
	{"DXD423", F9, "Orvantix-DXD423", 2, 4, false, false, false, false, false, false, false, false},
	{"DXD223", F9, "Orvantix-DXD223", 1, 2, false, false, false, false, false, false, false, false},
};

const EBOX_MODEL *EBoxModelByCode(int family, const char *szCode)
{
	if (szCode == nullptr)
		return nullptr;
	for (const EBOX_MODEL &m : kModels)
		if (m.family == family && strcmp(m.code, szCode) == 0)
			return &m;
	return nullptr;
}

const EBOX_MODEL *EBoxModelByLabel(const char *szLabel)
{
	if (szLabel == nullptr)
		return nullptr;
	for (const EBOX_MODEL &m : kModels)
		if (strcmp(m.label, szLabel) == 0)
			return &m;
	return nullptr;
}

bool EBoxChainedCodeMatch(int family, const char *szCode)
{
	if (szCode == nullptr)
		return false;
	size_t n = strlen(szCode);
	for (const EBOX_MODEL &m : kModels) {
		size_t limit = strlen(m.code) + 1;
		if (m.family == family && m.chained && strncmp(szCode, m.code, n < limit ? n : limit) == 0)
			return true;
	}
	return false;
}

const EBOX_MODEL *EBoxModelOf(EBOX_HANDLE *h)
{
	if (h == nullptr || h->UniqueGet == nullptr)
		return nullptr;
	return EBoxModelByLabel(h->UniqueGet(h));
}

// The label of the family's row for the handle's "Unique", or "Unknown".
static const char *FamilyLabel(int family, EBOX_HANDLE *h, bool record)
{
	if (h == nullptr) {
		if (record)
			OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return EBOX_UNKNOWN;
	}
	char code[32] = {0};
	if (!ORVAEBoxHostInfoDeviceUniqueGet(h, code, sizeof(code))) {
		if (record)
			OLIBC_ERR(ORVAERR_EXEC);
		return EBOX_UNKNOWN;
	}
	const EBOX_MODEL *m = EBoxModelByCode(family, code);
	return m != nullptr ? m->label : EBOX_UNKNOWN;
}

extern "C" const char *EBox3xxxUniqueGet(EBOX_HANDLE *h)
{
	return FamilyLabel(EBOX_FAMILY_3XXX, h, false);
}

extern "C" const char *EBox9705UniqueGet(EBOX_HANDLE *h)
{
	return FamilyLabel(EBOX_FAMILY_9705, h, true);
}

// The handle's row, or NULL when the handle is missing, its unit is in
// error handling (or that cannot be told) or its code is of no row.
static const EBOX_MODEL *UsableModel(EBOX_HANDLE *h)
{
	if (h == nullptr)
		return nullptr;
	if (h->ErrorProcessGet != nullptr) {
		int32_t inError = 0;
		if (!h->ErrorProcessGet(h, &inError) || inError)
			return nullptr;
	}
	return EBoxModelOf(h);
}

extern "C" int32_t EBoxFanCountGet(EBOX_HANDLE *h)
{
	const EBOX_MODEL *m = UsableModel(h);
	return m != nullptr ? m->fans : -1;
}

extern "C" int32_t EBoxMaxDiskGet(EBOX_HANDLE *h)
{
	const EBOX_MODEL *m = UsableModel(h);
	return m != nullptr ? m->disks : -1;
}
