// The boot images on the boot partition mounted on "/tmp/bootmnt": stock of
// the update's images, their backup on the volume, the install with the
// partition's new checksum list, the verification and the restore.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "olibc_cksum.h"
#include "olibc_file.h"
#include "olibc_proc_util.h"
#include "updater.h"

// Messages that name the operation itself.
#define UPDT_OP_LOG(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__, __VA_ARGS__)

#define UPDT_CMD_SIZE 4096

PATCHINFO gPatchInfoTable[UPDT_PATCH_TABLE_SIZE];
int gPatchInfoCount;
PATCHINFO gEmmcPatchInfoTable[UPDT_PATCH_TABLE_SIZE];
int gEmmcPatchInfoCount;

// The ramdisk is "rd.bin" in the update and "rd.gz" on the boot partition
// and in the checksum lists.
const PATCHINFO gBootImageTemplate[UPDT_BOOT_IMAGE_COUNT] = {
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 0},
};

static const char kCp[] = "/bin/cp";
// The new list is built in a private file (mkostemp) whose name begins with
// the list's name in /tmp; the logs name the list by that name.
static const char kNewList[] = "/tmp/" ORVA_CKSUM_LIST ".tmp";
static const char kNewListTemplate[] = "/tmp/" ORVA_CKSUM_LIST ".tmp.XXXXXX";
// The index of a backup: the names it covers, one a line, the checksum list
// last. A name without a file in the backup was absent from the boot
// partition.
static const char kBackupIndex[] = ".backup_index";
// The boot partition's file names are short; the index is small.
#define UPDT_INDEX_SIZE 1024
#define UPDT_NAME_SIZE 64

// The new checksum list while it is built: its descriptor and private path.
typedef struct {
	int fd;
	char path[sizeof(kNewListTemplate)];
} NEW_LIST;

static uint32_t AllocatedBytes(const struct stat *st)
{
	return (uint32_t)(st->st_blocks * 512);
}

// A path that does not fit is left empty, so that the operation on it fails
// instead of reaching another file.
static void BuildPath(char *path, const char *dir, const char *name)
{
	if (snprintf(path, UPDT_CMD_SIZE, "%s/%s", dir, name) >= UPDT_CMD_SIZE)
		path[0] = '\0';
}

// An image absent from the update keeps the size of the installed one.
static int InitAbsent(PATCHINFO *p)
{
	p->fneedupdate = 0;
	if (p->frequired == 1) {
		ULOG("Lake of %s for upgrade", p->file);
		return -1;
	}
	char path[UPDT_CMD_SIZE];
	struct stat st;
	BuildPath(path, UPDT_BOOT_MOUNT, p->file);
	if (stat(path, &st) == 0) {
		p->datalen = AllocatedBytes(&st);
	} else if (errno == ENOENT) {
		p->datalen = 0;
	} else {
		ULOG("Failed to stat file %s", path);
		return -1;
	}
	return 0;
}

// Only an image that is not there (ENOENT) is absent from the update: one
// whose look-up fails otherwise may well be in it, and leaving it out would
// install the other images beside the old one of it.
int ORVABootInitPatch(PATCHINFO *table, int count)
{
	for (int i = 0; i < count; i++) {
		PATCHINFO *p = &table[i];
		if (access(p->file, F_OK) != 0 && errno == ENOENT) {
			if (InitAbsent(p) != 0)
				return -1;
			continue;
		}
		struct stat st;
		if (stat(p->file, &st) != 0) {
			UPDT_OP_LOG("failed to stat file %s", p->file);
			return -1;
		}
		p->fneedupdate = 1;
		p->datalen = AllocatedBytes(&st);
	}
	return 0;
}

static void BackupDir(char *path)
{
	BuildPath(path, gszVolumePath, UPDT_BOOT_BACKUP_DIR);
}

