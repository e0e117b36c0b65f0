/*
 * Tests the per-thread file-lock table. A lock id's bits above the low four pick rows, each naming
 * a file under /run/orvasdk/lock, and the low four bits give the mode. The tests cover nested
 * takes counted per row, time-outs and waits against another process holding a flock, the undoing
 * of a failed multi-row take, fresh tables in threads and forked children, and the by-file calls.
 * HoldElsewhere forks a holder that reports over pipes, Release ends it, and FreeElsewhere probes
 * from a child. SetUp creates the lock directory before each test.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_util.h"
#include "olibc_error.h"
#include "olibc_lock.h"
#include "olibc_proc.h"
#include "testmachine.h"

using Clock = std::chrono::steady_clock;

static const char kHost[] = "/run/orvasdk/lock/lock_host";
static const char kOrvainfo[] = "/run/orvasdk/lock/lock_orvainfo";

// Walks the table up to the row whose bit is 0, which ends it; returns nullptr when no row has
// exactly this bit, so callers that dereference it must pass a real row bit.
static FILE_LOCK_ENTRY *Row(uint32_t bit)
{
	for (FILE_LOCK_ENTRY *e = OLIBCFileLockTableGet()->entries; e->bit != 0; e++) {
		if (e->bit == bit)
			return e;
	}
	return nullptr;
}

// Another process that holds a flock on path until released (or for holdMs,
// after which it writes to `lettingGo` before it unlocks).
struct Holder {
	// The holding child, reaped by Release.
	pid_t pid;
	// Write end of a pipe; closing it gives the untimed child EOF, so it exits and its lock goes
	// with it.
	int ctl;
	// Non-blocking read end; it yields its one byte only once a timed child is about to unlock.
	int lettingGo;
};

static Holder HoldElsewhere(const char *path, int op, int holdMs = -1)
{
	// ready makes the caller return only after the child has tried flock; going is non-blocking so
	// a read shows at once whether the child has started letting go.
	int ready[2], ctl[2], going[2];
	EXPECT_EQ(pipe(ready), 0);
	EXPECT_EQ(pipe(ctl), 0);
	EXPECT_EQ(pipe2(going, O_NONBLOCK), 0);
	pid_t pid = fork();
	if (pid == 0) {
		close(ready[0]);
		close(ctl[1]);
		close(going[0]);
		// O_CREAT lets the child lock a file no test has created yet, such as lock.byfile.
		int fd = open(path, O_RDONLY | O_CREAT, 0644);
		char ok = fd >= 0 && flock(fd, op) == 0;
		if (write(ready[1], &ok, 1) != 1)
			_exit(1);
		char c;
		// In timed mode the byte is written before LOCK_UN, so anyone who got the lock after it
		// can read it.
		if (holdMs >= 0) {
			usleep(holdMs * 1000);
			if (write(going[1], "x", 1) != 1 || flock(fd, LOCK_UN) != 0)
				_exit(1);
		} else if (read(ctl[0], &c, 1) < 0)
			_exit(1);
		_exit(0);
	}
	// Closing the parent's copy of ready[1] makes the read below return 0 if the child dies before
	// writing, instead of hanging.
	close(ready[1]);
	close(ctl[0]);
	close(going[1]);
	char ok = 0;
	EXPECT_EQ(read(ready[0], &ok, 1), 1);
	EXPECT_EQ(ok, 1) << "the other process did not get " << path;
	close(ready[0]);
	return {pid, ctl[1], going[0]};
}

static void Release(const Holder &h)
{
	// The child's read on ctl returns at EOF; waitpid then reaps it, so the flock is gone when
	// Release returns.
	close(h.ctl);
	close(h.lettingGo);
	waitpid(h.pid, nullptr, 0);
}

// Whether another process can take the lock on path right now.
static bool FreeElsewhere(const char *path, int op)
{
	// LOCK_NB makes the probe fail at once instead of waiting; without O_CREAT a missing file also
	// counts as not free.
	return RunInChild([&] {
		       int fd = open(path, O_RDONLY);
		       return fd >= 0 && flock(fd, op | LOCK_NB) == 0 ? 0 : 1;
	       }) == 0;
}

class FileLock : public testing::Test {
protected:
	void SetUp() override
	{
		TMMkdirP("/run/orvasdk/lock");
	}
};

TEST_F(FileLock, TableAndLockFiles)
{
	uint32_t bits = 0;
	int rows = 0;
	for (FILE_LOCK_ENTRY *e = OLIBCFileLockTableGet()->entries; e->bit != 0; e++, rows++) {
		EXPECT_EQ(bits & e->bit, 0u) << e->path;
		bits |= e->bit;
		EXPECT_EQ(std::string(e->path).rfind("/run/orvasdk/lock/lock_", 0), 0u) << e->path;
	}
	// 28 rows with disjoint bits whose union is 0xFFFFFFF0 means every bit above the low four
	// names exactly one row.
	EXPECT_EQ(rows, 28);
	EXPECT_EQ(bits, 0xFFFFFFF0u);
	EXPECT_STREQ(OLIBCFileLockTableGet()->entries[28].path, "");
	EXPECT_STREQ(OLIBCFileLockTableGet()->entries[0].path, kOrvainfo);
	EXPECT_STREQ(Row(0x40000000)->path, "/run/orvasdk/lock/lock_sshd_refernce");

	// A lock file already there is left as it is; missing ones are created.
	TMWriteFile("/run/orvasdk/lock/lock_pw", "keep", 0600);
	// Missing lock files are created empty with mode 0444; existing ones keep their content.
	ASSERT_EQ(OLIBCFileLockCheckDir(), 0);
	EXPECT_EQ(TMReadFile("/run/orvasdk/lock/lock_pw"), "keep");
	struct stat st;
	ASSERT_EQ(stat(kHost, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0444u);
	EXPECT_EQ(st.st_size, 0);
}

TEST_F(FileLock, MissingDirectoryFailsWithOpen)
{
	rmdir("/run/orvasdk/lock");
	OLIBCErrSet(0, nullptr, 0);
	// The lock fails with ORVAERR_OPEN and does not recreate the directory.
	EXPECT_EQ(OLIBCFileLock(0x105, 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
	EXPECT_FALSE(TMExists("/run/orvasdk/lock"));
}

TEST_F(FileLock, NestedTakesCountUpAndDown)
{
	EXPECT_EQ(OLIBCFileUnlock(0x100), 0); // nothing held: nothing to do
	ASSERT_EQ(OLIBCFileLock(0x105, 0), 0);
	ASSERT_EQ(OLIBCFileLock(0x105, 0), 0);
	// Each take adds one to refCount; mode 5 is the low nibble of 0x105, and with it held another
	// process may still lock shared but not exclusive.
	EXPECT_EQ(Row(0x100)->refCount, 2);
	EXPECT_EQ(Row(0x100)->mode, 5);
	EXPECT_TRUE(FreeElsewhere(kHost, LOCK_SH));
	EXPECT_FALSE(FreeElsewhere(kHost, LOCK_EX));

	ASSERT_EQ(OLIBCFileUnlock(0x100), 0);
	EXPECT_EQ(Row(0x100)->refCount, 1);
	// The file stays open and locked until the count reaches zero.
	EXPECT_NE(Row(0x100)->fp, nullptr);
	EXPECT_FALSE(FreeElsewhere(kHost, LOCK_EX));

	ASSERT_EQ(OLIBCFileUnlock(0x105), 0); // the operation bits are ignored
	EXPECT_EQ(Row(0x100)->refCount, 0);
	EXPECT_EQ(Row(0x100)->fp, nullptr);
	EXPECT_TRUE(FreeElsewhere(kHost, LOCK_EX));
}

TEST_F(FileLock, SharedNonBlockingIsNotTakenExclusive)
{
	ASSERT_EQ(OLIBCFileLock(0x105, 0), 0);
	auto start = Clock::now();
	// With the row held in mode 5, a mode 6 request fails at once despite a five-second time-out,
	// and leaves count and mode as they were.
	EXPECT_EQ(OLIBCFileLock(0x106, 5), -1);
	EXPECT_LT(SecondsSince(start), 0.5); // at once, not after the time-out
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_LOCK_TIMEOUT);
	EXPECT_EQ(Row(0x100)->refCount, 1);
	EXPECT_EQ(Row(0x100)->mode, 5);
}

TEST_F(FileLock, SharedIsNeverUpgraded)
{
	ASSERT_EQ(OLIBCFileLock(0x101, 0), 0);
	ASSERT_EQ(OLIBCFileLock(0x102, 0), 0);
	EXPECT_EQ(Row(0x100)->refCount, 2);
	// The second take only counts up; the mode stays 1, so others may still lock shared.
	EXPECT_EQ(Row(0x100)->mode, 1);
	EXPECT_TRUE(FreeElsewhere(kHost, LOCK_SH));
}

TEST_F(FileLock, TimeOutsAgainstAnotherProcess)
{
	struct Case {
		int timeout;
		double minSec, maxSec;
	} cases[] = {
		// The bounds only tell a single attempt from a second's worth of
		// attempts, 50 ms apart: an emulated 32-bit run on a busy machine
		// takes tenths of a second for one.
		{0, 0.0, 0.8},  // one attempt
		{1, 0.9, 3.0},  // 21 attempts 50 ms apart
		{-2, 0.0, 0.8}, // no attempt at all
	};
	ASSERT_EQ(OLIBCFileLockCheckDir(), 0);
	Holder h = HoldElsewhere(kHost, LOCK_EX);
	for (const auto &c : cases) {
		OLIBCErrSet(0, nullptr, 0);
		auto start = Clock::now();
		EXPECT_EQ(OLIBCFileLock(0x105, c.timeout), -1) << c.timeout;
		double took = SecondsSince(start);
		EXPECT_GE(took, c.minSec) << c.timeout;
		EXPECT_LE(took, c.maxSec) << c.timeout;
		EXPECT_EQ(OLIBCErrGet(), ORVAERR_LOCK_TIMEOUT) << c.timeout;
		EXPECT_STREQ(OLIBCErrGetFile(), "file_lock.cpp");
		// A failed take leaves the row closed with count 0 for every time-out.
		EXPECT_EQ(Row(0x100)->fp, nullptr) << c.timeout;
		EXPECT_EQ(Row(0x100)->refCount, 0) << c.timeout;
	}
	Release(h);
}

TEST_F(FileLock, WaitsUntilTheOtherProcessLetsGo)
{
	struct Case {
		uint32_t id;
		int timeout;
	} cases[] = {
		{0x106, 3}, // non-blocking rounds until it is free
		{0x102, 0}, // blocking: flock itself waits
	};
	ASSERT_EQ(OLIBCFileLockCheckDir(), 0);
	for (const auto &c : cases) {
		Holder h = HoldElsewhere(kHost, LOCK_EX, 400);
		EXPECT_EQ(OLIBCFileLock(c.id, c.timeout), 0) << std::hex << c.id;
		// Got only once the other process had let go.
		char x;
		// The non-blocking read succeeds only if the holder had already written its byte, so the
		// lock came after it began letting go.
		EXPECT_EQ(read(h.lettingGo, &x, 1), 1) << std::hex << c.id;
		// The row records the requested mode, the low four bits of the id.
		EXPECT_EQ(Row(0x100)->mode, (int)(c.id & 0xF));
		EXPECT_EQ(OLIBCFileUnlock(c.id), 0);
		Release(h);
	}
}

TEST_F(FileLock, FailedRoundReleasesWhatItTook)
{
	ASSERT_EQ(OLIBCFileLockCheckDir(), 0);
	ASSERT_EQ(OLIBCFileLock(0x10005, 0), 0); // lock_connect, held before
	Holder h = HoldElsewhere(kHost, LOCK_EX);
	// lock_orvainfo comes before lock_host in table order, lock_connect after.
	EXPECT_EQ(OLIBCFileLock(0x10906, 0), -1);
	// The failing round releases lock_orvainfo, which it took before lock_host, yet keeps the
	// single count of lock_connect held before the round.
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_LOCK_TIMEOUT);
	EXPECT_EQ(Row(0x800)->fp, nullptr);
	EXPECT_EQ(Row(0x800)->refCount, 0);
	EXPECT_TRUE(FreeElsewhere(kOrvainfo, LOCK_EX));
	EXPECT_EQ(Row(0x10000)->refCount, 1);
	EXPECT_NE(Row(0x10000)->fp, nullptr);
	Release(h);

	ASSERT_EQ(OLIBCFileLock(0x906, 0), 0);
	EXPECT_FALSE(FreeElsewhere(kOrvainfo, LOCK_SH));
	EXPECT_FALSE(FreeElsewhere(kHost, LOCK_SH));
	// One unlock with several row bits releases every row named.
	ASSERT_EQ(OLIBCFileUnlock(0x900), 0);
	EXPECT_TRUE(FreeElsewhere(kOrvainfo, LOCK_EX));
	EXPECT_TRUE(FreeElsewhere(kHost, LOCK_EX));
}

TEST_F(FileLock, ThreadsHaveTablesOfTheirOwn)
{
	ASSERT_EQ(OLIBCFileLock(0x102, 0), 0);
	struct Seen {
		int blocked, heldInThread, freed;
	} seen = {-1, -1, -1};
	pthread_t t;
	pthread_create(
		&t, nullptr,
		[](void *arg) -> void * {
			auto *s = static_cast<Seen *>(arg);
			// The new thread sees no file open for a row its creator holds.
			s->heldInThread = Row(0x100)->fp != nullptr;
			// Its own open of lock_host is a separate flock, so exclusive fails against the main
			// thread's hold.
			s->blocked = OLIBCFileLock(0x106, 0);
			return nullptr;
		},
		&seen);
	pthread_join(t, nullptr);
	EXPECT_EQ(seen.heldInThread, 0);
	EXPECT_EQ(seen.blocked, -1);

	ASSERT_EQ(OLIBCFileUnlock(0x100), 0);
	pthread_create(
		&t, nullptr,
		[](void *arg) -> void * {
			auto *s = static_cast<Seen *>(arg);
			// Once the main thread unlocks, the thread can take the row exclusive and release it.
			s->freed = OLIBCFileLock(0x106, 0) == 0 && OLIBCFileUnlock(0x100) == 0;
			return nullptr;
		},
		&seen);
	pthread_join(t, nullptr);
	EXPECT_EQ(seen.freed, 1);
}

// A forked child holds nothing: its copy of the table is empty, it cannot
// take a lock its parent holds, and closing its copies leaves the parent's
// lock in place.
TEST_F(FileLock, ForkedChildHoldsNothing)
{
	ASSERT_EQ(OLIBCFileLock(0x102, 0), 0);
	ASSERT_EQ(OLIBCFileLock(0x801, 0), 0);
	auto childView = [] {
		for (FILE_LOCK_ENTRY *e = OLIBCFileLockTableGet()->entries; e->bit != 0; e++) {
			if (e->fp != nullptr || e->refCount != 0 || e->mode != 0)
				return 1;
		}
		// The parent's exclusive-compatible hold on lock_host still blocks the child.
		if (OLIBCFileLock(0x106, 0) != -1 || OLIBCErrGet() != ORVAERR_LOCK_TIMEOUT)
			return 2;
		// The parent holds lock_orvainfo in mode 1, so a mode 5 take in the child succeeds.
		return OLIBCFileLock(0x805, 0) == 0 ? 0 : 3; // shared with the parent
	};
	EXPECT_EQ(RunInChild(childView), 0);
	// The same view from a grandchild made by OLIBCProcForkEx; exit status 100 marks a child that
	// did not exit normally.
	EXPECT_EQ(RunInChild([&] {
			  pid_t pid = OLIBCProcForkEx(0);
			  if (pid == 0)
				  _exit(childView());
			  int status = 0;
			  waitpid(pid, &status, 0);
			  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
		  }),
		  0);
	// After the children exit, the parent's count and both locks are intact.
	EXPECT_EQ(Row(0x100)->refCount, 1);
	EXPECT_FALSE(FreeElsewhere(kHost, LOCK_SH));
	EXPECT_FALSE(FreeElsewhere(kOrvainfo, LOCK_EX));
}

TEST_F(FileLock, ByFileCreatesLocksAndUnlocks)
{
	const char path[] = "/run/orvasdk/bydisk/.lock.mask_serial";
	TMMkdirP("/run/orvasdk/bydisk");
	int fd = -1;
	// Returns 1 and hands back the open descriptor; the lock file is created with mode 0644.
	ASSERT_EQ(OLIBCFileLockTimeByFile(path, 1, 0, &fd), 1);
	ASSERT_GE(fd, 0);
	struct stat st;
	ASSERT_EQ(stat(path, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 0777, 0644u);
	EXPECT_FALSE(FreeElsewhere(path, LOCK_SH));
	EXPECT_EQ(OLIBCFileUnlockByFile(fd), 1);
	// F_GETFD failing shows OLIBCFileUnlockByFile closed the descriptor.
	EXPECT_EQ(fcntl(fd, F_GETFD), -1); // closed
	EXPECT_TRUE(FreeElsewhere(path, LOCK_EX));
}

TEST_F(FileLock, ByFileAgainstAnotherProcess)
{
	const char path[] = "/run/orvasdk/lock.byfile";
	struct Case {
		int heldOp, exclusive, timeout, locked;
		double minSec, maxSec;
	} cases[] = {
		// As above, the bounds only tell one attempt from a second's worth.
		{LOCK_EX, 0, 0, 0, 0.0, 0.8},
		{LOCK_EX, 1, 1, 0, 0.9, 3.0},
		{LOCK_EX, 1, -2, 0, 0.0, 0.8},
		{LOCK_SH, 0, 0, 1, 0.0, 0.8},
		{LOCK_SH, 1, 0, 0, 0.0, 0.8},
	};
	for (const auto &c : cases) {
		Holder h = HoldElsewhere(path, c.heldOp);
		int fd = -1;
		OLIBCErrSet(0, nullptr, 0);
		auto start = Clock::now();
		// A shared holder lets a non-exclusive request through at once but not an exclusive one.
		EXPECT_EQ(OLIBCFileLockTimeByFile(path, c.exclusive, c.timeout, &fd), c.locked);
		double took = SecondsSince(start);
		EXPECT_GE(took, c.minSec);
		EXPECT_LE(took, c.maxSec);
		if (!c.locked) {
			EXPECT_EQ(OLIBCErrGet(), ORVAERR_LOCK_TIMEOUT);
		}
		// Also after a time-out the descriptor is open for the caller to close.
		ASSERT_GE(fd, 0);
		EXPECT_EQ(OLIBCFileUnlockByFile(fd), 1);
		Release(h);
	}
}

TEST_F(FileLock, ByFileBadArguments)
{
	int fd = -1;
	struct Case {
		int result, code;
	} seen[5];
	// Each error code is read right after its call, before the next call can change it; these
	// calls report failure with 0, not -1.
	seen[0] = {OLIBCFileLockTimeByFile(nullptr, 1, 0, &fd), OLIBCErrGet()};
	seen[1] = {OLIBCFileLockTimeByFile("/run/x.lock", 1, 0, nullptr), OLIBCErrGet()};
	seen[2] = {OLIBCFileLockTimeByFile("/run/no/such/dir/x.lock", 1, 0, &fd), OLIBCErrGet()};
	seen[3] = {OLIBCFileUnlockByFile(-1), OLIBCErrGet()};
	seen[4] = {OLIBCFileUnlockByFile(1000), OLIBCErrGet()}; // not open
	Case want[] = {{0, ORVAERR_BAD_PARAMETER},
		       {0, ORVAERR_BAD_PARAMETER},
		       {0, ORVAERR_OPEN},
		       {0, ORVAERR_BAD_PARAMETER},
		       {0, ORVAERR_UNLOCK}};
	for (int i = 0; i < 5; i++) {
		EXPECT_EQ(seen[i].result, want[i].result) << i;
		EXPECT_EQ(seen[i].code, want[i].code) << i;
	}
}
