// Root's System V semaphores at fixed keys: a set another user made first
// cannot lock root out, and a set whose creator died before giving it its
// value cannot block anyone for ever.
#include <errno.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "olibc_lock.h"

#define SEM_ATTEMPTS 3             // removed or replaced sets before giving up
#define SEM_INIT_WAIT_STEPS 20     // checks for the creator's initial value...
#define SEM_INIT_WAIT_NS 50000000L // ...this far apart (1 s in all)

#define SEMLOG(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

union ROOT_SEMUN {
	int val;
	struct semid_ds *buf;
	unsigned short *array;
};

static int SemStat(int id, struct semid_ds *ds)
{
	union ROOT_SEMUN arg;
	arg.buf = ds;
	return semctl(id, 0, IPC_STAT, arg);
}

// Root made it, root owns it and nobody else may change it.
static bool SemIsRootsOwn(const struct semid_ds *ds)
{
	return ds->sem_perm.uid == 0 && ds->sem_perm.cuid == 0 && (ds->sem_perm.mode & 022) == 0;
}

// Gives a new set its value 1 in one operation, which also marks it as
// initialised (sem_otime): 0, or -1 (the set is removed).
static int SemCreate(key_t key, mode_t mode)
{
	int id = semget(key, 1, IPC_CREAT | IPC_EXCL | (int)(mode & 0755));
	if (id < 0)
		return -1;
	struct sembuf up = {0, 1, 0};
	if (semop(id, &up, 1) != 0) {
		SEMLOG("semaphore 0x%x cannot be given its value (errno %d)", (unsigned)key, errno);
		semctl(id, 0, IPC_RMID);
		errno = EIO;
		return -1;
	}
	return id;
}

// A set never operated on: its creator may still be giving it its value.
// After a bounded wait the value is given here (1, and an operation that
// marks the set initialised): 0, or -1.
static int SemAwaitInit(int id, key_t key)
{
	struct semid_ds ds;
	for (int i = 0; i < SEM_INIT_WAIT_STEPS; i++) {
		if (SemStat(id, &ds) != 0)
			return -1;
		if (ds.sem_otime != 0)
			return 0;
		struct timespec pause = {0, SEM_INIT_WAIT_NS};
		nanosleep(&pause, nullptr);
	}
	SEMLOG("semaphore 0x%x was never given its value: set to 1", (unsigned)key);
	union ROOT_SEMUN arg;
	arg.val = 1;
	struct sembuf mark[2] = {{0, 1, 0}, {0, -1, 0}};
	if (semctl(id, 0, SETVAL, arg) != 0 || semop(id, mark, 2) != 0) {
		SEMLOG("semaphore 0x%x cannot be given its value (errno %d)", (unsigned)key, errno);
		return -1;
	}
	return 0;
}

// The existing set at key when it may be used: its id; -2 when it went
// (removed here or by another process: try again); -1 otherwise.
static int SemExisting(key_t key)
{
	int id = semget(key, 1, 0);
	if (id < 0)
		return errno == ENOENT ? -2 : -1;
	struct semid_ds ds;
	if (SemStat(id, &ds) != 0)
		return errno == EINVAL || errno == EIDRM ? -2 : -1;
	if (!SemIsRootsOwn(&ds)) {
		SEMLOG("semaphore 0x%x is not root's own (owner %u, creator %u, mode %03o)", (unsigned)key,
		       (unsigned)ds.sem_perm.uid, (unsigned)ds.sem_perm.cuid, (unsigned)(ds.sem_perm.mode & 0777));
		if (geteuid() != 0)
			return -1;
		if (semctl(id, 0, IPC_RMID) != 0 && errno != EINVAL && errno != EIDRM) {
			SEMLOG("semaphore 0x%x cannot be removed (errno %d)", (unsigned)key, errno);
			return -1;
		}
		return -2;
	}
	if (ds.sem_otime == 0 && SemAwaitInit(id, key) != 0)
		return -1;
	return id;
}

extern "C" int OLIBCRootSemGet(key_t key, mode_t mode)
{
	for (int i = 0; i < SEM_ATTEMPTS; i++) {
		int id = SemCreate(key, mode);
		if (id >= 0)
			return id;
		if (errno != EEXIST) {
			SEMLOG("semaphore 0x%x cannot be made (errno %d)", (unsigned)key, errno);
			return -1;
		}
		id = SemExisting(key);
		if (id != -2)
			return id;
	}
	SEMLOG("semaphore 0x%x keeps being replaced", (unsigned)key);
	return -1;
}

extern "C" int OLIBCRootSemStep(int semId, short delta, int timeoutSec)
{
	struct sembuf op = {0, delta, SEM_UNDO};
	struct timespec now, end;
	clock_gettime(CLOCK_MONOTONIC, &end);
	end.tv_sec += timeoutSec > 0 ? timeoutSec : 0;
	int err = 0;
	// A signal caught meanwhile (a child's end, say) does not end the wait:
	// it goes on for the time left.
	do {
		clock_gettime(CLOCK_MONOTONIC, &now);
		struct timespec left = {end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
		if (left.tv_nsec < 0) {
			left.tv_sec--;
			left.tv_nsec += 1000000000L;
		}
		if (left.tv_sec < 0)
			left.tv_sec = left.tv_nsec = 0;
		if (semtimedop(semId, &op, 1, &left) == 0)
			return 0;
		err = errno;
	} while (err == EINTR);
	if (err == EAGAIN)
		SEMLOG("semaphore %d: no turn within %d s", semId, timeoutSec);
	else
		SEMLOG("semop fail semid %d errno %d", semId, err);
	errno = err;
	return -1;
}
