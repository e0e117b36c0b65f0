// Readers of the attribute files the storage tool keeps per disk.
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "disk_internal.h"
#include "olibc_error.h"
#include "orva_disk.h"

// Opens the attribute file of the disk named by "/dev/<name>" (any other
// form of path names no disk), or NULL with the cause recorded.
static FILE *DiskCacheFileOpen(const char *szDevPath, const char *szAttr)
{
	char name[64] = {0}, file[1024];
	// A name longer than 31 characters counts as no such disk, the same as a path without the
	// "/dev/" prefix.
	if (sscanf(szDevPath, "/dev/%63s", name) != 1 || strlen(name) > 31) {
		OLIBC_ERR(ORVAERR_NOT_EXIST);
		return nullptr;
	}
	// Both the disk name and the attribute name pass DiskNameIsSafe before they become path
	// components. A rejection is recorded as a bad parameter.
	if (!DiskNameIsSafe(name) || !DiskNameIsSafe(szAttr)) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	snprintf(file, sizeof(file), "%s/%s/%s", DISK_CACHE_DIR, name, szAttr);
	FILE *fp = fopen(file, "re");
	if (fp == nullptr)
		OLIBC_ERR(errno == ENOENT ? ORVAERR_NOT_EXIST : ORVAERR_OPEN);
	return fp;
}

// One decimal number of an attribute file: 0, or -1.
static int CacheFileNumber(const char *szDevPath, const char *szAttr, int64_t *pValue)
{
	if (szDevPath == nullptr || szAttr == nullptr || pValue == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	FILE *fp = DiskCacheFileOpen(szDevPath, szAttr);
	if (fp == nullptr) {
		// Records again the cause that DiskCacheFileOpen already set.
		OLIBC_ERR(OLIBCErrGet());
		return -1;
	}
	long long value = 0;
	// Reads the first decimal number, skipping leading whitespace, and ignores what follows it.
	// For example, "42\n" gives 42, while an empty file fails as a read error.
	int n = fscanf(fp, "%lld", &value);
	fclose(fp);
	if (n != 1) {
		OLIBC_ERR(ORVAERR_READ);
		return -1;
	}
	*pValue = value;
	return 0;
}

extern "C" int ORVADiskGetCacheFileInt(const char *szDevPath, const char *szAttr, int32_t *pValue)
{
	if (pValue == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	int64_t value;
	if (CacheFileNumber(szDevPath, szAttr, &value) != 0)
		return -1;
	*pValue = (int32_t)value;
	return 0;
}

extern "C" int ORVADiskGetCacheFileInt64(const char *szDevPath, const char *szAttr, int64_t *pValue)
{
	return CacheFileNumber(szDevPath, szAttr, pValue);
}

extern "C" int ORVADiskGetCacheFileStr(const char *szDevPath, const char *szAttr, char *szBuf, int cbBuf)
{
	if (szDevPath == nullptr || szAttr == nullptr || szBuf == nullptr || cbBuf < 1) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	FILE *fp = DiskCacheFileOpen(szDevPath, szAttr);
	if (fp == nullptr)
		return -1;
	// Reads at most 255 bytes, then copies the text into szBuf cut to cbBuf-1 characters. A
	// trailing newline in the file is kept.
	char text[256] = {0};
	size_t n = fread(text, 1, sizeof(text) - 1, fp);
	int failed = ferror(fp);
	fclose(fp);
	if (failed) {
		OLIBC_ERR(ORVAERR_READ);
		return -1;
	}
	text[n] = '\0';
	snprintf(szBuf, (size_t)cbBuf, "%s", text);
	return 0;
}
