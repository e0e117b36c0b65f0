// Single values of the cluster configuration by configuration type, through
// the cache file "/tmp/.ha.conf", and the mapping of the virtual types by
// this node's direction.
#include <stdio.h>
#include <unistd.h>

#include "conf_internal.h"
#include "ha_internal.h"
#include "ha_util.h"
#include "olibc_file.h"
#include "olibc_szhash.h"
#include "olibc_szlist.h"

#define F(name, field) {name, offsetof(HA_CONF_INFO, field), sizeof(((HA_CONF_INFO *)0)->field)}
#define FI(name, field) {name, offsetof(HA_CONF_INFO, field), sizeof(((HA_CONF_INFO *)0)->field[0])}

static const HA_CONF_FIELD kFields[HA_CONF_REAL_LAST + 1] = {
    F("drbd_if", drbd_if),
    F("drbd_if_origin", drbd_if_origin),
    F("drbd_ip0", drbd_ip0),
    F("drbd_ip1", drbd_ip1),
    F("drbd_netmask", drbd_netmask),
    F("drbd_bond_mode_origin", drbd_bond_mode_origin),
    F("drbd_mtu_origin", drbd_mtu_origin),
    F("host0", host0),
    F("host1", host1),
    F("ip0", ip0),
    F("ip1", ip1),
    F("ping_serv_ip", ping_serv_ip),
    F("corosync_key", corosync_key),
    F("ha_sn", ha_sn),
    F("ha_sn_custom", ha_sn_custom),
    F("ha_model", ha_model),
    F("ha_unique", ha_unique),
    F("ha_hostname", ha_hostname),
    F("ha_if_main", ha_if_main),
    F("ha_gateway", ha_gateway),
    F("begin_time", begin_time),
    F("is_hybrid", is_hybrid),
    F("model_group", model_group),
    F("model0", model0),
    F("model1", model1),
    F("maxdisks0", maxdisks0),
    F("maxdisks1", maxdisks1),
    F("sn0", sn0),
    F("sn1", sn1),
    F("lan_num", lan_num),
    FI("ha_if", ha_if),
    FI("ha_ip", ha_ip),
    FI("ha_netmask", ha_netmask),
    FI("ha_if_enabled", ha_if_enabled),
    FI("ha_bond_if", ha_bond_if),
    FI("ha_bond_ip", ha_bond_ip),
    FI("ha_bond_netmask", ha_bond_netmask),
    FI("ha_bond_if_enabled", ha_bond_if_enabled),
    FI("ha_mac_", ha_mac_),
    FI("mac0_", mac0_),
    FI("mac1_", mac1_),
};

// Every real type but the Corosync key setting goes through the cache.
static const int kCacheable[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 14,
				 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
				 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40};

// Real type of each virtual type when this node is host 0 and host 1.
static const int kVirtual[][2] = {
    {HA_CONF_DRBD_IP0, HA_CONF_DRBD_IP1}, {HA_CONF_DRBD_IP1, HA_CONF_DRBD_IP0}, {HA_CONF_HOST0, HA_CONF_HOST1},
    {HA_CONF_HOST1, HA_CONF_HOST0},       {HA_CONF_IP0, HA_CONF_IP1},           {HA_CONF_IP1, HA_CONF_IP0},
    {HA_CONF_MAC0, HA_CONF_MAC1},         {HA_CONF_MAC1, HA_CONF_MAC0},
};

const HA_CONF_FIELD *haConfField(int realType)
{
	if (realType < 0 || realType > HA_CONF_REAL_LAST)
		return nullptr;
	return &kFields[realType];
}

int haConfCacheable(int realType)
{
	for (int t : kCacheable) {
		if (t == realType)
			return 1;
	}
	return 0;
}

extern "C" int HAConfKeyNameGet(int realType, int index, char key[HA_CONF_KEY_SIZE])
{
	if (key == nullptr || (unsigned)realType > HA_CONF_REAL_LAST) {
		HA_EINVAL();
		return 0;
	}
	if (realType <= HA_CONF_SINGLE_LAST) {
		snprintf(key, HA_CONF_KEY_SIZE, "%s", kFields[realType].name);
		return 1;
	}
	if ((unsigned)index >= HA_CONF_IF_COUNT) {
		HA_EINVAL();
		return 0;
	}
	snprintf(key, HA_CONF_KEY_SIZE, "%s%d", kFields[realType].name, index);
	return 1;
}

