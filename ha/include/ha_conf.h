/* High-availability client library: the cluster configuration, read and
 * written one value at a time by configuration type (with a cache file in
 * /tmp), as a whole record, or as a batch of keys; and the values derived
 * from it (this node's direction, host names, interface addresses, the
 * factory MAC address of a cluster interface). */
#ifndef HA_CONF_H
#define HA_CONF_H

#include "olibc_export.h"

#include <stddef.h>

#include "olibc_szhash.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HA_CONF_FILE "/usr/orva/etc/packages/Pairwatch/ha.conf"
#define HA_CONF_CACHE "/tmp/.ha.conf"
#define HA_CONF_DEFAULT "/var/packages/Pairwatch/target/etc/ha.conf"

/* Configuration types: 0-29 single keys, 30-40 per-interface keys (index 0
 * to HA_CONF_IF_COUNT - 1), 41-48 virtual types mapped by this node's
 * direction. */
#define HA_CONF_DRBD_IF 0
#define HA_CONF_DRBD_IF_ORIGIN 1
#define HA_CONF_DRBD_IP0 2
#define HA_CONF_DRBD_IP1 3
#define HA_CONF_DRBD_NETMASK 4
#define HA_CONF_DRBD_BOND_MODE_ORIGIN 5
#define HA_CONF_DRBD_MTU_ORIGIN 6
#define HA_CONF_HOST0 7
#define HA_CONF_HOST1 8
#define HA_CONF_IP0 9
#define HA_CONF_IP1 10
#define HA_CONF_PING_SERV_IP 11
#define HA_CONF_COROSYNC_KEY 12
#define HA_CONF_HA_SN 13
#define HA_CONF_HA_SN_CUSTOM 14
#define HA_CONF_HA_MODEL 15
#define HA_CONF_HA_UNIQUE 16
#define HA_CONF_HA_HOSTNAME 17
#define HA_CONF_HA_IF_MAIN 18
#define HA_CONF_HA_GATEWAY 19
#define HA_CONF_BEGIN_TIME 20
#define HA_CONF_IS_HYBRID 21
#define HA_CONF_MODEL_GROUP 22
#define HA_CONF_MODEL0 23
#define HA_CONF_MODEL1 24
#define HA_CONF_MAXDISKS0 25
#define HA_CONF_MAXDISKS1 26
#define HA_CONF_SN0 27
#define HA_CONF_SN1 28
#define HA_CONF_LAN_NUM 29
#define HA_CONF_HA_IF 30
#define HA_CONF_HA_IP 31
#define HA_CONF_HA_NETMASK 32
#define HA_CONF_HA_IF_ENABLED 33
#define HA_CONF_HA_BOND_IF 34
#define HA_CONF_HA_BOND_IP 35
#define HA_CONF_HA_BOND_NETMASK 36
#define HA_CONF_HA_BOND_IF_ENABLED 37
#define HA_CONF_HA_MAC 38
#define HA_CONF_MAC0 39
#define HA_CONF_MAC1 40
#define HA_CONF_LOCAL_DRBD_IP 41
#define HA_CONF_REMOTE_DRBD_IP 42
#define HA_CONF_LOCAL_HOST 43
#define HA_CONF_REMOTE_HOST 44
#define HA_CONF_LOCAL_IP 45
#define HA_CONF_REMOTE_IP 46
#define HA_CONF_LOCAL_MAC 47
#define HA_CONF_REMOTE_MAC 48
#define HA_CONF_NONE 49

#define HA_CONF_SINGLE_LAST 29
#define HA_CONF_REAL_LAST 40
#define HA_CONF_VIRTUAL_LAST 48
#define HA_CONF_IF_COUNT 12
#define HA_CONF_KEY_SIZE 32
#define HA_CONF_VALUE_SIZE 1024

