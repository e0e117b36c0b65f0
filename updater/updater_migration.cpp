// The copy of the update's patch files, with their lines of the update's
// checksum list, onto the system partition ("/.orva/patch" under
// "/tmpRoot"), from where a system migration recovers the boot images. The
// recovery-patch check (-a) verifies that directory.
//
// The copy is made in a new directory beside it ("/.orva/patch.new") and
// takes the patch's name only once it verifies against its own checksum
// list and is on disk: the two directories exchange their names in one
// step, and the earlier patch, now under the new directory's name, is
// removed. A copy that fails (the partition full, a file without its
// checksum line or unlike it) is removed and leaves the earlier patch as it
// was. What a killed earlier run left under the new directory's name is
// removed first.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "olibc_cksum.h"
#include "updater.h"

#define UPDT_PATCH_NAME_COUNT 32

static const char kPatchSubdir[] = "/.orva/patch";
static const char kStagingSubdir[] = "/.orva/patch.new";
static const char kRecoverFile[] = "/tmp/" ORVA_CKSUM_LIST ".recover";
static const char kCp[] = "/bin/cp";

// Logs whether the listed files would fit on the system partition; the copy
// goes on either way.
static void LogSpace(char (*names)[UPDT_PATCH_NAME_SIZE], int count)
{
	struct statfs fs;
	if (statfs(UPDT_ROOT_MOUNT, &fs) != 0) {
		ULOG("failed to statfs %s", UPDT_ROOT_MOUNT);
		ULOG("not enough space for backup orva image.");
		return;
	}
	long long left = (long long)fs.f_bavail * (long long)fs.f_bsize;
	for (int i = 0; i < count; i++) {
		struct stat st;
		if (stat(names[i], &st) != 0) {
			ULOG("can't stat file %s", names[i]);
			return;
		}
		left -= (long long)st.st_blocks * 512;
	}
	if (left < 0)
		ULOG("not enough space.");
}

// Removes the new directory (a copy that failed, an earlier patch swapped
// out, or what a killed earlier run left): 0, or -1 (logged).
static int RemoveStaging(const char *staging)
{
	int ret = OLIBCExecl("/bin/rm", UPDT_EXEC_FLAGS, "-rf", "--", staging, (const char *)nullptr);
	if (ret != 0)
		ULOG("fail to clear orva boot folder (%s). WEXITSTATUS()=%d", staging, ret);
	return ret == 0 ? 0 : -1;
}

// An empty new directory. One that cannot be cleared is not copied into, so
// that nothing left in it joins the patch.
static int PrepareStaging(const char *staging)
{
	if (RemoveStaging(staging) != 0)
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

static int CopyPatchFile(const char *name, const char *target, int recoverFd)
{
	if (OLIBCExecl(kCp, UPDT_EXEC_FLAGS, "-rf", "--", name, target, (const char *)nullptr) != 0) {
		ULOG("fail to backup image files. file(%s), to path(%s)", name, target);
		return -1;
	}
	int found = AppendChecksumLines(name, recoverFd);
	if (found <= 0) {
		ULOG("failed to get checksum, file(%s), Error[%d]", name, found < 0 ? 2 : 1);
		return -1;
	}
	return 0;
}

// A fresh recover file: an earlier one is removed, and the new one is never
// opened through a link or a name that someone else made meanwhile.
static int CreateRecoverFile(void)
{
	if (unlink(kRecoverFile) != 0 && errno != ENOENT)
		return -1;
	return open(kRecoverFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Copies the patch files and their checksum lines into dir: 0, or -1
// (the cause logged).
static int CopyPatchFiles(char (*names)[UPDT_PATCH_NAME_SIZE], int count, const char *dir)
{
	int fd = CreateRecoverFile();
	if (fd < 0) {
		ULOG("failed to create %s [%m]", kRecoverFile);
		return -1;
	}
	int ret = 0;
	for (int i = 0; i < count && ret == 0; i++)
		ret = CopyPatchFile(names[i], dir, fd);
	if (close(fd) != 0)
		ret = -1;
	if (ret != 0)
		return -1;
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

// Puts the verified copy at the patch's name in one step: the two
// directories exchange their names, so that the name holds either the whole
// earlier patch or the whole copy; the earlier patch, now under the copy's
// name, is removed (a failure there is only logged: the next run removes
// it). Without an earlier patch the copy is renamed.
static int PutInPlace(const char *staging, const char *target)
{
	if (renameat2(AT_FDCWD, staging, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
		RemoveStaging(staging);
		return 0;
	}
	if (errno == ENOENT && renameat2(AT_FDCWD, staging, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
		return 0;
	ULOG("fail to put %s in place of %s [%m]", staging, target);
	return -1;
}

// Copies into the new directory and puts it in place: 0, or -1 with the
// new directory removed and the earlier patch untouched.
static int ReplacePatch(char (*names)[UPDT_PATCH_NAME_SIZE], int count, const char *staging,
                        const char *target)
{
	if (PrepareStaging(staging) != 0)
		return -1;
	if (CopyPatchFiles(names, count, staging) != 0 || CheckCopy(staging) != 0 ||
	    PutInPlace(staging, target) != 0) {
		RemoveStaging(staging);
		return -1;
	}
	return 0;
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
	LogSpace(names, count);
	char target[1024];
	char staging[1024];
	snprintf(target, sizeof(target), "%s%s", UPDT_ROOT_MOUNT, kPatchSubdir);
	snprintf(staging, sizeof(staging), "%s%s", UPDT_ROOT_MOUNT, kStagingSubdir);
	if (ReplacePatch(names, count, staging, target) != 0) {
		ULOG("fail to back up image to %s", target);
		return -1;
	}
	ULOG("successfully backup image for System Migration in path (%s).", target);
	return 0;
}

int UPDTCopyMigrationPatch(void)
{
	int ret = CopyMountedPatch();
	UPDTUmount(UPDT_ROOT_MOUNT);
	return ret;
}
