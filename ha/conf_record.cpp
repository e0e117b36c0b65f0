// The cluster configuration as a whole record (HA_CONF_INFO), batches of
// keys, and the reset to the package's defaults.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conf_internal.h"
#include "ha_internal.h"
#include "olibc_file.h"
#include "olibc_proc.h"
#include "olibc_szhash.h"
#include "olibc_szlist.h"

// Field idx (0 for single types) of a real type inside the record.
static char *FieldAt(HA_CONF_INFO *info, int realType, int idx)
{
	const HA_CONF_FIELD *f = haConfField(realType);
	return (char *)info + f->offset + (size_t)idx * f->width;
}

static const char *FieldAtConst(const HA_CONF_INFO *info, int realType, int idx)
{
	return FieldAt(const_cast<HA_CONF_INFO *>(info), realType, idx);
}

// Reads one key into its field: 1 a value was copied, 0 not.
static int FieldLoad(HA_CONF_INFO *info, int realType, int idx, int absentPriority)
{
	char key[HA_CONF_KEY_SIZE];
	if (!HAConfKeyNameGet(realType, idx, key))
		return 0;
	char value[HA_CONF_VALUE_SIZE] = {0};
	int n = OLIBCFileGetKeyValue(HA_CONF_FILE, key, value, sizeof(value), 0);
	if (n < 0) {
		HA_ERR("Failed to get key:%s", key);
		return 0;
	}
	if (n == 0) {
		if (absentPriority == LOG_DEBUG)
			HA_DEBUG("There is no key:%s", key);
		else
			HA_ERR("There is no key:%s", key);
		return 0;
	}
	snprintf(FieldAt(info, realType, idx), haConfField(realType)->width, "%s", value);
	return 1;
}

extern "C" int HAConfLoad(HA_CONF_INFO *info)
{
	if (info == nullptr) {
		HA_EINVAL();
		return -1;
	}
	int ret = -1;
	for (int t = 0; t <= HA_CONF_SINGLE_LAST; t++) {
		if (FieldLoad(info, t, 0, LOG_DEBUG))
			ret = 0;
	}
	for (int t = HA_CONF_SINGLE_LAST + 1; t <= HA_CONF_REAL_LAST; t++) {
		for (int i = 0; i < HA_CONF_IF_COUNT; i++) {
			if (FieldLoad(info, t, i, LOG_ERR))
				ret = 0;
		}
	}
	return ret;
}

// Puts one field (terminated at its width) into the hash: 0, or -1.
static int FieldSave(SZHASH **hash, const HA_CONF_INFO *info, int realType, int idx)
{
	char key[HA_CONF_KEY_SIZE];
	if (!HAConfKeyNameGet(realType, idx, key))
		return -1;
	const HA_CONF_FIELD *f = haConfField(realType);
	const char *field = FieldAtConst(info, realType, idx);
	char value[HA_CONF_VALUE_SIZE];
	snprintf(value, sizeof(value), "%.*s", (int)strnlen(field, f->width - 1), field);
	if (!haValueValid(value)) {
		HA_EINVAL();
		return -1;
	}
	if (OLIBCSzHashSetValue(hash, key, value) < 0) {
		HA_ERR("Failed to set hash, key: %s", key); // values may hold the cluster key
		return -1;
	}
	return 0;
}

static int RecordIntoHash(SZHASH **hash, const HA_CONF_INFO *info)
{
	for (int t = 0; t <= HA_CONF_SINGLE_LAST; t++) {
		if (t != HA_CONF_COROSYNC_KEY && FieldSave(hash, info, t, 0) != 0)
			return -1;
	}
	for (int t = HA_CONF_SINGLE_LAST + 1; t <= HA_CONF_REAL_LAST; t++) {
		for (int i = 0; i < HA_CONF_IF_COUNT; i++) {
			if (FieldSave(hash, info, t, i) != 0)
				return -1;
		}
	}
	return 0;
}

// Writes the hash's keys into the configuration: 0, or -1.
static int HashWrite(SZHASH *hash)
{
	if (OLIBCFileSetKeys(HA_CONF_FILE, hash, nullptr, HA_CONF_LINE_FORMAT) <= 0) {
		HA_ERR("Failed to set keys to ha.conf");
		return -1;
	}
	return 0;
}

extern "C" int HAConfSave(const HA_CONF_INFO *info)
{
	SZHASH *hash = OLIBCSzHashAlloc(1024);
	if (hash == nullptr) {
		HA_ERR("Failed to alloc");
		return -1;
	}
	int ret = -1;
	if (info == nullptr)
		HA_EINVAL();
	else if (RecordIntoHash(&hash, info) == 0)
		ret = HashWrite(hash);
	OLIBCSzHashFree(hash);
	return ret;
}

// Every key of the configuration with an empty value: 0, or -1.
static int BlankAll(SZHASH **hash, SZLIST **keys)
{
	if (OLIBCFileGetPair(HA_CONF_FILE, hash) < 0) {
		HA_ERR("Failed to get pair.");
		return -1;
	}
	if (OLIBCSzHashEnumKey(*hash, keys) < 0) {
		HA_ERR("Failed to enum key.");
		return -1;
	}
	for (int i = 0; i < (*keys)->count; i++) {
		const char *key = OLIBCSzListGet(*keys, i);
		if (OLIBCSzHashSetValue(hash, key, "") < 0)
			HA_ERR("Failed to set hash key(%s) for empty string value.", key);
	}
	return HashWrite(*hash);
}

