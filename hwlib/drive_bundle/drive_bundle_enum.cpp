// The disks of the internal bays, expansion units and cache slots that are
// the maker's own drives or bundle SSDs.
#include "../disk/disk_internal.h"
#include "orva_disk.h"
#include "orva_drive_bundle.h"

// Nonzero for a null node, a failed check or any answer but 1 from ORVADiskIsOrvantix, so a disk
// whose check fails is handled like one that does not qualify.
extern "C" int DriveBundleNodeIsNotOrvantix(const DISK_LIST *node)
{
	if (node == nullptr || node->info == nullptr)
		return 1;
	int ret = ORVADiskIsOrvantix(node->info->path);
	if (ret < 0)
		DISKLOG("Failed to check if %s is bundle drive", node->info->path);
	return ret != 1;
}

// Same rule as the previous predicate, with ORVADriveBundleIsBundleSsd.
extern "C" int DriveBundleNodeIsNotBundleSsd(const DISK_LIST *node)
{
	if (node == nullptr || node->info == nullptr)
		return 1;
	int ret = ORVADriveBundleIsBundleSsd(node->info->path);
	if (ret < 0)
		DISKLOG("Failed to check if %s is bundle ssd", node->info->path);
	return ret != 1;
}

extern "C" int ORVADriveBundleDiskEnum(DISK_LIST **list, int kind)
{
	if (list == nullptr) {
		DISKLOG("Invalid input arguments");
		return -1;
	}
	// Only disks on the ports of DRIVE_BUNDLE_PORT_MASK are enumerated.
	int32_t mask = DRIVE_BUNDLE_PORT_MASK;
	DISK_ENUM_FILTER filter = {&mask};
	DISK_LIST *disks = nullptr;
	int count = ORVADiskInfoEnum(&filter, &disks);
	if (count < 0) {
		DISKLOG("Failed to enum all disk");
		return count;
	}
	if (count > 0)
		count = ORVADiskListFilter(&disks, DiskListNodeIsSysd);
	// Any other kind applies only the sysd filter.
	if (count > 0 && kind == DRIVE_BUNDLE_ENUM_SSD)
		count = ORVADiskListFilter(&disks, DriveBundleNodeIsNotBundleSsd);
	else if (count > 0 && kind == DRIVE_BUNDLE_ENUM_ORVANTIX)
		count = ORVADiskListFilter(&disks, DriveBundleNodeIsNotOrvantix);
	// No disks left or a failed filter both free the list and report 0, leaving *list unchanged.
	if (count <= 0) {
		ORVADiskListFree(disks);
		return 0;
	}
	*list = disks;
	return count;
}

extern "C" int ORVADriveBundleOrvantixDiskEnum(DISK_LIST **list)
{
	return ORVADriveBundleDiskEnum(list, DRIVE_BUNDLE_ENUM_ORVANTIX);
}

extern "C" int ORVADriveBundleSsdDiskEnum(DISK_LIST **list)
{
	return ORVADriveBundleDiskEnum(list, DRIVE_BUNDLE_ENUM_SSD);
}
