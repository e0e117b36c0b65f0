// Single configuration values wrapped for their callers: heartbeat and main
// interface, cluster host name, local and remote host, interface addresses,
// the factory MAC address of a cluster interface, and forgetting the remote.
#include <arpa/inet.h>
#include <net/if.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "conf_internal.h"
#include "ha_crm.h"
#include "ha_internal.h"
#include "ha_util.h"

// Plain and bond key groups of an interface kind: interface, address,
// netmask, enabled flag.
static int IfTypeBase(int kind)
{
	// Callers add 0 to 3 to the returned type for the interface, address, netmask and enabled
	// flag, so each group's four types must stay consecutive in that order. Both bond kinds share
	// the bond group, and every other kind uses the plain one.
	return kind == HA_NETIF_BOND || kind == HA_NETIF_OVS_BOND ? HA_CONF_HA_BOND_IF : HA_CONF_HA_IF;
}

extern "C" int HAConfHeartbeatIfGet(char *buf, int len)
{
	if (buf == nullptr || len <= 0) {
		HA_EINVAL();
		return -1;
	}
	if (HAConfGet(HA_CONF_DRBD_IF, 0, buf, len) != 0) {
		HA_ERR("Failed to get heartbeat interface.");
		return -1;
	}
	return 0;
}

static int HostnameConfGet(char *buf, size_t len)
{
	if (buf == nullptr || len == 0) {
		HA_EINVAL();
		return -1;
	}
	// The size_t length is capped at HA_CONF_VALUE_SIZE before the int cast. For example, a
	// 4096-byte buffer asks for HA_CONF_VALUE_SIZE bytes, and a length above INT_MAX cannot wrap
	// negative.
	int confLen = len > HA_CONF_VALUE_SIZE ? HA_CONF_VALUE_SIZE : (int)len;
	if (HAConfGet(HA_CONF_HA_HOSTNAME, 0, buf, confLen) != 0) {
		HA_ERR("Failed to get host from conf.");
		return -1;
	}
	return 0;
}

// The exported wrappers bracket a static worker with haPriorityEnter and haPriorityLeave. The
// worker's early returns therefore can never skip the restore of a raised priority.
extern "C" int HAConfHostnameGet(char *buf, size_t len)
{
	HA_PRIORITY_SAVE save;
	haPriorityEnter(&save);
	int ret = HostnameConfGet(buf, len);
	haPriorityLeave(&save);
	return ret;
}

static int HostnameConfSet(const char *name)
{
	// The name is checked against the host-name grammar before anything is written, so a refused
	// name leaves the stored one unchanged.
	if (name == nullptr || !haHostNameValid(name)) {
		HA_EINVAL();
		return -1;
	}
	if (HAConfSet(HA_CONF_HA_HOSTNAME, 0, name) != 0) {
		HA_ERR("Failed to set host to conf");
		return -1;
	}
	return 0;
}

extern "C" int HAConfHostnameSet(const char *name)
{
	HA_PRIORITY_SAVE save;
	haPriorityEnter(&save);
	int ret = HostnameConfSet(name);
	haPriorityLeave(&save);
	return ret;
}

