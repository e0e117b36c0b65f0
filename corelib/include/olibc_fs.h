/* File systems: the free space of the file system that holds a path, the
 * mount points of the mount table ("/proc/mounts") filtered by prefix and
 * read-write state, one record per mount point with device, space, inodes,
 * mount state and kind of file system, and a "mkdir -p" that can own the
 * directories it creates. All sizes are 64-bit, also in the 32-bit build. */
#ifndef OLIBC_FS_H
#define OLIBC_FS_H

#include "olibc_export.h"

#include <stdint.h>
#include <sys/types.h>

#include "olibc_szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FS_KIND: the kind of file system. The mount type decides first ("ext4",
 * "fuse.glusterfs", "fuse.gvfsd-fuse", "fuse.orvavoktvfs", "fuseblk.ntfs",
 * "fuse.ntfs", "fuse.orvadedup-fused"), else the statfs magic number. */
typedef enum {
	FS_KIND_FAT = 0,
	FS_KIND_EXT3 = 1, /* ext2 or ext3; tmpfs */
	FS_KIND_EXT4 = 2,
	FS_KIND_BTRFS = 3,
	FS_KIND_NTFS = 5,
	FS_KIND_CIFS = 6, /* CIFS / SMB2 network share */
	FS_KIND_HFSPLUS = 7,
	FS_KIND_ISO9660 = 8,
	FS_KIND_UDF = 9,
	FS_KIND_GLUSTERFS = 10,
	FS_KIND_UBIFS = 11,
	FS_KIND_GVFS = 12,
	FS_KIND_AUFS = 13,
	FS_KIND_NFS = 14,
	FS_KIND_EXFAT = 18,
	FS_KIND_VOKTVFS = 20, /* backup-browsing user-space file system */
	FS_KIND_DEDUP = 22    /* deduplicating user-space file system */
} FS_KIND;

/* FS_INFO mountState. */
#define FS_MOUNT_RW 1 /* mounted read-write */
#define FS_MOUNT_RO 2 /* options begin with "ro" or contain "corrupt" */

/* One mounted file system (heap record, freed with FSInfoFree). */
typedef struct {
	char path[256];       /* the mount point, as the caller listed it */
	char device[256];     /* the mounted device or source */
	uint64_t availBytes;  /* f_bavail x f_bsize */
	uint64_t totalBytes;  /* f_blocks x f_bsize */
	int32_t mountState;   /* FS_MOUNT_RW or FS_MOUNT_RO */
	int32_t fsKind;       /* FS_KIND */
	uint64_t freeInodes;  /* f_ffree */
	uint64_t totalInodes; /* f_files */
} FS_INFO;

/* FS_PATH_FILTER rwMask bits (0: any mount). */
#define FS_PATH_RW 0x1 /* options begin with "rw" */
#define FS_PATH_RO 0x2 /* options begin with "ro" */

/* The filter of ORVAFSPathEnum. */
typedef struct {
	const char *prefix; /* the mount point begins with it; NULL: any */
	int32_t rwMask;     /* FS_PATH_RW | FS_PATH_RO, 0: any */
} FS_PATH_FILTER;

/* f_bavail x f_bsize of the file system holding path; 0 when statfs fails
 * or path is NULL (nothing recorded). */
QXM_EXPORT uint64_t ORVAFSGetFSAvailSize(const char *path);

/* Pushes the mount points that pass the filter (NULL: all; aufs mounts never)
 * onto *list, which must exist: 0, or -1. */
QXM_EXPORT int ORVAFSPathEnum(const FS_PATH_FILTER *filter, SZLIST **list);

/* One FS_INFO pointer per item of pathList (NULL where the item is not a
 * mount point or its file system is unknown), in a new array that the caller
 * frees with free() after freeing each record with FSInfoFree. Returns the
 * number of records, or -1 (*rgpFSInfo is then NULL). */
QXM_EXPORT int FSInfoGetAll(const SZLIST *pathList, FS_INFO ***rgpFSInfo);

/* The record of one mount point: 1 found, 0 not a mount point (*info NULL),
 * -1 error. */
QXM_EXPORT int FSInfoGet(const char *path, FS_INFO **info);

QXM_EXPORT void FSInfoFree(FS_INFO *info);

/* 1 when FSInfoGet finds mountPoint mounted from device (the mount table's
 * source, as given to the mount), else 0. */
QXM_EXPORT int ORVAFSIsMountedFrom(const char *mountPoint, const char *device);

/* Creates path and its missing parents. mode -1: 0777 under the umask;
 * otherwise exactly mode. uid and gid both (uid_t)-1 / (gid_t)-1: no owner
 * change; else the created directories are chowned (a -1 among them is the
 * effective id). replaceNonDir: a non-directory in the way is removed.
 * *failedComponent (may be NULL) points into path: just behind the failing
 * component, or at the end of the path on success. 0, or -1. */
QXM_EXPORT int ORVAFSMkdirP(const char *path, const char **failedComponent, int replaceNonDir, uid_t uid,
                            gid_t gid, int mode);

#ifdef __cplusplus
}
#endif

#endif
