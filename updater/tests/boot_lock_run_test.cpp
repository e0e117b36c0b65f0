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

// A set at the boot-device key that is not root's own (another user's that
// would be held for ever, or one open to all) is removed and root's own is
// made: the run takes the boot-device lock and gives it back.
TEST_F(BootLockRun, ForeignSemaphoreIsReplaced)
{
	struct Case {
		const char *name;
		uid_t creator;
		int mode;
		int value;
	} cases[] = {
	    {"another user's, open to all, held", 65534, 0666, 0},
	    {"root's, open to all", 0, 0666, 1},
	};
	LayDownSystem(6, 2, 7400);
	RoomySystemPartition();
	TMAddVolume("/volume1", 64 << 20);
	TMSetKernelEntry("orva_dyn_module", "1");
	TMSetKernelEntry("orva_install_flag", "0");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		LayDownPartition(BOOT_PARTITION_DEVICE, {{"zImage", kOldKernel}});
		LayDownUpdate(kUpdateDir);
		TMWriteFile(std::string(kUpdateDir) + "/zImage", "new kernel image, version 7500\n");
		int old = semget(BOOT_SEM_KEY, 1, 0);
		if (old >= 0) {
			ASSERT_EQ(semctl(old, 0, IPC_RMID), 0);
		}
		MakeSemaphore(c.creator, c.mode, c.value);
		int planted = semget(BOOT_SEM_KEY, 1, 0);

		TMResult r = TMRun({"/usr/bin/timeout", "-s", "KILL", "60", std::string(kUpdateDir) + "/updater"}, "/");
		EXPECT_NE(r.status, 21);
		EXPECT_NE(r.status, 128 + SIGKILL);
		EXPECT_TRUE(Logged("is not root's own"));
		EXPECT_FALSE(Logged("fail to unlock boot partition"));
		int now = semget(BOOT_SEM_KEY, 1, 0);
		EXPECT_NE(now, planted);
		EXPECT_EQ(BootSemValue(), 1);
		TMRun({"/bin/sh", "-c", "rm -rf /tmp/update.* /var/log/orvaupdate.log"});
	}
}
