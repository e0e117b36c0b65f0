// The per-host System V semaphore that serialises every register sequence
// on one SCSI host between all processes that use the library.
#include <sys/types.h>

#include "ebox_internal.h"
#include "olibc_lock.h"

// How long a caller waits for the host before it gives up (logged): a
// register sequence takes well under a second.
#define EBOX_SEM_WAIT_SEC 60

extern "C" int32_t ORVAEBox3xxxSemGet(EBOX_HANDLE *h, int32_t *pSemId)
{
	if (h == nullptr || pSemId == nullptr)
		return 0;
	int id = OLIBCRootSemGet((key_t)(EBOX_SEM_KEY_BASE + h->hostNo), 0600);
	if (id < 0)
		return 0;
	*pSemId = id;
	return 1;
}

// P (-1) or V (+1) on the handle's semaphore, obtaining it first if needed.
static int32_t SemStep(EBOX_HANDLE *h, short delta)
{
	if (h == nullptr)
		return 0;
	if (h->semId < 0 && !ORVAEBox3xxxSemGet(h, &h->semId)) {
		h->semId = -1;
		EBOXLOG("ORVAEBox3xxxSemGet fail\n");
		return 0;
	}
	return OLIBCRootSemStep(h->semId, delta, EBOX_SEM_WAIT_SEC) == 0 ? 1 : 0;
}

extern "C" int32_t EBoxWait(EBOX_HANDLE *h)
{
	return SemStep(h, -1);
}

extern "C" int32_t EBoxSignal(EBOX_HANDLE *h)
{
	return SemStep(h, 1);
}
