// Readers that collect many pairs of a key/value file into a string hash.
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>

#include "file_internal.h"
#include "olibc_string.h"

// Splits a line at the first byte of szSep after its key; trims key and
// value in place. 1 split, 0 no pair on this line.
static int SplitLine(char *szLine, const char *szSep, char **pszKey, char **pszValue)
{
	char *cursor = szLine;
	char *key = OLIBCStringTokNext(&cursor, szSep);
	if (key == nullptr || cursor == nullptr)
		return 0;
	if (OLIBCStringTrimSpace(key, nullptr) < 0 || OLIBCStringTrimSpace(cursor, nullptr) < 0)
		return 0;
	*pszKey = key;
	*pszValue = cursor;
	return 1;
}

// Reads the pairs: without wanted keys every pair is stored (a later line
// replaces the value); with wanted keys only their first occurrence, and the
// walk ends once all were found. 0, or -1 on a read error.
static int CollectKeys(FILE *fp, const char *szSep, SZLIST *pWanted, SZHASH **ppHash)
{
	bool all = pWanted->count == 0;
	char *line = nullptr;
	size_t cbLine = 0;
	ssize_t cb = 0;
	while ((cb = olibcFileReadLine(fp, &line, &cbLine)) > 0) {
		char *key, *value;
		if (olibcFileIsComment(line) || !SplitLine(line, szSep, &key, &value))
			continue;
		if (all) {
			OLIBCSzHashSetValue(ppHash, key, value);
			continue;
		}
		int idx = OLIBCSzListFind(pWanted, key);
		if (idx < 0)
			continue;
		OLIBCSzHashSetValue(ppHash, key, value);
		OLIBCSzListRemove(pWanted, idx);
		if (pWanted->count == 0)
			break;
	}
	free(line);
	return cb < 0 ? -1 : 0;
}

extern "C" int OLIBCFileGetKeys(const char *szFile, const SZLIST *pKeys, SZHASH **ppHash, const char *szSep)
{
	if (ppHash == nullptr || *ppHash == nullptr || szSep == nullptr || szFile == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	SZLIST *wanted = OLIBCSzListAlloc(512);
	if (wanted == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	FILE *fp = fopen(szFile, "re");
	if (fp == nullptr) {
		OLIBCSzListFree(wanted);
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	int ret = 0;
	if (pKeys != nullptr && OLIBCSzListOr(&wanted, pKeys, 0) == nullptr) {
		syslog(LOG_ERR, "%s:%d OLIBCSzListOr() failed!! orvaerr=[0x%04X]", __FILE_NAME__, __LINE__,
		       OLIBCErrGet());
		ret = -1;
	}
	if (ret == 0)
		ret = CollectKeys(fp, szSep, wanted, ppHash);
	fclose(fp);
	OLIBCSzListFree(wanted);
	return ret < 0 ? -1 : (*ppHash)->used;
}

extern "C" int OLIBCFileGetPair(const char *szFile, SZHASH **ppHash)
{
	if (szFile == nullptr || ppHash == nullptr || *ppHash == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	FILE *fp = fopen(szFile, "re");
	if (fp == nullptr) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	SZLIST *pair = OLIBCSzListAlloc(512);
	if (pair == nullptr) {
		fclose(fp);
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	int ret = 0;
	char *line = nullptr;
	size_t cbLine = 0;
	ssize_t cb = 0;
	while (ret == 0 && (cb = olibcFileReadLine(fp, &line, &cbLine)) > 0) {
		// Lines without "=" or with an empty key are no pairs: skipped.
		if (!olibcFileIsComment(line) && OLIBCStringSepPair(line, &pair) == 0 &&
		    OLIBCSzHashSetValue(ppHash, OLIBCSzListGet(pair, 0), OLIBCSzListGet(pair, 1)) < 0)
			ret = -1;
		OLIBCSzListClear(pair);
	}
	if (cb < 0)
		ret = -1;
	free(line);
	OLIBCSzListFree(pair);
	fclose(fp);
	return ret < 0 ? -1 : (*ppHash)->used;
}
