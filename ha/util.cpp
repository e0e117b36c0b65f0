// Small shared helpers: bounded formatting, the host name the cluster was
// formed under, interface names, environment lookups, daemon liveness and
// safe mode.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "ha_internal.h"
#include "ha_util.h"
#include "olibc_error.h"
#include "olibc_file.h"
#include "olibc_proc_util.h"

#define HA_FORMAT_SIZE 4096

extern "C" int HASnprintf(char *buf, size_t len, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int n = vsnprintf(buf, len, format, ap);
	va_end(ap);
	if (n < 0 || (size_t)n >= len)
		return -1;
	return n;
}

std::string HAStringFormat(const char *format, ...)
{
	char buf[HA_FORMAT_SIZE] = {0};
	va_list ap;
	va_start(ap, format);
	vsnprintf(buf, sizeof(buf), format, ap);
	va_end(ap);
	return std::string(buf);
}

// The first line of the first readable host-name file, without its line
// end: 1 a name, 0 no file or an empty line, -1 a line that is no host name.
static int OriginalHostnameRead(char buf[HA_HOSTNAME_SIZE])
{
	FILE *fp = nullptr;
	int fd = haTrustedOpen(HA_HOSTNAME_ORIGINAL_TMP);
	if (fd >= 0 && (fp = fdopen(fd, "re")) == nullptr)
		close(fd);
	if (fp == nullptr)
		fp = fopen(HA_HOSTNAME_ORIGINAL, "re");
	if (fp == nullptr)
		return 0;
	char line[256] = {0};
	char *got = fgets(line, sizeof(line), fp);
	fclose(fp);
	if (got == nullptr)
		return 0;
	line[strcspn(line, "\r\n")] = '\0';
	if (line[0] == '\0')
		return 0;
	if (!haHostNameValid(line)) {
		HA_EINVAL();
		return -1;
	}
	// Valid names are shorter than the buffer.
	memcpy(buf, line, strlen(line) + 1);
	return 1;
}

extern "C" int HAHostnameGet(char buf[HA_HOSTNAME_SIZE])
{
	if (buf == nullptr) {
		HA_ERR("Bad parameter.");
		return -1;
	}
	int ret = OriginalHostnameRead(buf);
	if (ret != 0)
		return ret;
	ret = HANetLnxGetHostname(buf);
	if (ret != 1)
		HA_ERR("Failed to get hostname." OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
	return ret;
}

std::string HAHostnameString(void)
{
	char buf[HA_HOSTNAME_SIZE] = {0};
	if (HAHostnameGet(buf) != 1)
		HA_ERR("Failed to get hostname.");
	return std::string(buf);
}

extern "C" int HANetIfKindGet(const char *name)
{
	static const struct {
		const char *prefix;
		int kind;
	} kKinds[] = {{"eth", HA_NETIF_ETH},
		      {"ntb_eth", HA_NETIF_ETH},
		      {"bond", HA_NETIF_BOND},
		      {"ovs_eth", HA_NETIF_OVS_ETH},
		      {"ovs_bond", HA_NETIF_OVS_BOND}};
	if (name == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return HA_NETIF_OTHER;
	}
	for (const auto &k : kKinds) {
		if (strncmp(name, k.prefix, strlen(k.prefix)) == 0)
			return k.kind;
	}
	return HA_NETIF_OTHER;
}

extern "C" int HANetIfParse(const char *name, int out[2])
{
	if (name == nullptr || out == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	out[0] = HANetIfKindGet(name);
	if (out[0] == HA_NETIF_OTHER) {
		OLIBC_ERR(ORVAERR_NETIF_KIND);
		return -1;
	}
	// A sign would pass the scan: an index below 0 is no index.
	if (sscanf(name, "%*8[a-z_]%2d", &out[1]) != 1 || out[1] < 0) {
		HA_ERR("Failed to get index from %s", name);
		return -1;
	}
	return 0;
}

int HAGetEnv(const std::string &name, std::string &value)
{
	if (name.empty()) {
		HA_ERR("Bad parameter");
		return -1;
	}
	const char *env = getenv(name.c_str());
	if (env == nullptr) {
		value.clear();
		return 1;
	}
	char buf[HA_FORMAT_SIZE] = {0};
	if (HASnprintf(buf, sizeof(buf), "%s", env) < 0) {
		HA_ERR("Failed to do HASnprintf");
		return -1;
	}
	value = buf;
	return 0;
}

extern "C" int HACorosyncIsAlive(void)
{
	return OLIBCProcAliveByPidFile(HA_COROSYNC_PID_FILE) == 1 ? 1 : 0;
}

extern "C" int HAPacemakerIsAlive(void)
{
	return OLIBCProcAliveByPidFile(HA_PACEMAKER_PID_FILE) == 1 ? 1 : 0;
}

extern "C" int HAIsSafeMode(void)
{
	HA_PRIORITY_SAVE save;
	haPriorityEnter(&save);
	int ret = HAIsRunning() == 1 && OLIBCFileExist(HA_SAFEMODE_FLAG) ? 1 : 0;
	haPriorityLeave(&save);
	return ret;
}