// Copies the boot partition's file of that name into the backup directory
// (its descriptor dirFd, its path dir), made afresh there without following
// a link, and synced, so that the backup is on the volume before it is
// marked and the partition is written. A backup of an earlier run is removed first, so that it never
// stands in for one this run could not make, and a copy that fails part-way
// is removed, so that a restore never puts a partial file back. 0 when
// copied, 1 when the boot partition has no such file (no backup), -1 on
// failure.
static int BackupFile(int dirFd, const char *dir, const char *name)
{
	char src[UPDT_CMD_SIZE], dst[UPDT_CMD_SIZE];
	BuildPath(src, UPDT_BOOT_MOUNT, name);
	BuildPath(dst, dir, name);
	if (src[0] == '\0' || dst[0] == '\0' || (unlinkat(dirFd, name, 0) != 0 && errno != ENOENT)) {
		ULOG("fail to prepare the backup of %s [%m]", name);
		return -1;
	}
	struct stat st;
	if (lstat(src, &st) != 0 && errno == ENOENT)
		return 1;
	if (UPDTBackupDirCopyIn(dirFd, name, src) == 0)
		return 0;
	ULOG("fail to backup images. %s %s", src, dst);
	return -1;
}

// Backs up the image under its name on the boot partition and, when the
// update installs it under another name (the ramdisk "rd.bin"), the file of
// that name too: 0, or -1. An image the boot partition lacks fails only
// when it is required; an optional one has no copy, and a restore removes
// it again.
static int BackupImage(int dirFd, const char *dir, const PATCHINFO *p)
{
	int ret = BackupFile(dirFd, dir, p->part);
	if (ret == 1 && p->frequired == 1)
		ULOG("fail to backup images. %s/%s does not exist", UPDT_BOOT_MOUNT, p->part);
	if (ret < 0 || (ret == 1 && p->frequired == 1))
		return -1;
	if (strcmp(p->file, p->part) != 0 && BackupFile(dirFd, dir, p->file) < 0)
		return -1;
	return 0;
}

// Appends name and a line end to the index text: 0, or -1 when it does not fit.
static int IndexAdd(char *text, size_t *len, const char *name)
{
	int n = snprintf(text + *len, UPDT_INDEX_SIZE - *len, "%s\n", name);
	if (n < 0 || (size_t)n >= UPDT_INDEX_SIZE - *len)
		return -1;
	*len += (size_t)n;
	return 0;
}

// Writes the index of the backup just made: the names of the images to be
// written (both names of the ramdisk) and the checksum list, so that a later
// run that finds the backup kept knows what it holds: 0, or -1.
static int WriteBackupIndex(int dirFd, const char *dir, const PATCHINFO *table, int count)
{
	char text[UPDT_INDEX_SIZE], path[UPDT_CMD_SIZE];
	size_t len = 0;
	int ret = 0;
	for (int i = 0; i < count && ret == 0; i++) {
		const PATCHINFO *p = &table[i];
		if (p->fneedupdate != 1)
			continue;
		ret = IndexAdd(text, &len, p->part);
		if (ret == 0 && strcmp(p->file, p->part) != 0)
			ret = IndexAdd(text, &len, p->file);
	}
	if (ret == 0)
		ret = IndexAdd(text, &len, ORVA_CKSUM_LIST);
	BuildPath(path, dir, kBackupIndex);
	if (ret != 0 || path[0] == '\0') {
		ULOG("fail to write the index of %s", dir);
		return -1;
	}
	int fd = UPDTBackupDirCreate(dirFd, kBackupIndex, 0600);
	if (fd < 0) {
		ULOG("fail to create %s [%m]", path);
		return -1;
	}
	ret = write(fd, text, len) == (ssize_t)len && fsync(fd) == 0 ? 0 : -1;
	if (ret != 0)
		ULOG("fail to write %s [%m]", path);
	if (close(fd) != 0)
		ret = -1;
	if (ret != 0)
		unlinkat(dirFd, kBackupIndex, 0);
	return ret;
}

