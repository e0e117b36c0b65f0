// Sets one key of a key/value file.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "file_internal.h"

// A missing file is created with the one line, with mode under the umask. It
// is created exclusively and never through a symbolic link, so a link
// planted at the name in a world-writable directory cannot redirect the
// write.
static int CreateWithPair(const char *szFile, mode_t mode, const char *szFormat, const char *szKey,
                          const char *szValue)
{
	int fd = open(szFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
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
	FILE *out;
	char *work; // copy for the key test, then the key text
	size_t cbWork;
} SET_WALK;

// Copies one line of cb bytes, replacing the first matching line and
// dropping later ones. 0, or -1.
static int CopyLine(char *szLine, ssize_t cbRead, void *ctx)
{
	SET_WALK *w = static_cast<SET_WALK *>(ctx);
	size_t cb = (size_t)cbRead;
	if (olibcFileCopyLine(szLine, cb, &w->work, &w->cbWork) != 0) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	if (!OLIBCFileLineKeyMatch(w->work, w->szKey)) {
		w->endsLine = szLine[cb - 1] == '\n';
		return olibcFileWrite(w->out, szLine, cb);
	}
	if (w->replaced)
		return 0;
	w->replaced = true;
	LineKeyText(szLine, w->work);
	size_t cbFormat = strlen(w->szFormat);
	w->endsLine = cbFormat > 0 && w->szFormat[cbFormat - 1] == '\n';
	return olibcFileWritePair(w->out, w->szFormat, w->work, w->szValue);
}

static int CopyFile(FILE *in, SET_WALK *w)
{
	if (olibcFileForEachLine(in, CopyLine, w) != 0)
		return -1;
	if (w->replaced)
		return 0;
	if (!w->endsLine && olibcFileWrite(w->out, "\n", 1) != 0)
		return -1;
	return olibcFileWritePair(w->out, w->szFormat, w->szKey, w->szValue);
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
		return CreateWithPair(szFile, attr.mode, szFormat, szKey, szValue);

	// found 2: what was at the name is not read; the new file holds the one
	// line and replaces it.
	OLIBC_FILE_TEMP temp;
	if (olibcFileTempOpen(szFile, &temp) != 0) {
		if (in != nullptr)
			fclose(in);
		return -1;
	}
	SET_WALK w = {szKey, szValue, szFormat, false, true, temp.fp, nullptr, 0};
	int ret;
	if (in != nullptr) {
		ret = CopyFile(in, &w);
		fclose(in);
	} else {
		ret = olibcFileWritePair(temp.fp, szFormat, szKey, szValue);
	}
	free(w.work);
	if (ret != 0) {
		olibcFileTempAbort(&temp);
		return -1;
	}
	return olibcFileTempCommit(&temp, &attr, szFile) == 0 ? 1 : -1;
}
