// Root's semaphores at fixed keys: a key another user took first, a creator
// that died before giving the set its value, and processes contending.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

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
	// A single attempt that finds the set taken is left to its caller to report.
	EXPECT_EQ(log.find("no turn"), std::string::npos) << log;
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

// ---- A process held just before it changes the set's value ----
//
// A seccomp filter hands every semaphore call of one process to the test,
// which lets it through at once except its first change of the set at the
// key (an operation on it, SETVAL or SETALL): that one waits until another
// process holds the semaphore, or 3 s. So a creator slow between making the
// set and giving it its value, or one of two processes that find a set never
// operated on, is as slow as it can be, every time.

#if defined(__x86_64__)
#define SEM_TEST_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define SEM_TEST_ARCH AUDIT_ARCH_I386
#endif

static const int kSemCalls[] = {
#ifdef __NR_semop
    __NR_semop,
#endif
#ifdef __NR_semtimedop
    __NR_semtimedop,
#endif
#ifdef __NR_semtimedop_time64
    __NR_semtimedop_time64,
#endif
#ifdef __NR_semctl
    __NR_semctl,
#endif
#ifdef __NR_ipc
    __NR_ipc,
#endif
};

// Installs the filter in the calling process: the listener's descriptor, or -1.
static int SemCallsToListener(void)
{
	const uint8_t n = (uint8_t)(sizeof(kSemCalls) / sizeof(kSemCalls[0]));
	std::vector<sock_filter> f;
	f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
	f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SEM_TEST_ARCH, 0, (uint8_t)(n + 2)));
	f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
	for (uint8_t i = 0; i < n; i++)
		f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)kSemCalls[i], (uint8_t)(n - i), 0));
	f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
	struct sock_fprog prog = {(unsigned short)f.size(), f.data()};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		return -1;
	return (int)syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
}

// Whether the call changes the value of the set setId.
static bool ChangesTheSet(const struct seccomp_data &d, int setId)
{
	uint64_t semid = d.args[0], cmd = d.args[2];
	bool op = true;
#ifdef __NR_ipc
	if ((int)d.nr == __NR_ipc) {
		unsigned call = (unsigned)d.args[0] & 0xffff; // SEMOP 1, SEMCTL 3, SEMTIMEDOP 4
		semid = d.args[1];
		cmd = d.args[3];
		op = call == 1 || call == 4;
		if (!op && call != 3)
			return false;
	}
#endif
#ifdef __NR_semctl
	if ((int)d.nr == __NR_semctl)
		op = false;
#endif
	if (setId < 0 || (int)semid != setId)
		return false;
	return op || (cmd & 0xff) == SETVAL || (cmd & 0xff) == SETALL;
}

struct SEM_HOLDERS {
	int now;    // processes holding the semaphore
	int shared; // set when two held it at once
};

// Gets the set after startMs, takes the semaphore and holds it 500 ms: the
// exit status, 0 when all went well.
static int TakeAndHold(SEM_HOLDERS *h, int startMs)
{
	usleep((useconds_t)startMs * 1000);
	int id = OLIBCRootSemGet(kKey, 0600);
	if (id < 0)
		return 1;
	if (OLIBCRootSemStep(id, -1, 10) != 0)
		return 2;
	if (__atomic_add_fetch(&h->now, 1, __ATOMIC_SEQ_CST) > 1)
		__atomic_store_n(&h->shared, 1, __ATOMIC_SEQ_CST);
	usleep(500000);
	__atomic_sub_fetch(&h->now, 1, __ATOMIC_SEQ_CST);
	return OLIBCRootSemStep(id, 1, 10) == 0 ? 0 : 3;
}

// Answers the held process's calls until it ends; its first change of the
// set waits until the other process holds the semaphore, or 3 s. Whether
// that change was seen.
static bool SuperviseHeld(pid_t held, int listener, SEM_HOLDERS *h, int *status)
{
	bool seen = false;
	double end = Seconds() + 30;
	while (Seconds() < end) {
		pid_t w = waitpid(held, status, WNOHANG);
		if (w == held)
			break;
		struct pollfd p = {listener, POLLIN, 0};
		if (poll(&p, 1, 50) <= 0 || (p.revents & POLLIN) == 0)
			continue;
		struct seccomp_notif n;
		memset(&n, 0, sizeof(n));
		if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &n) != 0)
			continue;
		if (!seen && ChangesTheSet(n.data, semget(kKey, 1, 0))) {
			seen = true;
			double until = Seconds() + 3;
			while (__atomic_load_n(&h->now, __ATOMIC_SEQ_CST) < 1 && Seconds() < until)
				usleep(1000);
		}
		struct seccomp_notif_resp r;
		memset(&r, 0, sizeof(r));
		r.id = n.id;
		r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
		ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &r);
	}
	return seen;
}

