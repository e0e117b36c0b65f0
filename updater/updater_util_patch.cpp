// The list of the update's patch files, and the flushes of the file systems.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "updater.h"

// Files of the update that are not patch files.
static const char kExcluded[10][UPDT_PATCH_NAME_SIZE] = {
    "hda1.tgz",        "indexdb.txz",  "orvahdpack_img.txz",    "checksum.orva", "Orvantix.sig",
    "updater_manutil", "createvolume", "SkipCheckPackingMatch", "RedBoot.msys",  "configupdate",
};
// The only directory that is a patch file.
static const char kPatchDir[] = "sas_fw_upgrade_tool";

static bool Excluded(const char *name)
{
	for (const auto &excluded : kExcluded)
		if (strcmp(name, excluded) == 0)
			return true;
	return false;
}

// 1 for a patch file, 0 for anything else, -1 when the entry cannot be
// looked at: a file that may be a patch file is never left out unseen.
static int IsPatchFile(int dirFd, const char *name)
{
	struct stat st;
	if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
		if (errno == ENOENT)
			return 0;
		ULOG("failed to stat %s [%m]", name);
		return -1;
	}
	if (S_ISREG(st.st_mode))
		return !Excluded(name);
	return S_ISDIR(st.st_mode) && strcmp(name, kPatchDir) == 0;
}

int UPDTListPatchFiles(const char *dir, char (*names)[UPDT_PATCH_NAME_SIZE], int cbNames, int *count)
{
	if (dir == nullptr || names == nullptr || cbNames <= 0 || count == nullptr) {
		ULOG("parameter cannot be NULL");
		return -1;
	}
	DIR *d = opendir(dir);
	if (d == nullptr) {
		ULOG("failed to open %s directory", dir);
		return -5;
	}
	int slots = cbNames / UPDT_PATCH_NAME_SIZE;
	int ret = 0;
	*count = 0;
	struct dirent *ent;
	while ((ent = readdir(d)) != nullptr) {
		int patchFile = IsPatchFile(dirfd(d), ent->d_name);
		if (patchFile < 0) {
			ret = -5;
			break;
		}
		if (patchFile == 0)
			continue;
		if (*count >= slots) {
			ULOG("not enough space for rgszPathInfo[][]");
			ret = -7;
			break;
		}
		snprintf(names[*count], UPDT_PATCH_NAME_SIZE, "%s", ent->d_name);
		(*count)++;
	}
	closedir(d);
	return ret;
}

int UPDTFlushRootFs(void)
{
	int fd = open("/", O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		ULOG("Open failed: %m");
		return -1;
	}
	int ret = 0;
	if (syncfs(fd) != 0) {
		ULOG("Failed syncfs: %m");
		ret = -1;
	}
	close(fd);
	return ret;
}

static int StatusDump(void)
{
	int ret = ORVASysStatusDump();
	if (ret < 0)
		ULOG("ORVASysStatusDump() failed");
	return ret;
}

int ORVASyncCmd(int dump)
{
	static const char kSync[] = "/bin/sync";
	if (dump) {
		int ret = StatusDump();
		if (ret < 0)
			return ret;
	}
	// A sync that did not end with 0 has not written everything out.
	int ret = OLIBCExecl(kSync, PROC_FORK_FLAGS_DEFAULT, (const char *)nullptr);
	if (ret != 0) {
		ULOG("OLIBCExecl(%s)i failed", kSync);
		return ret < 0 ? ret : -1;
	}
	if (dump) {
		ret = StatusDump();
		if (ret < 0)
			return ret;
	}
	return 0;
}
