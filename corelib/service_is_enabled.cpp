// Whether a service is enabled: started automatically, or paused.
#include "servicecfg_internal.h"

extern "C" int ORVAServiceIsEnabled(const char *name)
{
	if (OLIBC_ARG_FAILED(name != nullptr, "((void *)0) != szServ")) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	int runKey = 0;
	if (ORVAServiceCfgServiceRunkeyGet(name, &runKey) != 0)
		return 0;
	return runKey == SERVICE_RUNKEY_START || runKey == SERVICE_RUNKEY_PAUSE;
}
