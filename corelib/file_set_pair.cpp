// Writes a whole string hash as a key/value file, and the check of the
// writers' print formats.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_internal.h"

// A print format must hold "%s", "=", "%s" and "\n" in that order. It is
// handed to fprintf with exactly a key and a value, so any other conversion
// ("%d", a third "%s", "%n") is refused as well; "%%" is a plain percent.
extern "C" int OLIBCFileCheckFormat(const char *szFormat)
{
	if (szFormat == nullptr)
		return 1;
	int stage = 0; // awaiting 0 the first "%s", 1 "=", 2 the second "%s", 3 "\n"; 4 complete
	for (const char *p = szFormat; *p != '\0'; p++) {
		if (*p != '%') {
			if ((stage == 1 && *p == '=') || (stage == 3 && *p == '\n'))
				stage++;
			continue;
		}
		p++;
		if (*p == '%')
			continue;
		if (*p != 's' || (stage != 0 && stage != 2)) {
			stage = -1;
			break;
		}
		stage++;
	}
	if (stage != 4) {
		OLIBC_ERR(ORVAERR_BAD_FORMAT);
		return 0;
	}
	return 1;
}

extern "C" int OLIBIHash2File(FILE *fp, const char *szSection, const SZHASH *pHash, const char *szFormat)
{
	if (szFormat == nullptr)
		szFormat = OLIBC_FILE_DEFAULT_FORMAT;
	if (fp == nullptr || !OLIBCFileCheckFormat(szFormat)) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	if (szSection != nullptr && fprintf(fp, "[%s]\n", szSection) < 0) {
		OLIBC_ERR(ORVAERR_WRITE);
		return -1;
	}
	for (int i = 0; pHash != nullptr && i < pHash->buckets; i++) {
		const SZHASH_BUCKET *b = &pHash->bucket[i];
		if (b->key != nullptr && olibcFileWritePair(fp, szFormat, b->key, b->value) != 0)
			return -1;
	}
	return 0;
}

// Creates the missing target empty (pAttr->mode under the umask),
// exclusively and never through a link, to learn the owner and mode that a
// new file gets here (the rename then puts the real content in its place).
// 0, or -1.
static int CreateEmpty(const char *szFile, OLIBC_FILE_ATTR *pAttr)
{
	int fd = open(szFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, pAttr->mode);
	if (fd < 0) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	struct stat st;
	int ret = fstat(fd, &st);
	close(fd);
	if (ret != 0) {
		unlink(szFile);
		OLIBC_ERR(ORVAERR_STAT);
		return -1;
	}
	*pAttr = {st.st_uid, st.st_gid, (mode_t)(st.st_mode & 07777)};
	return 0;
}

// The format is checked and the pairs are written to a temporary file before
// the target is touched, so a refused format or a failing write leaves the
// old content as it was.
extern "C" int OLIBCFileSetPair(const char *szFile, const SZHASH *pHash, const char *szFormat)
{
	if (szFile == nullptr || pHash == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	if (szFormat == nullptr)
		szFormat = OLIBC_FILE_DEFAULT_FORMAT;
	if (!OLIBCFileCheckFormat(szFormat)) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	FILE *in;
	OLIBC_FILE_ATTR attr;
	int found = olibcFileOpenOld(szFile, &in, &attr);
	if (found < 0)
		return -1;
	// found 2: what was at the name is replaced by the rename, unread.
	if (found == 1)
		fclose(in);
	else if (found == 0 && CreateEmpty(szFile, &attr) != 0)
		return -1;

	OLIBC_FILE_TEMP temp;
	int ret = olibcFileTempOpen(szFile, &temp);
	if (ret == 0 && OLIBIHash2File(temp.fp, nullptr, pHash, szFormat) != 0) {
		olibcFileTempAbort(&temp);
		ret = -1;
	}
	if (ret == 0)
		ret = olibcFileTempCommit(&temp, &attr, szFile);
	if (ret != 0 && found == 0)
		unlink(szFile);
	return ret == 0 ? 0 : -1;
}
