// Sets one key of a key/value file.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "file_internal.h"

// A missing file is created with the one line. It is created exclusively and
// never through a symbolic link, so a link planted at the name in a
// world-writable directory cannot redirect the write.
static int CreateWithPair(const char *szFile, const char *szFormat, const char *szKey, const char *szValue)
{
	int fd = open(szFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
	if (fd < 0) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	FILE *fp = fdopen(fd, "w");
	if (fp == nullptr) {
		close(fd);
		unlink(szFile);
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	int failed = olibcFileWritePair(fp, szFormat, szKey, szValue) != 0;
	failed |= fflush(fp) != 0;
	failed |= fsync(fd) != 0;
	failed |= fclose(fp) != 0;
	if (failed) {
		unlink(szFile);
		OLIBC_ERR(ORVAERR_WRITE);
		return -1;
	}
	return 1;
}

// The key as the line spells it: the bytes before the "=" that ends the
// line's key (leading "=" signs belong to it), or, without such an "=", the
// whole line without its line end. Written into szKeyText (room for the
// line).
static void LineKeyText(const char *szLine, char *szKeyText)
{
	size_t start = strspn(szLine, "=");
	const char *equal = strchr(szLine + start, '=');
	size_t cb = equal != nullptr ? (size_t)(equal - szLine) : strlen(szLine);
	if (equal == nullptr && cb > 0 && szLine[cb - 1] == '\n')
		cb--;
	if (equal == nullptr && cb > 0 && szLine[cb - 1] == '\r')
		cb--;
	memcpy(szKeyText, szLine, cb);
	szKeyText[cb] = '\0';
}

typedef struct {
	const char *szKey, *szValue, *szFormat;
	bool replaced; // the first matching line was written
	bool endsLine; // the last byte written is a newline (or nothing yet)
	char *line;    // the line as read
	size_t cbLine;
	char *work; // copy for the key test, then the key text
	size_t cbWork;
} SET_WALK;

// Copies one line of cb bytes, replacing the first matching line and
// dropping later ones. 0, or -1.
static int CopyLine(FILE *out, SET_WALK *w, size_t cb)
{
	if (w->cbWork < cb + 1) {
		char *grown = static_cast<char *>(realloc(w->work, cb + 1));
		if (grown == nullptr) {
			OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
			return -1;
		}
		w->work = grown;
		w->cbWork = cb + 1;
	}
	memcpy(w->work, w->line, cb + 1);
	if (!OLIBCFileLineKeyMatch(w->work, w->szKey)) {
		w->endsLine = w->line[cb - 1] == '\n';
		return olibcFileWrite(out, w->line, cb);
	}
	if (w->replaced)
		return 0;
	w->replaced = true;
	LineKeyText(w->line, w->work);
	size_t cbFormat = strlen(w->szFormat);
	w->endsLine = cbFormat > 0 && w->szFormat[cbFormat - 1] == '\n';
	return olibcFileWritePair(out, w->szFormat, w->work, w->szValue);
}

static int CopyFile(FILE *in, FILE *out, SET_WALK *w)
{
	ssize_t cb;
	while ((cb = olibcFileReadLine(in, &w->line, &w->cbLine)) > 0) {
		if (CopyLine(out, w, (size_t)cb) != 0)
			return -1;
	}
	if (cb < 0)
		return -1;
	if (w->replaced)
		return 0;
	if (!w->endsLine && olibcFileWrite(out, "\n", 1) != 0)
		return -1;
	return olibcFileWritePair(out, w->szFormat, w->szKey, w->szValue);
}

extern "C" int OLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue,
                                    const char *szFormat)
{
	if (szFile == nullptr || szKey == nullptr || szValue == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	if (szFormat == nullptr)
		szFormat = OLIBC_FILE_DEFAULT_FORMAT;
	FILE *in;
	OLIBC_FILE_ATTR attr;
	int found = olibcFileOpenOld(szFile, &in, &attr);
	if (found < 0)
		return -1;
	if (found == 0)
		return CreateWithPair(szFile, szFormat, szKey, szValue);

	OLIBC_FILE_TEMP temp;
	if (olibcFileTempOpen(szFile, &temp) != 0) {
		fclose(in);
		return -1;
	}
	SET_WALK w = {szKey, szValue, szFormat, false, true, nullptr, 0, nullptr, 0};
	int ret = CopyFile(in, temp.fp, &w);
	fclose(in);
	free(w.line);
	free(w.work);
	if (ret != 0) {
		olibcFileTempAbort(&temp);
		return -1;
	}
	return olibcFileTempCommit(&temp, &attr, szFile) == 0 ? 1 : -1;
}
