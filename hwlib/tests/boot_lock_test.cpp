// The boot-device lock (a System V semaphore, with the kernel's install
// flag on a USB boot), the mount of the boot partition on "/tmp/bootmnt"
// while it is held, and the recognition of the USB boot.
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "boot_fixture.h"
#include "tm_aside.h"

namespace
{

const char kImage[] = "/tmp/boot.img";
const char kDynModule[] = "orva_dyn_module";
const char kInstallFlag[] = "orva_install_flag";

// Every case gets semaphores of its own.
class BootLock : public ::testing::Test
{
      protected:
	void TearDown() override
	{
		TMDetachLoops();
	}
};

// A real ext2 boot partition at the device node the library expects.
void LayDownBootPartition(const std::string &node = BOOT_PARTITION_DEVICE)
{
	TMMakeExt2Image(kImage, 4 << 20, {{"zImage", "old kernel"}});
	TMAttachLoop(kImage, node);
}

// Runs body in a child process and returns its exit status.
template <typename F> pid_t Spawn(F body)
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(body());
	return pid;
}

// A process whose working directory is dir, keeping a mount there busy:
// its pid once it is there, or -1.
pid_t SpawnInside(const char *dir)
{
	int in[2];
	if (pipe(in) != 0)
		return -1;
	pid_t pid = Spawn([&] {
		char c = 'i';
		if (chdir(dir) != 0 || write(in[1], &c, 1) != 1)
			return 1;
		pause();
		return 0;
	});
	close(in[1]);
	char c;
	bool there = read(in[0], &c, 1) == 1;
	close(in[0]);
	return there ? pid : -1;
}

int ExitStatus(pid_t pid)
{
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether pid has ended within ms milliseconds; its status goes to *status.
bool EndsWithin(pid_t pid, int ms, int *status)
{
	for (int waited = 0; waited <= ms; waited += 10) {
		int raw = 0;
		if (waitpid(pid, &raw, WNOHANG) == pid) {
			*status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
			return true;
		}
		usleep(10000);
	}
	return false;
}

} // namespace

TEST_F(BootLock, UsbBootFromTheKernelEntry)
{
	struct Case {
		const char *entry; // null: no entry
		int usb;
		const char *log;
	} cases[] = {
	    {nullptr, 0, "failed to open /proc/sys/kernel/orva_dyn_module"},
	    {"0\n", 0, nullptr},
	    {"1\n", 1, nullptr},
	    {"-3", 1, nullptr},
	    {"abc", 0, nullptr},
	    {"", 0, "fgets failed for SZF_SYS_HAS_DYN_MODULE"},
	};
	for (const auto &c : cases) {
		unlink("/proc/sys/kernel/orva_dyn_module");
		if (c.entry != nullptr)
			TMSetKernelEntry(kDynModule, c.entry);
		EXPECT_EQ(ORVAManutilIsUSBBoot(), c.usb) << (c.entry ? c.entry : "(none)");
		if (c.log != nullptr) {
			EXPECT_NE(TMSyslog().find(c.log), std::string::npos) << c.log;
		}
	}
}

TEST_F(BootLock, SemaphoreIsCreatedOnceAndPrivate)
{
	EXPECT_EQ(ORVABootSemGet(nullptr), 0);
	int id = -1;
	ASSERT_EQ(ORVABootSemGet(&id), 1);
	struct semid_ds ds;
	ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
	EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
	EXPECT_EQ(ds.sem_nsems, 1u);
	EXPECT_EQ(SemValue(), 1);

	// A later user opens the held semaphore without resetting it.
	ASSERT_EQ(BootLockWait(), 1);
	EXPECT_EQ(SemValue(), 0);
	int again = -1;
	ASSERT_EQ(ORVABootSemGet(&again), 1);
	EXPECT_EQ(again, id);
	EXPECT_EQ(SemValue(), 0);
	EXPECT_EQ(BootSemPost(), 1);
	EXPECT_EQ(SemValue(), 1);
}

