// The container bit of a disk.
#include "disk_internal.h"
#include "orva_disk.h"

extern "C" int ORVADiskContainerGet(const char *szPath, int32_t *pContainer)
{
	if (szPath == nullptr || pContainer == nullptr) {
		DISKLOG("bad paramters");
		return -1;
	}
	return ORVADiskPortToContainer(ORVADiskPortTypeGet(szPath), pContainer);
}
