// The boot-device lock: a System V semaphore shared by every process that
// touches the boot device, and the kernel's install flag, raised while the
// lock is held on a machine that booted from the USB boot device.
#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "olibc_lock.h"
#include "orva_boot.h"

// How long a caller waits for the boot device before it gives up (logged):
// a flash update holds it for minutes.
#define BOOT_SEM_WAIT_SEC 600

extern "C" int ORVABootSemGet(int *semId)
{
	if (semId == nullptr)
		return 0;
	int id = OLIBCRootSemGet(BOOT_SEM_KEY, BOOT_SEM_MODE);
	if (id < 0)
		return 0;
	*semId = id;
	return 1;
}

// Adds delta to the semaphore, undone by the kernel if this process dies:
// 1, or 0 (logged).
static int SemAdd(short delta)
{
	int semId = -1;
	if (!ORVABootSemGet(&semId)) {
		syslog(LOG_ERR, "ORVABootSemGet fail\n");
		return 0;
	}
	return OLIBCRootSemStep(semId, delta, BOOT_SEM_WAIT_SEC) == 0 ? 1 : 0;
}

// Writes the one-byte install flag: 1, or 0 (logged).
static int WriteInstallFlag(const char *value, const char *what)
{
	int fd = open(BOOT_INSTALL_FLAG_ENTRY, O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		syslog(LOG_ERR, "%s(%d): failed to open %s", __FILE_NAME__, __LINE__,
		       BOOT_INSTALL_FLAG_ENTRY);
		return 0;
	}
	int ok = write(fd, value, 1) == 1;
	if (!ok)
		syslog(LOG_ERR, "%s(%d): failed to %s refcnt on %s", __FILE_NAME__, __LINE__, what,
		       BOOT_INSTALL_FLAG_ENTRY);
	close(fd);
	return ok;
}

extern "C" int BootLockWait(void)
{
	if (!SemAdd(-1)) {
		syslog(LOG_ERR, "Wait fail");
		return 0;
	}
	if (ORVAManutilIsUSBBoot() && !WriteInstallFlag("1", "inc")) {
		BootSemPost();
		return 0;
	}
	return 1;
}

extern "C" int BootLockSignal(void)
{
	int ret = 1;
	if (ORVAManutilIsUSBBoot() && !WriteInstallFlag("0", "dec"))
		ret = 0;
	if (!BootSemPost())
		syslog(LOG_ERR, "Signal fail");
	return ret;
}

extern "C" int BootSemPost(void)
{
	return SemAdd(1);
}