// Copies the boot partition's checksum list and the images to be written
// to "orvab@ckup" on the volume, with the backup's index: 0, or -1. Every
// image the update installs is backed up, the optional one too: an image
// installed without its old one in the backup could not be put back. A
// directory that stands at the name and is none root trusts (a link, one
// another user owns or may write) fails the backup before anything in it is
// removed.
int ORVABootBackupPatch(PATCHINFO *table, int count)
{
	char dir[UPDT_CMD_SIZE];
	BackupDir(dir);
	int dirFd = UPDTBackupDirMake(dir);
	if (dirFd < 0) {
		ULOG("fail to create %s.", UPDT_BOOT_BACKUP_DIR);
		return -1;
	}
	// The restored images verify only against the list that held them.
	int ret = BackupFile(dirFd, dir, ORVA_CKSUM_LIST) < 0 ? -1 : 0;
	for (int i = 0; i < count && ret == 0; i++)
		if (table[i].fneedupdate == 1 && BackupImage(dirFd, dir, &table[i]) != 0)
			ret = -1;
	if (ret == 0)
		ret = WriteBackupIndex(dirFd, dir, table, count);
	close(dirFd);
	return ret;
}

// Writes a file copied onto the boot partition out to the device, so that a
// write the device failed is reported here ("/bin/sync" reports none): 0,
// or -1 (logged).
static int WriteOut(const char *path)
{
	int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0 || fsync(fd) != 0) {
		ULOG("fail to write %s out to the boot partition [%m]", path);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	return close(fd) == 0 ? 0 : -1;
}

static bool IsRemoval(const PATCHINFO *p)
{
	return strcmp(p->file, "updater") == 0 || strcmp(p->file, "VERSION") == 0 ||
	       (strcmp(p->file, "hda1.tgz") == 0 && !gEmmcBoot);
}

// The new checksum list of the boot partition, created afresh under a
// private name in /tmp (whatever stands at the list's own name there is
// neither used nor followed), readable as the list on the partition is.
static int OpenNewList(NEW_LIST *list)
{
	if (list->fd >= 0)
		return 0;
	memcpy(list->path, kNewListTemplate, sizeof(kNewListTemplate));
	list->fd = mkostemp(list->path, O_APPEND | O_CLOEXEC);
	if (list->fd < 0) {
		ULOG("Failed to create %s [%m]", kNewList);
		return -1;
	}
	if (fchmod(list->fd, 0644) != 0) {
		ULOG("Failed to create %s [%m]", kNewList);
		return -1;
	}
	return 0;
}

// Appends the update's checksum lines that contain the image's part name
// (a fixed string, not a pattern: "rd.gz" must not match "rdXgz"), ignoring
// case, to the new list.
static int AppendChecksum(const PATCHINFO *p, NEW_LIST *list)
{
	const char *argv[] = {"/bin/grep", "-i", "-F", "-e", p->part, ORVA_CKSUM_LIST, nullptr};
	char text[UPDT_CMD_SIZE];
	UPDTCommandText(argv, text, sizeof(text));
	snprintf(text + strlen(text), sizeof(text) - strlen(text), " >> %s", kNewList);
	if (OpenNewList(list) != 0 || UPDTExecuteToFd(argv, list->fd) != 0) {
		ULOG("Fail to get checksum. [%s]", text);
		return -1;
	}
	ULOG("checksum generated by [%s]", text);
	return 0;
}

static int InstallImage(const PATCHINFO *p, int smallUpdate, NEW_LIST *list)
{
	int ret;
	if (IsRemoval(p)) {
		char path[UPDT_CMD_SIZE];
		BuildPath(path, UPDT_BOOT_MOUNT, p->file);
		ULOG("file [%s/%s] is being removed", UPDT_BOOT_MOUNT, p->file);
		const char *argv[] = {"/bin/rm", "-f", path, nullptr};
		ret = UPDTExecuteToFd(argv, -1);
	} else {
		if (!smallUpdate && AppendChecksum(p, list) != 0)
			return -1;
		ULOG("file [%s] is being copied to [%s]", p->file, UPDT_BOOT_MOUNT);
		const char *argv[] = {kCp, "-f", p->file, UPDT_BOOT_MOUNT, nullptr};
		char target[UPDT_CMD_SIZE];
		BuildPath(target, UPDT_BOOT_MOUNT, p->file);
		ret = UPDTExecuteToFd(argv, -1);
		if (ret == 0)
			ret = WriteOut(target);
	}
	if (ret != 0) {
		ULOG("fail to install patch.");
		return -1;
	}
	ULOG("file [%s/%s] process done.", UPDT_BOOT_MOUNT, p->file);
	return 0;
}

