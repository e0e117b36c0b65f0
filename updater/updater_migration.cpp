// The copy of the update's patch files, with their lines of the update's
// checksum list, onto the system partition ("/.orva/patch" under
// "/tmpRoot"), from where a system migration recovers the boot images. The
// recovery-patch check (-a) verifies that directory.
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

// Empties the target directory and creates it again.
static int PrepareTarget(const char *target)
{
	int ret = OLIBCExecl("/bin/rm", UPDT_EXEC_FLAGS, "-rf", target, (const char *)nullptr);
	if (ret != 0)
		ULOG("fail to clear orva boot folder (%s). WEXITSTATUS()=%d", target, ret);
	ret = OLIBCExecl("/bin/mkdir", UPDT_EXEC_FLAGS, "-p", "-m", "0755", target, (const char *)nullptr);
	if (ret != 0) {
		ULOG("fail to create orva boot folder (%s). WEXITSTATUS()=%d", target, ret);
		ULOG("fail to make orva boot folder (%s).", target);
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

static int CopyPatchFiles(char (*names)[UPDT_PATCH_NAME_SIZE], int count, const char *target)
{
	int fd = CreateRecoverFile();
	if (fd < 0) {
		ULOG("failed to create %s [%m]", kRecoverFile);
		ULOG("fail to back up image to %s", target);
		return -1;
	}
	int ret = 0;
	for (int i = 0; i < count && ret == 0; i++)
		ret = CopyPatchFile(names[i], target, fd);
	if (close(fd) != 0)
		ret = -1;
	if (ret != 0) {
		ULOG("fail to back up image to %s", target);
		return -1;
	}
	char list[1024 + sizeof(ORVA_CKSUM_LIST)];
	snprintf(list, sizeof(list), "%s/%s", target, ORVA_CKSUM_LIST);
	if (OLIBCExecl(kCp, UPDT_EXEC_FLAGS, "-af", "--", kRecoverFile, list, (const char *)nullptr) != 0) {
		ULOG("failed to update recover patch checksum");
		ULOG("fail to back up image to %s", target);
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
	snprintf(target, sizeof(target), "%s%s", UPDT_ROOT_MOUNT, kPatchSubdir);
	if (PrepareTarget(target) != 0 || CopyPatchFiles(names, count, target) != 0)
		return -1;
	ULOG("successfully backup image for System Migration in path (%s).", target);
	return 0;
}

int UPDTCopyMigrationPatch(void)
{
	int ret = CopyMountedPatch();
	UPDTUmount(UPDT_ROOT_MOUNT);
	return ret;
}
