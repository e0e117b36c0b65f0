// Line reading and writing shared by the key/value file readers and writers.
#include <errno.h>
#include <stdio.h>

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