static int InstallNewList(const NEW_LIST *list)
{
	char dst[UPDT_CMD_SIZE], text[UPDT_CMD_SIZE];
	BuildPath(dst, UPDT_BOOT_MOUNT, ORVA_CKSUM_LIST);
	const char *named[] = {kCp, "-f", kNewList, dst, nullptr};
	UPDTCommandText(named, text, sizeof(text));
	if (list->fd < 0) {
		ULOG("Cmd [%s] fail, no list was built", text);
		return -1;
	}
	const char *argv[] = {kCp, "-f", list->path, dst, nullptr};
	int ret = UPDTExecute(argv);
	if (ret != 0) {
		ULOG("Cmd [%s] fail, ret = %d [%m]", text, ret);
		return -1;
	}
	if (WriteOut(dst) != 0)
		return -1;
	ULOG("checksum file updated by [%s]", text);
	return 0;
}

static int InstallImages(PATCHINFO *table, int count, int smallUpdate)
{
	NEW_LIST list = {-1, ""};
	int ret = 0;
	for (int i = 0; i < count && ret == 0; i++) {
		const PATCHINFO *p = &table[i];
		if (p->fneedupdate == 1 && strcmp(p->part, ORVA_CKSUM_LIST) != 0)
			ret = InstallImage(p, smallUpdate, &list);
	}
	// A small update keeps the boot partition's list as it is.
	if (ret == 0 && !smallUpdate)
		ret = InstallNewList(&list);
	if (list.fd >= 0) {
		close(list.fd);
		unlink(list.path);
	}
	return ret != 0 ? -1 : 0;
}

// Writes what was copied onto the boot partition out to it, the names made
// and removed in its directory with it (each file copied there was written
// out on its own): 0, or -1.
static int SyncBootPartition(void)
{
	int failed = 0;
	if (UPDTSyncDir(UPDT_BOOT_MOUNT) != 0) {
		ULOG("fail to write %s out to the boot partition [%m]", UPDT_BOOT_MOUNT);
		failed = 1;
	}
	int ret = ORVASyncCmd(1);
	if (ret < 0) {
		ULOG("ORVASyncCmd() fail, ret = %d", ret);
		failed = 1;
	}
	return failed ? -1 : 0;
}

int ORVABootInstallPatch(PATCHINFO *table, int count, int smallUpdate)
{
	SYSINFO sys = {};
	PATCHVERINFO patch = {};
	int err = 0;
	if (UPDTGetSysInfo("/", &sys, &err) != 0) {
		ULOG("Failed to get sys (/) info");
		return err;
	}
	if (UPDTGetPatchVerInfo(gszUpdaterDir, &patch, &err) != 0) {
		ULOG("Failed to get patch (%s) info", gszUpdaterDir);
		return err;
	}
	if (InstallImages(table, count, smallUpdate) != 0)
		return -1;
	return SyncBootPartition();
}

int ORVABootVerifyPatch(const char *dir)
{
	if (ORVACksumCheckDir(dir) != 0) {
		UPDT_OP_LOG("%s", "fail to copy checksum file.");
		return -1;
	}
	return 0;
}

// The backup directory passes the rule of directories root trusts: nothing
// is restored from one that does not.
static bool BackupDirTrusted(const char *dir)
{
	if (OLIBCFileIsTrustedDir(dir))
		return true;
	ULOG("%s is no directory of root's that only root may write: not used [%m]", dir);
	return false;
}

