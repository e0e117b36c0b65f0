// Sets and removes several keys of a key/value file in one rewrite.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "file_internal.h"
#include "olibc_string.h"

typedef struct {
	SZHASH *pSet, *pRemove;
	const char *szFormat;
	bool endsLine; // the last byte written is a newline (or nothing yet)
	int count;     // lines replaced or dropped, keys appended
	FILE *out;
} KEYS_WALK;

// The key of a line for this writer: the line trimmed as a whole, then its
// first non-empty piece before "=", trimmed. Comments and empty lines have
// none (null). szWork holds the line's copy.
static char *LineKey(char *szWork)
{
	OLIBCStringTrimSpace(szWork, nullptr);
	if (olibcFileIsComment(szWork))
		return nullptr;
	char *cursor = szWork;
	char *key = OLIBCStringTokNext(&cursor, "=");
	if (key != nullptr)
		OLIBCStringTrimSpace(key, nullptr);
	return key;
}

// One line of the old file: dropped when its key is to be removed, written
// with the new value when its key is to be set (the key then leaves its
// hash, so a later line with the same key is copied unchanged), otherwise
// copied as read. 0, or -1.
static int OLIBILineKeyMoveHash2File(FILE *out, const char *szLine, size_t cb, KEYS_WALK *w)
{
	char *work = static_cast<char *>(malloc(cb + 1));
	if (work == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	memcpy(work, szLine, cb + 1);
	const char *key = LineKey(work);
	const char *value = nullptr;
	int ret = 0;
	if (key != nullptr && w->pRemove != nullptr && OLIBCSzHashGetValue(w->pRemove, key) != nullptr) {
		OLIBCSzHashRemoveKey(w->pRemove, key);
		w->count++;
	} else if (key != nullptr && (value = OLIBCSzHashGetValue(w->pSet, key)) != nullptr) {
		ret = olibcFileWritePair(out, w->szFormat, key, value);
		OLIBCSzHashRemoveKey(w->pSet, key);
		w->endsLine = true;
		w->count++;
	} else {
		ret = olibcFileWrite(out, szLine, cb);
		w->endsLine = szLine[cb - 1] == '\n';
	}
	free(work);
	return ret;
}

static int CopyLine(char *szLine, ssize_t cb, void *ctx)
{
	KEYS_WALK *w = static_cast<KEYS_WALK *>(ctx);
	if (OLIBILineKeyMoveHash2File(w->out, szLine, (size_t)cb, w) == 0)
		return 0;
	syslog(LOG_ERR, "%s:%d OLIBILineKeyMoveHash2File() failed! szBuf=%s, szFormat=%s", __FILE_NAME__,
	       __LINE__, szLine, w->szFormat);
	return -1;
}

// Appends the keys still in the set-hash (those no line carried).
static int AppendRest(FILE *out, KEYS_WALK *w)
{
	if (w->pSet->used == 0)
		return 0;
	SZLIST *keys = OLIBCSzListAlloc(1024);
	if (keys == nullptr || OLIBCSzHashEnumKey(w->pSet, &keys) < 0) {
		syslog(LOG_ERR, "%s:%d OLIBCSzHashEnumKey() failed!", __FILE_NAME__, __LINE__);
		OLIBCSzListFree(keys);
		return -1;
	}
	int ret = 0;
	for (int i = 0; ret == 0 && i < keys->count; i++) {
		const char *key = OLIBCSzListGet(keys, i);
		if (key == nullptr || key[0] == '\0')
			continue;
		if (!w->endsLine && olibcFileWrite(out, "\n", 1) != 0)
			ret = -1;
		else
			ret = olibcFileWritePair(out, w->szFormat, key, OLIBCSzHashGetValue(w->pSet, key));
		w->endsLine = true;
		w->count++;
	}
	OLIBCSzListFree(keys);
	return ret;
}

extern "C" int OLIBCFileSetKeys(const char *szFile, SZHASH *pSet, SZHASH *pRemove, const char *szFormat)
{
	if (szFile == nullptr || pSet == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	const char *format = szFormat != nullptr ? szFormat : OLIBC_FILE_DEFAULT_FORMAT;
	KEYS_WALK w = {pSet, pRemove, format, true, 0, nullptr};
	FILE *in;
	OLIBC_FILE_ATTR attr;
	int found = olibcFileOpenOld(szFile, &in, &attr);
	if (found < 0)
		return -1;
	if (found == 0)
		attr = {getuid(), getgid(), 0644};
	// found 2: what was at the name is not read; the new file replaces it.

	OLIBC_FILE_TEMP temp;
	if (olibcFileTempOpen(szFile, &temp) != 0) {
		if (in != nullptr)
			fclose(in);
		return -1;
	}
	w.out = temp.fp;
	int ret = in != nullptr ? olibcFileForEachLine(in, CopyLine, &w) : 0;
	if (in != nullptr)
		fclose(in);
	if (ret == 0)
		ret = AppendRest(temp.fp, &w);
	if (ret != 0) {
		olibcFileTempAbort(&temp);
		return -1;
	}
	ret = olibcFileTempCommit(&temp, &attr, szFile);
	if (ret == -2)
		syslog(LOG_ERR, "%s:%d file set keys rename fail %d [%m]", __FILE_NAME__, __LINE__, errno);
	return ret == 0 ? w.count : -1;
}
