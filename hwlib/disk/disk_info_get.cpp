// Device path helpers of the disk information record.
#include <string.h>

#include "orva_disk.h"

extern "C" const char *ORVADiskPathSkipDev(const char *szPath)
{
	if (szPath == nullptr)
		return nullptr;
	if (strncmp(szPath, "/dev/", 5) == 0)
		return szPath + 5;
	return szPath;
}
