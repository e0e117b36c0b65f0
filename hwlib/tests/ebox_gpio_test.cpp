// The GPIO file protocol and its wrappers: one write(2) of the whole word,
// a refused write or a failing close is a failure, pin 0 is refused, and an
// empty slot reads or writes nothing.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "ebox_fixture.h"
#include "olibc_error.h"

class EBoxGpio : public ::testing::Test {
      protected:
	void SetUp() override { EBoxLayBios(1); }
};

static EBoxChip Chip3826(std::map<int, uint32_t> regs)
{
	EBoxChip c;
	c.deviceId = "88SM3826";
	c.unique = "DX513";
	c.regs = regs;
	return c;
}

TEST_F(EBoxGpio, WordsAndAnswers)
{
	EBoxChip c = Chip3826({{4, 0x5a}});
	EBoxLayChip(c);
	EBOX_HANDLE h;
	EBoxChipHandle(c.host, &h);
	uint32_t v = 0;
	ASSERT_EQ(h.ReadGpio(&h, 4, &v), 1);
	EXPECT_EQ(v, 0x5au);
	ASSERT_EQ(h.WriteGpio(&h, 0x40), 1);
	EXPECT_EQ(EBoxLog(), (std::vector<std::string>{"host0 0x200", "host0 0x40"}));
	EXPECT_EQ(EBoxReg(c.host, 0), 0x40u);
}

TEST_F(EBoxGpio, FailuresAreFailures)
{
	EBoxChip c = Chip3826({{4, 0x1}});
	EBoxLayChip(c);
	EBOX_HANDLE h;
	EBoxChipHandle(c.host, &h);
	uint32_t v = 7;
	OLIBCErrSet(0, nullptr, 0);
	EXPECT_EQ(h.ReadGpio(&h, 0, &v), 0);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(ORVAEBoxGpioInfoGet(0, &h, &v, 1), 0);
	EXPECT_TRUE(EBoxLog().empty());

	// A write the driver refuses.
	EBoxStateSet(c.host, "failwrite", "1");
	OLIBCErrSet(0, nullptr, 0);
	EXPECT_EQ(h.WriteGpio(&h, 0x1f), 0);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_EXEC);
	EBoxStateSet(c.host, "failwrite", "1");
	EXPECT_EQ(ORVAEBoxGpioInfoSet(&h, 0x1f, 1), 0);
	EXPECT_NE(TMSyslog().find("Write GPIO fail"), std::string::npos);
	EXPECT_TRUE(EBoxLog().empty());
	EXPECT_EQ(ORVAEBoxGpioInfoSet(&h, 0x1f, 1), 1) << "the next write goes through";
	EXPECT_EQ(EBoxLog(), (std::vector<std::string>{"host0 0x1f"}));

	// A close that fails: the word may not have reached the register.
	EBoxStateSet(c.host, "failclose", "1");
	EXPECT_EQ(h.WriteGpio(&h, 0x2), 0);
	EXPECT_EQ(h.ReadGpio(&h, 4, &v), 0);
	EXPECT_EQ(h.LedDiskStatusControl(&h, 4, 1), 0);
}

TEST_F(EBoxGpio, EmptySlots)
{
	EBOX_HANDLE h;
	memset(&h, 0, sizeof(h));
	h.semId = -1;
	snprintf(h.gpioPath, sizeof(h.gpioPath), "/nonexistent/orva_pm_gpio");
	uint32_t v = 9;
	EXPECT_EQ(ORVAEBoxGpioInfoGet(4, &h, &v, 1), 1);
	EXPECT_EQ(v, 9u);
	EXPECT_EQ(ORVAEBoxGpioInfoSet(&h, 0x40, 1), 1);
	EXPECT_EQ(ORVAEBoxGpioInfoGet(4, nullptr, &v, 0), 0);
	EXPECT_EQ(ORVAEBoxGpioInfoSet(nullptr, 0, 0), 0);
}

// ---- the host semaphore ----

static int SemOf(int host)
{
	return semget(EBOX_SEM_KEY_BASE + host, 1, 0);
}

TEST_F(EBoxGpio, SemaphoreCreatedForRootOnly)
{
	EBoxChip c = Chip3826({});
	c.host = 4;
	EBoxLayHost(c);
	EBOX_HANDLE h;
	EBoxChipHandle(c.host, &h);
	ASSERT_GE(h.semId, 0);
	struct semid_ds ds;
	ASSERT_EQ(semctl(h.semId, 0, IPC_STAT, &ds), 0);
	EXPECT_EQ(ds.sem_perm.mode & 0777, 0600);
	EXPECT_EQ(semctl(h.semId, 0, GETVAL), 1);
	EXPECT_EQ(SemOf(4), h.semId);

	// A second handle opens the same set and leaves its value alone.
	ASSERT_EQ(semctl(h.semId, 0, SETVAL, 0), 0);
	EBOX_HANDLE h2;
	EBoxChipHandle(c.host, &h2);
	EXPECT_EQ(h2.semId, h.semId);
	EXPECT_EQ(semctl(h.semId, 0, GETVAL), 0);
}

