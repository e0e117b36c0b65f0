// The firmware's backup directories: "orvab@ckup" on the volume, whose root
// any user may write (a volume's root is of mode 1777), and the flash's
// "b@ckup" in the update directory. A copy of the old firmware is only as
// good as the directory that holds it: a link planted at the name would
// send the backup's removals and copies elsewhere (onto the boot partition
// itself), and a directory another user owns lets that user replace what a
// restore puts back. So a backup directory is used only as a directory root
// trusts (the core library's rule, OLIBCFileOpenTrustedDir), and one that
// stands there and fails it is refused, before anything in it is removed,
// written or restored from; it is never moved aside or replaced, and the
// run stops. The one exception is a real directory of root's that fails
// the rule only by its mode (an earlier run made it under a umask of 0) and
// holds no kept backup: it is the updater's own, and a run about to take a
// backup in it takes it back, emptied. Files are made in it through its
// descriptor, afresh and without following a link.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "olibc_file.h"
#include "olibc_proc_util.h"
#include "updater.h"

// A backup directory is root's alone.
static const mode_t kBackupDirMode = 0700;

// The descriptor fd of the backup directory dir, logged when it was refused.
static int Opened(const char *dir, int fd)
{
	if (fd < 0)
		ULOG("%s is no directory of root's that only root may write: not used [%m]", dir);
	return fd;
}

int UPDTBackupDirOpen(const char *dir)
{
	return Opened(dir, OLIBCFileOpenTrustedDir(dir));
}

int UPDTBackupDirMake(const char *dir)
{
	// mkdir makes nothing through a link at the name: whatever stands
	// there stays, and has to pass the rule.
	if (mkdir(dir, kBackupDirMode) != 0 && errno != EEXIST) {
		ULOG("fail to create %s [%m]", dir);
		return -1;
	}
	// A kept backup, or what may be one, is never emptied.
	if (UPDTKeptBackupState(dir) != UPDT_KEPT_NONE)
		return UPDTBackupDirOpen(dir);
	int taken = 0;
	int fd = Opened(dir, OLIBCFileOpenTrustedDirTakeBack(dir, kBackupDirMode, &taken));
	if (taken)
		ULOG("%s was writable by others: taken back and emptied", dir);
	return fd;
}

int UPDTBackupDirCreate(int dirFd, const char *name, mode_t mode)
{
	if (unlinkat(dirFd, name, 0) != 0 && errno != ENOENT)
		return -1;
	int fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd >= 0 && fchmod(fd, mode & 0755) != 0) {
		int err = errno;
		close(fd);
		unlinkat(dirFd, name, 0);
		errno = err;
		return -1;
	}
	return fd;
}

// Copies in into out to its end: 0, or -1 with errno set.
static int CopyAll(int in, int out)
{
	static char buf[65536];
	for (;;) {
		ssize_t n = OLIBCProcReadFull(in, buf, sizeof(buf), -1, nullptr);
		if (n < 0 || (n > 0 && OLIBCProcWriteFull(out, buf, (size_t)n, -1, nullptr) != n))
			return -1;
		if (n < (ssize_t)sizeof(buf))
			return 0;
	}
}

int UPDTBackupDirCopyIn(int dirFd, const char *name, const char *src)
{
	int in = open(src, O_RDONLY | O_CLOEXEC);
	struct stat st;
	if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
		ULOG("fail to read %s [%m]", src);
		if (in >= 0)
			close(in);
		return -1;
	}
	int out = UPDTBackupDirCreate(dirFd, name, st.st_mode);
	int ret = out >= 0 && CopyAll(in, out) == 0 && fsync(out) == 0 ? 0 : -1;
	if (ret != 0)
		ULOG("fail to copy %s into the backup [%m]", src);
	if (out >= 0 && close(out) != 0)
		ret = -1;
	close(in);
	// A partial copy must never be put back.
	if (ret != 0 && out >= 0)
		unlinkat(dirFd, name, 0);
	return ret;
}
