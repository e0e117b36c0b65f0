// The key reader that the whole system uses, its line test, and the yes/no
// check built on it.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include "file_internal.h"
#include "olibc_string.h"

extern "C" int OLIBCFileLineKeyMatch(char *szLine, const char *szKey)
{
	if (szLine == nullptr || szKey == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	char *work = static_cast<char *>(malloc(strlen(szLine) + 1));
	if (work == nullptr)
		return 0;
	int match = 0;
	if (!olibcFileIsComment(szLine)) {
		// The key is the first non-empty piece before an "=", trimmed.
		char *cursor = szLine;
		char *piece = OLIBCStringTokNext(&cursor, "=");
		if (piece != nullptr && OLIBCStringTrimSpace(piece, work) >= 0)
			match = strcmp(work, szKey) == 0;
	}
	free(work);
	return match;
}

// The trimmed value of a line whose key matched, or null when the line gives
// the key no value: no "=" after the key, or nothing at all after that "="
// up to the newline. A value of blanks only is the empty value.
static char *LineValue(char *szLine)
{
	char *cursor = szLine;
	if (OLIBCStringTokNext(&cursor, "=") == nullptr || cursor == nullptr)
		return nullptr;
	char *newline = strchr(cursor, '\n');
	if (newline != nullptr)
		*newline = '\0';
	if (cursor[0] == '\0' || OLIBCStringTrimSpace(cursor, nullptr) < 0)
		return nullptr;
	return cursor;
}

typedef struct {
	const char *szKey;
	int flags;
	char *copy; // a copy for the key test, which cuts its argument
	size_t cbCopy;
	char *value; // heap copy of the value found so far, or null
} KEY_WALK;

static void FreeWalk(KEY_WALK *w)
{
	free(w->copy);
	free(w->value);
}

// Tests one line of cb bytes; 1 matched, 0 not, -1 out of memory.
static int MatchLine(KEY_WALK *w, const char *szLine, size_t cb)
{
	if (olibcFileCopyLine(szLine, cb, &w->copy, &w->cbCopy) != 0) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	return OLIBCFileLineKeyMatch(w->copy, w->szKey);
}

// Keeps the value of a matching line; a line without a value keeps what an
// earlier line gave. 0, or -1.
static int TakeValue(KEY_WALK *w, char *szLine)
{
	const char *value = LineValue(szLine);
	if (value == nullptr)
		return 0;
	if (strlen(value) >= INT_MAX) {
		OLIBC_ERR(ORVAERR_BUFFER_TOO_SMALL);
		return -1;
	}
	char *kept = strdup(value);
	if (kept == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	free(w->value);
	w->value = kept;
	return 0;
}

// One line of the walk: the first matching line decides, or, with
// OLIBC_FILE_KEY_LAST, the last matching line that has a value (so that the
// length returned and the value copied always belong to the same line).
static int WalkLine(char *szLine, ssize_t cb, void *ctx)
{
	KEY_WALK *w = static_cast<KEY_WALK *>(ctx);
	int match = MatchLine(w, szLine, (size_t)cb);
	if (match <= 0)
		return match;
	if (TakeValue(w, szLine) != 0)
		return -1;
	return (w->flags & OLIBC_FILE_KEY_LAST) ? 0 : 1;
}

extern "C" int OLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue,
                                    int flags)
{
	bool argsOk = flags >= 0 && szFile != nullptr && szKey != nullptr;
	argsOk = argsOk && (szValue != nullptr || cbValue == 0);
	FILE *fp;
	int err = olibcFileOpenRead(argsOk, szFile, &fp);
	if (err != 0) {
		OLIBC_ERR(err);
		return -1;
	}
	KEY_WALK w = {szKey, flags, nullptr, 0, nullptr};
	int ret = olibcFileForEachLine(fp, WalkLine, &w);
	fclose(fp);
	if (ret == 0) {
		int needed = w.value != nullptr ? (int)strlen(w.value) + 1 : 0;
		if (szValue != nullptr && needed > cbValue) {
			OLIBC_ERR(ORVAERR_BUFFER_TOO_SMALL);
			ret = -1;
		} else if (needed == 0) {
			OLIBC_ERR(ORVAERR_KEY_NOT_FOUND);
		} else {
			if (szValue != nullptr)
				memcpy(szValue, w.value, (size_t)needed);
			ret = needed;
		}
	}
	FreeWalk(&w);
	return ret;
}

extern "C" int OLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpect,
                                      int defaultValue)
{
	if (szFile == nullptr || szKey == nullptr || szExpect == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	char value[512] = {0};
	int ret = OLIBCFileGetKeyValue(szFile, szKey, value, sizeof(value), 0);
	if (ret < 0) {
		syslog(LOG_DEBUG, "%s:%d OLIBCFileGetKeyValue(%s) failed " OLIBC_ERR_FMT, __FILE_NAME__,
		       __LINE__, szKey, OLIBC_ERR_ARGS);
		return 0;
	}
	if (ret == 0)
		return defaultValue;
	return strcasecmp(value, szExpect) == 0 ? 1 : 0;
}
