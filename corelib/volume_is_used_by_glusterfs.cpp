// Whether a volume carries bricks of the distributed file system.
#include <syslog.h>

#include "olibc_conf.h"
#include "olibc_file.h"
#include "olibc_volume.h"

// The number of "@brick" entries in the volume's directory, or -1.
static int CountBricks(const char *szVolPath)
{
	SZLIST *list = OLIBCSzListAlloc(1024);
	if (list == nullptr) {
		syslog(LOG_ERR, "%s:%d Failed to alloc list.", __FILE_NAME__, __LINE__);
		return -1;
	}
	// The enumeration's return value is passed back as the count, negative on failure. The names
	// it gathers are never read.
	int ret = OLIBCFileEnumDir(szVolPath, "@brick", &list, 0);
	OLIBCSzListFree(list);
	return ret;
}

extern "C" int ORVAVolumeIsUsedByGlusterfs(const char *mountPath)
{
	if (mountPath == nullptr) {
		syslog(LOG_ERR, "%s:%d Bad Parameter.", __FILE_NAME__, __LINE__);
		return -1;
	}
	int storage = ORVAGlusterIsStorageNode();
	if (storage < 0) {
		syslog(LOG_ERR, "%s:%d Failed to check storage node of glusterservice.", __FILE_NAME__,
		       __LINE__);
		return -1;
	}
	// A node that is not a storage node carries no bricks, so the path is not even checked.
	if (storage == 0)
		return 0;
	VOL_PATH_VOLUME vol;
	if (ORVAVolumePathToVolume(mountPath, &vol) != 0)
		return -1;
	// A volumeX path counts only when dual-head is supported. Any other kind returns 0.
	bool internal = vol.pathKind == VOL_PATH_KIND_VOLUME ||
	                (vol.pathKind == VOL_PATH_KIND_VOLUMEX && OLIBCConfSupportDualHead());
	if (!internal)
		return 0;
	int count = CountBricks(vol.volPath);
	// The count is folded to 1 or 0 (3 bricks gives 1), and a negative count is kept as the error.
	return count < 0 ? count : count > 0;
}
