// Paths of the three layer files of a service.
#include <stdio.h>
#include <string.h>

#include "servicecfg_internal.h"

static const char *const kLayerFormat[] = {
    "/usr/orva/etc/orvaservice.d/%s.cfg",
    "/usr/orva/etc/orvaservice.override/%s.cfg",
    "/run/orvaservice/service/%s.cfg",
};

// Whether the name can stand in a layer path: it must name a file inside
// the layer's directory, never the directory itself, its parent or a path
// elsewhere.
static bool NameUsable(const char *szName)
{
	return szName[0] != '\0' && strcmp(szName, ".") != 0 && strcmp(szName, "..") != 0 &&
	       strchr(szName, '/') == nullptr;
}

extern "C" int ORVAServiceCfgConfigPathGet(int kind, const char *name, char *buf, int len)
{
	bool bad = OLIBC_ARG_FAILED(name != nullptr, "((void *)0) != szServ");
	bad |= OLIBC_ARG_FAILED(buf != nullptr, "((void *)0) != szPath");
	bad |= OLIBC_ARG_FAILED(len > 0, "0 < cbPath");
	if (bad || kind < SERVICECFG_KIND_DEFINITION || kind > SERVICECFG_KIND_RUNTIME || !NameUsable(name)) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	// A cut path would name another file.
	int cb = snprintf(buf, len, kLayerFormat[kind], name);
	if (cb < 0 || cb >= len) {
		OLIBC_ERR(ORVAERR_BUFFER_TOO_SMALL);
		return -1;
	}
	return 0;
}
