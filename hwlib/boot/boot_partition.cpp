// The boot device's partitions, mounted only while the boot-device lock is
// held: the boot partition on "/tmp/bootmnt" and the EFI partition on
// "/boot/efi".
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "olibc_conf.h"
#include "olibc_file.h"
#include "olibc_fs.h"
#include "orva_boot.h"
#include "platform_block.h"

// The mode of a mount point made or taken back here: only root may write
// it, whatever the caller's umask (which can only take more away).
static const mode_t kMountPointMode = 0755;

// Whether mountPoint is the boot partition's own: the one mount point that
// only this library and its lock's holders use, and so the only one it may
// take back or unmount a leftover from. Any other (a caller's, the EFI
// partition's) may be another program's.
static bool IsOwnMountPoint(const char *mountPoint)
{
	return strcmp(mountPoint, BOOT_PARTITION_MOUNT) == 0;
}

// The mount point lies in world-writable /tmp: it counts only as a
// directory root trusts (a real directory of root's that neither group nor
// others may write), never through a link someone else planted there. The
// boot partition's own mount point is the library's alone: when it is
// missing it is made; when it is root's and only its mode fails (made under
// a umask of 0) and nothing is mounted on it, it is taken back, what others
// may have put in it discarded; anything else standing there (another
// user's directory or file, a link) is moved aside and the mount point made
// afresh, so that no user can stop every mount by planting a name there.
// Any other mount point is made beforehand and refused unless trusted.
static int MountPointIsSafe(const char *mountPoint)
{
	int how = OLIBC_DIR_TRUSTED;
	int fd = IsOwnMountPoint(mountPoint) ? OLIBCFileOpenTrustedDirClaim(mountPoint, kMountPointMode, &how)
	                                     : OLIBCFileOpenTrustedDir(mountPoint);
	if (fd < 0) {
		syslog(LOG_ERR, "%s(%d): %s is not a directory root trusts", __FILE_NAME__, __LINE__, mountPoint);
		return 0;
	}
	close(fd);
	if (how == OLIBC_DIR_TAKEN_BACK)
		syslog(LOG_ERR, "%s(%d): %s was writable by others: taken back and emptied", __FILE_NAME__,
		       __LINE__, mountPoint);
	return 1;
}

// mount(2) as fsType: 0, or the errno of the failure.
static int MountAs(const char *devPath, const char *mountPoint, const char *fsType)
{
	return mount(devPath, mountPoint, fsType, MS_SILENT, nullptr) == 0 ? 0 : errno;
}

// mkdir of the mount point: 0 when it is made or a directory stands there
// (as "mkdir -p" answers; whatever stands there still has to pass the trust
// rule), else -1.
static int MkdirOne(const char *mountPoint)
{
	struct stat st;
	if (mkdir(mountPoint, kMountPointMode) == 0)
		return 0;
	if (errno != EEXIST)
		return -1;
	return stat(mountPoint, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

// Makes the mount point with its own mode (mkdir never follows a link at
// the name), and its missing parents with the same mode as "mkdir -p"
// would, so that no caller's umask leaves a directory on the way others may
// change. The process's umask is never changed: a library call must not
// loosen it for the caller's other threads.
static int MakeMountPoint(const char *mountPoint)
{
	if (MkdirOne(mountPoint) == 0)
		return 0;
	if (errno != ENOENT)
		return -1;
	char path[4096];
	int n = snprintf(path, sizeof(path), "%s", mountPoint);
	if (n < 0 || (size_t)n >= sizeof(path))
		return -1;
	for (char *slash = strchr(path + 1, '/'); slash != nullptr; slash = strchr(slash + 1, '/')) {
		*slash = '\0';
		int ret = MkdirOne(path);
		*slash = '/';
		if (ret != 0)
			return -1;
	}
	return MkdirOne(path);
}

extern "C" int BootDevMount(const char *devPath, const char *mountPoint)
{
	// The boot partition's own mount point is made by its claim below,
	// whatever stands in the way.
	if (!IsOwnMountPoint(mountPoint) && MakeMountPoint(mountPoint) != 0) {
		syslog(LOG_ERR, "%s(%d): failed to mkdir.", __FILE_NAME__, __LINE__);
		return -1;
	}
	if (!MountPointIsSafe(mountPoint))
		return -1;
	// A device mounted anywhere else keeps its file system, and what that
	// holds in memory, across an unmount here, so that a mount here would
	// not read the device afresh: it is refused like one already mounted
	// here (EBUSY), without a message.
	int inUse = PlatformBlockDeviceInUse(devPath);
	if (inUse != 0) {
		if (inUse < 0)
			syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", __FILE_NAME__,
			       __LINE__, devPath, mountPoint, errno);
		return -1;
	}
	int err = MountAs(devPath, mountPoint, "ext2");
	if (err == 0)
		return 0;
	if (err == EBUSY)
		return -1; // already mounted
	err = MountAs(devPath, mountPoint, "vfat");
	if (err == 0)
		return 0;
	if (err != EBUSY)
		syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", __FILE_NAME__,
		       __LINE__, devPath, mountPoint, err);
	return -1;
}