/* The whole configuration: fixed-width NUL-terminated fields without gaps. */
typedef struct {
	char drbd_if[16];
	char drbd_if_origin[16];
	char drbd_ip0[20];
	char drbd_ip1[20];
	char drbd_netmask[20];
	char drbd_bond_mode_origin[2];
	char drbd_mtu_origin[6];
	char host0[64];
	char host1[64];
	char ip0[20];
	char ip1[20];
	char ping_serv_ip[20];
	char corosync_key[10];
	char ha_sn[36];
	char ha_sn_custom[32];
	char ha_model[16];
	char ha_unique[64];
	char ha_hostname[64];
	char ha_if_main[16];
	char ha_gateway[20];
	char ha_if[HA_CONF_IF_COUNT][16];
	char ha_ip[HA_CONF_IF_COUNT][20];
	char ha_netmask[HA_CONF_IF_COUNT][20];
	char ha_if_enabled[HA_CONF_IF_COUNT][8];
	char ha_bond_if[HA_CONF_IF_COUNT][16];
	char ha_bond_ip[HA_CONF_IF_COUNT][20];
	char ha_bond_netmask[HA_CONF_IF_COUNT][20];
	char ha_bond_if_enabled[HA_CONF_IF_COUNT][8];
	char ha_mac_[HA_CONF_IF_COUNT][18];
	char mac0_[HA_CONF_IF_COUNT][18];
	char mac1_[HA_CONF_IF_COUNT][18];
	char begin_time[32];
	char is_hybrid[8];
	char model_group[16];
	char model0[64];
	char model1[64];
	char maxdisks0[4];
	char maxdisks1[4];
	char sn0[16];
	char sn1[16];
	char lan_num[8];
} HA_CONF_INFO;

/* One value by type (0-48) and index into buf (cut to len - 1 characters,
 * always terminated): 0, or -1 (absent or failure). */
QXM_EXPORT int HAConfGet(int type, int index, char *buf, int len);
/* Sets one value in the configuration (and the cache for cacheable types):
 * 0, or -1 (a value holding a line end, a quote or a control character is
 * refused). */
QXM_EXPORT int HAConfSet(int type, int index, const char *value);
/* Real type of a type: 1, or 0. */
QXM_EXPORT int HAConfTypeMap(int type, int *realType);
/* 0 this node is host 0, 1 it is not, -1 failure. */
QXM_EXPORT int HAHostDirectionGet(void);
/* The key of a real type and index: 1, or 0. */
QXM_EXPORT int HAConfKeyNameGet(int realType, int index, char key[HA_CONF_KEY_SIZE]);
/* The value of key in a key=value file: 1 found and copied, 0 not. */
QXM_EXPORT int HAConfFileKeyRead(const char *file, const char *key, char value[HA_CONF_VALUE_SIZE]);
/* 0 at least one key was read into info, -1 none or a bad argument. */
QXM_EXPORT int HAConfLoad(HA_CONF_INFO *info);
/* Writes every field but the Corosync key setting: 0, or -1. */
QXM_EXPORT int HAConfSave(const HA_CONF_INFO *info);
/* Copies the package's default configuration over the configuration, or
 * blanks every value: 0, or -1. */
QXM_EXPORT int HAConfReset(void);
/* Batch writing: puts one value (real types 0-40) into *hash; HAConfHashCommit
 * writes the batch and drops the cache. 0, or -1. */
QXM_EXPORT int HAConfHashSet(SZHASH **hash, int type, const char *value, int index);
QXM_EXPORT int HAConfHashCommit(SZHASH *hash);
/* Configuration type of a node type (HA_CONF_NONE for an unknown one). */
QXM_EXPORT int HANodeTypeToConfType(int nodeType);

QXM_EXPORT int HAConfHeartbeatIfGet(char *buf, int len);
QXM_EXPORT int HAConfHostnameGet(char *buf, size_t len);
QXM_EXPORT int HAConfHostnameSet(const char *name);
/* The local (local nonzero) or remote host name; this machine's short host
 * name when the cluster does not run. 0, or a negative value. */
QXM_EXPORT int HAHostGet(char *buf, size_t len, int local);
/* which: 0 interface, 1 address, 2 netmask, 3 enabled flag. */
QXM_EXPORT int HAConfIfValueGet(int which, const char *ifName, char *buf, int len);
QXM_EXPORT int HAConfMainIfGet(char *buf, int len);
QXM_EXPORT int HAConfIfGet(const char *ifName, char *ipBuf, int ipLen, char *maskBuf, int maskLen,
                           int *enabled);
QXM_EXPORT int HAConfIfSet(const char *ifName, const char *ip, const char *netmask, int enabled);
/* Factory MAC address of cluster interface index ("xx:xx:xx:xx:xx:xx"). */
QXM_EXPORT int HAOriginalMacGet(unsigned index, char *buf, size_t len);
/* Forgets the remote node: 0, or -1. */
QXM_EXPORT int HAConfRemoteClear(void);

#ifdef __cplusplus
}
#endif

#endif
