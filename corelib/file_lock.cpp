// Named file locks: every lock of a lock id is taken at once, nested takes by
// the same thread only count up, and a time-out bounds the retries.
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "olibc_error.h"
#include "olibc_lock.h"

#define RETRY_USEC 50000 // pause between two rounds
#define RETRY_STEP 5     // counter steps per round: 20 rounds a second
#define WAIT_FOREVER (-100)

extern "C" int OLIBCFileLockCheckDir(void)
{
	for (const FILE_LOCK_ENTRY *e = OLIBCFileLockTableGet()->entries; e->bit != 0; e++) {
		struct stat st;
		if (stat(e->path, &st) == 0 && S_ISREG(st.st_mode))
			continue;
		FILE *fp = fopen(e->path, "w");
		if (fp == nullptr) {
			OLIBC_ERR(ORVAERR_OPEN);
			return -1;
		}
		if (fchmod(fileno(fp), 0444) != 0)
			syslog(LOG_ERR, "%s:%d fchmod failed, %m", __FILE_NAME__, __LINE__);
		fclose(fp);
	}
	return 0;
}

// Takes one row for this round: 0 taken, 1 not (the row stays open when its
// flock failed), -1 when the whole call must fail at once. An open row counts
// in the round's take and is released with it.
static int TakeRow(FILE_LOCK_ENTRY *e, int op)
{
	if (e->fp != nullptr) {
		e->refCount++;
		// A shared lock is never upgraded, but a non-blocking caller that
		// wants it exclusive must not be told it has it.
		if (e->mode == (LOCK_SH | LOCK_NB) && op == (LOCK_EX | LOCK_NB))
			return -1;
		return 0;
	}
	e->fp = fopen(e->path, "r");
	if (e->fp == nullptr)
		return 1;
	e->refCount = 1;
	if (flock(fileno(e->fp), op) != 0)
		return 1;
	e->mode = op;
	return 0;
}

// One attempt at every lock of the id, in table order. Whatever the round
// took is released again unless all of it was taken.
static int TakeRound(uint32_t lockId, int *refused)
{
	uint32_t want = lockId & ~(uint32_t)FILE_LOCK_OP_MASK;
	int op = (int)(lockId & FILE_LOCK_OP_MASK);
	uint32_t taken = 0, touched = 0;
	for (FILE_LOCK_ENTRY *e = OLIBCFileLockTableGet()->entries; e->bit != 0; e++) {
		if ((want & e->bit) == 0)
			continue;
		int rc = TakeRow(e, op);
		if (e->fp != nullptr)
			touched |= e->bit;
		if (rc == 0) {
			taken |= e->bit;
			continue;
		}
		if (rc < 0)
			*refused = 1;
		if (rc < 0 || e->fp != nullptr)
			break; // a lock held elsewhere ends the round
	}
	if (taken == want)
		return 1;
	OLIBCFileUnlock(touched);
	return 0;
}

extern "C" int OLIBCFileLock(uint32_t lockId, int timeout)
{
	if (OLIBCFileLockCheckDir() != 0)
		return -1;
	long long limit = (long long)timeout * 100;
	for (long long counter = 0; counter <= limit || limit == WAIT_FOREVER; counter += RETRY_STEP) {
		int refused = 0;
		if (TakeRound(lockId, &refused))
			return 0;
		if (refused || limit == 0)
			break;
		usleep(RETRY_USEC);
	}
	OLIBC_ERR(ORVAERR_LOCK_TIMEOUT);
	return -1;
}

extern "C" int OLIBCFileUnlock(uint32_t lockId)
{
	int ret = 0;
	for (FILE_LOCK_ENTRY *e = OLIBCFileLockTableGet()->entries; e->bit != 0; e++) {
		if ((lockId & e->bit) == 0 || e->fp == nullptr)
			continue;
		if (e->refCount > 1) {
			e->refCount--;
			continue;
		}
		if (flock(fileno(e->fp), LOCK_UN) != 0) {
			OLIBC_ERR(ORVAERR_UNLOCK);
			ret = -1;
		}
		if (fclose(e->fp) != 0) {
			OLIBC_ERR(ORVAERR_CLOSE);
			ret = -1;
		}
		e->fp = nullptr;
		e->refCount = 0;
	}
	return ret;
}
