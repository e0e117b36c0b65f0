// Whether a disk is a system disk ("sysd").
#include <string.h>

#include "orva_disk.h"

extern "C" int ORVADiskIsSysd(const char *szPath)
{
	if (szPath == nullptr)
		return 0;
	return strstr(szPath, "sysd") != nullptr ? 1 : 2;
}

extern "C" int DiskListNodeIsSysd(const DISK_LIST *pNode)
{
	if (pNode == nullptr || pNode->info == nullptr)
		return 1;
	return strstr(pNode->info->path, "sysd") != nullptr ? 1 : 0;
}
