// One record per mount point: device, space, inodes, mount state and the
// kind of file system.
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>
#include <syslog.h>

#include "fs_internal.h"

// Mount types that decide the kind before the magic number, in test order.
static const struct {
	const char *type;
	int kind;
} kKindByType[] = {
    {"ext4", FS_KIND_EXT4},
    {"fuse.glusterfs", FS_KIND_GLUSTERFS},
    {"fuse.gvfsd-fuse", FS_KIND_GVFS},
    {"fuse.orvavoktvfs", FS_KIND_VOKTVFS},
    {"fuseblk.ntfs", FS_KIND_NTFS},
    {"fuse.ntfs", FS_KIND_NTFS},
    {"fuse.orvadedup-fused", FS_KIND_DEDUP},
};

// statfs magic numbers of the known file systems.
static const struct {
	uint32_t magic;
	int kind;
} kKindByMagic[] = {
    {0x4d44, FS_KIND_FAT},       {0xEF53, FS_KIND_EXT3},      {0x01021994, FS_KIND_EXT3},
    {0x9123683E, FS_KIND_BTRFS}, {0x5346544E, FS_KIND_NTFS},  {0xFF534D42, FS_KIND_CIFS},
    {0xFE534D42, FS_KIND_CIFS},  {0x482B, FS_KIND_HFSPLUS},   {0x9660, FS_KIND_ISO9660},
    {0x15013346, FS_KIND_UDF},   {0x24051905, FS_KIND_UBIFS}, {0x61756673, FS_KIND_AUFS},
    {0x6969, FS_KIND_NFS},       {0x2011BAB0, FS_KIND_EXFAT},
};

// The kind by mount type, or -1.
static int KindByType(const char *szType)
{
	for (const auto &row : kKindByType)
		if (strcmp(szType, row.type) == 0)
			return row.kind;
	return -1;
}

// The kind by magic number, or -1 for an unknown file system. The magic is
// compared as 32 bits: f_type is a signed word in the 32-bit build.
static int KindByMagic(uint32_t magic)
{
	for (const auto &row : kKindByMagic)
		if (row.magic == magic)
			return row.kind;
	return -1;
}

// Index of the item equal to szDir whose slot is still empty, searching from
// *pCursor round the list once; -1 when none. A list in mount-table order is
// thus matched in one step per entry.
static int FindItem(const SZLIST *pathList, FS_INFO **slots, const char *szDir, int *pCursor)
{
	int count = pathList->count;
	for (int i = 0; i < count; i++) {
		int idx = (*pCursor + i) % count;
		if (slots[idx] == nullptr && strcmp(OLIBCSzListGet(pathList, idx), szDir) == 0) {
			*pCursor = idx;
			return idx;
		}
	}
	return -1;
}

// Fills the record of one entry from statfs: true, or false when the mount
// point is left out (statfs failed, unknown file system).
static bool FillFromStatfs(FS_INFO *info, const struct mntent *ent)
{
	struct statfs64 st;
	if (statfs64(info->path, &st) != 0) {
		syslog(LOG_ERR, "%s:%d Failed to statfs %s", __FILE_NAME__, __LINE__, info->path);
		return false;
	}
	uint64_t bsize = (uint64_t)(int64_t)(int32_t)st.f_bsize;
	info->availBytes = (uint64_t)st.f_bavail * bsize;
	info->totalBytes = (uint64_t)st.f_blocks * bsize;
	info->freeInodes = st.f_ffree;
	info->totalInodes = st.f_files;
	int kind = KindByType(ent->mnt_type);
	if (kind < 0)
		kind = KindByMagic((uint32_t)st.f_type);
	info->fsKind = kind;
	return kind >= 0;
}

static void FreeAll(FS_INFO **slots, int count)
{
	for (int i = 0; i < count; i++)
		FSInfoFree(slots[i]);
	free(slots);
}

