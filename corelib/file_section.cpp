// Section lines of key/value files: recognising them, reading one section,
// one value of a section, and the names of all sections.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "file_internal.h"
#include "olibc_string.h"

// Index of the "]" that closes a section line, or -1 when it is none.
static int SectionEnd(const char *szLine, int cbLine)
{
	if (szLine == nullptr || cbLine <= 0 || szLine[0] != '[')
		return -1;
	int i = cbLine - 1;
	while (i > 0 && olibcFileIsSectionBlank(szLine[i]))
		i--;
	return (i > 0 && szLine[i] == ']') ? i : -1;
}

extern "C" int OLIBCFileIsSection(const char *szLine, int cbLine)
{
	return SectionEnd(szLine, cbLine) > 0 ? 1 : 0;
}

extern "C" int OLIBCFileGetSectionName(const char *szLine, int cbLine, char *szName, int cbName)
{
	int end = SectionEnd(szLine, cbLine);
	if (end <= 0 || szName == nullptr)
		return 0;
	int cb = end - 1;
	if (cb >= cbName)
		return 0;
	snprintf(szName, (size_t)cbName, "%.*s", cb, szLine + 1);
	return 1;
}

extern "C" int OLIBCFileMatchSection(const char *szLine, int cbLine, const char *szSection)
{
	if (szLine == nullptr || szSection == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	size_t cb = strlen(szSection);
	if (cbLine < 2 || (size_t)cbLine - 2 < cb || szLine[0] != '[' ||
	    memcmp(szLine + 1, szSection, cb) != 0 || szLine[cb + 1] != ']')
		return 0;
	for (size_t i = cb + 2; i < (size_t)cbLine; i++) {
		if (!olibcFileIsSectionBlank(szLine[i]))
			return 0;
	}
	return 1;
}

// A line length as the section tests take it.
static int LineLength(ssize_t cb)
{
	return cb > INT_MAX ? INT_MAX : (int)cb;
}

typedef struct {
	const char *szSection;
	bool inside; // past the line that opens the section
	SZLIST **ppPair;
	SZHASH **ppHash;
} SECTION_READ;

// Stores the pair of one line after the first line opening the section; the
// next line that begins with "[" ends the walk.
static int SectionLine(char *szLine, ssize_t cb, void *ctx)
{
	SECTION_READ *r = static_cast<SECTION_READ *>(ctx);
	if (!r->inside) {
		r->inside = OLIBCFileIsSection(szLine, LineLength(cb)) &&
		            OLIBCFileMatchSection(szLine, LineLength(cb), r->szSection) == 1;
		return 0;
	}
	if (szLine[0] == '[')
		return 1;
	// Comment lines are not skipped here; lines that are no pair are.
	int bad =
	    OLIBCStringSepPair(szLine, r->ppPair) == 0 &&
	    OLIBCSzHashSetValue(r->ppHash, OLIBCSzListGet(*r->ppPair, 0), OLIBCSzListGet(*r->ppPair, 1)) < 0;
	OLIBCSzListClear(*r->ppPair);
	return bad ? -1 : 0;
}

extern "C" int OLIBCFileGetSection(const char *szFile, const char *szSection, SZHASH **ppHash)
{
	bool argsOk = szFile != nullptr && szSection != nullptr && ppHash != nullptr && *ppHash != nullptr;
	FILE *fp;
	SZLIST *pair;
	int err = olibcFileOpenReadList(argsOk, szFile, &fp, &pair);
	if (err != 0) {
		OLIBC_ERR(err);
		return -1;
	}
	SECTION_READ r = {szSection, false, &pair, ppHash};
	int ret = olibcFileForEachLine(fp, SectionLine, &r);
	fclose(fp);
	OLIBCSzListFree(pair);
	return ret < 0 ? -1 : (*ppHash)->used;
}

// Logs one failed argument check; returns whether it failed.
static bool ArgFailed(bool ok, const char *szCondition)
{
	if (!ok)
		syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", __FILE_NAME__, __LINE__, szCondition,
		       0);
	return !ok;
}

extern "C" int OLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                                        char *szValue, int cbValue)
{
	bool bad = ArgFailed(szFile != nullptr, "((void *)0) != szFile");
	bad |= ArgFailed(szSection != nullptr, "((void *)0) != szSection");
	bad |= ArgFailed(szKey != nullptr, "((void *)0) != szKey");
	bad |= ArgFailed(szValue != nullptr, "((void *)0) != szValue");
	bad |= ArgFailed(cbValue > 0, "0 < cbValue");
	if (bad) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	SZHASH *hash = OLIBCSzHashAlloc(1024);
	if (hash == nullptr)
		return -1;
	int ret = -1;
	const char *value = nullptr;
	if (OLIBCFileGetSection(szFile, szSection, &hash) < 0) {
		// the reader recorded why
	} else if (hash->used == 0) {
		OLIBC_ERR(ORVAERR_SECTION_NOT_FOUND);
	} else if ((value = OLIBCSzHashGetValue(hash, szKey)) == nullptr) {
		OLIBC_ERR(ORVAERR_KEY_NOT_FOUND);
	} else {
		snprintf(szValue, (size_t)cbValue, "%s", value);
		ret = 0;
	}
	OLIBCSzHashFree(hash);
	return ret;
}

// Pushes the name between the first "[" and the last "]" of a section line
// of cb bytes (below 1024). 0, or -1 when the push fails.
static int PushSectionName(const char *szLine, size_t cb, SZLIST **ppList)
{
	char buf[1024] = {0};
	memcpy(buf, szLine, cb);
	OLIBCStringTrimSpace(buf, nullptr);
	char *pOpen = strchr(buf, '[');
	char *pClose = strrchr(buf, ']');
	if (pOpen == nullptr || pClose == nullptr || pClose < pOpen)
		return 0; // a NUL byte inside the line hid its brackets
	*pClose = '\0';
	return OLIBCSzListPush(ppList, pOpen + 1) < 0 ? -1 : 0;
}

// Pushes the name of a section line; section names are collected in a
// 1024-byte line buffer.
static int SectionNameLine(char *szLine, ssize_t cb, void *ctx)
{
	if (!OLIBCFileIsSection(szLine, LineLength(cb)))
		return 0;
	if (cb >= 1024 || PushSectionName(szLine, (size_t)cb, static_cast<SZLIST **>(ctx)) != 0)
		return -1;
	return 0;
}

extern "C" int OLIBCFileEnumSection(const char *szFile, SZLIST **ppList)
{
	bool argsOk = szFile != nullptr && ppList != nullptr && *ppList != nullptr;
	FILE *fp;
	int err = olibcFileOpenRead(argsOk, szFile, &fp);
	if (err != 0) {
		OLIBC_ERR(err);
		return -1;
	}
	int ret = olibcFileForEachLine(fp, SectionNameLine, ppList);
	fclose(fp);
	return ret < 0 ? -1 : (*ppList)->count;
}
