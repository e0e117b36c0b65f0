// The copy of the update's patch files, with their lines of the update's
// checksum list, onto the system partition ("/.orva/patch" under
// "/tmpRoot"), from where a system migration recovers the boot images. The
// recovery-patch check (-a) verifies that directory.
//
// The copy is made in a new directory beside it ("/.orva/patch.new") and
// takes the patch's name only once it verifies against its own checksum
// list and is on disk: the two directories exchange their names in one
// step, or, where the kernel or the file system cannot, in two renames
// through "/.orva/patch.old"; the earlier patch, now under the other name,
// is removed. A copy that fails (the partition full, a file without its
// checksum line or unlike it) is removed and leaves the earlier patch as it
// was. What a killed earlier run left is dealt with first: an earlier patch
// set aside with no patch at its name is put back, and what stands at the
// other two names is removed. The copy goes in place of the earlier patch,
// which is removed first, only on a system partition with room for one
// patch only (by a cautious count of its free blocks), and only once the
// update's files verify against their checksum lines; when that copy fails,
// no patch stands, and the update's history says so.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "olibc_cksum.h"
#include "olibc_file.h"
#include "updater.h"

#define UPDT_PATCH_NAME_COUNT 32
// The patch's path (1024 bytes) and the names beside it.
#define UPDT_PATCH_PATH_SIZE (1024 + 8)

static const char kPatchSubdir[] = "/.orva/patch";
static const char kStagingSubdir[] = "/.orva/patch.new";
static const char kRecoverFile[] = "/tmp/" ORVA_CKSUM_LIST ".recover";
static const char kCp[] = "/bin/cp";
// The history line of a copy in place that failed after the earlier patch
// was removed.
static const char kNoPatchLine[] = "No recovery patch stands on the system partition: the earlier "
                                   "one was removed to make room and the new one could not be made.";

// The bytes a tree takes: allocated (block 0), or as it would take written
// afresh in blocks of that size (a file its size rounded up, anything else
// one block).
static struct {
	long long bytes;
	long long block;
} gTree;

static int AddTreeEntry(const char *, const struct stat *st, int type, struct FTW *)
{
	if (type == FTW_NS || type == FTW_DNR)
		return -1;
	if (gTree.block == 0)
		gTree.bytes += (long long)st->st_blocks * 512;
	else if (S_ISREG(st->st_mode))
		gTree.bytes += ((long long)st->st_size + gTree.block - 1) / gTree.block * gTree.block;
	else
		gTree.bytes += gTree.block;
	return 0;
}

// The bytes of the tree at path, or -1 when something in it cannot be
// looked at.
static long long TreeBytes(const char *path, long long block)
{
	gTree.bytes = 0;
	gTree.block = block;
	return nftw(path, AddTreeEntry, 16, FTW_PHYS) == 0 ? gTree.bytes : -1;
}

// The room the copy of the listed files and their checksum lines takes on
// the system partition (the update's whole list bounds the lines), or -1
// (logged) when a file cannot be looked at.
static long long NeededBytes(char (*names)[UPDT_PATCH_NAME_SIZE], int count, long long block)
{
	long long need = TreeBytes(ORVA_CKSUM_LIST, block);
	if (need < 0) {
		ULOG("can't stat file %s", ORVA_CKSUM_LIST);
		return -1;
	}
	for (int i = 0; i < count; i++) {
		long long bytes = TreeBytes(names[i], block);
		if (bytes < 0) {
			ULOG("can't stat file %s", names[i]);
			return -1;
		}
		need += bytes;
	}
	return need;
}

// What the earlier patch takes (0 when there is none), or -1 when it cannot
// be measured.
static long long EarlierBytes(const char *target)
{
	int present = OLIBCFileLookup(target, OLIBC_LOOKUP_NOFOLLOW, nullptr);
	if (present <= 0)
		return present;
	return TreeBytes(target, 0);
}

// The room of the copy on the system partition, measured before anything
// is removed. The free blocks (f_bfree) are the most that root's writes may
// get: ext4 keeps some of them even from root (2% of all its blocks, at
// most 4096; f_blocks leaves the file system's own records out, so 1/40 of
// it is taken), and the copy spends some on records of its own (indirect or
// extent blocks, about one per 256 data blocks, and the new directory's
// block). The cautious figure leaves those out.
typedef struct {
	long long need;     // the copy's files and list, block by block; -1: unknown
	long long free;     // the free blocks
	long long cautious; // the free blocks less what root may not get of them
	long long earlier;  // what the earlier patch occupies; 0: none; -1: unknown
	long long withheld; // blocks: what root may not get and the copy's records
	long long block;    // the file system's block size
} PATCH_ROOM;

