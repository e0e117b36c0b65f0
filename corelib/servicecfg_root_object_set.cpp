// Writing one layer of a service's configuration: the whole file is
// replaced through a temporary file and a rename.
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "servicecfg_internal.h"

// Creates the directory of szPath (owned by root, mode 0755, a non-directory
// in the way replaced): 0, or -1.
static int MakeParentDir(const char *szPath)
{
	char *copy = strdup(szPath);
	const char *dir = copy != nullptr ? dirname(copy) : nullptr;
	if (dir == nullptr) {
		syslog(LOG_ERR, "%s:%d faild to get dir path [%s]", __FILE_NAME__, __LINE__, szPath);
		free(copy);
		return -1;
	}
	int ret = 0;
	if (ORVAFSMkdirP(dir, nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
		syslog(LOG_ERR, "%s:%d ORVAFSMkdirP(%s) failed. " OLIBC_ERR_FMT " (%m)", __FILE_NAME__,
		       __LINE__, dir, OLIBC_ERR_ARGS);
		ret = -1;
	}
	free(copy);
	return ret;
}

extern "C" int ORVAServiceCfgFileWrite(const char *path, SERVICECFG *obj)
{
	bool bad = OLIBC_ARG_FAILED(path != nullptr, "((void *)0) != szPath");
	bad |= OLIBC_ARG_FAILED(obj != nullptr, "NULL != pObj");
	if (bad) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	if (MakeParentDir(path) != 0)
		return -1;
	char temp[SERVICECFG_PATH_MAX + 8];
	int cb = snprintf(temp, sizeof(temp), "%s.XXXXXX", path);
	int fd = cb < 0 || (size_t)cb >= sizeof(temp) ? -1 : mkostemp(temp, O_CLOEXEC);
	if (fd < 0) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	close(fd);
	if (json_object_to_file_ext(temp, obj, JSON_C_TO_STRING_PRETTY) != 0) {
		unlink(temp);
		OLIBC_ERR(ORVAERR_WRITE);
		return -1;
	}
	if (rename(temp, path) != 0) {
		unlink(temp);
		OLIBC_ERR(ORVAERR_RENAME);
		return -1;
	}
	// The new content is in place: a wrong mode does not undo the write.
	if (chmod(path, 0644) != 0)
		syslog(LOG_ERR, "%s:%d Fail to chmod [%s]. errno=%m", __FILE_NAME__, __LINE__, path);
	return 0;
}

extern "C" int ORVAServiceCfgRootObjectSet(const char *name, SERVICECFG *obj, int kind)
{
	if (name == nullptr || obj == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	char path[SERVICECFG_PATH_MAX];
	if (ORVAServiceCfgConfigPathGet(kind, name, path, sizeof(path)) != 0)
		return -1;
	return ORVAServiceCfgFileWrite(path, obj) != 0 ? -1 : 0;
}
