// The EFI partition of the boot device, mounted on "/boot/efi" only while
// the boot-device lock is held, like the boot partition.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "boot_fixture.h"

namespace
{

class BootEfi : public ::testing::Test
{
      protected:
	void TearDown() override
	{
		TMDetachLoops();
	}
};

// body's failures in a process of its own (the capabilities are read once
// per process): whether it passed.
template <typename F> bool InChild(F body)
{
	pid_t pid = fork();
	if (pid == 0) {
		body();
		TMDetachLoops();
		_exit(::testing::Test::HasFailure() ? 1 : 0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST_F(BootEfi, MountWithTheLockAndRelease)
{
	struct Case {
		const char *name;
		const char *dynModule; // the USB-boot indicator
		const char *conf;      // the system information file
		const char *device;    // the EFI partition expected
		bool flagWritten;
		int release; // the argument that unmounts
	} cases[] = {
	    {"USB boot", "1", "", BOOT_EFI_PARTITION_DEVICE, true, 0},
	    {"other boot", "0", "", BOOT_EFI_PARTITION_DEVICE, false, 0},
	    {"partner edition", "0", "kavo_qxm=\"yes\"\n", BOOT_PARTNER_EFI_PARTITION_DEVICE, false, 0},
	    {"any value but 1 unmounts", "1", "", BOOT_EFI_PARTITION_DEVICE, true, 2},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_TRUE(InChild([&c] {
			TMSetKernelEntry("orva_dyn_module", c.dynModule);
			TMSetKernelEntry("orva_install_flag", "x");
			TMWriteFile("/etc.defaults/orvainfo.conf", c.conf);
			TMMakeExt2Image("/tmp/efi.img", 4 << 20, {{"EFI", "loader"}});
			TMAttachLoop("/tmp/efi.img", c.device);

			EXPECT_EQ(ORVABootEfiPartitionMountSet(1), 0);
			EXPECT_EQ(MountedOn(BOOT_EFI_PARTITION_MOUNT), c.device);
			EXPECT_EQ(MountedOn(BOOT_PARTITION_MOUNT), "");
			EXPECT_EQ(SemValue(), 0);
			EXPECT_EQ(TMReadFile(BOOT_INSTALL_FLAG_ENTRY), c.flagWritten ? "1" : "x");
			EXPECT_EQ(TMReadFile("/boot/efi/EFI"), "loader");

			EXPECT_EQ(ORVABootEfiPartitionMountSet(c.release), 0);
			EXPECT_EQ(MountedOn(BOOT_EFI_PARTITION_MOUNT), "");
			EXPECT_EQ(SemValue(), 1);
			EXPECT_EQ(TMReadFile(BOOT_INSTALL_FLAG_ENTRY), c.flagWritten ? "0" : "x");
		}));
	}
}

// A partition that cannot be mounted gives the lock back and lowers the
// install flag again.
TEST_F(BootEfi, FailedMountGivesTheLockBack)
{
	EXPECT_TRUE(InChild([] {
		TMSetKernelEntry("orva_dyn_module", "1");
		TMSetKernelEntry("orva_install_flag", "x");
		TMWriteFile("/etc.defaults/orvainfo.conf", "");
		EXPECT_EQ(ORVABootEfiPartitionMountSet(1), -1);
		EXPECT_EQ(MountedOn(BOOT_EFI_PARTITION_MOUNT), "");
		EXPECT_EQ(SemValue(), 1);
		EXPECT_EQ(TMReadFile(BOOT_INSTALL_FLAG_ENTRY), "0");
		EXPECT_NE(TMSyslog().find("failed to mount boot device /dev/orvaboot1 /boot/efi (errno:"),
		          std::string::npos);
	}));
}
