// The names of the services that have a valid definition.
#include <stdio.h>
#include <string.h>

#include "servicecfg_internal.h"

extern "C" int ORVAServiceEnum(SZLIST **list)
{
	if (list == nullptr || *list == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	SZLIST *paths = OLIBCSzListAlloc(512);
	if (paths == nullptr)
		return -1;
	if (ORVAServiceCfgEnum(&paths) != 0) {
		OLIBCSzListFree(paths);
		return -1;
	}
	for (int i = 0; i < paths->count; i++) {
		const char *path = OLIBCSzListGet(paths, i);
		const char *base = strrchr(path, '/');
		base = base != nullptr ? base + 1 : path;
		// The file name without its ".cfg".
		int len = (int)strlen(base) - 4;
		char name[255];
		snprintf(name, sizeof(name), "%.*s", len > 0 ? len : 0, base);
		OLIBCSzListPush(list, name); // a failing push only shortens the list
	}
	OLIBCSzListFree(paths);
	return 0;
}
