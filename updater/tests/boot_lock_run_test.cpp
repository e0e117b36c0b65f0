// End-to-end runs of the real updater when the boot-device semaphore was
// made by someone else than root or can be changed by others: the run stops
// at the boot firmware with the unlock code instead of waiting for ever or
// sharing the boot device.
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run_fixture.h"

namespace
{

using BootLockRun = RunTest;

const char kOldKernel[] = "old kernel image, version 7400\n";

// Makes the boot-device semaphore as the user creator with mode and value.
void MakeSemaphore(uid_t creator, int mode, int value)
{
	pid_t pid = fork();
	if (pid == 0) {
		if (creator != 0 &&
		    (setresgid(creator, creator, creator) != 0 || setresuid(creator, creator, creator) != 0))
			_exit(2);
		int id = semget(BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | mode);
		_exit(id >= 0 && semctl(id, 0, SETVAL, value) == 0 ? 0 : 1);
	}
	int status = -1;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace

TEST_F(BootLockRun, ForeignSemaphoreStopsTheRun)
{
	struct Case {
		const char *name;
		uid_t creator;
		int mode;
		int value;
	} cases[] = {
	    // Today's hold by another user that would never end.
	    {"another user's, open to all, held", 65534, 0666, 0},
	    {"root's, open to all", 0, 0666, 1},
	};
	LayDownSystem(6, 2, 7400);
	RoomySystemPartition();
	TMAddVolume("/volume1", 64 << 20);
	TMSetKernelEntry("orva_dyn_module", "1");
	TMSetKernelEntry("orva_install_flag", "0");
	LayDownPartition(BOOT_PARTITION_DEVICE, {{"zImage", kOldKernel}});
	LayDownUpdate(kUpdateDir);
	TMWriteFile(std::string(kUpdateDir) + "/zImage", "new kernel image, version 7500\n");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		int old = semget(BOOT_SEM_KEY, 1, 0);
		if (old >= 0) {
			ASSERT_EQ(semctl(old, 0, IPC_RMID), 0);
		}
		MakeSemaphore(c.creator, c.mode, c.value);

		// A run that waits for the lock is killed rather than kept waiting.
		TMResult r = TMRun({"/usr/bin/timeout", "-s", "KILL", "60", std::string(kUpdateDir) + "/updater"}, "/");
		EXPECT_EQ(r.status, 21);
		ExpectProgress('P', -21);
		EXPECT_EQ(History(), (std::vector<std::string>{kStartLine, kUpgradeLine, FailedLine(21)}));
		EXPECT_TRUE(Logged("is not root's own"));
		EXPECT_TRUE(Logged("fail to unlock boot partition"));
		EXPECT_EQ(BootSemValue(), c.value);
		EXPECT_FALSE(Mounted(BOOT_PARTITION_MOUNT));
		EXPECT_EQ(TMReadFile("/proc/sys/kernel/orva_install_flag"), "0");
		EXPECT_EQ(PartitionFiles(BOOT_PARTITION_DEVICE)["zImage"], kOldKernel);
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.* /var/log/orvaupdate.log"});
	}
}
