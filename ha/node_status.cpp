// The cluster's life-cycle files: binding and unbinding progress, the
// cluster's own addresses, line files, the list of cluster interfaces and
// the environment of the cluster tools.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ha_conf.h"
#include "ha_internal.h"
#include "ha_node.h"
#include "ha_util.h"
#include "olibc_error.h"
#include "olibc_file.h"
#include "olibc_string.h"

// Each package directory carries its own separator so it can be joined straight onto PATH: the two
// with a trailing colon go in front, and the local one with a leading colon goes at the end.
#define HA_PKG_SBIN "/var/packages/Pairwatch/target/sbin:"
#define HA_PKG_USR_BIN "/var/packages/Pairwatch/target/usr/bin:"
#define HA_LOCAL_BIN ":/usr/local/bin"
// HAEnvSetup sets OCF_ROOT to this value on every call, replacing any earlier value.
#define HA_OCF_ROOT_ENV "/var/packages/Pairwatch/target/lib/ocf/"
// The binding progress value that HAIsBinding treats as finished.
#define BINDING_DONE 7

// The progress number of key in the trusted status file: 0, or -1.
static int ProgressGet(const char *key, int *progress)
{
	if (progress == nullptr) {
		HA_EINVAL();
		return -1;
	}
	*progress = 0;
	// Every failure below leaves *progress at the 0 just stored.
	char value[1024] = {0};
	int fd = haTrustedOpen(HA_STATUS_FILE);
	if (fd < 0) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	char self[HA_FD_PATH_SIZE];
	haFdPath(fd, self);
	// A missing key (0) or a failed read (negative) is a failure. The value itself is not checked,
	// so a non-number reads as 0 and "12abc" as 12.
	int got = OLIBCFileGetKeyValue(self, key, value, sizeof(value), 0);
	close(fd);
	if (got <= 0)
		return -1;
	*progress = (int)strtol(value, nullptr, 10);
	return 0;
}

static int ProgressSet(const char *key, int progress)
{
	// Stored as key="value", for example BINDING="7". Success needs OLIBCFileSetKeyValue to return
	// exactly 1.
	char value[16];
	snprintf(value, sizeof(value), "%d", progress);
	// The status file is prepared first, and if that fails nothing is written.
	if (haOwnFilePrepare(HA_STATUS_FILE) != 0)
		return -1;
	return OLIBCFileSetKeyValue(HA_STATUS_FILE, key, value, "%s=\"%s\"\n") == 1 ? 0 : -1;
}