// Copies the package's defaults over the configuration through a temporary
// file beside it and a rename, so a copy that fails half-way leaves the
// configuration whole; it keeps its owner and mode. 0, or -1.
static int DefaultsCopy(void)
{
	char temp[sizeof(HA_CONF_FILE) + 8];
	snprintf(temp, sizeof(temp), "%s.XXXXXX", HA_CONF_FILE);
	int fd = mkostemp(temp, O_CLOEXEC);
	if (fd < 0)
		return -1;
	struct stat st;
	int ok = stat(HA_CONF_FILE, &st) == 0 ? fchown(fd, st.st_uid, st.st_gid) == 0 &&
							   fchmod(fd, st.st_mode & 07777) == 0
						 : fchmod(fd, 0644) == 0;
	close(fd);
	if (ok && OLIBCExec("/bin/cp", "-f", HA_CONF_DEFAULT, temp, nullptr) == 0 && rename(temp, HA_CONF_FILE) == 0)
		return 0;
	unlink(temp);
	return -1;
}

extern "C" int HAConfReset(void)
{
	if (OLIBCFileExist(HA_CONF_DEFAULT)) {
		if (DefaultsCopy() == 0)
			return 0;
		HA_ERR("Failed to copy ha.conf.");
		return -1;
	}
	SZHASH *hash = OLIBCSzHashAlloc(1024);
	SZLIST *keys = OLIBCSzListAlloc(1024);
	int ret = -1;
	if (hash == nullptr || keys == nullptr)
		HA_ERR("Failed to alloc.");
	else
		ret = BlankAll(&hash, &keys);
	OLIBCSzHashFree(hash);
	OLIBCSzListFree(keys);
	return ret;
}

extern "C" int HAConfHashSet(SZHASH **hash, int type, const char *value, int index)
{
	if (hash == nullptr || *hash == nullptr || value == nullptr || (unsigned)type > HA_CONF_REAL_LAST ||
	    !haValueValid(value)) {
		HA_EINVAL();
		return -1;
	}
	const HA_CONF_FIELD *f = haConfField(type);
	char key[HA_CONF_KEY_SIZE];
	if (type <= HA_CONF_SINGLE_LAST) {
		snprintf(key, sizeof(key), "%s", f->name);
	} else if (index < 0) {
		HA_ERR("Invalid index: %d", index);
		return -1;
	} else {
		snprintf(key, sizeof(key), "%s%d", f->name, index);
	}
	if (OLIBCSzHashSetValue(hash, key, value) < 0) {
		HA_ERR("Failed to set hash, key: %s", key); // values may hold the cluster key
		return -1;
	}
	return 0;
}

// Writes the hash's keys through to the cache in one rewrite of it. A cache
// that cannot take them is removed, so that it refills from the rewritten
// configuration instead of answering the old values. 0, or -1.
static int CacheWriteThrough(SZHASH *hash)
{
	if (hash->used == 0)
		return 0;
	if (haOwnFilePrepare(HA_CONF_CACHE) == 0 &&
	    OLIBCFileSetKeys(HA_CONF_CACHE, hash, nullptr, HA_CONF_LINE_FORMAT) > 0)
		return 0;
	HA_ERR("Failed to set keys to %s", HA_CONF_CACHE);
	if (unlink(HA_CONF_CACHE) == 0 || errno == ENOENT)
		return 0;
	HA_ERR("Failed to remove %s: %m", HA_CONF_CACHE);
	return -1;
}

int haConfSetSeveral(const int types[], const char *const values[], int count, int index)
{
	if ((unsigned)index >= HA_CONF_IF_COUNT) {
		HA_EINVAL();
		return -1;
	}
	// The writer takes the written keys out of its hash: the cache gets a
	// hash of its own.
	SZHASH *conf = OLIBCSzHashAlloc(1024);
	SZHASH *cache = OLIBCSzHashAlloc(1024);
	int ret = -1;
	if (conf == nullptr || cache == nullptr) {
		HA_ERR("Failed to alloc");
	} else {
		ret = 0;
		for (int i = 0; ret == 0 && i < count; i++) {
			if (HAConfHashSet(&conf, types[i], values[i], index) != 0 ||
			    (haConfCacheable(types[i]) &&
			     HAConfHashSet(&cache, types[i], values[i], index) != 0))
				ret = -1;
		}
		if (ret == 0)
			ret = HashWrite(conf);
		if (ret == 0)
			ret = CacheWriteThrough(cache);
	}
	OLIBCSzHashFree(conf);
	OLIBCSzHashFree(cache);
	return ret;
}

extern "C" int HAConfHashCommit(SZHASH *hash)
{
	if (hash == nullptr) {
		HA_EINVAL();
		return -1;
	}
	if (HashWrite(hash) != 0)
		return -1;
	// The cache refills itself from the rewritten configuration.
	if (unlink(HA_CONF_CACHE) != 0)
		HA_WARN("Failed to remove /tmp/.ha.conf: %m");
	return 0;
}