// Whether the backup holds a copy at path: 1 it does; 0 it has none, which
// only a file that is not there (ENOENT) in the backup directory means (the
// boot partition had no such file when the backup was made); -1 when that
// cannot be told (a lookup that fails otherwise, no backup directory, one
// that is not root's trusted directory, or something else than a plain file
// standing there), logged.
static int BackupHolds(const char *dir, const char *path)
{
	struct stat st;
	if (!BackupDirTrusted(dir))
		return -1;
	if (lstat(path, &st) != 0) {
		if (errno == ENOENT)
			return 0;
		ULOG("fail to look up the backup %s [%m]", path);
		return -1;
	}
	if (!S_ISREG(st.st_mode)) {
		ULOG("the backup %s is not a regular file", path);
		return -1;
	}
	return 1;
}

// Puts the backup of the boot partition's file of that name back, or
// removes the file when it had no backup; a file that is already gone
// counts as restored when absent is true: 0, or nonzero. A backup that
// cannot be looked up leaves the file as it is and fails.
static int RestoreFile(const char *name, bool absentIsRestored)
{
	char backup[UPDT_CMD_SIZE], dir[UPDT_CMD_SIZE], target[UPDT_CMD_SIZE];
	BackupDir(dir);
	BuildPath(backup, dir, name);
	BuildPath(target, UPDT_BOOT_MOUNT, name);
	if (backup[0] == '\0' || target[0] == '\0')
		return -1;
	int held = BackupHolds(dir, backup);
	if (held < 0)
		return -1;
	int ret;
	if (held > 0) {
		const char *argv[] = {kCp, "-f", backup, target, nullptr};
		ret = UPDTExecuteToFd(argv, -1);
		if (ret == 0)
			ret = WriteOut(target);
		ULOG("Copying file [%s] as [%s], result[%d]", backup, target, ret);
	} else {
		ret = unlink(target);
		if (ret != 0 && errno == ENOENT && absentIsRestored)
			ret = 0;
		ULOG("Removing file [%s], result[%d]", target, ret);
	}
	return ret;
}

// The image under its name on the boot partition and, when the update
// installs it under another name (the ramdisk "rd.bin"), that file too, so
// that the update's ramdisk never stays beside the old kernel.
static int RestoreImage(const PATCHINFO *p)
{
	int ret = RestoreFile(p->part, false);
	if (strcmp(p->file, p->part) != 0 && RestoreFile(p->file, true) != 0)
		ret = -1;
	return ret;
}

// Puts the images and then the checksum list that lists them back, and
// syncs. The list goes back only with its images: not when no image was to
// be restored (nothing of this table was installed), and not when an image
// could not be restored.
int ORVABootRestorePatch(PATCHINFO *table, int count)
{
	int failed = 0, restored = 0;
	for (int i = 0; i < count; i++) {
		const PATCHINFO *p = &table[i];
		if (p->fneedupdate != 1) {
			ULOG("Skip restoring [%s]", p->part);
			continue;
		}
		ULOG("Restoring [%s]", p->part);
		if (RestoreImage(p) != 0) {
			ULOG("Restore [%s] fail, remove it from orvaboot", p->part);
			failed = 1;
		} else {
			restored = 1;
		}
	}
	if (!restored || failed) {
		ULOG("Skip restoring [%s]", ORVA_CKSUM_LIST);
	} else if (RestoreFile(ORVA_CKSUM_LIST, true) != 0) {
		ULOG("Restore [%s] fail", ORVA_CKSUM_LIST);
		failed = 1;
	}
	if (SyncBootPartition() != 0)
		failed = 1;
	return failed ? -1 : 0;
}

