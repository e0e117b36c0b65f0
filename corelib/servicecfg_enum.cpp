// Listing the service definition files; definitions that fail validation
// are moved aside into the error directory.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>

#include "olibc_file.h"
#include "servicecfg_internal.h"

static bool EndsWithCfg(const char *szName)
{
	size_t len = strlen(szName);
	return len >= 4 && strcmp(szName + len - 4, ".cfg") == 0;
}

// Moves the invalid definition szName (full path szPath) into the error
// directory; failures are logged only.
static void MoveAside(const char *szName, const char *szPath)
{
	if (mkdir(SERVICECFG_ERROR_DIR, 0755) != 0)
		syslog(LOG_ERR, "%s:%d Failed to mkdir [%s] errno=%d/%m", __FILE_NAME__, __LINE__,
		       SERVICECFG_ERROR_DIR, errno);
	char dest[256];
	int cb = snprintf(dest, sizeof(dest), "%s/%s", SERVICECFG_ERROR_DIR, szName);
	if (cb < 0 || (size_t)cb >= sizeof(dest) || rename(szPath, dest) != 0)
		syslog(LOG_ERR, "%s:%d Failed to move file [%s] to [%s] errno=%d/%m", __FILE_NAME__, __LINE__,
		       szPath, dest, errno);
}

extern "C" int ORVAServiceCfgEnum(SZLIST **list)
{
	if (list == nullptr || *list == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	SZLIST *names = OLIBCSzListAlloc(1024);
	if (names == nullptr)
		return -1;
	if (OLIBCFileEnumDir(SERVICECFG_DEFINITION_DIR, nullptr, &names, OLIBC_FILE_ENUM_REG) < 0) {
		OLIBCSzListFree(names);
		return -1;
	}
	for (int i = 0; i < names->count; i++) {
		const char *name = OLIBCSzListGet(names, i);
		char path[256];
		int cb = snprintf(path, sizeof(path), "%s/%s", SERVICECFG_DEFINITION_DIR, name);
		// A cut path would name another file: such a name is left alone.
		if (!EndsWithCfg(name) || cb < 0 || (size_t)cb >= sizeof(path))
			continue;
		if (ORVAServiceCfgValidate(path) == 0)
			OLIBCSzListPush(list, path); // a failing push only shortens the list
		else
			MoveAside(name, path);
	}
	OLIBCSzListFree(names);
	return 0;
}