// A set at the host's key made beforehand by uid (with mode), or one whose
// owner or mode was changed afterwards.
static void PlantSet(int host, uid_t creator, int mode, uid_t owner)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (creator != 0 && setresuid(creator, creator, creator) != 0)
			_exit(1);
		int id = semget(EBOX_SEM_KEY_BASE + host, 1, IPC_CREAT | IPC_EXCL | mode);
		_exit(id >= 0 && semctl(id, 0, SETVAL, 1) == 0 ? 0 : 1);
	}
	int st = 0;
	waitpid(pid, &st, 0);
	ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	if (owner != creator) {
		struct semid_ds ds;
		int id = SemOf(host);
		ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
		ds.sem_perm.uid = owner;
		ASSERT_EQ(semctl(id, 0, IPC_SET, &ds), 0);
	}
}

// A set at the host's key that is not root's own is removed and root's own
// made: nobody else can hold the unit's fans, power and LEDs.
TEST_F(EBoxGpio, ForeignSemaphoreReplaced)
{
	struct {
		const char *name;
		uid_t creator;
		int mode;
		uid_t owner;
	} rows[] = {
		{"created by another user", 1000, 0600, 1000},
		{"created by another user, given to root", 1000, 0666, 0},
		{"root's, others may write", 0, 0666, 0},
		{"root's, group may write", 0, 0620, 0},
		{"root's, owned by another user", 0, 0600, 1000},
	};
	int host = 40;
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		EBoxChip c = Chip3826({});
		c.host = host++;
		EBoxLayChip(c);
		PlantSet(c.host, r.creator, r.mode, r.owner);
		int planted = SemOf(c.host);
		EBOX_HANDLE h;
		EBoxChipHandle(c.host, &h);
		ASSERT_GE(h.semId, 0);
		EXPECT_NE(h.semId, planted);
		struct semid_ds ds;
		ASSERT_EQ(semctl(h.semId, 0, IPC_STAT, &ds), 0);
		EXPECT_EQ(ds.sem_perm.cuid, 0u);
		EXPECT_EQ(ds.sem_perm.mode & 0777, 0600);
		EXPECT_EQ(h.FanControl(&h, 5), 1);
		EXPECT_EQ(semctl(h.semId, 0, GETVAL), 1);
	}
	EXPECT_NE(TMSyslog().find("is not root's own"), std::string::npos);
}

TEST_F(EBoxGpio, RootSemaphoreUsed)
{
	EBoxChip c = Chip3826({});
	c.host = 5;
	EBoxLayChip(c);
	PlantSet(c.host, 0, 0600, 0);
	EBOX_HANDLE h;
	EBoxChipHandle(c.host, &h);
	EXPECT_EQ(h.semId, SemOf(5));
	EXPECT_EQ(h.FanControl(&h, 5), 1);
}

// An operation waits while another process holds the host's semaphore and
// writes only after it is released.
TEST_F(EBoxGpio, OperationWaitsForTheHolder)
{
	EBoxChip c = Chip3826({});
	c.host = 6;
	EBoxLayChip(c);
	EBOX_HANDLE h;
	EBoxChipHandle(c.host, &h);
	int ready[2], report[2];
	ASSERT_EQ(pipe(ready), 0);
	ASSERT_EQ(pipe(report), 0);
	pid_t pid = fork();
	if (pid == 0) {
		struct sembuf p = {0, -1, SEM_UNDO};
		if (semop(h.semId, &p, 1) != 0)
			_exit(1);
		char b = 'x';
		if (write(ready[1], &b, 1) != 1)
			_exit(1);
		// The hold counts from the moment the operation waits, however
		// slowly the parent gets there.
		for (int i = 0; i < 30000 && semctl(h.semId, 0, GETNCNT) < 1; ++i)
			usleep(1000);
		usleep(800000);
		// Nothing may have been written while this process held the lock.
		char n = (char)EBoxLog().size();
		if (write(report[1], &n, 1) != 1)
			_exit(1);
		_exit(0); // SEM_UNDO releases it
	}
	char b;
	ASSERT_EQ(read(ready[0], &b, 1), 1);
	auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(h.LedDiskStatusControl(&h, 4, 0), 1);
	auto waited = std::chrono::steady_clock::now() - start;
	char n = -1;
	ASSERT_EQ(read(report[0], &n, 1), 1);
	EXPECT_EQ(n, 0);
	EXPECT_GE(waited, std::chrono::milliseconds(700));
	EXPECT_EQ(EBoxLog().size(), 4u);
	int st;
	waitpid(pid, &st, 0);
}