// Whoever gives a set its first value, a slow creator or one of two
// processes that find a set never operated on, never gives a second
// process the semaphore that another already holds.
TEST(RootSem, FirstValueNeverMakesASecondHolder)
{
	if (TMUnderEmulator())
		GTEST_SKIP() << "seccomp filters are not emulated";
	struct Case {
		const char *name;
		bool planted;  // a set stands at the key, never operated on
		int otherAtMs; // when the other process starts
	} cases[] = {
	    {"a creator slow to give the value", false, 0},
	    {"two processes that found a set never operated on", true, 500},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		RemoveSet();
		if (c.planted)
			PlantSet(0, 0600, -1);
		SEM_HOLDERS *h = (SEM_HOLDERS *)mmap(nullptr, sizeof(SEM_HOLDERS), PROT_READ | PROT_WRITE,
		                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		ASSERT_NE(h, MAP_FAILED);
		memset(h, 0, sizeof(*h));
		int fdPipe[2];
		ASSERT_EQ(pipe(fdPipe), 0);
		pid_t held = fork();
		if (held == 0) {
			int fd = SemCallsToListener();
			(void)!write(fdPipe[1], &fd, sizeof(fd));
			_exit(fd < 0 ? 125 : TakeAndHold(h, 0));
		}
		int childFd = -1;
		ASSERT_EQ(read(fdPipe[0], &childFd, sizeof(childFd)), (ssize_t)sizeof(childFd));
		close(fdPipe[0]);
		close(fdPipe[1]);
		ASSERT_GE(childFd, 0);
		int pidfd = (int)syscall(SYS_pidfd_open, held, 0);
		int listener = (int)syscall(SYS_pidfd_getfd, pidfd, childFd, 0);
		ASSERT_GE(listener, 0);
		pid_t other = fork();
		if (other == 0)
			_exit(TakeAndHold(h, c.otherAtMs));
		int heldStatus = -1, otherStatus = -1;
		EXPECT_TRUE(SuperviseHeld(held, listener, h, &heldStatus));
		waitpid(other, &otherStatus, 0);
		close(listener);
		close(pidfd);
		EXPECT_TRUE(WIFEXITED(heldStatus) && WEXITSTATUS(heldStatus) == 0) << heldStatus;
		EXPECT_TRUE(WIFEXITED(otherStatus) && WEXITSTATUS(otherStatus) == 0) << otherStatus;
		EXPECT_EQ(h->shared, 0);
		int id = semget(kKey, 1, 0);
		EXPECT_EQ(semctl(id, 0, GETVAL), 1);
		munmap(h, sizeof(*h));
	}
	RemoveSet();
}

// The guard under which root gives first values, as the library takes it.
static const key_t kGuardKey = 0x51584d49;

// A set already made is got while another process is stuck holding the
// guard under which sets are made: the boot-device lock gets its set on
// every take and every give-back.
TEST(RootSem, AMadeSetIsGotWhileTheGuardIsStuck)
{
	RemoveSet();
	int id = OLIBCRootSemGet(kKey, 0600);
	ASSERT_GE(id, 0);
	pid_t stuck = fork();
	if (stuck == 0) {
		int guard = semget(kGuardKey, 1, IPC_CREAT | 0600);
		struct sembuf take[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
		if (guard < 0 || semop(guard, take, 2) != 0)
			_exit(1);
		raise(SIGSTOP);
		_exit(0);
	}
	int st = -1;
	ASSERT_EQ(waitpid(stuck, &st, WUNTRACED), stuck);
	ASSERT_TRUE(WIFSTOPPED(st)) << st;
	EXPECT_EQ(OLIBCRootSemGet(kKey, 0600), id);
	EXPECT_EQ(OLIBCRootSemStep(id, -1, 1), 0);
	EXPECT_EQ(OLIBCRootSemStep(id, 1, 1), 0);
	kill(stuck, SIGKILL);
	waitpid(stuck, &st, 0);
	RemoveSet();
}

// A set never operated on that is removed while it is waited for gives way
// to a new set of root's own, not to a failure.
TEST(RootSem, ASetRemovedWhileWaitedForIsMadeAgain)
{
	RemoveSet();
	int planted = PlantSet(0, 0600, -1);
	ASSERT_GE(planted, 0);
	pid_t remover = fork();
	if (remover == 0) {
		struct timespec pause = {0, 200000000L};
		nanosleep(&pause, nullptr);
		_exit(semctl(planted, 0, IPC_RMID) == 0 ? 0 : 1);
	}
	int id = OLIBCRootSemGet(kKey, 0600);
	int st = -1;
	waitpid(remover, &st, 0);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
	ASSERT_GE(id, 0);
	EXPECT_NE(id, planted);
	EXPECT_EQ(semget(kKey, 1, 0), id);
	EXPECT_EQ(semctl(id, 0, GETVAL), 1);
	RemoveSet();
}
