// The run key of a service, from "auto_start" and "pause" of its merged
// configuration.
#include <strings.h>

#include "servicecfg_internal.h"

extern "C" int ORVAServiceCfgServiceRunkeyGet(const char *name, int *runKey)
{
	if (name == nullptr || runKey == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	// Six bytes hold "pause" plus its terminator; a longer value is cut to five bytes before it is
	// compared.
	char autoStart[6] = "", pause[6] = "";
	// A missing auto_start fails (0 counts as failure), while a missing pause leaves it empty and
	// so means not paused.
	if (ORVAServiceCfgStringValueGet(name, "auto_start", autoStart, sizeof(autoStart)) <= 0)
		return -1;
	if (ORVAServiceCfgStringValueGet(name, "pause", pause, sizeof(pause)) < 0)
		return -1;
	// Comparisons ignore case: "YES" with pause "Yes" gives PAUSE.
	if (strcasecmp(autoStart, "yes") == 0) {
		*runKey = strcasecmp(pause, "yes") == 0 ? SERVICE_RUNKEY_PAUSE : SERVICE_RUNKEY_START;
	} else if (strcasecmp(autoStart, "no") == 0) {
		*runKey = SERVICE_RUNKEY_STOP;
	} else if (strcasecmp(autoStart, "pause") == 0) {
		*runKey = SERVICE_RUNKEY_PAUSE;
	} else {
		OLIBC_ERR(ORVAERR_BAD_FORMAT);
		return -1;
	}
	return 0;
}
