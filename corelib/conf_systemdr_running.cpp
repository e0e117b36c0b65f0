// Whether the system disaster-recovery mode runs. The marker files are
// looked at on every call, so a marker that another process removes or
// creates changes the next answer.
#include "conf_internal.h"
#include "olibc_conf.h"

extern "C" int OLIBCConfSystemdrRunning(void)
{
	return ConfMarkerAnswer("/tmp/.systemdr.running", "/tmp/.systemdr.not.running", CONF_RUNTIME_FILE,
	                        "runsystemdr", __FILE_NAME__, __LINE__);
}