// What a copy that ran out of room may leave free above the withheld
// blocks: the rest of one write of the copy tool (128 KiB), twice over.
static const long long kRanOutSlack = 256 << 10;

static void MeasureRoom(char (*names)[UPDT_PATCH_NAME_SIZE], int count, const char *target, PATCH_ROOM *room)
{
	*room = {-1, 0, 0, -1, 0, 4096};
	struct statfs fs;
	if (statfs(UPDT_ROOT_MOUNT, &fs) != 0) {
		ULOG("failed to statfs %s", UPDT_ROOT_MOUNT);
		ULOG("not enough space for backup orva image.");
		return;
	}
	long long block = fs.f_bsize > 0 ? (long long)fs.f_bsize : 4096;
	room->block = block;
	room->need = NeededBytes(names, count, block);
	if (room->need < 0)
		return;
	long long kept = ((long long)fs.f_blocks + 39) / 40;
	if (kept > 4096)
		kept = 4096;
	long long records = (room->need / block + 255) / 256 + 1;
	room->free = (long long)fs.f_bfree * block;
	room->withheld = kept + records;
	room->cautious = ((long long)fs.f_bfree - room->withheld) * block;
	room->earlier = EarlierBytes(target);
}

// Whether the copy fits in place of the earlier patch by the cautious
// figure: the free space and what the earlier patch occupies.
static bool FitsInPlace(const PATCH_ROOM *room, const char *target)
{
	ULOG("not enough space.");
	if (room->earlier > 0 && room->need <= room->cautious + room->earlier) {
		ULOG("the patch (%lld bytes) fits only in place of the earlier one (%lld bytes free, "
		     "%lld of them sure, %lld bytes held by it): it is replaced in place",
		     room->need, room->free, room->cautious, room->earlier);
		return true;
	}
	ULOG("no room for the patch (%lld bytes) at %s: %lld bytes free, %lld of them sure, %lld "
	     "bytes held by the earlier patch",
	     room->need, target, room->free, room->cautious, room->earlier);
	return false;
}

// Removes a directory of the patch's (a copy that failed, an earlier patch
// swapped out or replaced, or what a killed earlier run left): 0, or -1
// (logged).
static int RemoveDir(const char *dir)
{
	int ret = OLIBCExecl("/bin/rm", UPDT_EXEC_FLAGS, "-rf", "--", dir, (const char *)nullptr);
	if (ret != 0)
		ULOG("fail to clear orva boot folder (%s). WEXITSTATUS()=%d", dir, ret);
	return ret == 0 ? 0 : -1;
}

// An empty new directory. One that cannot be cleared is not copied into, so
// that nothing left in it joins the patch.
static int PrepareStaging(const char *staging)
{
	if (RemoveDir(staging) != 0)
		return -1;
	int ret = OLIBCExecl("/bin/mkdir", UPDT_EXEC_FLAGS, "-p", "-m", "0755", "--", staging,
	                     (const char *)nullptr);
	if (ret != 0) {
		ULOG("fail to create orva boot folder (%s). WEXITSTATUS()=%d", staging, ret);
		ULOG("fail to make orva boot folder (%s).", staging);
		return -1;
	}
	return 0;
}

// The path field (the third) of a checksum-list line.
static bool PathField(const char *line, char *path, size_t size)
{
	const char *p = line;
	for (int field = 0; field < 3; field++) {
		p += strspn(p, " \t");
		size_t len = strcspn(p, " \t\n");
		if (len == 0)
			return false;
		if (field == 2) {
			if (len >= size)
				return false;
			memcpy(path, p, len);
			path[len] = '\0';
		}
		p += len;
	}
	return true;
}

// A line belongs to a patch file when its path is the file's name, or lies
// inside the patch directory of that name.
static bool LineNamesFile(const char *line, const char *name)
{
	char path[UPDT_PATCH_NAME_SIZE * 2];
	if (line[0] == '#' || !PathField(line, path, sizeof(path)))
		return false;
	size_t len = strlen(name);
	return strncmp(path, name, len) == 0 && (path[len] == '\0' || path[len] == '/');
}

