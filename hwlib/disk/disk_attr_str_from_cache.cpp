// Text attributes of a disk from the storage tool's cache.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "disk_internal.h"
#include "orva_disk.h"

// Indexed by kind. The range check below lets kind run up to DISK_CACHE_ATTR_TYPE, so the order of
// these names must follow the kind values.
static const char *const kTextAttrs[] = {"model", "serial", "is_bundle_ssd", "type"};

extern "C" int ORVADiskGetAttrStrFromCache(const char *szDevPath, int kind, char *szBuf, int cbBuf)
{
	if (szDevPath == nullptr || szBuf == nullptr || cbBuf < 1) {
		DISKLOG("Invalid input argument");
		return -1;
	}
	// The buffer is zeroed first, so every failure after this point leaves it as an empty string.
	memset(szBuf, 0, (size_t)cbBuf);
	char name[64] = {0};
	if (sscanf(szDevPath, "/dev/%63s", name) != 1 || !DiskNameIsSafe(name)) {
		DISKLOG("Failed ot parse device name from %s", szDevPath);
		return -1;
	}
	if (kind < 0 || kind > DISK_CACHE_ATTR_TYPE) {
		DISKLOG("Unknown cache file type: %d", kind);
		return -1;
	}
	char file[4095];
	snprintf(file, sizeof(file), "/run/orvastorage/disks/%s/%s", name, kTextAttrs[kind]);
	struct stat st;
	// A missing file returns 1 with the buffer left empty, which tells it apart from an error. Any
	// other stat failure still goes on to fopen.
	if (stat(file, &st) != 0 && errno == ENOENT)
		return 1;
	FILE *fp = fopen(file, "re");
	if (fp == nullptr) {
		DISKLOG("Failed to open %s: %s", file, strerror(errno));
		return -1;
	}
	// At most cbBuf-1 bytes are read. A short read is not a failure; only ferror counts. The
	// forced terminator keeps the text a string even when the file fills the buffer.
	fread(szBuf, 1, (size_t)cbBuf - 1, fp);
	szBuf[cbBuf - 1] = '\0';
	int failed = ferror(fp);
	fclose(fp);
	if (failed) {
		DISKLOG("fread failed on %s", file);
		return -1;
	}
	return 0;
}
