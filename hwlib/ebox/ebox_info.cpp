// The readers of a chip's "orva_pm_info" attributes: identity, chain place,
// model code, device list and error-handling state, and the family tests of
// a device id.
#include <stdio.h>
#include <string.h>

#include "ebox_internal.h"
#include "olibc_file.h"

// Returns 1 only when OLIBCFileGetKeyValue reports a positive result. A NULL argument or len below
// 1 returns 0 without reading.
extern "C" int32_t EBoxInfoKeyGet(const char *szKey, const char *szFile, char *buf, int32_t len)
{
	if (szKey == nullptr || szFile == nullptr || buf == nullptr || len < 1)
		return 0;
	return OLIBCFileGetKeyValue(szFile, szKey, buf, len, 0) > 0 ? 1 : 0;
}

// One key of the handle's info file into a buffer of at least minLen bytes.
static int32_t HandleKeyGet(EBOX_HANDLE *h, const char *szKey, char *buf, int32_t len, int32_t minLen)
{
	// The callers set minLen to 32 for EMID, Unique and deviceid, 512 for the device list, and 1
	// for vendorid. A smaller buffer fails without reading.
	if (h == nullptr || buf == nullptr || len < minLen)
		return 0;
	return EBoxInfoKeyGet(szKey, h->infoPath, buf, len);
}

extern "C" int32_t ORVAEBoxHostInfoDeviceEMIDGet(EBOX_HANDLE *h, char *buf, int32_t len)
{
	if (HandleKeyGet(h, "EMID", buf, len, 32))
		return 1;
	// A NULL handle is logged as host 0.
	EBOXLOG("Failed to get EMID of host %u", h != nullptr ? (unsigned)h->hostNo : 0u);
	return 0;
}

extern "C" int32_t ORVAEBoxHostInfoDeviceUniqueGet(EBOX_HANDLE *h, char *buf, int32_t len)
{
	if (HandleKeyGet(h, "Unique", buf, len, 32))
		return 1;
	EBOXLOG("Failed to get Unique of host %u", h != nullptr ? (unsigned)h->hostNo : 0u);
	return 0;
}

extern "C" int32_t EBoxVendorIdGet(EBOX_HANDLE *h, char *buf, int32_t len)
{
	return HandleKeyGet(h, "vendorid", buf, len, 1);
}

extern "C" int32_t EBoxDeviceIdGet(EBOX_HANDLE *h, char *buf, int32_t len)
{
	return HandleKeyGet(h, "deviceid", buf, len, 32);
}

extern "C" int32_t EBoxDiskPathGet(EBOX_HANDLE *h, char *buf, int32_t len)
{
	return HandleKeyGet(h, "orva_device_list", buf, len, 512);
}

// Whether the info file lists at least one device.
static int32_t FileHasDeviceList(const char *szInfo)
{
	// A key that is present but empty counts as no devices.
	char list[512] = {0};
	return EBoxInfoKeyGet("orva_device_list", szInfo, list, sizeof(list)) && list[0] != '\0';
}

extern "C" int32_t EBoxHasDeviceList(EBOX_HANDLE *h)
{
	return h != nullptr && FileHasDeviceList(h->infoPath);
}

extern "C" int32_t EBoxHostHasDevices(const char *szHostDir)
{
	// When ORVAEUnitIsSupported says no, every host answers 0, so ORVAEBoxHandleGet refuses all of
	// them.
	if (szHostDir == nullptr || !ORVAEUnitIsSupported())
		return 0;
	char info[4096];
	if (snprintf(info, sizeof(info), "%s%s", szHostDir, EBOX_INFO_FILE) >= (int)sizeof(info))
		return 0;
	return FileHasDeviceList(info);
}

extern "C" int32_t ORVAEBoxHostInfoErrorProcessGet(EBOX_HANDLE *h, int32_t *pFlag)
{
	if (h == nullptr || pFlag == nullptr)
		return 0;
	*pFlag = 0;
	char value[256] = {0};
	if (!EBoxInfoKeyGet("error_handle", h->infoPath, value, sizeof(value)))
		return 0;
	// The comparisons are prefix matches: "no" followed by anything counts as no, and "yes"
	// followed by anything counts as yes. Any other value or a missing key returns 0 with the flag
	// left at 0.
	if (strncmp(value, "no", 2) == 0)
		return 1;
	if (strncmp(value, "yes", 3) == 0) {
		*pFlag = 1;
		return 1;
	}
	EBOXLOG("value of [%s] is [%s]. Not right", "error_handle", value);
	return 0;
}

extern "C" int32_t EBoxIs3xxx(const char *szDeviceId)
{
	// Substring match, so an id such as "0x3826" is accepted.
	return szDeviceId != nullptr && (strstr(szDeviceId, "3726") != nullptr || strstr(szDeviceId, "3826") != nullptr);
}

extern "C" int32_t EBoxIs9705(const char *szDeviceId)
{
	return szDeviceId != nullptr && strstr(szDeviceId, "9705") != nullptr;
}
