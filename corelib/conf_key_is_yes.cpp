// The general yes test of a key of the system information file, and the
// exact comparison used by the capabilities that must match one word.
#include <errno.h>
#include <string.h>
#include <strings.h>

#include "conf_internal.h"
#include "olibc_conf.h"
#include "olibc_file.h"

extern "C" int OLIBCConfKeyAnswer(const char *szKey)
{
	if (szKey == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	// Room for "yes" in any case; a longer value does not fit and is no.
	char value[5] = "";
	int ret = OLIBCFileGetKeyValue(CONF_DEFAULTS_FILE, szKey, value, sizeof(value), 0);
	if (ret < 0) {
		// Only a file that is not there, or a value too long to be "yes",
		// says no; a file that cannot be opened or read says nothing.
		int code = OLIBCErrGet();
		if (code == ORVAERR_BUFFER_TOO_SMALL || (code == ORVAERR_OPEN && errno == ENOENT))
			return 0;
		return -1;
	}
	return ret > 0 && strcasecmp(value, "yes") == 0 ? 1 : 0;
}

extern "C" int OLIBCConfKeyIsYes(const char *szKey)
{
	return szKey != nullptr && OLIBCConfKeyAnswer(szKey) == 1 ? 1 : 0;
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
