// The drive attribute database: one JSON object per drive model. It is read
// from the working copy in /tmp, made from the installed database when the
// copy is missing or cannot be trusted.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../disk/disk_compat_internal.h"
#include "../disk/disk_internal.h"
#include "drive_bundle_internal.h"
#include "olibc_error.h"
#include "olibc_file.h"
#include "olibc_string.h"
#include "orva_disk.h"

// Writes the database to the working copy through a new file renamed over
// it: 0, or -1 (nothing left behind).
static int WorkingCopyWrite(json_object *db)
{
	char tmp[] = DRIVE_ATTRIBUTE_DB_TMP ".XXXXXX";
	int fd = mkostemp(tmp, O_CLOEXEC);
	if (fd < 0)
		return -1;
	bool ok = fchmod(fd, 0644) == 0 && json_object_to_fd(fd, db, JSON_C_TO_STRING_PLAIN) == 0 && fsync(fd) == 0;
	ok = close(fd) == 0 && ok;
	if (ok && rename(tmp, DRIVE_ATTRIBUTE_DB_TMP) == 0)
		return 0;
	unlink(tmp);
	return -1;
}

// The installed database, copied to the working copy: the database, or NULL
// with the error state recorded.
static json_object *InstalledDbLoad()
{
	struct stat st;
	if (stat(DRIVE_ATTRIBUTE_DB, &st) != 0 || !S_ISREG(st.st_mode)) {
		OLIBC_ERR(ORVAERR_NOT_EXIST);
		DISKLOG("%s not exits in cache and disk", DRIVE_ATTRIBUTE_DB_NAME);
		return nullptr;
	}
	json_object *db = json_object_from_file(DRIVE_ATTRIBUTE_DB);
	if (db == nullptr || !json_object_is_type(db, json_type_object)) {
		json_object_put(db);
		OLIBC_ERR(ORVAERR_OPEN);
		DISKLOG("Failed to load DB %s", DRIVE_ATTRIBUTE_DB);
		return nullptr;
	}
	if (WorkingCopyWrite(db) != 0)
		DISKLOG("Failed to write db to %s", DRIVE_ATTRIBUTE_DB_TMP);
	return db;
}

// The database: the working copy when root trusts it, else the installed
// one.
static json_object *AttributeDbLoad()
{
	int fd = OLIBCFileOpenTrusted(DRIVE_ATTRIBUTE_DB_TMP, O_RDONLY);
	if (fd < 0) {
		if (errno == EPERM)
			DISKLOG("Refused untrusted %s", DRIVE_ATTRIBUTE_DB_TMP);
		return InstalledDbLoad();
	}
	json_object *db = json_object_from_fd(fd);
	close(fd);
	if (db == nullptr || !json_object_is_type(db, json_type_object)) {
		json_object_put(db);
		OLIBC_ERR(ORVAERR_OPEN);
		DISKLOG("Failed to load DB %s", DRIVE_ATTRIBUTE_DB_TMP);
		return nullptr;
	}
	return db;
}

// The disk's model, blanks trimmed, into szModel (64 bytes): 0, or -1.
static int DiskModelGet(const char *devPath, char *szModel)
{
	char raw[64] = {0};
	int cached = ORVADiskGetAttrStrFromCache(devPath, DISK_CACHE_ATTR_MODEL, raw, sizeof(raw));
	if (cached < 0) {
		DISKLOG("Failed to get model name for %s from cache", devPath);
		return -1;
	}
	if (cached > 0 && ORVALnxDiskGetModel(devPath, raw, sizeof(raw)) != 0) {
		DISKLOG("Failed to get model name for %s", devPath);
		return -1;
	}
	if (OLIBCStringTrimSpace(raw, szModel) <= 0) {
		DISKLOG("Trim space error %s", raw);
		return -1;
	}
	return 0;
}

extern "C" json_object *ORVADriveAttributeDbModelGet(const char *devPath)
{
	if (devPath == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return nullptr;
	}
	char model[64] = {0};
	if (DiskModelGet(devPath, model) != 0)
		return nullptr;
	json_object *db = AttributeDbLoad();
	if (db == nullptr)
		return nullptr;
	json_object *member = DiskJsonMember(db, model, json_type_object);
	if (member == nullptr) {
		OLIBC_ERR(ORVAERR_KEY_NOT_FOUND);
		json_object_put(db);
		return nullptr;
	}
	json_object_get(member);
	json_object_put(db);
	return member;
}
