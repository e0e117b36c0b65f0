// The general yes test of a key of the system information file, and the
// exact comparison used by the capabilities that must match one word.
#include <string.h>
#include <strings.h>

#include "conf_internal.h"
#include "olibc_conf.h"
#include "olibc_file.h"

extern "C" int OLIBCConfKeyIsYes(const char *szKey)
{
	if (szKey == nullptr)
		return 0;
	// Room for "yes" in any case; a longer value does not fit and is no.
	char value[5] = "";
	if (OLIBCFileGetKeyValue(CONF_DEFAULTS_FILE, szKey, value, sizeof(value), 0) <= 0)
		return 0;
	return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

int ConfKeyIsExactly(const char *szKey, const char *szExpect, int cbValue)
{
	char value[512] = "";
	if (cbValue > (int)sizeof(value))
		cbValue = sizeof(value);
	if (OLIBCFileGetKeyValue(CONF_DEFAULTS_FILE, szKey, value, cbValue, 0) <= 0)
		return 0;
	return strcmp(value, szExpect) == 0 ? 1 : 0;
}
