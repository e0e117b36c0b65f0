// Whether the disk's SCSI host is driven by one of the Marvell drivers.
#include <glob.h>
#include <stdio.h>
#include <string.h>

#include "disk_internal.h"
#include "orva_disk.h"

// Returns 1 when any proc_name of the disk's SCSI hosts reads exactly szDriver followed by a
// newline, and 0 when none does. Returns -1 on a null path, an unsafe name, or a glob that fails
// or matches nothing.
static int HostDriverIs(const char *szPath, const char *szDriver)
{
	if (szPath == nullptr) {
		DISKLOG("Bad parameter");
		return -1;
	}
	const char *name = DiskBaseName(szPath);
	char pattern[128];
	snprintf(pattern, sizeof(pattern), "/sys/block/%s/device/../../scsi_host/host*/proc_name", name);
	glob_t g;
	memset(&g, 0, sizeof(g));
	if (!DiskNameIsSafe(name) || glob(pattern, 0, nullptr, &g) != 0) {
		DISKLOG("Can't get sata chip name from pattern %s", pattern);
		globfree(&g);
		return -1;
	}
	char expect[32];
	snprintf(expect, sizeof(expect), "%s\n", szDriver);
	int ret = 0;
	// The loop stops at the first match. A file that cannot be opened is skipped, and the
	// remaining hosts are still checked.
	for (size_t i = 0; i < g.gl_pathc && ret == 0; i++) {
		FILE *fp = fopen(g.gl_pathv[i], "re");
		if (fp == nullptr) {
			DISKLOG("can't open %s", g.gl_pathv[i]);
			continue;
		}
		// The line buffer holds at most 15 characters, so a longer driver name is read only in
		// part and never equals expect.
		char line[16] = {0};
		if (fgets(line, sizeof(line), fp) != nullptr && strcmp(line, expect) == 0)
			ret = 1;
		fclose(fp);
	}
	globfree(&g);
	return ret;
}

extern "C" int ORVADiskIsMvSocDriver(const char *szPath)
{
	return HostDriverIs(szPath, "mvSata");
}

extern "C" int ORVADiskIsMv1475Driver(const char *szPath)
{
	return HostDriverIs(szPath, "mv14xx");
}
