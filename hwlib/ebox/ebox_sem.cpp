// The per-host System V semaphore that serialises every register sequence
// on one SCSI host between all processes that use the library.
#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "ebox_internal.h"

// A set another user created or owns, or one that group or others may
// change, could be held or released by anyone: it is not used.
static bool SetTrusted(int id)
{
	struct semid_ds ds;
	if (semctl(id, 0, IPC_STAT, &ds) != 0)
		return false;
	return ds.sem_perm.uid == 0 && ds.sem_perm.cuid == 0 && (ds.sem_perm.mode & 022) == 0;
}

extern "C" int32_t ORVAEBox3xxxSemGet(EBOX_HANDLE *h, int32_t *pSemId)
{
	if (h == nullptr || pSemId == nullptr)
		return 0;
	key_t key = (key_t)(EBOX_SEM_KEY_BASE + h->hostNo);
	int id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
	if (id >= 0) {
		// A set left at 0 would block every caller for ever: without its
		// initial value it goes again.
		if (semctl(id, 0, SETVAL, 1) != 0) {
			EBOXLOG("cannot set the semaphore of host %d: errno %d", h->hostNo, errno);
			semctl(id, 0, IPC_RMID);
			return 0;
		}
		*pSemId = id;
		return 1;
	}
	if (errno != EEXIST)
		return 0;
	id = semget(key, 1, 0600);
	if (id < 0)
		return 0;
	if (!SetTrusted(id)) {
		EBOXLOG("semaphore of host %d is not root's own, not used", h->hostNo);
		return 0;
	}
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
	struct sembuf op = {0, delta, SEM_UNDO};
	if (semop(h->semId, &op, 1) != 0) {
		EBOXLOG("semop fail semid %d errno %d\n", h->semId, errno);
		return 0;
	}
	return 1;
}

extern "C" int32_t EBoxWait(EBOX_HANDLE *h)
{
	return SemStep(h, -1);
}

extern "C" int32_t EBoxSignal(EBOX_HANDLE *h)
{
	return SemStep(h, 1);
}