extern "C" int HABindingProgressGet(int *progress)
{
	if (ProgressGet("BINDING", progress) == 0)
		return 0;
	// OLIBC_ERR_FMT and OLIBC_ERR_ARGS add the error recorded by the failing step to the log line.
	HA_ERR("Failed to get binding progress " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
	return -1;
}

extern "C" int HAUnbindingProgressGet(int *progress)
{
	if (ProgressGet("UNBINDING", progress) == 0)
		return 0;
	HA_ERR("Failed to get unbinding progress " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
	return -1;
}

extern "C" int HABindingProgressSet(int progress)
{
	if (ProgressSet("BINDING", progress) == 0)
		return 0;
	HA_ERR("Failed to set binding progress " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
	return -1;
}

extern "C" int HAUnbindingProgressSet(int progress)
{
	if (ProgressSet("UNBINDING", progress) == 0)
		return 0;
	HA_ERR("Failed to set unbinding progress " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
	return -1;
}

extern "C" int HAIsBinding(void)
{
	// The passive binding flag alone is enough. Otherwise binding counts as under way only when
	// the status file exists and holds a BINDING value other than 7. A missing BINDING key
	// therefore reads as not binding, and a progress of 0 as binding.
	if (haTrustedFile(HA_PASSIVE_BINDING_FLAG))
		return 1;
	int progress = 0;
	if (haTrustedFile(HA_STATUS_FILE) && HABindingProgressGet(&progress) == 0 && progress != BINDING_DONE)
		return 1;
	return 0;
}

extern "C" int HAIsClusterIp(const char *ip)
{
	if (ip == nullptr || HAIsRunning() == 0)
		return 0;
	// An address counts as a cluster address only while the cluster runs, and only as a whole line
	// of either address file.
	return HAFileHasLine(HA_IP_LOCAL_FILE, ip) || HAFileHasLine(HA_IP_REMOTE_FILE, ip) ? 1 : 0;
}

extern "C" int HAFileHasLine(const char *path, const char *text)
{
	if (path == nullptr || text == nullptr)
		return 0;
	// The "e" mode flag opens the file close-on-exec. An unreadable file simply has no matching
	// line.
	FILE *fp = fopen(path, "re");
	if (fp == nullptr)
		return 0;
	char line[1024];
	int found = 0;
	while (!found && fgets(line, sizeof(line), fp) != nullptr) {
		char trimmed[1024] = {0};
		// Lines are trimmed of spaces, tabs and line ends before an exact compare. A blank line
		// trims to nothing and never matches, so an empty text is never found. A line longer than
		// 1023 bytes is read as several pieces, each compared on its own.
		if (OLIBCStringTrim(line, trimmed, " \t\n\r") > 0 && strcmp(trimmed, text) == 0)
			found = 1;
	}
	fclose(fp);
	return found;
}

// Copies the lines after the first to out: 0, or -1.
static int RestCopy(FILE *in, FILE *out, char **line, size_t *cap)
{
	// The getline buffer belongs to the caller and may be grown here; the caller frees it.
	while (getline(line, cap, in) >= 0) {
		if (fputs(*line, out) == EOF) {
			OLIBC_ERR(ORVAERR_WRITE);
			return -1;
		}
	}
	return 0;
}

static int LinePop(FILE *in, const char *path, char *buf, size_t len)
{
	char temp[4096];
	// The temporary file sits beside path so that the final rename replaces path in one step. A
	// path too long for the template fails before anything is created.
	if (snprintf(temp, sizeof(temp), "%s.XXXXXX", path) >= (int)sizeof(temp)) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	int fd = mkostemp(temp, O_CLOEXEC);
	if (fd < 0) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	// The new file takes the place of the old one: it gets its owner and
	// mode (mkostemp makes it 0600), owner first since a change of owner
	// may clear set-id bits.
	struct stat st;
	FILE *out = nullptr;
	if (fstat(fileno(in), &st) != 0 || fchown(fd, st.st_uid, st.st_gid) != 0 ||
	    fchmod(fd, st.st_mode & 07777) != 0 || (out = fdopen(fd, "w")) == nullptr) {
		close(fd);
		unlink(temp);
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	char *line = nullptr;
	size_t cap = 0;
	// buf gets the first line with its newline, cut to len minus one bytes. On an empty file buf
	// is left unchanged and path is replaced by an empty copy.
	if (getline(&line, &cap, in) >= 0)
		snprintf(buf, len, "%s", line);
	int ret = RestCopy(in, out, &line, &cap);
	free(line);
	// Buffered writes may only fail when flushed at fclose, so its result counts, but only when
	// the copying itself succeeded.
	if (fclose(out) != 0 && ret == 0) {
		OLIBC_ERR(ORVAERR_WRITE);
		ret = -1;
	}
	// The original is replaced only after all the remaining lines were written. On any failure the
	// temporary file is removed and path keeps its first line.
	if (ret == 0 && rename(temp, path) != 0) {
		OLIBC_ERR(ORVAERR_RENAME);
		ret = -1;
	}
	if (ret != 0)
		unlink(temp);
	return ret;
}

extern "C" int HAFileLinePop(const char *path, char *buf, size_t len)
{
	if (path == nullptr || buf == nullptr || len == 0) {
		HA_EINVAL();
		return -1;
	}
	FILE *in = fopen(path, "re");
	// A missing or unreadable file gives -1 without a log line.
	if (in == nullptr)
		return -1;
	int ret = LinePop(in, path, buf, len);
	fclose(in);
	return ret;
}

// Fills entry from the interface, address and netmask keys of one group.
static void IfEntryFill(HA_IF_INFO *entry, int base, int idx)
{
	// A group's interface, address and netmask keys are numbered base, base + 1 and base + 2. A
	// failed read leaves that field zeroed by IfListGet's memset.
	if (HAConfGet(base, idx, entry->name, sizeof(entry->name)) != 0)
		HA_ERR("Failed to get if from conf. %d.", idx);
	if (HAConfGet(base + 1, idx, entry->ip, sizeof(entry->ip)) != 0)
		HA_ERR("Failed to get ip from conf. %d.", idx);
	if (HAConfGet(base + 2, idx, entry->netmask, sizeof(entry->netmask)) != 0)
		HA_ERR("Failed to get if from conf. %d.", idx);
}

// 1 when the enabled key of a group and index is exactly "true".
static int IfEnabled(int enabledType, int idx, const char *message)
{
	char flag[HA_CONF_VALUE_SIZE] = {0};
	if (HAConfGet(enabledType, idx, flag, sizeof(flag)) != 0)
		HA_ERR("%s %d.", message, idx);
	// The match is case-sensitive, so "TRUE" or "1" counts as disabled, as does a key that failed
	// to read.
	return strcmp(flag, "true") == 0 ? 1 : 0;
}

static int IfListGet(HA_IF_INFO *entries, int count)
{
	// The caller's table must be exactly HA_IF_INFO_COUNT entries long.
	if (entries == nullptr || count != HA_IF_INFO_COUNT) {
		HA_EINVAL();
		return -1;
	}
	memset(entries, 0, sizeof(HA_IF_INFO) * HA_IF_INFO_COUNT);
	int n = 0;
	// The table stops at its last entry, however many interfaces are on.
	for (int idx = 0; idx < HA_CONF_IF_COUNT && n < HA_IF_INFO_COUNT; idx++) {
		// For each index the plain interface comes before its bond. With both of index 0 enabled,
		// entries[0] holds ha_if0's group and entries[1] holds ha_bond_if0's. The return value is
		// the number of entries filled.
		if (IfEnabled(HA_CONF_HA_IF_ENABLED, idx, "Failed to get if from conf."))
			IfEntryFill(&entries[n++], HA_CONF_HA_IF, idx);
		if (n < HA_IF_INFO_COUNT && IfEnabled(HA_CONF_HA_BOND_IF_ENABLED, idx, "Failed to get bond if from conf."))
			IfEntryFill(&entries[n++], HA_CONF_HA_BOND_IF, idx);
	}
	return n;
}

extern "C" int HAClusterIfListGet(HA_IF_INFO *entries, int count)
{
	HA_PRIORITY_SAVE save;
	// The listing runs between haPriorityEnter and haPriorityLeave, which share one save record.
	haPriorityEnter(&save);
	int ret = IfListGet(entries, count);
	haPriorityLeave(&save);
	return ret;
}

extern "C" int HAEnvSetup(void)
{
	std::string path;
	if (HAGetEnv("PATH", path) < 0) {
		HA_ERR("Failed to get env of PATH");
		return -1;
	}
	// An empty PATH adds no empty element (the current directory).
	if (path.find(HA_PKG_SBIN) == std::string::npos)
		path = path.empty() ? std::string(HA_PKG_SBIN, strlen(HA_PKG_SBIN) - 1) : HA_PKG_SBIN + path;
	// Example: PATH "/usr/bin" becomes
	// "/var/packages/Pairwatch/target/usr/bin:/var/packages/Pairwatch/target/sbin:/usr/bin:/usr/local/bin".
	// An empty PATH becomes the two package directories joined, followed by ":/usr/local/bin". A
	// second call finds every piece already there and changes nothing.
	if (path.find(HA_PKG_USR_BIN) == std::string::npos)
		path = HA_PKG_USR_BIN + path;
	if (path.find(HA_LOCAL_BIN) == std::string::npos)
		path += HA_LOCAL_BIN;
	// When only the OCF_ROOT setenv fails, PATH has already been changed.
	if (setenv("PATH", path.c_str(), 1) != 0 || setenv("OCF_ROOT", HA_OCF_ROOT_ENV, 1) != 0) {
		HA_ERR("%s", strerror(errno));
		return -1;
	}
	return 0;
}
