// Listing a directory and reading a file into a list of lines.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "file_internal.h"

// Whether a directory entry is listed: its kind (links followed) and, with a
// pattern, its name.
static bool Listed(const char *szDir, const char *szName, const char *szPattern, int flags)
{
	char path[4096];
	int cb = snprintf(path, sizeof(path), "%s/%s", szDir, szName);
	struct stat st;
	if (cb < 0 || (size_t)cb >= sizeof(path) || stat(path, &st) != 0)
		return false;
	int kinds = flags & (OLIBC_FILE_ENUM_DIR | OLIBC_FILE_ENUM_REG);
	if (kinds == 0)
		kinds = OLIBC_FILE_ENUM_DIR | OLIBC_FILE_ENUM_REG;
	bool kind = ((kinds & OLIBC_FILE_ENUM_DIR) && S_ISDIR(st.st_mode)) ||
	            ((kinds & OLIBC_FILE_ENUM_REG) && S_ISREG(st.st_mode));
	return kind && (szPattern == nullptr || OLIBCFileLineMatch(szName, szPattern, flags));
}

extern "C" int OLIBCFileEnumDir(const char *szDir, const char *szPattern, SZLIST **ppList, int flags)
{
	if (szDir == nullptr || ppList == nullptr || *ppList == nullptr || flags < 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	DIR *dir = opendir(szDir);
	if (dir == nullptr) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	struct dirent *ent;
	while ((ent = readdir(dir)) != nullptr) {
		if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0)
			continue;
		if (Listed(szDir, ent->d_name, szPattern, flags))
			OLIBCSzListPush(ppList, ent->d_name); // a failing push only shortens the list
	}
	closedir(dir);
	return (*ppList)->count;
}

extern "C" int OLIBCFileReadLines(const char *szFile, SZLIST **ppList)
{
	bool argsOk = szFile != nullptr && ppList != nullptr && *ppList != nullptr;
	FILE *fp;
	int err = olibcFileOpenRead(argsOk, szFile, &fp);
	if (err != 0) {
		OLIBC_ERR(err);
		return -1;
	}
	// Lines longer than the buffer come as several pieces, the newline in
	// the last.
	char buf[1024];
	int ret = 0;
	while (ret == 0 && fgets(buf, sizeof(buf), fp) != nullptr) {
		if (OLIBCSzListPush(ppList, buf) < 0)
			ret = -1;
	}
	if (ret == 0 && ferror(fp)) {
		OLIBC_ERR(ORVAERR_READ);
		ret = -1;
	}
	fclose(fp);
	return ret;
}