static int HostGet(char *buf, size_t len, int local)
{
	// The buffer must hold HA_HOSTNAME_SIZE bytes on both paths, because the kernel fallback
	// writes that many whatever len says.
	if (len < HA_HOSTNAME_SIZE) {
		HA_EINVAL();
		return -1;
	}
	// While the cluster runs, the stored local or remote host is returned. Otherwise the kernel's
	// name up to its first "." is returned for the remote request too, with 0 even when that name
	// is empty.
	if (HAIsRunning()) {
		int confLen = len > HA_CONF_VALUE_SIZE ? HA_CONF_VALUE_SIZE : (int)len;
		int ret = HAConfGet(local ? HA_CONF_LOCAL_HOST : HA_CONF_REMOTE_HOST, 0, buf, confLen);
		if (ret < 0)
			HA_ERR("Failed to get host from conf.");
		return ret;
	}
	if (HANetLnxGetHostname(buf) < 0) {
		HA_ERR("Failed to get hostname." OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
		return -1;
	}
	return 0;
}

extern "C" int HAHostGet(char *buf, size_t len, int local)
{
	HA_PRIORITY_SAVE save;
	haPriorityEnter(&save);
	int ret = HostGet(buf, len, local);
	haPriorityLeave(&save);
	return ret;
}

extern "C" int HAConfIfValueGet(int which, const char *ifName, char *buf, int len)
{
	// The unsigned cast also rejects negative values: which is 0 to 3, the offset inside the
	// interface's key group.
	if (buf == nullptr || len <= 0 || ifName == nullptr || (unsigned)which > 3) {
		HA_EINVAL();
		return -1;
	}
	int parsed[2];
	// parsed[0] is used as the interface kind and parsed[1] as the per-interface index.
	if (HANetIfParse(ifName, parsed) != 0)
		return -1;
	return HAConfGet(IfTypeBase(parsed[0]) + which, parsed[1], buf, len);
}

static int MainIfGet(char *buf, int len)
{
	if (buf == nullptr || len <= 0) {
		HA_EINVAL();
		return -1;
	}
	// When the cluster does not run, this returns -1 without a log, and the buffer keeps whatever
	// the caller left in it.
	if (HAIsRunning() == 0)
		return -1;
	memset(buf, 0, (size_t)len);
	return HAConfGet(HA_CONF_HA_IF_MAIN, 0, buf, len) == 0 ? 0 : -1;
}

extern "C" int HAConfMainIfGet(char *buf, int len)
{
	HA_PRIORITY_SAVE save;
	haPriorityEnter(&save);
	int ret = MainIfGet(buf, len);
	haPriorityLeave(&save);
	return ret;
}

static int IfGet(const char *ifName, char *ipBuf, int ipLen, char *maskBuf, int maskLen, int *enabled)
{
	if (ifName == nullptr || ipBuf == nullptr || maskBuf == nullptr || enabled == nullptr || ipLen <= 0 ||
	    maskLen <= 0) {
		HA_EINVAL();
		return -1;
	}
	if (HAIsRunning() == 0)
		return -1;
	int parsed[2];
	if (HANetIfParse(ifName, parsed) != 0) {
		HA_ERR("Failed to parse interface %s", ifName);
		return -1;
	}
	// base + 1, base + 2 and base + 3 are the address, netmask and enabled-flag keys of entry idx.
	int base = IfTypeBase(parsed[0]), idx = parsed[1];
	memset(ipBuf, 0, (size_t)ipLen);
	if (HAConfGet(base + 1, idx, ipBuf, ipLen) != 0) {
		HA_ERR("Failed to get ip from conf. [%s] %d.", ifName, idx);
		return -1;
	}
	memset(maskBuf, 0, (size_t)maskLen);
	if (HAConfGet(base + 2, idx, maskBuf, maskLen) != 0) {
		HA_ERR("Failed to get netmask from conf. [%s] %d.", ifName, idx);
		return -1;
	}
	// Only the exact text "true" counts as enabled. "True", "1" or an empty value all give 0.
	char flag[HA_CONF_VALUE_SIZE] = {0};
	if (HAConfGet(base + 3, idx, flag, sizeof(flag)) != 0) {
		HA_ERR("Failed to get if enabled from conf. [%s] %d.", ifName, idx);
		return -1;
	}
	*enabled = strcmp(flag, "true") == 0 ? 1 : 0;
	return 0;
}

extern "C" int HAConfIfGet(const char *ifName, char *ipBuf, int ipLen, char *maskBuf, int maskLen, int *enabled)
{
	HA_PRIORITY_SAVE save;
	haPriorityEnter(&save);
	int ret = IfGet(ifName, ipBuf, ipLen, maskBuf, maskLen, enabled);
	haPriorityLeave(&save);
	return ret;
}

// The values a change writes, checked before anything is written: the
// interface name is its kind's letters and an index of the table, the
// address an IPv4 address and the netmask a contiguous IPv4 mask. The
// address and netmask are written (and checked) only when enabling.
static bool IfValuesValid(const char *ifName, int idx, const char *ip, const char *netmask, int enabled)
{
	// "ovs_eth3" splits into 7 letters and 1 digit followed by the terminator, so it passes.
	// "eth123" fails on three digits, and "eth0a" fails because a letter follows the digits.
	size_t letters = strspn(ifName, "abcdefghijklmnopqrstuvwxyz_");
	size_t digits = strspn(ifName + letters, "0123456789");
	if (letters == 0 || digits == 0 || digits > 2 || ifName[letters + digits] != '\0' ||
	    idx >= HA_CONF_IF_COUNT)
		return false;
	if (enabled != 1)
		return true;
	struct in_addr addr, mask;
	if (inet_pton(AF_INET, ip, &addr) != 1 || inet_pton(AF_INET, netmask, &mask) != 1)
		return false;
	uint32_t host = ~ntohl(mask.s_addr);
	return host != 0xFFFFFFFFu && (host & (host + 1)) == 0;
}

static int IfSet(const char *ifName, const char *ip, const char *netmask, int enabled)
{
	if (ifName == nullptr || ip == nullptr || netmask == nullptr) {
		HA_EINVAL();
		return -1;
	}
	// The running check comes before parsing and validation, so nothing is written on a node where
	// the cluster is not running.
	if (HAIsRunning() == 0) {
		HA_ERR("ha not runnign");
		return -1;
	}
	int parsed[2];
	if (HANetIfParse(ifName, parsed) != 0) {
		HA_ERR("Failed to parse interface %s", ifName);
		return -1;
	}
	int base = IfTypeBase(parsed[0]), idx = parsed[1];
	if (!IfValuesValid(ifName, idx, ip, netmask, enabled)) {
		HA_EINVAL();
		return -1;
	}
	// Enabling writes the interface, address, netmask and flag, disabling
	// only the flag, all in one rewrite: a failed write leaves the old
	// settings whole, and the resource is not restarted on them.
	const int types[] = {base, base + 1, base + 2, base + 3};
	const char *const values[] = {ifName, ip, netmask, enabled == 1 ? "true" : "false"};
	// Any enabled value other than 1 disables. For example, enabled 2 starts at slot 3 and writes
	// only "false", leaving the stored address and netmask as they were.
	int first = enabled == 1 ? 0 : 3;
	if (haConfSetSeveral(types + first, values + first, 4 - first, idx) != 0) {
		HA_ERR("Failed to set config of %s. idx:%d. The address is not restarted.", ifName, idx);
		return -1;
	}
	// The restart runs only after the write succeeded. If the restart fails, the new values stay
	// written while -1 is returned.
	if (HACrmIpRestart() < 0) {
		HA_ERR("Failed to restart ip.");
		return -1;
	}
	return 0;
}

extern "C" int HAConfIfSet(const char *ifName, const char *ip, const char *netmask, int enabled)
{
	HA_PRIORITY_SAVE save;
	haPriorityEnter(&save);
	int ret = IfSet(ifName, ip, netmask, enabled);
	haPriorityLeave(&save);
	return ret;
}

// The live hardware address of "ovs_eth<index>": 0, or -1.
static int KernelMacGet(unsigned index, char *buf, size_t len)
{
	// The socket serves only as a handle for SIOCGIFHWADDR. The result is six lowercase hex pairs
	// joined by ":", 17 characters plus the terminator, so a len below 18 truncates it.
	int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (sock < 0)
		return -1;
	struct ifreq req;
	memset(&req, 0, sizeof(req));
	snprintf(req.ifr_name, IFNAMSIZ, "ovs_eth%u", index);
	if (ioctl(sock, SIOCGIFHWADDR, &req) != 0) {
		HA_ERR("Failed to get original mac: %s. %s", req.ifr_name, strerror(errno));
		close(sock);
		return -1;
	}
	const unsigned char *a = (const unsigned char *)req.ifr_hwaddr.sa_data;
	snprintf(buf, len, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
	close(sock);
	return 0;
}

static int OriginalMacGet(unsigned index, char *buf, size_t len)
{
	if (buf == nullptr || len == 0) {
		HA_EINVAL();
		return -1;
	}
	if (HAIsRunning()) {
		memset(buf, 0, len);
		int confLen = len > HA_CONF_VALUE_SIZE ? HA_CONF_VALUE_SIZE : (int)len;
		// An index of HA_CONF_IF_COUNT or more, or a failed read, falls through to the kernel's
		// live address, as does a node where the cluster is not running.
		if (index < HA_CONF_IF_COUNT && HAConfGet(HA_CONF_HA_MAC, (int)index, buf, confLen) == 0)
			return 0;
	} else {
		HA_INFO("HA is not running");
	}
	return KernelMacGet(index, buf, len);
}

extern "C" int HAOriginalMacGet(unsigned index, char *buf, size_t len)
{
	HA_PRIORITY_SAVE save;
	haPriorityEnter(&save);
	int ret = OriginalMacGet(index, buf, len);
	haPriorityLeave(&save);
	return ret;
}

extern "C" int HAConfRemoteClear(void)
{
	// Each key is a separate rewrite, in this order: the hybrid flag, the remote host, the remote
	// IP, then every remote MAC. A failure stops the sequence and leaves the keys already cleared
	// empty.
	if (HAConfSet(HA_CONF_IS_HYBRID, 0, "false") != 0) {
		HA_ERR("failed to clean is_hybrid.");
		return -1;
	}
	if (HAConfSet(HA_CONF_REMOTE_HOST, 0, "") != 0) {
		HA_ERR("failed to clean remote host.");
		return -1;
	}
	if (HAConfSet(HA_CONF_REMOTE_IP, 0, "") != 0) {
		HA_ERR("failed to clean remote ip.");
		return -1;
	}
	for (int i = 0; i < HA_CONF_IF_COUNT; i++) {
		if (HAConfSet(HA_CONF_REMOTE_MAC, i, "") != 0) {
			HA_ERR("failed to clean remote mac.");
			return -1;
		}
	}
	return 0;
}
