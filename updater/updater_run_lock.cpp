// One update at a time: the jobs that change what an update changes hold
// root's update semaphore from before their first change to their end. A
// second one is refused before it writes anything, and since the kernel
// gives the semaphore back when its holder dies, a killed run leaves it
// free; the children of a run never hold it.
#include <errno.h>
#include <sys/ipc.h>

#include "olibc_lock.h"
#include "updater.h"

#define UPDT_RUN_SEM_KEY ((key_t)0x51584d55)

static int gRunSemId = -1;

int UPDTRunLockTake(void)
{
	int id = OLIBCRootSemGet(UPDT_RUN_SEM_KEY, 0600);
	if (id < 0) {
		ULOG("cannot tell whether another update is running: refused, nothing changed");
		return -1;
	}
	// One attempt: a second run is refused at once rather than queued
	// behind the first, whose outcome it could not know.
	if (OLIBCRootSemStep(id, -1, 0) != 0) {
		if (errno == EAGAIN)
			ULOG("another update is running: refused, nothing changed");
		else
			ULOG("cannot tell whether another update is running (errno %d): refused, nothing changed",
			     errno);
		return -1;
	}
	gRunSemId = id;
	return 0;
}

void UPDTRunLockGive(void)
{
	// Failing here, the kernel still gives it back when the process ends.
	if (gRunSemId >= 0 && OLIBCRootSemStep(gRunSemId, 1, 0) != 0)
		ULOG("the update lock is given back only at the end of the process");
	gRunSemId = -1;
}
