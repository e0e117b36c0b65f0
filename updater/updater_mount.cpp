// Mounting and unmounting for the updater: the system partition on
// "/tmpRoot", and the test whether a mount point already holds a device.
#include <string.h>

#include "olibc_fs.h"
#include "olibc_proc.h"
#include "updater.h"

int UPDTIsMountedFrom(const char *mountPoint, const char *dev)
{
	FS_INFO *info = nullptr;
	int mounted = FSInfoGet(mountPoint, &info) == 1 && info != nullptr && strcmp(info->device, dev) == 0;
	FSInfoFree(info);
	return mounted;
}

int UPDTUmount(const char *mountPoint)
{
	// The network installer forces the unmount; an installed system takes
	// down whatever is mounted below as well.
	int ret = OLIBCExec("/bin/umount", gNetworkInstall ? "-f" : "-R", mountPoint, nullptr, nullptr);
	return ret < 0 ? 255 : ret;
}

int UPDTMountRootPartition(const char *devPath)
{
	if (devPath == nullptr)
		return -1;
	int ret = OLIBCExec("/bin/mkdir", "-p", UPDT_ROOT_MOUNT, nullptr, nullptr);
	if (ret != 0) {
		ULOG("fail to make directory :%s", UPDT_ROOT_MOUNT);
		return ret;
	}
	if (UPDTIsMountedFrom(UPDT_ROOT_MOUNT, devPath)) {
		ULOG("already mounted. dev=%s, path=%s", devPath, UPDT_ROOT_MOUNT);
		return 0;
	}
	ret = OLIBCExec("/bin/mount", devPath, UPDT_ROOT_MOUNT, nullptr, nullptr);
	if (ret != 0)
		ULOG("mount root partition failed. devPath=%s, path=%s", devPath, UPDT_ROOT_MOUNT);
	return ret;
}
