// Whether a service belongs to a package.
#include <string.h>

#include "servicecfg_internal.h"

extern "C" int ORVAServiceIsPackage(const char *name)
{
	// The result is 1 only for a string "is_package" member equal to "yes", case-sensitively; a
	// missing key or a read failure gives 0.
	if (OLIBC_ARG_FAILED(name != nullptr, "((void *)0) != szServ")) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	char value[32] = "";
	return ORVAServiceCfgStringValueGet(name, "is_package", value, sizeof(value)) == 1 &&
	       strcmp(value, "yes") == 0;
}