extern "C" int FSInfoGetAll(const SZLIST *pathList, FS_INFO ***rgpFSInfo)
{
	if (pathList == nullptr || rgpFSInfo == nullptr) {
		syslog(LOG_ERR, "%s:%d null input found in FSInfoGetAll()", __FILE_NAME__, __LINE__);
		if (rgpFSInfo != nullptr)
			*rgpFSInfo = nullptr;
		return -1;
	}
	*rgpFSInfo = nullptr;
	FILE *fp = setmntent(FS_MOUNT_TABLE, "r");
	if (fp == nullptr) {
		syslog(LOG_ERR, "%s:%d Failed to open /proc/mounts, errno=%m", __FILE_NAME__, __LINE__);
		return -1;
	}
	int count = pathList->count;
	// One slot at least, so that an empty list still gets an array back.
	FS_INFO **slots = static_cast<FS_INFO **>(calloc(count > 0 ? count : 1, sizeof(FS_INFO *)));
	if (slots == nullptr) {
		syslog(LOG_ERR, "%s:%d Failed to calloc for FS_INFO pointer array", __FILE_NAME__, __LINE__);
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		endmntent(fp);
		return -1;
	}
	struct mntent ent;
	char buf[FS_MNTENT_BUF_SIZE];
	int cursor = 0, made = 0;
	while (getmntent_r(fp, &ent, buf, sizeof(buf)) != nullptr) {
		if (strcmp(ent.mnt_type, "aufs") == 0)
			continue;
		int idx = FindItem(pathList, slots, ent.mnt_dir, &cursor);
		if (idx < 0)
			continue;
		FS_INFO *info = static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO)));
		if (info == nullptr) {
			syslog(LOG_ERR, "%s:%d Failed to calloc for %s", __FILE_NAME__, __LINE__,
			       OLIBCSzListGet(pathList, idx));
			OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
			FreeAll(slots, count);
			endmntent(fp);
			return -1;
		}
		snprintf(info->path, sizeof(info->path), "%s", OLIBCSzListGet(pathList, idx));
		snprintf(info->device, sizeof(info->device), "%s", ent.mnt_fsname);
		bool ro =
		    olibcFsOptsBeginWith(ent.mnt_opts, "ro") || strstr(ent.mnt_opts, "corrupt") != nullptr;
		info->mountState = ro ? FS_MOUNT_RO : FS_MOUNT_RW;
		if (!FillFromStatfs(info, &ent)) {
			free(info);
			continue;
		}
		slots[idx] = info;
		made++;
	}
	endmntent(fp);
	*rgpFSInfo = slots;
	return made;
}

extern "C" int FSInfoGet(const char *path, FS_INFO **info)
{
	if (path == nullptr || info == nullptr) {
		syslog(LOG_ERR, "%s:%d bad parameter", __FILE_NAME__, __LINE__);
		return -1;
	}
	SZLIST *list = OLIBCSzListAlloc(1024);
	if (list == nullptr)
		return -1;
	if (OLIBCSzListPush(&list, path) < 0) {
		OLIBCSzListFree(list);
		return -1;
	}
	FS_INFO **slots = nullptr;
	int ret = FSInfoGetAll(list, &slots);
	if (slots == nullptr) {
		syslog(LOG_ERR, "%s:%d FSInfoGetAll(): rgpFSInfo is NULL", __FILE_NAME__, __LINE__);
	} else {
		*info = slots[0];
		free(slots);
	}
	OLIBCSzListFree(list);
	return ret;
}

extern "C" void FSInfoFree(FS_INFO *info)
{
	free(info);
}

extern "C" int ORVAFSIsMountedFrom(const char *mountPoint, const char *device)
{
	FS_INFO *info = nullptr;
	int mounted = device != nullptr && FSInfoGet(mountPoint, &info) == 1 && info != nullptr &&
	              strcmp(info->device, device) == 0;
	FSInfoFree(info);
	return mounted;
}