// A set that root did not both create and own, or that group or others may
// write, is removed and root's own made: its owner could otherwise hold the
// boot device for ever (value 0) or let two processes hold it at once.
TEST_F(BootLock, ForeignSemaphoreIsReplaced)
{
	const uid_t nobody = 65534;
	struct Case {
		const char *name;
		uid_t creator;
		int mode;
		int value;
		int owner; // given to this user after creation, or -1
	} cases[] = {
	    {"another user's, open to all, held", nobody, 0666, 0, -1},
	    {"another user's, private, free", nobody, 0600, 1, -1},
	    {"root's, open to all", 0, 0666, 1, -1},
	    {"root's, writable by its group", 0, 0620, 1, -1},
	    {"root's, given to another user", 0, 0600, 1, (int)nobody},
	    {"another user's, given to root", nobody, 0600, 1, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		int old = semget(BOOT_SEM_KEY, 1, 0);
		if (old >= 0) {
			ASSERT_EQ(semctl(old, 0, IPC_RMID), 0);
		}
		pid_t maker = Spawn([&c] {
			if (c.creator != 0 && (setresgid(c.creator, c.creator, c.creator) != 0 ||
			                       setresuid(c.creator, c.creator, c.creator) != 0))
				return 2;
			int id = semget(BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | c.mode);
			return id >= 0 && semctl(id, 0, SETVAL, c.value) == 0 ? 0 : 1;
		});
		ASSERT_EQ(ExitStatus(maker), 0);
		int id = semget(BOOT_SEM_KEY, 1, 0);
		ASSERT_GE(id, 0);
		if (c.owner >= 0) {
			struct semid_ds ds;
			ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
			ds.sem_perm.uid = c.owner;
			ASSERT_EQ(semctl(id, 0, IPC_SET, &ds), 0);
		}

		int got = -1;
		EXPECT_EQ(ORVABootSemGet(&got), 1);
		EXPECT_NE(got, id);
		EXPECT_EQ(semget(BOOT_SEM_KEY, 1, 0), got);
		struct semid_ds ds;
		ASSERT_EQ(semctl(got, 0, IPC_STAT, &ds), 0);
		EXPECT_EQ(ds.sem_perm.cuid, 0u);
		EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
		EXPECT_EQ(SemValue(), 1);
		EXPECT_EQ(BootLockWait(), 1);
		EXPECT_EQ(SemValue(), 0);
		EXPECT_EQ(BootLockSignal(), 1);
		EXPECT_EQ(SemValue(), 1);
		std::string log = TMSyslog();
		EXPECT_NE(log.find("is not root's own"), std::string::npos) << log;
	}
}

TEST_F(BootLock, UnlockMountsAndLockReleases)
{
	struct Case {
		const char *name;
		const char *dynModule;
		const char *conf; // the system information file
		const char *device;
		bool flagWritten;
	} cases[] = {
	    {"USB boot", "1", "", BOOT_PARTITION_DEVICE, true},
	    {"other boot", "0", "", BOOT_PARTITION_DEVICE, false},
	    {"partner edition", "0", "kavo_qxm=\"yes\"\n", BOOT_PARTNER_PARTITION_DEVICE, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The capabilities are read once per process: each case has its own.
		pid_t pid = Spawn([&c] {
			TMSetKernelEntry(kDynModule, c.dynModule);
			TMSetKernelEntry(kInstallFlag, "x");
			TMWriteFile("/etc.defaults/orvainfo.conf", c.conf);
			LayDownBootPartition(c.device);
			EXPECT_EQ(ORVABootPartitionUnlock(), 0);
			EXPECT_EQ(MountedOn(BOOT_PARTITION_MOUNT), c.device);
			EXPECT_EQ(SemValue(), 0);
			EXPECT_EQ(TMReadFile("/proc/sys/kernel/orva_install_flag"),
			          c.flagWritten ? "1" : "x");
			EXPECT_EQ(TMReadFile("/tmp/bootmnt/zImage"), "old kernel");
			TMWriteFile("/tmp/bootmnt/zImage", "new kernel");

			EXPECT_EQ(ORVABootPartitionLock(), 0);
			EXPECT_EQ(MountedOn(BOOT_PARTITION_MOUNT), "");
			EXPECT_EQ(SemValue(), 1);
			EXPECT_EQ(TMReadFile("/proc/sys/kernel/orva_install_flag"),
			          c.flagWritten ? "0" : "x");
			// What was written went to the partition, not the directory.
			EXPECT_FALSE(TMExists("/tmp/bootmnt/zImage"));
			EXPECT_EQ(ORVABootPartitionUnlock(), 0);
			EXPECT_EQ(TMReadFile("/tmp/bootmnt/zImage"), "new kernel");
			EXPECT_EQ(ORVABootPartitionLock(), 0);
			TMDetachLoops();
			return ::testing::Test::HasFailure() ? 1 : 0;
		});
		EXPECT_EQ(ExitStatus(pid), 0);
	}
}

TEST_F(BootLock, SecondUnlockWaitsForTheFirst)
{
	LayDownBootPartition();
	int held[2], go[2], done[2];
	ASSERT_EQ(pipe(held), 0);
	ASSERT_EQ(pipe(go), 0);
	ASSERT_EQ(pipe(done), 0);
	pid_t first = Spawn([&] {
		int ret = ORVABootPartitionUnlock();
		char c = 'h';
		if (write(held[1], &c, 1) != 1 || read(go[0], &c, 1) != 1)
			return 2;
		ORVABootPartitionLock();
		return ret == 0 ? 0 : 1;
	});
	char c;
	ASSERT_EQ(read(held[0], &c, 1), 1);
	pid_t second = Spawn([&] {
		int ret = ORVABootPartitionUnlock();
		ORVABootPartitionLock();
		return ret == 0 ? 0 : 1;
	});
	int status = -1;
	EXPECT_FALSE(EndsWithin(second, 300, &status)) << "the second did not wait";
	ASSERT_EQ(write(go[1], "g", 1), 1);
	EXPECT_EQ(ExitStatus(first), 0);
	ASSERT_TRUE(EndsWithin(second, 5000, &status));
	EXPECT_EQ(status, 0);
	EXPECT_EQ(SemValue(), 1);
	EXPECT_EQ(MountedOn(BOOT_PARTITION_MOUNT), "");
}

// A holder that dies gives the semaphore back and leaves its mount: the
// next Unlock, which holds the lock, takes that mount for the dead holder's
// leftover, unmounts it and mounts the partition afresh. A leftover that
// cannot be unmounted (a process inside it) fails the Unlock, logged, and
// leaves the semaphore free.
TEST_F(BootLock, DeadHolderAndBusyMount)
{
	TMSetKernelEntry(kDynModule, "0");
	LayDownBootPartition();
	for (bool busy : {false, true}) {
		SCOPED_TRACE(busy ? "a process inside the leftover" : "the leftover alone");
		int held[2];
		ASSERT_EQ(pipe(held), 0);
		pid_t holder = Spawn([&] {
			int ret = ORVABootPartitionUnlock();
			if (write(held[1], &ret, sizeof(ret)) != sizeof(ret))
				return 2;
			pause();
			return 0;
		});
		int ret = -1;
		ASSERT_EQ(read(held[0], &ret, sizeof(ret)), (ssize_t)sizeof(ret));
		ASSERT_EQ(ret, 0);
		EXPECT_EQ(SemValue(), 0);
		kill(holder, SIGKILL);
		ExitStatus(holder);
		EXPECT_EQ(SemValue(), 1);
		ASSERT_EQ(MountedOn(BOOT_PARTITION_MOUNT), BOOT_PARTITION_DEVICE);
		pid_t inside = busy ? SpawnInside(BOOT_PARTITION_MOUNT) : -1;
		ASSERT_EQ(busy, inside > 0);

		const size_t logged = TMSyslog().size();
		ret = ORVABootPartitionUnlock();
		const std::string mounts = TMReadFile("/proc/mounts");
		size_t onMountPoint = 0;
		for (size_t at = mounts.find(" /tmp/bootmnt "); at != std::string::npos;
		     at = mounts.find(" /tmp/bootmnt ", at + 1))
			onMountPoint++;
		EXPECT_EQ(onMountPoint, 1u) << mounts;
		EXPECT_EQ(MountedOn(BOOT_PARTITION_MOUNT), BOOT_PARTITION_DEVICE);
		EXPECT_NE(TMSyslog().find("/dev/orvaboot2 was left mounted on /tmp/bootmnt: unmounting it", logged),
		          std::string::npos);
		if (busy) {
			EXPECT_EQ(ret, -1);
			EXPECT_EQ(SemValue(), 1);
			EXPECT_NE(TMSyslog().find("failed to unmount /tmp/bootmnt (errno:16)", logged), std::string::npos);
			kill(inside, SIGKILL);
			ExitStatus(inside);
			TMUnmount(BOOT_PARTITION_MOUNT);
		} else {
			EXPECT_EQ(ret, 0);
			EXPECT_EQ(SemValue(), 0);
			EXPECT_EQ(TMReadFile("/tmp/bootmnt/zImage"), "old kernel");
			EXPECT_EQ(ORVABootPartitionLock(), 0);
			EXPECT_EQ(MountedOn(BOOT_PARTITION_MOUNT), "");
		}
		close(held[0]);
		close(held[1]);
	}
}

// Whatever another user put at the boot partition's mount point in /tmp (a
// directory or a file of theirs, a link to a directory of root's, a FIFO)
// never stops the mount, nor is it followed: it is moved aside, intact, into
// a new directory of root's beside the name that only root may enter, and
// the mount point made afresh. A second run finds the mount point of its
// own and moves nothing.
TEST_F(BootLock, MountPointThatOthersPlantedIsMovedAside)
{
	enum Plant { kUsersDir, kUsersFile, kLink, kFifo };
	const struct {
		const char *name;
		Plant plant;
	} cases[] = {
	    {"the local user's directory", kUsersDir},
	    {"the local user's file", kUsersFile},
	    {"a link to a directory of root's", kLink},
	    {"a FIFO of the local user's", kFifo},
	};
	LayDownBootPartition();
	TMMkdirP("/tmp/elsewhere");
	TMWriteFile("/tmp/elsewhere/file", "root's\n");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/bootmnt /tmp/bootmnt.*"});
		switch (c.plant) {
		case kUsersDir:
			TMMkdirP("/tmp/bootmnt", 0777);
			TMWriteFile("/tmp/bootmnt/file", "the local user's\n");
			ASSERT_EQ(chown("/tmp/bootmnt/file", 1000, 1000), 0);
			ASSERT_EQ(chown("/tmp/bootmnt", 1000, 1000), 0);
			break;
		case kUsersFile:
			TMWriteFile("/tmp/bootmnt", "the local user's\n");
			ASSERT_EQ(chown("/tmp/bootmnt", 1000, 1000), 0);
			break;
		case kLink:
			ASSERT_EQ(symlink("/tmp/elsewhere", "/tmp/bootmnt"), 0);
			break;
		case kFifo:
			ASSERT_EQ(mkfifo("/tmp/bootmnt", 0666), 0);
			ASSERT_EQ(chown("/tmp/bootmnt", 1000, 1000), 0);
			break;
		}
		struct stat planted = {};
		ASSERT_EQ(lstat("/tmp/bootmnt", &planted), 0);
		const size_t logged = TMSyslog().size();
		ASSERT_EQ(ORVABootPartitionUnlock(), 0) << TMSyslog().substr(logged);
		EXPECT_EQ(MountedOn("/tmp/bootmnt"), BOOT_PARTITION_DEVICE);
		EXPECT_EQ(MountedOn("/tmp/elsewhere"), "");
		EXPECT_EQ(TMReadFile("/tmp/bootmnt/zImage"), "old kernel");
		EXPECT_EQ(ORVABootPartitionLock(), 0);
		EXPECT_EQ(SemValue(), 1);
		struct stat st = {};
		ASSERT_EQ(lstat("/tmp/bootmnt", &st), 0);
		EXPECT_TRUE(S_ISDIR(st.st_mode));
		EXPECT_EQ(st.st_mode & 07777, 0755u);
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(TMRun({"/bin/ls", "-A", "/tmp/bootmnt"}).out, "");
		// Moved aside as it was: the same object, alone in a directory of
		// root's that only root may enter.
		const std::string container = TMExpectMovedAside("/tmp/bootmnt", planted);
		EXPECT_NE(TMSyslog().find("/tmp/bootmnt is not root's directory: moved aside into " + container, logged),
		          std::string::npos);
		if (c.plant == kUsersDir) {
			EXPECT_EQ(TMReadFile(container + "/bootmnt/file"), "the local user's\n");
		}
		// Nothing was followed: the link's target is as it was.
		EXPECT_EQ(TMRun({"/bin/ls", "-A", "/tmp/elsewhere"}).out, "file\n");
		EXPECT_EQ(TMReadFile("/tmp/elsewhere/file"), "root's\n");
		// The next mount finds the mount point its own.
		const size_t again = TMSyslog().size();
		ASSERT_EQ(ORVABootPartitionUnlock(), 0);
		EXPECT_EQ(ORVABootPartitionLock(), 0);
		EXPECT_EQ(TMSyslog().find("moved aside", again), std::string::npos);
		EXPECT_EQ(TMAsideDirs("/tmp/bootmnt"), container + "\n");
	}
}

// The mount point is made with its mode whatever the caller's umask (a
// service manager may start its jobs with a umask of 0), its missing
// parents too, and one of root's that only its mode fails (a caller made it
// under a umask of 0) is taken back: mode 0755, what others put in it
// removed. Only the boot partition's own mount point is the library's to
// take back: any other that others may write (a share of root's) is
// refused as it is, its content kept.
TEST_F(BootLock, MountPointIsRootsWhateverTheUmask)
{
	const struct {
		const char *name;
		const char *mountPoint;
		mode_t mode; // the directory left there; 0: none
		bool taken;
		const char *parent; // a parent that is missing; nullptr: none
	} cases[] = {
	    {"none, made under a umask of 0", BOOT_PARTITION_MOUNT, 0, false, nullptr},
	    {"root's directory others may write", BOOT_PARTITION_MOUNT, 0777, true, nullptr},
	    {"root's directory group may write", BOOT_PARTITION_MOUNT, 0775, true, nullptr},
	    {"root's sticky directory others may write", BOOT_PARTITION_MOUNT, 01777, true, nullptr},
	    {"another mount point, root's directory others may write", "/tmp/share", 0777, false, nullptr},
	    {"another mount point and its parent, none, made under a umask of 0", "/tmp/newparent/mnt", 0, false,
	     "/tmp/newparent"},
	};
	LayDownBootPartition();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string dir = c.mountPoint;
		const bool own = dir == BOOT_PARTITION_MOUNT;
		const bool refused = !own && c.mode != 0;
		TMRun({"/bin/rm", "-rf", c.parent != nullptr ? c.parent : dir});
		const size_t logged = TMSyslog().size();
		if (c.mode != 0) {
			TMMkdirP(dir + "/users");
			TMWriteFile(dir + "/users/file", "the local user's\n");
			ASSERT_EQ(chown((dir + "/users").c_str(), 1000, 1000), 0);
			ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
		}
		mode_t old = umask(0);
		int ret = own ? ORVABootPartitionUnlock() : BootDevMount(BOOT_PARTITION_DEVICE, c.mountPoint);
		umask(old);
		EXPECT_EQ(ret, refused ? -1 : 0);
		EXPECT_EQ(MountedOn(dir), refused ? "" : BOOT_PARTITION_DEVICE);
		if (ret == 0) {
			EXPECT_EQ(TMReadFile(dir + "/zImage"), "old kernel");
			if (own) {
				EXPECT_EQ(ORVABootPartitionLock(), 0);
			} else {
				TMUnmount(dir);
			}
		}
		struct stat st = {};
		ASSERT_EQ(lstat(dir.c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, refused ? c.mode : 0755u);
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(TMRun({"/bin/ls", "-A", dir}).out, refused ? "users\n" : "");
		EXPECT_EQ(TMSyslog().find(dir + " was writable by others: taken back and emptied", logged) !=
		              std::string::npos,
		          c.taken);
		if (refused) {
			EXPECT_NE(TMSyslog().find(dir + " is not a directory root trusts", logged), std::string::npos);
			EXPECT_EQ(TMReadFile(dir + "/users/file"), "the local user's\n");
		}
		if (c.parent != nullptr) {
			ASSERT_EQ(lstat(c.parent, &st), 0);
			EXPECT_EQ(st.st_mode & 07777, 0755u);
		}
	}
}

// A signal the waiter catches does not end its wait. When the wait fails
// (the set removed under it), Unlock mounts nothing and gives back no hold
// it never had: no set is made again to give it back to.
TEST_F(BootLock, FailedWaitMountsNothing)
{
	LayDownBootPartition();
	ASSERT_EQ(BootLockWait(), 1);
	// The waiter inherits the handler, so that the signal is caught however
	// late the waiter starts on a busy machine.
	struct sigaction sa = {}, old;
	sa.sa_handler = [](int) {};
	sigaction(SIGUSR1, &sa, &old);
	pid_t waiter = Spawn([] {
		int ret = ORVABootPartitionUnlock();
		return ret == -1 && MountedOn(BOOT_PARTITION_MOUNT).empty() ? 0 : 1;
	});
	sigaction(SIGUSR1, &old, nullptr);
	int status = -1;
	EXPECT_FALSE(EndsWithin(waiter, 200, &status));
	kill(waiter, SIGUSR1);
	EXPECT_FALSE(EndsWithin(waiter, 300, &status));
	ASSERT_EQ(semctl(semget(BOOT_SEM_KEY, 1, 0), 0, IPC_RMID), 0);
	ASSERT_TRUE(EndsWithin(waiter, 5000, &status));
	EXPECT_EQ(status, 0);
	EXPECT_EQ(SemValue(), -1);
	std::string log = TMSyslog();
	EXPECT_NE(log.find("semop fail semid"), std::string::npos);
	EXPECT_NE(log.find("Wait fail"), std::string::npos);
}

TEST_F(BootLock, FailedMountGivesTheLockBack)
{
	struct Case {
		const char *name;
		bool image; // an unformatted image instead of none
		const char *log;
	} cases[] = {
	    {"no device", false, "failed to mount boot device /dev/orvaboot2 /tmp/bootmnt (errno:"},
	    // Neither ext2 nor FAT: the error is that of the second attempt.
	    {"unformatted", true, "failed to mount boot device /dev/orvaboot2 /tmp/bootmnt (errno:"},
	};
	TMSetKernelEntry(kDynModule, "1");
	TMSetKernelEntry(kInstallFlag, "0");
	for (const auto &c : cases) {
		if (c.image) {
			TMWriteFile(kImage, std::string(1 << 20, '\0'));
			TMAttachLoop(kImage, BOOT_PARTITION_DEVICE);
		}
		EXPECT_EQ(ORVABootPartitionUnlock(), -1) << c.name;
		EXPECT_EQ(SemValue(), 1) << c.name;
		EXPECT_EQ(TMReadFile("/proc/sys/kernel/orva_install_flag"), "0") << c.name;
		EXPECT_EQ(MountedOn(BOOT_PARTITION_MOUNT), "") << c.name;
		EXPECT_NE(TMSyslog().find(c.log), std::string::npos) << c.name;
	}
}

// The boot partition mounted anywhere else keeps its file system, and what
// that holds in memory, across an unmount here: Unlock refuses it (like a
// partition already mounted here, without a message), the lock and the
// install flag given back. A Lock whose unmount fails (a process inside the
// mount) answers -1, and gives the lock back all the same. The EFI
// partition mounted on its own mount point outside the lock is refused the
// same way, its mount left as it is.
TEST_F(BootLock, MountedElsewhereAndBusyUnmount)
{
	TMSetKernelEntry(kDynModule, "1");
	TMSetKernelEntry(kInstallFlag, "0");
	LayDownBootPartition();
	TMMkdirP("/tmp/elsewhere");
	ASSERT_EQ(TMRun({"/bin/mount", BOOT_PARTITION_DEVICE, "/tmp/elsewhere"}).status, 0);
	int ret = ORVABootPartitionUnlock();
	EXPECT_EQ(ret, -1);
	if (ret == 0)
		ORVABootPartitionLock();
	EXPECT_EQ(MountedOn(BOOT_PARTITION_MOUNT), "");
	EXPECT_EQ(SemValue(), 1);
	EXPECT_EQ(TMReadFile(BOOT_INSTALL_FLAG_ENTRY), "0");
	EXPECT_EQ(TMSyslog().find("boot_"), std::string::npos);
	TMUnmount("/tmp/elsewhere");

	ASSERT_EQ(ORVABootPartitionUnlock(), 0);
	pid_t inside = SpawnInside(BOOT_PARTITION_MOUNT);
	ASSERT_GT(inside, 0);
	EXPECT_EQ(ORVABootPartitionLock(), -1);
	EXPECT_EQ(MountedOn(BOOT_PARTITION_MOUNT), BOOT_PARTITION_DEVICE);
	EXPECT_EQ(SemValue(), 1);
	EXPECT_EQ(TMReadFile(BOOT_INSTALL_FLAG_ENTRY), "0");
	EXPECT_NE(TMSyslog().find("failed to unmount /tmp/bootmnt (errno:16)"), std::string::npos);
	kill(inside, SIGKILL);
	ExitStatus(inside);
	TMUnmount(BOOT_PARTITION_MOUNT);

	// The EFI partition mounted on its mount point by someone else, outside
	// the lock: no leftover of a killed holder, which only the boot
	// partition's mount point can hold. It is refused as mounted, and its
	// mount stays.
	TMMakeExt2Image("/tmp/efi.img", 4 << 20, {{"efi", "loader"}});
	TMAttachLoop("/tmp/efi.img", BOOT_EFI_PARTITION_DEVICE);
	TMMkdirP(BOOT_EFI_PARTITION_MOUNT);
	ASSERT_EQ(mount(BOOT_EFI_PARTITION_DEVICE, BOOT_EFI_PARTITION_MOUNT, "ext2", MS_SILENT, nullptr), 0);
	const size_t logged = TMSyslog().size();
	ret = ORVABootEfiPartitionMountSet(1);
	EXPECT_EQ(ret, -1);
	if (ret == 0)
		ORVABootEfiPartitionMountSet(0);
	EXPECT_EQ(MountedOn(BOOT_EFI_PARTITION_MOUNT), BOOT_EFI_PARTITION_DEVICE);
	EXPECT_EQ(TMReadFile(std::string(BOOT_EFI_PARTITION_MOUNT) + "/efi"), "loader");
	EXPECT_EQ(SemValue(), 1);
	EXPECT_EQ(TMSyslog().find("was left mounted", logged), std::string::npos);
	TMUnmount(BOOT_EFI_PARTITION_MOUNT);
}
