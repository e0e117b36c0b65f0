// Mounting and unmounting for the updater: the system partition on
// "/tmpRoot".
#include "olibc_fs.h"
#include "olibc_proc.h"
#include "updater.h"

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
	if (ORVAFSIsMountedFrom(UPDT_ROOT_MOUNT, devPath)) {
		ULOG("already mounted. dev=%s, path=%s", devPath, UPDT_ROOT_MOUNT);
		return 0;
	}
	ret = OLIBCExec("/bin/mount", devPath, UPDT_ROOT_MOUNT, nullptr, nullptr);
	if (ret != 0)
		ULOG("mount root partition failed. devPath=%s, path=%s", devPath, UPDT_ROOT_MOUNT);
	return ret;
}