// Reads the wanted key into the hash; the hash's entry count, or -1.
static int KeyIntoHash(const char *file, const char *key, SZLIST **list, SZHASH **hash)
{
	*list = OLIBCSzListAlloc(1024);
	*hash = OLIBCSzHashAlloc(1024);
	if (*list == nullptr || *hash == nullptr) {
		HA_ERR("%s", strerror(ENOMEM));
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	if (OLIBCSzListPush(list, key) < 0) {
		HA_ERR("Failed to push key into list");
		return -1;
	}
	return OLIBCFileGetKeys(file, *list, hash, "=");
}

extern "C" int HAConfFileKeyRead(const char *file, const char *key, char value[HA_CONF_VALUE_SIZE])
{
	if (file == nullptr || key == nullptr || value == nullptr) {
		HA_EINVAL();
		return 0;
	}
	SZLIST *list = nullptr;
	SZHASH *hash = nullptr;
	int ret = 0;
	if (KeyIntoHash(file, key, &list, &hash) == 1) {
		const char *found = OLIBCSzHashGetValue(hash, key);
		if (found == nullptr)
			HA_ERR("Failed to get value from hash");
		else if (HASnprintf(value, HA_CONF_VALUE_SIZE, "%s", found) < 0)
			HA_ERR("%s", strerror(ENOBUFS));
		else
			ret = 1;
	}
	OLIBCSzListFree(list);
	OLIBCSzHashFree(hash);
	return ret;
}

extern "C" int HAConfTypeMap(int type, int *realType)
{
	if (realType == nullptr || (unsigned)type > HA_CONF_VIRTUAL_LAST) {
		HA_EINVAL();
		return 0;
	}
	if (type <= HA_CONF_REAL_LAST) {
		*realType = type;
		return 1;
	}
	int direction = HAHostDirectionGet();
	if (direction < 0) {
		HA_ERR("Failed to get host direction");
		HA_ERR("Failed to map virtual conf type %d to real conf type", type);
		return 0;
	}
	*realType = kVirtual[type - HA_CONF_LOCAL_DRBD_IP][direction];
	return 1;
}

static int DirectionGet(void)
{
	char host0[HA_HOSTNAME_SIZE] = {0};
	if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof(host0)) != 0) {
		HA_ERR("Failed to get conf %s", "host0");
		return -1;
	}
	char local[HA_HOSTNAME_SIZE] = {0};
	if (HAHostnameGet(local) <= 0) {
		HA_ERR("Failed to get host name");
		return -1;
	}
	// This node is host 1 only when it is named so: a node that is neither
	// configured host (or both) has no local or remote side, and guessing
	// one would aim remote-node operations at this node itself.
	char host1[HA_HOSTNAME_SIZE] = {0};
	HAConfGet(HA_CONF_HOST1, 0, host1, sizeof(host1));
	bool is0 = strcmp(local, host0) == 0, is1 = strcmp(local, host1) == 0;
	if (is0 != is1)
		return is0 ? 0 : 1;
	HA_ERR("Host %s is not exactly one of the configured hosts", local);
	return -1;
}

extern "C" int HAHostDirectionGet(void)
{
	HA_PRIORITY_SAVE save;
	haPriorityEnter(&save);
	int ret = DirectionGet();
	haPriorityLeave(&save);
	return ret;
}

// The real type and key of a type and index: 0, or -1 (logged).
static int KeyResolve(int type, int index, int *realType, char key[HA_CONF_KEY_SIZE])
{
	if (!HAConfTypeMap(type, realType)) {
		HA_ERR("Failed to map conf type %d to real conf type", type);
		return -1;
	}
	if (!HAConfKeyNameGet(*realType, index, key)) {
		HA_ERR("Failed to get the key of conf type %d, idx %d", *realType, index);
		return -1;
	}
	return 0;
}

// Adds a value read from the configuration to the cache; a file planted at
// the cache's name is replaced first.
static void CacheAdd(const char *key, const char *value)
{
	if (haOwnFilePrepare(HA_CONF_CACHE) != 0 ||
	    OLIBCFileSetKeyValue(HA_CONF_CACHE, key, value, OLIBC_FILE_DEFAULT_FORMAT) != 1)
		HA_ERR("Failed to set key");
}

// The value of key, from the trusted cache when the type is cached: 1 found,
// 0 not.
static int ValueRead(const char *key, int cached, char value[HA_CONF_VALUE_SIZE])
{
	int fd = cached ? haTrustedOpen(HA_CONF_CACHE) : -1;
	if (fd >= 0) {
		char self[HA_FD_PATH_SIZE];
		haFdPath(fd, self);
		int found = HAConfFileKeyRead(self, key, value);
		close(fd);
		if (found)
			return 1;
	}
	if (!HAConfFileKeyRead(HA_CONF_FILE, key, value))
		return 0;
	if (cached)
		CacheAdd(key, value);
	return 1;
}

extern "C" int HAConfGet(int type, int index, char *buf, int len)
{
	if (buf == nullptr || len <= 0) {
		HA_EINVAL();
		return -1;
	}
	int realType;
	char key[HA_CONF_KEY_SIZE];
	if (KeyResolve(type, index, &realType, key) != 0)
		return -1;
	char value[HA_CONF_VALUE_SIZE] = {0};
	if (!ValueRead(key, haConfCacheable(realType), value))
		return -1;
	// Always terminated, also for a caller's buffer that is exactly as wide
	// as a stored field.
	snprintf(buf, (size_t)len, "%s", value);
	return 0;
}

extern "C" int HAConfSet(int type, int index, const char *value)
{
	if (value == nullptr || !haValueValid(value)) {
		HA_EINVAL();
		return -1;
	}
	int realType;
	char key[HA_CONF_KEY_SIZE];
	if (KeyResolve(type, index, &realType, key) != 0)
		return -1;
	if (OLIBCFileSetKeyValue(HA_CONF_FILE, key, value, HA_CONF_LINE_FORMAT) != 1) {
		HA_ERR("Failed to set key: %s", kFields[realType].name);
		return -1;
	}
	if (haConfCacheable(realType) &&
	    (haOwnFilePrepare(HA_CONF_CACHE) != 0 ||
	     OLIBCFileSetKeyValue(HA_CONF_CACHE, key, value, HA_CONF_LINE_FORMAT) != 1)) {
		HA_ERR("Failed to set key: %s", kFields[realType].name);
		return -1;
	}
	return 0;
}

extern "C" int HANodeTypeToConfType(int nodeType)
{
	switch (nodeType) {
	case 1:
		return HA_CONF_LOCAL_HOST;
	case 2:
		return HA_CONF_REMOTE_HOST;
	case 3:
		return HA_CONF_HOST0;
	case 4:
		return HA_CONF_HOST1;
	default:
		return HA_CONF_NONE;
	}
}
