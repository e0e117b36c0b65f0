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

typedef struct {
	const char *szSep;
	SZLIST *pWanted; // keys still wanted; none: every key
	bool all;
	SZHASH **ppHash;
} KEYS_READ;

// Stores the pair of one line: without wanted keys every pair (a later line
// replaces the value); with wanted keys only their first occurrence, and the
// walk ends once all were found.
static int CollectLine(char *szLine, ssize_t, void *ctx)
{
	KEYS_READ *r = static_cast<KEYS_READ *>(ctx);
	char *key, *value;
	if (olibcFileIsComment(szLine) || !SplitLine(szLine, r->szSep, &key, &value))
		return 0;
	if (r->all) {
		OLIBCSzHashSetValue(r->ppHash, key, value);
		return 0;
	}
	int idx = OLIBCSzListFind(r->pWanted, key);
	if (idx < 0)
		return 0;
	OLIBCSzHashSetValue(r->ppHash, key, value);
	OLIBCSzListRemove(r->pWanted, idx);
	return r->pWanted->count == 0 ? 1 : 0;
}

extern "C" int OLIBCFileGetKeys(const char *szFile, const SZLIST *pKeys, SZHASH **ppHash, const char *szSep)
{
	bool argsOk = ppHash != nullptr && *ppHash != nullptr && szSep != nullptr && szFile != nullptr;
	FILE *fp;
	SZLIST *wanted;
	int err = olibcFileOpenReadList(argsOk, szFile, &fp, &wanted);
	if (err != 0) {
		OLIBC_ERR(err);
		return -1;
	}
	int ret = 0;
	if (pKeys != nullptr && OLIBCSzListOr(&wanted, pKeys, 0) == nullptr) {
		syslog(LOG_ERR, "%s:%d OLIBCSzListOr() failed!! orvaerr=[0x%04X]", __FILE_NAME__, __LINE__,
		       OLIBCErrGet());
		ret = -1;
	}
	KEYS_READ r = {szSep, wanted, wanted->count == 0, ppHash};
	if (ret == 0)
		ret = olibcFileForEachLine(fp, CollectLine, &r);
	fclose(fp);
	OLIBCSzListFree(wanted);
	return ret < 0 ? -1 : (*ppHash)->used;
}

typedef struct {
	SZLIST *pair;
	SZHASH **ppHash;
} PAIR_READ;

// Stores the pair of one line; lines without "=" or with an empty key are
// no pairs: skipped.
static int PairLine(char *szLine, ssize_t, void *ctx)
{
	PAIR_READ *r = static_cast<PAIR_READ *>(ctx);
	int ret = 0;
	if (!olibcFileIsComment(szLine) && OLIBCStringSepPair(szLine, &r->pair) == 0 &&
	    OLIBCSzHashSetValue(r->ppHash, OLIBCSzListGet(r->pair, 0), OLIBCSzListGet(r->pair, 1)) < 0)
		ret = -1;
	OLIBCSzListClear(r->pair);
	return ret;
}

extern "C" int OLIBCFileGetPair(const char *szFile, SZHASH **ppHash)
{
	bool argsOk = szFile != nullptr && ppHash != nullptr && *ppHash != nullptr;
	FILE *fp;
	int err = olibcFileOpenRead(argsOk, szFile, &fp);
	if (err != 0) {
		OLIBC_ERR(err);
		return -1;
	}
	PAIR_READ r = {OLIBCSzListAlloc(512), ppHash};
	if (r.pair == nullptr) {
		fclose(fp);
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	int ret = olibcFileForEachLine(fp, PairLine, &r);
	OLIBCSzListFree(r.pair);
	fclose(fp);
	return ret < 0 ? -1 : (*ppHash)->used;
}