// A name of the index: a plain file name of the boot partition.
static bool IndexNameIsSafe(const char *name)
{
	size_t len = strlen(name);
	if (len == 0 || len >= UPDT_NAME_SIZE || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
		return false;
	for (size_t i = 0; i < len; i++)
		if (!isalnum((unsigned char)name[i]) && strchr("._-", name[i]) == nullptr)
			return false;
	return true;
}

// Reads the kept backup's index into text, its names ended in place and
// pointed to by names: the count, or -1 when it is missing, damaged, or not
// a file root trusts.
static int ReadBackupIndex(char *text, const char **names, int max)
{
	char dir[UPDT_CMD_SIZE], path[UPDT_CMD_SIZE];
	BackupDir(dir);
	BuildPath(path, dir, kBackupIndex);
	if (!BackupDirTrusted(dir))
		return -1;
	int fd = OLIBCFileOpenTrusted(path, O_RDONLY);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size >= UPDT_INDEX_SIZE) {
		ULOG("no usable index %s [%m]", path);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	ssize_t len = OLIBCProcReadFull(fd, text, UPDT_INDEX_SIZE - 1, -1, nullptr);
	close(fd);
	if (len != st.st_size || text[len - 1] != '\n') {
		ULOG("fail to read %s [%m]", path);
		return -1;
	}
	text[len] = '\0';
	int count = 0;
	for (char *save = nullptr, *name = strtok_r(text, "\n", &save); name != nullptr;
	     name = strtok_r(nullptr, "\n", &save)) {
		if (count == max || !IndexNameIsSafe(name)) {
			ULOG("damaged index %s", path);
			return -1;
		}
		names[count++] = name;
	}
	return count;
}

int ORVABootRestoreKeptBackup(void)
{
	char text[UPDT_INDEX_SIZE];
	const char *names[UPDT_PATCH_TABLE_SIZE];
	int count = ReadBackupIndex(text, names, UPDT_PATCH_TABLE_SIZE);
	if (count <= 0)
		return -1;
	int failed = 0;
	for (int i = 0; i < count; i++) {
		if (RestoreFile(names[i], true) != 0) {
			ULOG("Restore [%s] fail", names[i]);
			failed = 1;
		}
	}
	if (SyncBootPartition() != 0)
		failed = 1;
	return failed ? -1 : 0;
}

// Whether the two files hold the same bytes.
static bool SameBytes(const char *a, const char *b)
{
	int fa = open(a, O_RDONLY | O_CLOEXEC), fb = open(b, O_RDONLY | O_CLOEXEC);
	bool same = fa >= 0 && fb >= 0 && UPDTSameBytes(fa, fb);
	if (fa >= 0)
		close(fa);
	if (fb >= 0)
		close(fb);
	return same;
}

int ORVABootCheckBackup(void)
{
	char text[UPDT_INDEX_SIZE], dir[UPDT_CMD_SIZE];
	const char *names[UPDT_PATCH_TABLE_SIZE];
	int count = ReadBackupIndex(text, names, UPDT_PATCH_TABLE_SIZE);
	if (count <= 0)
		return -1;
	BackupDir(dir);
	int failed = 0;
	for (int i = 0; i < count; i++) {
		char backup[UPDT_CMD_SIZE], target[UPDT_CMD_SIZE];
		BuildPath(backup, dir, names[i]);
		BuildPath(target, UPDT_BOOT_MOUNT, names[i]);
		struct stat st;
		int held = BackupHolds(dir, backup);
		bool ok = held > 0 ? SameBytes(backup, target)
		                   : held == 0 && lstat(target, &st) != 0 && errno == ENOENT;
		if (!ok) {
			ULOG("[%s] does not match its backup", target);
			failed = 1;
		}
	}
	return failed ? -1 : 0;
}

int ORVABootCheckInstalled(const PATCHINFO *table, int count)
{
	int failed = 0;
	for (int i = 0; i < count; i++) {
		const PATCHINFO *p = &table[i];
		if (p->fneedupdate != 1 || strcmp(p->part, ORVA_CKSUM_LIST) == 0 || IsRemoval(p))
			continue;
		char target[UPDT_CMD_SIZE];
		BuildPath(target, UPDT_BOOT_MOUNT, p->file);
		if (target[0] == '\0' || !SameBytes(p->file, target)) {
			ULOG("[%s] does not match the update's %s", target, p->file);
			failed = 1;
		}
	}
	return failed ? -1 : 0;
}
