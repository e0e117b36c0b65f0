// The analysis of an update before anything is changed: its version record,
// room for its system archive on the system partition, its version against
// the installed one, its model identity, room for its packages on a data
// volume, and in the network installer the system on disk.
#include <stdio.h>
#include <strings.h>

#include "olibc_fs.h"
#include "olibc_volume.h"
#include "updater.h"

static const char kSystemTooSmallText[] = "System volume is insufficient to extract upgrade patch, please "
                                          "backup all files and restore to factory default.";
static const char kPackageSpaceText[] =
    "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.";

int UPDTSameModel(const char *installed, const char *update)
{
	if (strncasecmp(installed, update, 128) == 0)
		return 1;
	ULOG("Org Unique = [%s], New Unique=[%s]", installed, update);
	return 0;
}

// The read-write mount points under "/volume", in mount-table order.
static SZLIST *VolumeMountPoints(void)
{
	SZLIST *list = OLIBCSzListAlloc(1024);
	if (list == nullptr)
		return nullptr;
	FS_PATH_FILTER filter = {"/volume", FS_PATH_RW};
	if (ORVAFSPathEnum(&filter, &list) != 0) {
		ULOG("Failed to enumerate file system path, errno=%d \n", OLIBCErrGet());
		OLIBCSzListFree(list);
		return nullptr;
	}
	return list;
}

// 1 when the first internal volume with more than needKB available turns
// up; *external counts the other volumes passed until then.
static int InternalVolumeHasRoom(const SZLIST *mounts, int64_t needKB, int *external)
{
	for (int i = 0; i < mounts->count; i++) {
		const char *path = OLIBCSzListGet(mounts, i);
		VOL_PATH_ID id;
		if (ORVAVolumePathParse(path, &id) != 1 || id.pathKind != VOL_PATH_KIND_VOLUME) {
			(*external)++;
			continue;
		}
		if ((int64_t)(ORVAFSGetFSAvailSize(path) / 1024) > needKB)
			return 1;
	}
	return 0;
}

int CheckPackageSize(const PATCHVERINFO *patch)
{
	int64_t needKB = 0;
	// The reader refuses such sizes; a record made otherwise gets no room.
	if (patch->packageextractsize < 0 ||
	    __builtin_mul_overflow(patch->packageextractsize, (int64_t)2, &needKB)) {
		ULOG("%s, err=%d", "CheckPackageSize", -1);
		return -1;
	}
	SZLIST *mounts = VolumeMountPoints();
	if (mounts == nullptr) {
		ULOG("%s, err=%d", "CheckPackageSize", -1);
		return -1;
	}
	int external = 0;
	int room = InternalVolumeHasRoom(mounts, needKB, &external);
	int total = mounts->count;
	OLIBCSzListFree(mounts);
	if (external != total)
		ULOG("[%s] Find [%d] internal volume, external volume count= [%d]", "CheckPackageSize", total,
		     external);
	// Without any internal volume there is nothing to hold the packages
	// back from.
	if (room || external == total) {
		ULOG("%s, err=%d", "CheckPackageSize", 0);
		return 0;
	}
	char text[256];
	snprintf(text, sizeof(text), kPackageSpaceText, (double)(needKB / 1024 + 1));
	UPDTSetExtraMessage(text);
	ULOG("%s, err=%d", "CheckPackageSize", -1);
	return -1;
}

// The checks against the running system (the first six steps): 0, or the
// code of the refusal.
static int AnalyzeAgainstRunningSystem(int networkInstall, PATCHVERINFO *patch)
{
	int err = 0;
	*patch = {};
	if (UPDTGetPatchVerInfo(gszUpdaterDir, patch, &err) != 0)
		return err;
	if (!UPDTCheckExtractSpace((uint64_t)patch->extractsize)) {
		UPDTSetExtraMessage(kSystemTooSmallText);
		return UPDT_ERR_NO_SPACE;
	}
	SYSINFO sys = {};
	if (UPDTGetSysInfo("/", &sys, &err) != 0)
		return err;
	if (UPDTCheckVersion(&sys, patch, networkInstall, 0, &err) != 0)
		return err;
	if (!UPDTSameModel(sys.unique, patch->unique))
		return UPDT_ERR_MODEL;
	if (sys.buildnumber < 7278 && CheckPackageSize(patch) != 0)
		return UPDT_ERR_NO_SPACE;
	return 0;
}

// In the network installer the system on disk must accept the update as
// well; a disk without a readable system is no obstacle.
static int AnalyzeAgainstDiskSystem(const PATCHVERINFO *patch)
{
	char devPath[32] = "";
	ORVADiskSysDevicePathGet(devPath, sizeof(devPath));
	if (UPDTMountRootPartition(devPath) != 0) {
		ULOG("fail to mount root partition at %s", UPDT_ROOT_MOUNT);
		return UPDT_ERR_MOUNT_ROOT;
	}
	SYSINFO disk = {};
	int code = 0;
	if (UPDTGetSysInfo(UPDT_ROOT_MOUNT, &disk, &code) != 0)
		return 0;
	return UPDTCheckVersion(&disk, patch, 1, 1, &code) != 0 ? code : 0;
}

int UPDTAnalyzePatch(int networkInstall, PATCHVERINFO *patch)
{
	int code = AnalyzeAgainstRunningSystem(networkInstall, patch);
	if (networkInstall) {
		if (code == 0)
			code = AnalyzeAgainstDiskSystem(patch);
		UPDTUmount(UPDT_ROOT_MOUNT);
	}
	return code;
}
