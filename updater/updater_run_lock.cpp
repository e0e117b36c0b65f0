// One update at a time: the jobs that change what an update changes hold
// root's update semaphore from before their first change to their end. A
// second one is refused before it writes anything, and since the kernel
// gives the semaphore back when its holder dies, a killed run leaves it
// free; the children of a run never hold it. A semaphore that cannot be
// made or used (the system's sets used up, a set root cannot use) is no
// sign of another run: the job fails before it changes anything, and says so.
#include <errno.h>
#include <sys/ipc.h>

#include "olibc_lock.h"
#include "updater.h"

#define UPDT_RUN_SEM_KEY ((key_t)0x51584d55)

static int gRunSemId = -1;

UPDT_RUN_LOCK UPDTRunLockTake(void)
{
	int id = OLIBCRootSemGet(UPDT_RUN_SEM_KEY, 0600);
	// One attempt: a second run is refused at once rather than queued
	// behind the first, whose outcome it could not know. Only that
	// attempt's EAGAIN says that another run holds the semaphore.
	if (id >= 0 && OLIBCRootSemStep(id, -1, 0) == 0) {
		gRunSemId = id;
		return UPDT_RUN_LOCK_TAKEN;
	}
	if (id >= 0 && errno == EAGAIN) {
		ULOG("another update is running: refused, nothing changed");
		return UPDT_RUN_LOCK_HELD;
	}
	ULOG("the update lock cannot be made (errno %d): failed before anything changed", errno);
	return UPDT_RUN_LOCK_UNMADE;
}

void UPDTRunLockGive(void)
{
	// Failing here, the kernel still gives it back when the process ends.
	if (gRunSemId >= 0 && OLIBCRootSemStep(gRunSemId, 1, 0) != 0)
		ULOG("the update lock is given back only at the end of the process");
	gRunSemId = -1;
}
