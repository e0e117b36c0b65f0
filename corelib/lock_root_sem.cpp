// Root's System V semaphores at fixed keys: a set another user made first
// cannot lock root out, and a set whose creator died before giving it its
// value cannot block anyone for ever.
#include <errno.h>
#include <limits.h>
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

// After a failed call on a set: -2 when the set was removed meanwhile (try
// again), else -1.
static int SemGone(void)
{
	return errno == EINVAL || errno == EIDRM ? -2 : -1;
}

// Root made it, root owns it and nobody else may change it.
static bool SemIsRootsOwn(const struct semid_ds *ds)
{
	return ds->sem_perm.uid == 0 && ds->sem_perm.cuid == 0 && (ds->sem_perm.mode & 022) == 0;
}

// The first value of every root set is given under one guard, a root set
// of its own whose free state is 0, the value of a set nobody has touched
// yet: it needs no first value itself, so it cannot have the trouble it
// guards against. Taking it waits for 0 and adds 1 in one operation, undone
// by the kernel when the holder dies.
#define SEM_GUARD_KEY ((key_t)0x51584d49)
#define SEM_GUARD_WAIT_SEC 5

// Runs the operations on semId, waiting at most timeoutSec seconds; a signal
// caught meanwhile does not end the wait: 0, or the errno of the failure.
static int SemOpsTimed(int semId, struct sembuf *ops, size_t n, int timeoutSec)
{
	struct timespec now, end;
	clock_gettime(CLOCK_MONOTONIC, &end);
	end.tv_sec += timeoutSec > 0 ? timeoutSec : 0;
	int err = 0;
	do {
		clock_gettime(CLOCK_MONOTONIC, &now);
		struct timespec left = {end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
		if (left.tv_nsec < 0) {
			left.tv_sec--;
			left.tv_nsec += 1000000000L;
		}
		if (left.tv_sec < 0)
			left.tv_sec = left.tv_nsec = 0;
		if (semtimedop(semId, ops, n, &left) == 0)
			return 0;
		err = errno;
	} while (err == EINTR);
	return err;
}

// The guard's id, held by the caller: a guard that is not root's own is
// removed and made again. -1 when it cannot be had (logged).
static int SemGuardTake(void)
{
	for (int i = 0; i < SEM_ATTEMPTS; i++) {
		int id = semget(SEM_GUARD_KEY, 1, IPC_CREAT | 0600);
		struct semid_ds ds;
		if (id < 0 || SemStat(id, &ds) != 0) {
			if (id >= 0 && (errno == EINVAL || errno == EIDRM))
				continue;
			break;
		}
		if (!SemIsRootsOwn(&ds)) {
			if (semctl(id, 0, IPC_RMID) != 0 && errno != EINVAL && errno != EIDRM)
				break;
			continue;
		}
		struct sembuf take[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
		int err = SemOpsTimed(id, take, 2, SEM_GUARD_WAIT_SEC);
		if (err == 0)
			return id;
		if (err != EINVAL && err != EIDRM) {
			errno = err;
			break;
		}
	}
	SEMLOG("the guard of the semaphores' first values cannot be taken (errno %d)", errno);
	return -1;
}

static void SemGuardGive(int guard)
{
	struct sembuf give = {0, -1, SEM_UNDO};
	if (guard >= 0 && semop(guard, &give, 1) != 0)
		SEMLOG("the guard of the semaphores' first values cannot be given back (errno %d)", errno);
}

// Gives a set nobody has operated on the value 1 in one operation that also
// marks it initialised (sem_otime), whatever value a SETVAL left in it: the
// operation only succeeds while the value is still the one read. The caller
// holds the guard: 0, or -1.
static int SemGiveFirstValue(int id, key_t key)
{
	int now = semctl(id, 0, GETVAL);
	if (now < 0 || now > SHRT_MAX)
		return -1;
	struct sembuf first[3] = {{0, (short)-now, IPC_NOWAIT}, {0, 0, IPC_NOWAIT}, {0, 1, 0}};
	if (semop(id, first, 3) != 0) {
		int err = errno;
		SEMLOG("semaphore 0x%x cannot be given its value (errno %d)", (unsigned)key, err);
		errno = err;
		return -1;
	}
	return 0;
}

// Makes a new set and gives it its value 1 in one operation, which also marks
// it as initialised (sem_otime). Root does both under the guard, so that
// nobody who finds the set meanwhile gives it a value too: the id, or -1 (a
// set made here is removed; errno EEXIST when a set stands at the key). Only
// a key without a set comes here, so that a process stuck holding the guard
// holds up the making of sets, never the use of those already made.
static int SemCreate(key_t key, mode_t mode)
{
	int guard = -1;
	if (geteuid() == 0 && (guard = SemGuardTake()) < 0) {
		errno = EIO;
		return -1;
	}
	int id = semget(key, 1, IPC_CREAT | IPC_EXCL | (int)(mode & 0755));
	int err = errno;
	if (id >= 0 && SemGiveFirstValue(id, key) != 0) {
		semctl(id, 0, IPC_RMID);
		id = -1;
		err = EIO;
	}
	SemGuardGive(guard);
	errno = err;
	return id;
}

// A set never operated on: its creator may still be giving it its value, or
// died before it did. After a bounded wait the guard is taken, under which
// every first value is given: a set still not operated on then has no
// creator at work and nobody has ever taken it (a take is an operation),
// so giving it the value 1 here cannot make a second holder, and whoever
// comes next under the guard finds it operated on and leaves it. 0; -2 when
// the set went meanwhile; -1 otherwise.
static int SemAwaitInit(int id, key_t key)
{
	struct semid_ds ds;
	for (int i = 0; i < SEM_INIT_WAIT_STEPS; i++) {
		if (SemStat(id, &ds) != 0)
			return SemGone();
		if (ds.sem_otime != 0)
			return 0;
		struct timespec pause = {0, SEM_INIT_WAIT_NS};
		nanosleep(&pause, nullptr);
	}
	int guard = SemGuardTake();
	if (guard < 0)
		return -1;
	int rc = SemStat(id, &ds);
	if (rc == 0 && ds.sem_otime == 0) {
		SEMLOG("semaphore 0x%x was never given its value: set to 1", (unsigned)key);
		rc = SemGiveFirstValue(id, key);
	}
	if (rc != 0)
		rc = SemGone();
	SemGuardGive(guard);
	return rc;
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
		return SemGone();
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
	int rc = ds.sem_otime == 0 ? SemAwaitInit(id, key) : 0;
	return rc != 0 ? rc : id;
}

extern "C" int OLIBCRootSemGet(key_t key, mode_t mode)
{
	for (int i = 0; i < SEM_ATTEMPTS; i++) {
		int id = SemExisting(key);
		if (id != -2)
			return id;
		id = SemCreate(key, mode);
		if (id >= 0)
			return id;
		if (errno != EEXIST) {
			SEMLOG("semaphore 0x%x cannot be made (errno %d)", (unsigned)key, errno);
			return -1;
		}
	}
	SEMLOG("semaphore 0x%x keeps being replaced", (unsigned)key);
	return -1;
}

extern "C" int OLIBCRootSemStep(int semId, short delta, int timeoutSec)
{
	struct sembuf op = {0, delta, SEM_UNDO};
	int err = SemOpsTimed(semId, &op, 1, timeoutSec);
	if (err == 0)
		return 0;
	// A single attempt (no time to wait) that finds the semaphore taken is
	// an answer, which its caller reports in its own words.
	if (err == EAGAIN && timeoutSec > 0)
		SEMLOG("semaphore %d: no turn within %d s", semId, timeoutSec);
	else if (err != EAGAIN)
		SEMLOG("semop fail semid %d errno %d", semId, err);
	errno = err;
	return -1;
}
