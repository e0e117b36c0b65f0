// Line reading and writing shared by the key/value file readers and writers.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "file_internal.h"

ssize_t olibcFileReadLine(FILE *fp, char **pszLine, size_t *pcbLine)
{
	errno = 0;
	ssize_t cb = getline(pszLine, pcbLine, fp);
	if (cb >= 0)
		return cb;
	if (feof(fp) && !ferror(fp))
		return 0;
	// A read error is never the end of the file: a directory or a failing
	// disk must not read as a file without the key.
	OLIBC_ERR(errno == ENOMEM ? ORVAERR_OUT_OF_MEMORY : ORVAERR_READ);
	return -1;
}

int olibcFileOpenRead(bool argsOk, const char *szFile, FILE **pfp)
{
	if (!argsOk)
		return ORVAERR_BAD_PARAMETER;
	*pfp = fopen(szFile, "re");
	return *pfp == nullptr ? ORVAERR_OPEN : 0;
}

int olibcFileOpenReadList(bool argsOk, const char *szFile, FILE **pfp, SZLIST **ppList)
{
	if (!argsOk)
		return ORVAERR_BAD_PARAMETER;
	*ppList = OLIBCSzListAlloc(512);
	if (*ppList == nullptr)
		return ORVAERR_OUT_OF_MEMORY;
	int err = olibcFileOpenRead(true, szFile, pfp);
	if (err != 0)
		OLIBCSzListFree(*ppList);
	return err;
}

int olibcFileForEachLine(FILE *fp, OLIBC_FILE_LINE_FN fn, void *ctx)
{
	char *line = nullptr;
	size_t cbLine = 0;
	ssize_t cb = 0;
	int ret = 0;
	while (ret == 0 && (cb = olibcFileReadLine(fp, &line, &cbLine)) > 0)
		ret = fn(line, cb, ctx);
	free(line);
	return (ret < 0 || cb < 0) ? -1 : 0;
}

int olibcFileCopyLine(const char *szLine, size_t cb, char **pszCopy, size_t *pcbCopy)
{
	if (*pcbCopy < cb + 1) {
		char *grown = static_cast<char *>(realloc(*pszCopy, cb + 1));
		if (grown == nullptr)
			return -1;
		*pszCopy = grown;
		*pcbCopy = cb + 1;
	}
	memcpy(*pszCopy, szLine, cb + 1);
	return 0;
}

int olibcFileWrite(FILE *fp, const void *buf, size_t cb)
{
	if (cb != 0 && fwrite(buf, 1, cb, fp) != cb) {
		OLIBC_ERR(ORVAERR_WRITE);
		return -1;
	}
	return 0;
}

int olibcFileWritePair(FILE *fp, const char *szFormat, const char *szKey, const char *szValue)
{
	if (fprintf(fp, szFormat, szKey, szValue) < 0) {
		OLIBC_ERR(ORVAERR_WRITE);
		return -1;
	}
	return 0;
}
