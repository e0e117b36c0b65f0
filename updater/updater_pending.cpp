// Jobs and library calls whose implementation has not landed yet. Each one
// logs that it is not available and fails; an entry leaves this file when
// its real implementation arrives.
#include <sys/stat.h>

#include "updater.h"

static int NotAvailable(const char *job)
{
	ULOG("%s: job not available", job);
	return -1;
}

int UPDTRunAsReboot(const char *argv0)
{
	(void)argv0;
	return -1; // acting as the reboot program is not available yet
}

int UPDTExecuteHooks(int preHooks)
{
	(void)preHooks;
	return NotAvailable("UPDTExecuteHooks");
}

int UPDTPreUpgradeCheck(void)
{
	return NotAvailable("UPDTPreUpgradeCheck");
}

int UPDTRunUpdate(const UPDT_RUN_OPTIONS *opts)
{
	(void)opts;
	return NotAvailable("UPDTRunUpdate");
}

int ORVABootVerifyPatch(const char *dir)
{
	(void)dir;
	return NotAvailable("ORVABootVerifyPatch");
}

extern "C" int ORVAManutilIsUSBBoot(void)
{
	return 0; // the boot device is not recognised yet: not a USB boot
}

extern "C" int OLIBCConfKeyIsYes(const char *key)
{
	(void)key;
	return 0; // capability checks are not available yet: "no"
}

// Stand-in until the hardware library's system device path lands: no path
// is known.
extern "C" int ORVADiskSysDevicePathGet(char *szDevPath, int32_t cbDevPath)
{
	if (szDevPath != nullptr && cbDevPath > 0)
		szDevPath[0] = '\0';
	return -1;
}

// Stand-in until the update run's mount of the system partition lands: the
// system on disk counts as mounted when "/tmpRoot" already is a directory.
int UPDTMountRootPartition(const char *devPath)
{
	(void)devPath;
	struct stat st;
	return (stat(UPDT_ROOT_MOUNT, &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : 1;
}

// Stand-in until the update run's unmount lands: nothing is mounted.
int UPDTUmount(const char *mountPoint)
{
	(void)mountPoint;
	return 0;
}
