// The mount points of the mount table, filtered by prefix and read-write
// state.
#include <mntent.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "fs_internal.h"

// Whether the entry passes the filter (NULL: every entry).
static bool Wanted(const struct mntent *ent, const FS_PATH_FILTER *filter)
{
	if (filter == nullptr)
		return true;
	if (filter->prefix != nullptr && strncmp(ent->mnt_dir, filter->prefix, strlen(filter->prefix)) != 0)
		return false;
	if (filter->rwMask == 0)
		return true;
	return ((filter->rwMask & FS_PATH_RO) && olibcFsOptsBeginWith(ent->mnt_opts, "ro")) ||
	       ((filter->rwMask & FS_PATH_RW) && olibcFsOptsBeginWith(ent->mnt_opts, "rw"));
}

extern "C" int ORVAFSPathEnum(const FS_PATH_FILTER *filter, SZLIST **list)
{
	if (list == nullptr || *list == nullptr) {
		syslog(LOG_DEBUG, "%s:%d bad parameter", __FILE_NAME__, __LINE__);
		return -1;
	}
	FILE *fp = setmntent(FS_MOUNT_TABLE, "r");
	if (fp == nullptr) {
		syslog(LOG_DEBUG, "%s:%d Failed to open /proc/mounts, errno=%m", __FILE_NAME__, __LINE__);
		return -1;
	}
	struct mntent ent;
	char buf[FS_MNTENT_BUF_SIZE];
	while (getmntent_r(fp, &ent, buf, sizeof(buf)) != nullptr) {
		if (strcmp(ent.mnt_type, "aufs") == 0 || !Wanted(&ent, filter))
			continue;
		OLIBCSzListPush(list, ent.mnt_dir); // a failing push only shortens the list
	}
	endmntent(fp);
	return 0;
}
