// Whether the machine is a dual-head model: read once per process and kept
// for every process in a marker file.
#include "conf_internal.h"
#include "olibc_conf.h"

extern "C" int OLIBCConfSupportDualHead(void)
{
	static int answer = -1;
	if (answer < 0)
		answer = ConfMarkerAnswer("/tmp/.dualhead", "/tmp/.not.dualhead", CONF_DEFAULTS_FILE,
		                          "support_dual_head", __FILE_NAME__, __LINE__);
	return answer;
}
