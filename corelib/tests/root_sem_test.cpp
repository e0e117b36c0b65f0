// Root's semaphores at fixed keys: a key another user took first, a creator
// that died before giving the set its value, and processes contending.
#include <errno.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "olibc_lock.h"
#include "testmachine.h"

static const key_t kKey = 0x51ed0001;

static void RemoveSet(void)
{
	int id = semget(kKey, 1, 0);
	if (id >= 0)
		semctl(id, 0, IPC_RMID);
}

// Makes a set at the key as uid, with mode; value given with SETVAL (-1:
// none, as a creator that died at once).
static int PlantSet(uid_t uid, int mode, int value)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (uid != 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
			_exit(2);
		int id = semget(kKey, 1, IPC_CREAT | IPC_EXCL | mode);
		_exit(id >= 0 && (value < 0 || semctl(id, 0, SETVAL, value) == 0) ? 0 : 1);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	return semget(kKey, 1, 0);
}

static double Seconds(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

TEST(RootSem, WhatStandsAtTheKey)
{
	struct Case {
		const char *name;
		uid_t creator;
		int mode, value;
		bool replaced;
	} cases[] = {
	    {"nothing", 0, 0, 0, true},
	    {"another user's, held for ever", 65534, 0666, 0, true},
	    {"another user's, free", 65534, 0600, 1, true},
	    {"root's, others may write", 0, 0666, 1, true},
	    {"root's, the group may write", 0, 0620, 1, true},
	    {"root's, private", 0, 0600, 1, false},
	    {"root's, its creator died before giving it its value", 0, 0600, -1, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		RemoveSet();
		int planted = c.mode != 0 ? PlantSet(c.creator, c.mode, c.value) : -1;
		int id = OLIBCRootSemGet(kKey, 0600);
		ASSERT_GE(id, 0);
		EXPECT_EQ(semget(kKey, 1, 0), id);
		if (planted >= 0) {
			EXPECT_EQ(id != planted, c.replaced);
		}
		struct semid_ds ds;
		ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
		EXPECT_EQ(ds.sem_perm.cuid, 0u);
		EXPECT_EQ(ds.sem_perm.uid, 0u);
		EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
		EXPECT_EQ(semctl(id, 0, GETVAL), 1);
		EXPECT_NE(ds.sem_otime, 0);
		// The set works: taken, not taken twice, given back.
		EXPECT_EQ(OLIBCRootSemStep(id, -1, 1), 0);
		EXPECT_EQ(OLIBCRootSemStep(id, -1, 0), -1);
		EXPECT_EQ(errno, EAGAIN);
		EXPECT_EQ(OLIBCRootSemStep(id, 1, 1), 0);
	}
	std::string log = TMSyslog();
	EXPECT_NE(log.find("is not root's own"), std::string::npos) << log;
	EXPECT_NE(log.find("was never given its value"), std::string::npos) << log;
	RemoveSet();
}

// A process that is not root does not use another user's set, and removes
// nothing.
TEST(RootSem, OthersDoNotUseAForeignSet)
{
	RemoveSet();
	int planted = PlantSet(65534, 0666, 1);
	pid_t pid = fork();
	if (pid == 0) {
		if (setresuid(4242, 4242, 4242) != 0)
			_exit(2);
		_exit(OLIBCRootSemGet(kKey, 0600) == -1 ? 0 : 1);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	EXPECT_EQ(semget(kKey, 1, 0), planted);
	RemoveSet();
}

static void OnSignal(int)
{
}

// Two processes: the second waits while the first holds the semaphore, gets
// it when the first gives it back or dies holding it, and gives up (logged)
// after its time-out while the holder keeps it, also when a signal is
// caught while it waits.
TEST(RootSem, TwoProcessesContend)
{
	RemoveSet();
	int id = OLIBCRootSemGet(kKey, 0600);
	ASSERT_GE(id, 0);
	struct Case {
		const char *name;
		int holdMs;    // how long the holder keeps it
		bool dies;     // the holder is killed while it holds it
		int timeoutSec; // the second process's wait
		int result;
		bool signalled = false; // a signal is caught while the second process waits
	} cases[] = {
	    {"given back", 300, false, 5, 0},
	    {"the holder dies", 300, true, 5, 0},
	    {"held beyond the time-out", 3000, false, 1, -1},
	    {"a signal is caught while waiting", 600, false, 5, 0, true},
	    {"a signal is caught, then the time-out", 3000, false, 1, -1, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		int ready[2];
		ASSERT_EQ(pipe(ready), 0);
		pid_t holder = fork();
		if (holder == 0) {
			if (OLIBCRootSemStep(id, -1, 1) != 0)
				_exit(1);
			(void)!write(ready[1], "x", 1);
			if (c.dies)
				pause();
			// The hold counts from the moment the other process waits, so
			// that a slow start of the waiter cannot eat it up.
			for (int i = 0; i < 30000 && semctl(id, 0, GETNCNT) < 1; ++i)
				usleep(1000);
			usleep((useconds_t)c.holdMs * 1000);
			_exit(OLIBCRootSemStep(id, 1, 1) == 0 ? 0 : 1);
		}
		char x;
		ASSERT_EQ(read(ready[0], &x, 1), 1);
		if (c.dies) {
			usleep((useconds_t)c.holdMs * 1000);
			kill(holder, SIGKILL);
		}
		struct sigaction caught = {}, before = {};
		caught.sa_handler = OnSignal;
		sigaction(SIGALRM, &caught, &before);
		struct itimerval soon = {{0, 0}, {0, 200000}};
		if (c.signalled)
			setitimer(ITIMER_REAL, &soon, nullptr);
		double start = Seconds();
		int got = OLIBCRootSemStep(id, -1, c.timeoutSec);
		sigaction(SIGALRM, &before, nullptr);
		double waited = Seconds() - start;
		EXPECT_EQ(got, c.result);
		if (c.result == 0) {
			if (!c.dies) {
				EXPECT_GT(waited, 0.1);
			}
			EXPECT_EQ(OLIBCRootSemStep(id, 1, 1), 0);
		} else {
			EXPECT_GT(waited, 0.9);
		}
		waitpid(holder, nullptr, 0);
		close(ready[0]);
		close(ready[1]);
		EXPECT_EQ(semctl(id, 0, GETVAL), 1);
	}
	EXPECT_NE(TMSyslog().find("no turn within 1 s"), std::string::npos);
	RemoveSet();
}
