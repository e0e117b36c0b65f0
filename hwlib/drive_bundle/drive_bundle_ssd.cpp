// Whether an SSD is one of the maker's bundle SSDs: a supported SSD whose
// model the drive attribute database describes as a bundle drive.
#include <stdlib.h>

#include "../disk/disk_internal.h"
#include "orva_disk.h"
#include "orva_disk_compat.h"
#include "orva_drive_bundle.h"

// Returns 1 for an SSD whose compatibility is DISK_COMPAT_SUPPORT and whose model conf lookup
// returns 0, 0 for any other drive, and -1 for a null path or a failed SSD or conf query.
extern "C" int ORVADriveBundleSsdCheck(const char *devPath)
{
	if (devPath == nullptr) {
		DISKLOG("Invalide input parameters");
		return -1;
	}
	int ssd = ORVADiskIsSSD(devPath);
	if (ssd < 0) {
		DISKLOG("Failed to check if %s is ssd", devPath);
		return -1;
	}
	if (ssd == 0)
		return 0;
	if (ORVADiskCompatibilityGetCurrent(devPath, 1) != DISK_COMPAT_SUPPORT)
		return 0;
	DRIVE_BUNDLE_MODEL_CONF *conf = nullptr;
	int ret = ORVADriveBundleModelConfGet(devPath, &conf);
	// The conf is freed at once, whatever ret is; only the return code is used.
	ORVADriveBundleModelConfFree(&conf);
	if (ret < 0) {
		DISKLOG("Failed to get model conf for %s", devPath);
		return -1;
	}
	return ret == 0 ? 1 : 0;
}

extern "C" int ORVADriveBundleIsBundleSsd(const char *devPath)
{
	if (devPath == nullptr) {
		DISKLOG("Invalid input parameters");
		return -1;
	}
	char value[32] = {0};
	int cached = ORVADiskGetAttrStrFromCache(devPath, DISK_CACHE_ATTR_BUNDLE_SSD, value, sizeof(value));
	if (cached < 0) {
		DISKLOG("Failed to get is bundle ssd from cache");
		return -1;
	}
	// A cache hit of "1" gives 1 and any other text gives 0. A miss (a positive result) falls
	// through to the full check, whose result is not stored here.
	if (cached == 0)
		return strtol(value, nullptr, 10) == 1 ? 1 : 0;
	return ORVADriveBundleSsdCheck(devPath);
}
