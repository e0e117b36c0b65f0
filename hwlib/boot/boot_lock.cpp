// The boot-device lock: a System V semaphore shared by every process that
// touches the boot device, and the kernel's install flag, raised while the
// lock is held on a machine that booted from the USB boot device.
#include <errno.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <syslog.h>
#include <unistd.h>

#include "orva_boot.h"

union BOOT_SEMUN {
	int val;
	struct semid_ds *buf;
	unsigned short *array;
};

// An existing set counts only when root made it and owns it and nobody else
// may change it: whoever can set its value or its permissions could hold
// the boot device forever (value 0) or let two processes hold it at once.
static int SemIsRootsOwn(int id)
{
	struct semid_ds ds;
	union BOOT_SEMUN arg;
	arg.buf = &ds;
	if (semctl(id, 0, IPC_STAT, arg) != 0) {
		syslog(LOG_ERR, "%s(%d): boot-device semaphore %d cannot be examined (errno %d)",
		       __FILE_NAME__, __LINE__, id, errno);
		return 0;
	}
	if (ds.sem_perm.uid != 0 || ds.sem_perm.cuid != 0 || (ds.sem_perm.mode & 022) != 0) {
		syslog(LOG_ERR,
		       "%s(%d): boot-device semaphore %d is not root's own (owner %u, creator %u, "
		       "mode %03o): not used",
		       __FILE_NAME__, __LINE__, id, (unsigned)ds.sem_perm.uid, (unsigned)ds.sem_perm.cuid,
		       (unsigned)(ds.sem_perm.mode & 0777));
		return 0;
	}
	return 1;
}

extern "C" int ORVABootSemGet(int *semId)
{
	if (semId == nullptr)
		return 0;
	int id = semget(BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | BOOT_SEM_MODE);
	if (id >= 0) {
		union BOOT_SEMUN arg;
		arg.val = 1;
		if (semctl(id, 0, SETVAL, arg) < 0)
			return 0;
		*semId = id;
		return 1;
	}
	if (errno != EEXIST)
		return 0;
	id = semget(BOOT_SEM_KEY, 1, 0);
	if (id < 0) {
		syslog(LOG_ERR, "%s(%d): boot-device semaphore cannot be opened (errno %d)", __FILE_NAME__,
		       __LINE__, errno);
		return 0;
	}
	if (!SemIsRootsOwn(id))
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
	struct sembuf op = {0, delta, SEM_UNDO};
	if (semop(semId, &op, 1) != 0) {
		syslog(LOG_ERR, "semop fail semid %d errno %d\n", semId, errno);
		return 0;
	}
	return 1;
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