// Appends the lines of the update's checksum list that belong to name to
// fd: the number of lines, or -1 when the list cannot be read or written.
static int AppendChecksumLines(const char *name, int fd)
{
	FILE *fp = fopen(ORVA_CKSUM_LIST, "re");
	if (fp == nullptr)
		return -1;
	char *line = nullptr;
	size_t cap = 0;
	int found = 0;
	while (found >= 0 && getline(&line, &cap, fp) > 0) {
		if (!LineNamesFile(line, name))
			continue;
		size_t len = strlen(line);
		if (write(fd, line, len) != (ssize_t)len)
			found = -1;
		else
			found++;
	}
	if (ferror(fp))
		found = -1;
	free(line);
	fclose(fp);
	return found;
}

// A fresh recover file: an earlier one is removed, and the new one is never
// opened through a link or a name that someone else made meanwhile.
static int CreateRecoverFile(void)
{
	if (unlink(kRecoverFile) != 0 && errno != ENOENT)
		return -1;
	return open(kRecoverFile, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Gathers the checksum lines of the listed files in a fresh recover file:
// its descriptor, or -1 (the cause logged) when a file has no line or the
// file cannot be made or written.
static int WriteRecoverFile(char (*names)[UPDT_PATCH_NAME_SIZE], int count)
{
	int fd = CreateRecoverFile();
	if (fd < 0) {
		ULOG("failed to create %s [%m]", kRecoverFile);
		return -1;
	}
	for (int i = 0; i < count; i++) {
		int found = AppendChecksumLines(names[i], fd);
		if (found <= 0) {
			ULOG("failed to get checksum, file(%s), Error[%d]", names[i], found < 0 ? 2 : 1);
			close(fd);
			return -1;
		}
	}
	return fd;
}

// Copies the patch files and the recover file as their checksum list into
// dir: 0, or -1 (the cause logged).
static int CopyPatchFiles(char (*names)[UPDT_PATCH_NAME_SIZE], int count, const char *dir)
{
	for (int i = 0; i < count; i++) {
		if (OLIBCExecl(kCp, UPDT_EXEC_FLAGS, "-rf", "--", names[i], dir, (const char *)nullptr) !=
		    0) {
			ULOG("fail to backup image files. file(%s), to path(%s)", names[i], dir);
			return -1;
		}
	}
	char list[1024 + sizeof(ORVA_CKSUM_LIST)];
	snprintf(list, sizeof(list), "%s/%s", dir, ORVA_CKSUM_LIST);
	if (OLIBCExecl(kCp, UPDT_EXEC_FLAGS, "-af", "--", kRecoverFile, list, (const char *)nullptr) != 0) {
		ULOG("failed to update recover patch checksum");
		return -1;
	}
	return 0;
}

// The copy in dir counts only when it verifies as the recovery-patch check
// verifies the patch, and when it is on disk, so that the exchange of names
// never puts a copy in place whose content a power cut may still lose.
static int CheckCopy(const char *dir)
{
	if (ORVABootVerifyPatch(dir) != 0) {
		ULOG("the copy at %s does not verify", dir);
		return -1;
	}
	int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0 || syncfs(fd) != 0) {
		ULOG("fail to flush the copy at %s [%m]", dir);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	close(fd);
	return 0;
}

// Syncs the directory that holds path, so that a rename in it lasts a power
// cut: 0, or -1 with errno set.
static int SyncParent(const char *path)
{
	char dir[UPDT_PATCH_PATH_SIZE];
	snprintf(dir, sizeof(dir), "%s", path);
	char *slash = strrchr(dir, '/');
	if (slash == nullptr)
		snprintf(dir, sizeof(dir), ".");
	else
		*(slash == dir ? slash + 1 : slash) = '\0';
	return UPDTSyncDir(dir);
}

// The name under which an exchange in two steps sets the earlier patch
// aside: 0, or -1 (logged) when it does not fit, so that no cut name is
// ever renamed to or removed.
static int SetAsidePath(const char *patch, char *old, size_t size)
{
	int n = snprintf(old, size, "%s.old", patch);
	if (n >= 0 && (size_t)n < size)
		return 0;
	ULOG("the name %s.old is too long", patch);
	return -1;
}

int UPDTRecoveryPatchPutBack(const char *patch)
{
	char old[UPDT_PATCH_PATH_SIZE];
	if (SetAsidePath(patch, old, sizeof(old)) != 0)
		return -1;
	struct stat st;
	int present = OLIBCFileLookup(patch, OLIBC_LOOKUP_NOFOLLOW, nullptr);
	if (present != 0) {
		if (present < 0)
			ULOG("cannot tell whether %s is there [%m]", patch);
		return present < 0 ? -1 : 0;
	}
	int setAside = OLIBCFileLookup(old, OLIBC_LOOKUP_NOFOLLOW, &st);
	if (setAside <= 0) {
		if (setAside < 0)
			ULOG("cannot tell whether %s is there [%m]", old);
		return setAside;
	}
	// The system partition is root's alone: anything else at the name was
	// never a patch of the updater's.
	if (!S_ISDIR(st.st_mode) || st.st_uid != 0) {
		ULOG("%s is not root's directory: it is not put back", old);
		return 0;
	}
	if (rename(old, patch) != 0) {
		ULOG("fail to put the earlier patch %s back at %s [%m]", old, patch);
		return -1;
	}
	ULOG("the earlier patch %s is put back at %s", old, patch);
	if (SyncParent(patch) != 0)
		ULOG("fail to sync the directory of %s [%m]", patch);
	return 0;
}

// A kernel before renameat2 (glibc answers EINVAL or ENOSYS), or a file
// system that cannot exchange or refuse to replace.
static bool NoRenameat2(void)
{
	return errno == EINVAL || errno == ENOSYS;
}

// The exchange in two renames: the earlier patch to the set-aside name, the
// copy to the patch's name. A second step that fails puts the earlier patch
// back at once; a run killed between the steps leaves it set aside, where
// every reader of the patch puts it back first.
static int ExchangeInSteps(const char *staging, const char *target, const char *old)
{
	if (rename(target, old) != 0)
		return -1;
	if (rename(staging, target) == 0)
		return 0;
	int saved = errno;
	if (rename(old, target) != 0)
		ULOG("fail to put the earlier patch %s back at %s [%m]", old, target);
	errno = saved;
	return -1;
}

// Puts the verified copy at the patch's name: the two directories exchange
// their names in one step, so that the name holds either the whole earlier
// patch or the whole copy, or in two steps where that cannot be done.
// Without an earlier patch the copy is renamed. Once the names are on disk
// the earlier patch, now under the other name, is removed (a failure there
// is only logged: the next run removes it).
static int PutInPlace(const char *staging, const char *target, const char *old)
{
	int present = OLIBCFileLookup(target, OLIBC_LOOKUP_NOFOLLOW, nullptr);
	const char *earlier = nullptr;
	int ret = -1;
	if (present == 0) {
		ret = renameat2(AT_FDCWD, staging, AT_FDCWD, target, RENAME_NOREPLACE);
		if (ret != 0 && NoRenameat2())
			ret = rename(staging, target);
	} else if (present > 0) {
		earlier = staging;
		ret = renameat2(AT_FDCWD, staging, AT_FDCWD, target, RENAME_EXCHANGE);
		if (ret != 0 && NoRenameat2()) {
			earlier = old;
			ret = ExchangeInSteps(staging, target, old);
		}
	}
	if (ret != 0) {
		ULOG("fail to put %s in place of %s [%m]", staging, target);
		return -1;
	}
	if (SyncParent(target) != 0) {
		ULOG("fail to sync the directory of %s [%m]: the earlier patch is left for the next run",
		     target);
		return 0;
	}
	if (earlier != nullptr)
		RemoveDir(earlier);
	return 0;
}

// The patch's directory, the new directory beside it, and the name under
// which an exchange in two steps sets the earlier patch aside.
typedef struct {
	char target[UPDT_PATCH_PATH_SIZE];
	char staging[UPDT_PATCH_PATH_SIZE];
	char old[UPDT_PATCH_PATH_SIZE];
} PATCH_DIRS;

// Copies into the new directory, verifies the copy and puts it in place:
// 0; 1 when the copy itself failed (a full partition among the causes); -1
// for any other failure.
static int CopyAndPut(char (*names)[UPDT_PATCH_NAME_SIZE], int count, const PATCH_DIRS *dirs)
{
	if (CopyPatchFiles(names, count, dirs->staging) != 0)
		return 1;
	if (CheckCopy(dirs->staging) != 0 || PutInPlace(dirs->staging, dirs->target, dirs->old) != 0)
		return -1;
	return 0;
}

// The copy in place of the earlier patch, which is removed first (and
// with it what a copy beside it left). The update's files are verified
// against their checksum lines (the recover file open as listFd) before
// that, as the copy would be, so that the earlier patch never goes for a
// copy that cannot verify. A copy that fails now (a write error, the room
// misjudged) leaves no patch: the history says so too, since the run itself
// may still end well.
static int ReplaceInPlace(char (*names)[UPDT_PATCH_NAME_SIZE], int count, const PATCH_DIRS *dirs, int listFd)
{
	int ret = ORVACksumCheckDirListFd(".", listFd);
	if (ret != 0) {
		ULOG("the patch files do not verify against their checksum lines (%#x): the earlier "
		     "patch at %s is kept",
		     ret, dirs->target);
		return -1;
	}
	if (RemoveDir(dirs->target) != 0 || PrepareStaging(dirs->staging) != 0 ||
	    CopyAndPut(names, count, dirs) != 0) {
		ULOG("the earlier patch at %s was removed to make room: no recovery patch stands",
		     dirs->target);
		UPDTLog(kNoPatchLine);
		return -1;
	}
	return 0;
}

// Whether a copy that failed did so for room: the free blocks are down to
// those it could not get, give or take a write. One that failed with room
// left failed for another cause (a write error), which going in place of
// the earlier patch would not mend but only cost that patch.
static bool RoomRanOut(const PATCH_ROOM *room)
{
	struct statfs fs;
	long long left = statfs(UPDT_ROOT_MOUNT, &fs) == 0 ? (long long)fs.f_bfree : -1;
	if (left >= 0 && left <= room->withheld + kRanOutSlack / room->block)
		return true;
	ULOG("the copy beside the earlier patch failed with room left (%lld free blocks, %lld of them "
	     "withheld): the earlier patch is kept",
	     left, room->withheld);
	return false;
}

// Copies beside the earlier patch whenever the copy may fit there (the
// free blocks hold it). It goes in place of the earlier patch only when it
// cannot fit beside it, or the copy beside failed for room while the
// cautious figure gave it no sure room, and the cautious figure has it fit
// in place. A copy beside that failed otherwise leaves the earlier patch
// untouched.
static int CopyWhereItFits(char (*names)[UPDT_PATCH_NAME_SIZE], int count, const PATCH_DIRS *dirs, int listFd)
{
	PATCH_ROOM room;
	MeasureRoom(names, count, dirs->target, &room);
	if (room.need < 0 || room.need <= room.free) {
		int ret = CopyAndPut(names, count, dirs);
		if (ret <= 0)
			return ret;
		if (room.need < 0 || room.need <= room.cautious || !RoomRanOut(&room))
			return -1;
		ULOG("the copy beside the earlier patch failed on a partition without sure room for it");
	}
	if (!FitsInPlace(&room, dirs->target))
		return -1;
	return ReplaceInPlace(names, count, dirs, listFd);
}

// Copies into the new directory and puts it in place: 0, or -1 with the
// new directory removed and the earlier patch untouched, unless the copy
// went in place of it.
static int ReplacePatch(char (*names)[UPDT_PATCH_NAME_SIZE], int count, const PATCH_DIRS *dirs)
{
	// An earlier patch set aside by a killed run is put back; one left
	// beside a whole patch goes.
	if (UPDTRecoveryPatchPutBack(dirs->target) != 0 || RemoveDir(dirs->old) != 0 ||
	    PrepareStaging(dirs->staging) != 0)
		return -1;
	int listFd = WriteRecoverFile(names, count);
	int ret = listFd < 0 ? -1 : CopyWhereItFits(names, count, dirs, listFd);
	if (listFd >= 0)
		close(listFd);
	if (ret != 0)
		RemoveDir(dirs->staging);
	return ret;
}

static int CopyMountedPatch(void)
{
	char names[UPDT_PATCH_NAME_COUNT][UPDT_PATCH_NAME_SIZE];
	int count = 0;
	if (UPDTListPatchFiles(".", names, (int)sizeof(names), &count) != 0) {
		ULOG("fail to get system patch file names");
		return -1;
	}
	char devPath[32] = "";
	ORVADiskSysDevicePathGet(devPath, sizeof(devPath));
	if (UPDTMountRootPartition(devPath) != 0) {
		ULOG("fail to mount root partition at %s", UPDT_ROOT_MOUNT);
		return -1;
	}
	PATCH_DIRS dirs;
	snprintf(dirs.target, sizeof(dirs.target), "%s%s", UPDT_ROOT_MOUNT, kPatchSubdir);
	snprintf(dirs.staging, sizeof(dirs.staging), "%s%s", UPDT_ROOT_MOUNT, kStagingSubdir);
	if (SetAsidePath(dirs.target, dirs.old, sizeof(dirs.old)) != 0 || ReplacePatch(names, count, &dirs) != 0) {
		ULOG("fail to back up image to %s", dirs.target);
		return -1;
	}
	ULOG("successfully backup image for System Migration in path (%s).", dirs.target);
	return 0;
}

int UPDTCopyMigrationPatch(void)
{
	int ret = CopyMountedPatch();
	UPDTUmount(UPDT_ROOT_MOUNT);
	return ret;
}
