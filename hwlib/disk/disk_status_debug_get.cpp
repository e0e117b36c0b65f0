// The disk status debug override getters of single values: self-test
// status, advanced status code and the numbers unc, life and temperature.
// Each answers 1 (an override applies, value returned), 0 (no override) or
// -1 (error, recorded).
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "disk_status_debug.h"
#include "olibc_error.h"
#include "orva_smart.h"

// Self-test status texts and their numbers (5 is not used).
static const struct {
	const char *text;
	int32_t status;
} kSmartTests[] = {{"completed", 1}, {"aborted", 2}, {"interrupted", 3}, {"damage", 4}, {"none", 6}};

extern "C" int ORVADiskStatusDebugSmartTestGet(const char *szDevPath, int32_t *pStatus)
{
	if (szDevPath == nullptr || pStatus == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	char value[DISK_STATUS_DEBUG_VALUE_SIZE] = {0};
	int ret = DiskStatusDebugValueGet(szDevPath, "smart_test", value);
	if (ret != 1)
		return ret;
	for (const auto &row : kSmartTests) {
		if (strcmp(value, row.text) == 0) {
			*pStatus = row.status;
			return 1;
		}
	}
	*pStatus = 0;
	return 0;
}

extern "C" int ORVADiskStatusDebugAdvCodeGet(const char *szDevPath, char *szBuf, int cbBuf)
{
	if (szDevPath == nullptr || szBuf == nullptr || cbBuf < 1) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	char value[DISK_STATUS_DEBUG_VALUE_SIZE] = {0};
	int ret = DiskStatusDebugValueGet(szDevPath, "adv_code", value);
	if (ret != 1)
		return ret;
	snprintf(szBuf, (size_t)cbBuf, "%s", value);
	return 1;
}

// The number of szKey: a decimal number (a text without leading digits is
// 0); one beyond the signed 32-bit range is no override.
static int DebugNumberGet(const char *szDevPath, const char *szKey, int32_t *pValue)
{
	if (szDevPath == nullptr || pValue == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	char value[DISK_STATUS_DEBUG_VALUE_SIZE] = {0};
	int ret = DiskStatusDebugValueGet(szDevPath, szKey, value);
	if (ret != 1)
		return ret;
	errno = 0;
	long long number = strtoll(value, nullptr, 10);
	if (errno == ERANGE || number < INT32_MIN || number > INT32_MAX)
		return 0;
	*pValue = (int32_t)number;
	return 1;
}

extern "C" int ORVADiskStatusDebugUncGet(const char *szDevPath, int32_t *pValue)
{
	return DebugNumberGet(szDevPath, "unc", pValue);
}

extern "C" int ORVADiskStatusDebugLifeGet(const char *szDevPath, int32_t *pValue)
{
	return DebugNumberGet(szDevPath, "life", pValue);
}

extern "C" int ORVADiskStatusDebugTempGet(const char *szDevPath, int32_t *pValue)
{
	return DebugNumberGet(szDevPath, "temp", pValue);
}