// umount(2) of mountPoint: 0, or -1 (logged).
static int Unmount(const char *mountPoint)
{
	if (umount(mountPoint) == 0)
		return 0;
	syslog(LOG_ERR, "%s(%d): failed to unmount %s (errno:%d)", __FILE_NAME__, __LINE__, mountPoint, errno);
	return -1;
}

// Called with the lock held: every holder unmounts before it gives the lock
// back, and the kernel gives back the lock of a holder that was killed, so
// devPath still mounted on the boot partition's own mount point is what a
// killed holder left. It is unmounted, and the partition is mounted afresh:
// 0, or -1 when it stays (a busy mount). A mount on any other mount point
// may have been made outside the lock and is left alone (the mount that
// follows refuses a device mounted anywhere).
static int UnmountLeftover(const char *devPath, const char *mountPoint)
{
	if (!IsOwnMountPoint(mountPoint) || !ORVAFSIsMountedFrom(mountPoint, devPath))
		return 0;
	syslog(LOG_ERR, "%s(%d): %s was left mounted on %s: unmounting it", __FILE_NAME__, __LINE__, devPath,
	       mountPoint);
	return Unmount(mountPoint);
}

// Takes the lock and mounts devPath on mountPoint (mount 1), or unmounts it
// and gives the lock back: a failed unmount (a busy mount) answers -1, the
// lock given back all the same.
static int MountSet(const char *devPath, const char *mountPoint, int mount)
{
	if (mount != 1) {
		int ret = Unmount(mountPoint);
		BootLockSignal();
		return ret;
	}
	// Without the lock nothing is mounted, and nothing is given back.
	if (!BootLockWait())
		return -1;
	if (UnmountLeftover(devPath, mountPoint) != 0 || BootDevMount(devPath, mountPoint) != 0) {
		BootLockSignal();
		return -1;
	}
	return 0;
}

extern "C" int BootPartitionMountSet(const char *devPath, int mount)
{
	return MountSet(devPath != nullptr ? devPath : BOOT_PARTITION_DEVICE, BOOT_PARTITION_MOUNT, mount);
}

static const char *BootPartition(void)
{
	return OLIBCConfIsPartnerEdition() ? BOOT_PARTNER_PARTITION_DEVICE : BOOT_PARTITION_DEVICE;
}

extern "C" int ORVABootPartitionUnlock(void)
{
	return BootPartitionMountSet(BootPartition(), 1);
}

extern "C" int ORVABootPartitionLock(void)
{
	return BootPartitionMountSet(BootPartition(), 0);
}

extern "C" int ORVABootEfiPartitionMountSet(int mount)
{
	const char *dev =
	    OLIBCConfIsPartnerEdition() ? BOOT_PARTNER_EFI_PARTITION_DEVICE : BOOT_EFI_PARTITION_DEVICE;
	return MountSet(dev, BOOT_EFI_PARTITION_MOUNT, mount);
}
