// The pre-hook actions for a high-availability cluster: the preparation of
// the peer's message handler (built-in and package layout of the cluster
// software), the save of the peer's disk information, and the copy of the
// CPU-mitigation (KPTI) setting to the peer; with the stream reader and the
// bounded formatter they use.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json-c/json.h>

#include "olibc_file.h"
#include "olibc_proc.h"
#include "orvaha.h"
#include "updater.h"
#include "updater_hook.h"

#define HOOK_PKG_INFO "/var/packages/Pairwatch/INFO"
#define HOOK_HA_TMP_DIR "/tmp/ha"
#define HOOK_WORK_SCRIPT "/tmp/ha/handle_ais.sh"
#define HOOK_REMOTE_HD_INFO "/tmp/ha/info_hd.remote"
#define HOOK_SAVED_HD_INFO "/var/lib/ha/info_hd.remote"
#define HOOK_RSYNC "/usr/bin/rsync"
#define HOOK_RSYNC_FLAGS 0xBB
#define HOOK_SED_SIZE 2048
#define HOOK_TEXT_SIZE 512
#define HOOK_ANSWER_CHECKS 42
#define HOOK_ANSWER_PAUSE_US 250000

// What differs between the two layouts of the cluster software.
typedef struct {
	const char *tool;           // the cluster tool
	const char *pristine;       // the installed message handler
	const char *passwordOption; // rsync's password file
	const char *sed[2];         // the programs that edit the working copy
	int askPeerStatus;          // ask the peer's upgrade status first
	int sendUpdtPre;            // tell the peer to run the new handler
} HOOK_HA_LAYOUT;

static const HOOK_HA_LAYOUT kPkgLayout = {
    "/var/packages/Pairwatch/target/sbin/orvaha",
    "/var/packages/Pairwatch/target/sbin/handle_ais.sh",
    "--password-file=/var/packages/Pairwatch/etc/confsync/rsync.pw",
    {gHookSedPatchCheck, gHookSedPassiveStart},
    1,
    0,
};

static const HOOK_HA_LAYOUT kBuiltinLayout = {
    "/usr/orva/orvaha/sbin/orvaha",
    "/usr/orva/orvaha/sbin/handle_ais.sh",
    "--password-file=/usr/orva/orvaha/etc/confsync/rsync.pw",
    {gHookSedUpdtPre, nullptr},
    0,
    1,
};

static bool PackagePresent(void)
{
	return access(HOOK_PKG_INFO, F_OK) == 0;
}

// The directory in /tmp counts only as one root trusts: root's own, that
// group and others cannot write, checked without following a link.
static bool TrustedDir(const char *path)
{
	return OLIBCFileIsTrustedDir(path) == 1;
}

// A file in /tmp counts only when root trusts it.
static bool TrustedFile(const char *path)
{
	int fd = OLIBCFileOpenTrusted(path, O_RDONLY);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

// The first word the cluster tool prints for arg: 1 read, 0 no word, -1 the
// tool could not be started.
static int ToolWord(const char *tool, const char *arg, char *word, size_t size)
{
	FILE *fp = OLIBCPopen(tool, "r", arg, (const char *)nullptr);
	if (fp == nullptr)
		return -1;
	char format[16];
	snprintf(format, sizeof(format), "%%%zus", size - 1);
	word[0] = '\0';
	int n = fscanf(fp, format, word);
	OLIBCPclose(fp);
	return n == 1 && word[0] != '\0' ? 1 : 0;
}

// The peer's replication (DRBD) address: the tool's first line without its
// line end and surrounding blanks, a valid IPv4 or IPv6 address. IPv6 comes
// back in brackets, as an rsync host name needs it.
static int PeerDrbdAddress(const char *tool, char *host, size_t size)
{
	FILE *fp = OLIBCPopen(tool, "r", "--remote-drbdip", (const char *)nullptr);
	if (fp == nullptr)
		return -1;
	char line[1024];
	char *got = OLIBCProcFgets(line, sizeof(line), fp);
	OLIBCPclose(fp);
	if (got == nullptr)
		return -1;
	char *start = line + strspn(line, " \t");
	size_t len = strlen(start);
	while (len > 0 && strchr(" \t\r\n", start[len - 1]) != nullptr)
		start[--len] = '\0';
	unsigned char addr[sizeof(struct in6_addr)];
	if (inet_pton(AF_INET, start, addr) == 1)
		return snprintf(host, size, "%s", start) < (int)size ? 0 : -1;
	if (inet_pton(AF_INET6, start, addr) == 1)
		return snprintf(host, size, "[%s]", start) < (int)size ? 0 : -1;
	return -1;
}

// The working copy of the message handler, fresh from the installed one.
// The copy is made in a trusted /tmp/ha only, after the old one is gone, so
// that no planted link is followed.
static int RestoreWorkingCopy(const HOOK_HA_LAYOUT *layout)
{
	if (!TrustedDir(HOOK_HA_TMP_DIR))
		return -1;
	if (unlink(HOOK_WORK_SCRIPT) != 0 && errno != ENOENT)
		return -1;
	if (OLIBCExec("/bin/cp", "-f", layout->pristine, HOOK_WORK_SCRIPT, nullptr) != 0)
		return -1;
	return TrustedFile(HOOK_WORK_SCRIPT) ? 0 : -1;
}

static off_t FileSize(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0 ? st.st_size : -1;
}

// One sed program run on the working copy. Every program inserts text, so
// a copy that did not grow was not edited (its label is missing).
static int EditWorkingCopy(const char *program)
{
	char buf[HOOK_SED_SIZE];
	if (snprintf(buf, sizeof(buf), "%s", program) >= (int)sizeof(buf))
		return -1;
	off_t before = FileSize(HOOK_WORK_SCRIPT);
	if (OLIBCExec("/bin/sed", "-i", buf, HOOK_WORK_SCRIPT, nullptr) != 0)
		return -1;
	off_t after = FileSize(HOOK_WORK_SCRIPT);
	return before >= 0 && after > before ? 0 : -1;
}

// Asks the cluster tool what the peer is: 1 go on with the peer's name and
// rsync destination, 0 nothing to do (not healthy), -1 failure (logged).
static int LearnPeer(const HOOK_HA_LAYOUT *layout, char *name, size_t nameSize, char *dest, size_t destSize)
{
	char status[64];
	int r = ToolWord(layout->tool, "--status", status, sizeof(status));
	if (r != 1) {
		ULOG("Failed to get HA status");
		return -1;
	}
	if (strcmp(status, "healthy") != 0) {
		ULOG("HA is not healthy(%s), skip run pre hook", status);
		return 0;
	}
	if (ToolWord(layout->tool, "--remote-name", name, nameSize) != 1) {
		ULOG("Failed to get remote host name");
		return -1;
	}
	char host[1024];
	if (PeerDrbdAddress(layout->tool, host, sizeof(host)) != 0 ||
	    snprintf(dest, destSize, "root@%s::orvaha_root", host) >= (int)destSize) {
		ULOG("Failed to get remote drbd ip");
		return -1;
	}
	return 1;
}

// Edits the working copy and sends it to the peer: 0, or -1 (logged).
static int SendHandler(const HOOK_HA_LAYOUT *layout, const char *name, const char *dest)
{
	if (RestoreWorkingCopy(layout) != 0) {
		ULOG("Failed to recover file: %s", HOOK_WORK_SCRIPT);
		return -1;
	}
	if (layout->askPeerStatus &&
	    OLIBCExec(layout->tool, "--send-webapi-to-remote", "ORVA.Core.Upgrade", "status", "1") != 0)
		ULOG("Failed to send remote webapi, continue");
	for (const char *program : layout->sed) {
		if (program != nullptr && EditWorkingCopy(program) != 0) {
			ULOG("Failed to sed file: %s", HOOK_WORK_SCRIPT);
			return -1;
		}
	}
	if (OLIBCExecl(HOOK_RSYNC, HOOK_RSYNC_FLAGS, "--port=874", "-ltsRcp", layout->passwordOption,
	               HOOK_WORK_SCRIPT, dest, (const char *)nullptr) != 0) {
		ULOG("Failed to sync the updated handle ais file to remote");
		return -1;
	}
	if (!layout->sendUpdtPre)
		return 0;
	char node[1024], mesg[1024];
	if (snprintf(node, sizeof(node), "--node=%s", name) >= (int)sizeof(node) ||
	    snprintf(mesg, sizeof(mesg), "--mesg=%s", "UPDT_PRE") >= (int)sizeof(mesg) ||
	    OLIBCExec("/bin/crm_node", node, mesg, nullptr, nullptr) != 0) {
		ULOG("Failed to send ais to remote");
		return -1;
	}
	return 0;
}

static int PrepareHAPeer(const HOOK_HA_LAYOUT *layout)
{
	char name[1024], dest[1024];
	int r = LearnPeer(layout, name, sizeof(name), dest, sizeof(dest));
	if (r <= 0)
		return r;
	return SendHandler(layout, name, dest);
}

int UPDTPrepareHAPeerPkg(void)
{
	if (HAIsRunning() != 1 || HAIsRoleActive() != 1 || !PackagePresent())
		return 0;
	return PrepareHAPeer(&kPkgLayout);
}

int UPDTPrepareHAPeerBuiltin(void)
{
	if (HAIsRunning() != 1 || HAIsRoleActive() != 1 || PackagePresent())
		return 0;
	return PrepareHAPeer(&kBuiltinLayout);
}

int UPDTSaveRemoteHDInfo(void)
{
	if (HAIsRunning() != 1)
		return 0;
	if (!TrustedFile(HOOK_REMOTE_HD_INFO) ||
	    OLIBCExec("/bin/cp", HOOK_REMOTE_HD_INFO, HOOK_SAVED_HD_INFO, nullptr, nullptr) != 0)
		ULOG("Failed to copy /tmp/ha/info_hd.remote");
	return 0;
}

int UPDTHookSnprintf(char *buf, size_t size, const char *format, ...)
{
	va_list ap;
	va_start(ap, format);
	int n = vsnprintf(buf, size, format, ap);
	va_end(ap);
	if (n < 0 || (size_t)n >= size || n >= HOOK_TEXT_SIZE)
		return -1;
	return n;
}

int UPDTReadStreamAll(FILE *stream, char **out)
{
	if (stream == nullptr || out == nullptr || *out != nullptr) {
		ULOG("Bad parameters");
		return 0;
	}
	size_t cap = 1024, len = 0;
	char *block = (char *)calloc(1, cap);
	if (block == nullptr) {
		ULOG("Can't calloc: %m");
		return 0;
	}
	for (;;) {
		size_t n = fread(block + len, 1, cap - len, stream);
		len += n;
		if (len == cap) {
			char *grown = (char *)realloc(block, cap + 1024);
			if (grown == nullptr) {
				ULOG("Can't realloc: %m");
				free(block);
				return 0;
			}
			block = grown;
			cap += 1024;
			continue;
		}
		if (ferror(stream)) {
			ULOG("Can't read from pipe: %m");
			free(block);
			return 0;
		}
		break;
	}
	block[len] = '\0';
	char *fitted = (char *)realloc(block, len + 1);
	if (fitted == nullptr) {
		ULOG("Can't realloc: %m");
		free(block);
		return 0;
	}
	*out = fitted;
	return (int)(len + 1);
}

// The object member key of obj when it is of type, else null.
static json_object *Member(json_object *obj, const char *key, json_type type)
{
	json_object *value = nullptr;
	if (obj == nullptr || !json_object_is_type(obj, json_type_object) ||
	    !json_object_object_get_ex(obj, key, &value) || !json_object_is_type(value, type))
		return nullptr;
	return value;
}

// The local setting from the web API: 0 with *enable, or -1 (logged).
static int LocalKPTI(bool *enable)
{
	FILE *fp =
	    OLIBCPopen("/usr/orva/bin/orvawebapi", "r", "--exec", "api=ORVA.Core.Hardware.SpectreMeltdown",
	               "method=get", "version=1", (const char *)nullptr);
	if (fp == nullptr) {
		ULOG("Failed to get KPTI setting");
		return -1;
	}
	char *text = nullptr;
	int ret = -1;
	if (UPDTReadStreamAll(fp, &text) == 0) {
		ULOG("Failed to read process output");
	} else {
		json_object *root = json_tokener_parse(text);
		json_object *data = Member(root, "data", json_type_object);
		json_object *value = Member(data, "enable_spectre_meltdown_mitigation", json_type_boolean);
		if (value == nullptr) {
			ULOG("Failed to check KPTI resposne");
		} else {
			*enable = json_object_get_boolean(value) != 0;
			ret = 0;
		}
		json_object_put(root);
	}
	OLIBCPclose(fp);
	free(text);
	return ret;
}

int UPDTSyncKPTISetting(void)
{
	if (HAIsRunning() == 0 || HAIsRoleActive() == 0)
		return 0;
	ULOG("Start synchronizing KPTI setting");
	if (HAHasPassiveServer() == 0) {
		ULOG("Cluster without passive server, skip synchronizing KPTI setting");
		return 0;
	}
	if (OLIBCFileCheckKeyValue(UPDT_SYSINFO_FILE, "support_spectre_meltdown_mitigation", "yes", 0) == 0) {
		ULOG("Do not support KPTI");
		return 0;
	}
	ULOG("Retrieving KPTI setting");
	bool enable = false;
	if (LocalKPTI(&enable) != 0) {
		ULOG("Failed to get local KPTI setting");
		return -1;
	}
	ULOG("KPTI setting: %s", enable ? "enabled" : "disabled");
	ULOG("Setting remote KPTI");
	if (!UPDTSetRemoteKPTI(enable)) {
		ULOG("Failed to set remote KPTI");
		return -1;
	}
	ULOG("Succeeded in synchronizing KPTI setting");
	return 0;
}

// The peer's name: the tool's first line without its line end. 0, or -1
// (logged).
static int PeerName(const char *tool, char *name, size_t size)
{
	FILE *fp = OLIBCPopen(tool, "r", "--remote-name", (const char *)nullptr);
	char *got = fp != nullptr ? OLIBCProcFgets(name, (int)size, fp) : nullptr;
	if (got == nullptr || name[0] == '\n' || name[0] == '\0') {
		ULOG("Failed to get remote host name");
		if (fp != nullptr)
			OLIBCPclose(fp);
		ULOG("Failed to get remote hostname");
		return -1;
	}
	size_t len = strlen(name);
	if (name[len - 1] == '\n')
		name[len - 1] = '\0';
	OLIBCPclose(fp);
	return 0;
}

// Waits for the peer's answer file: 0 when a trusted one is there, else -1.
static int AwaitAnswer(const char *path)
{
	for (int i = 0; i < HOOK_ANSWER_CHECKS; i++) {
		if (i > 0)
			usleep(HOOK_ANSWER_PAUSE_US);
		if (TrustedFile(path))
			return 0;
	}
	return -1;
}

// The answer file's text (the caller frees it), read without following a
// link and only from a trusted file (a FIFO put there cannot block the
// open); null on failure (logged).
static char *ReadAnswer(const char *path)
{
	int fd = OLIBCFileOpenTrusted(path, O_RDONLY);
	if (fd < 0) {
		ULOG("Can't open remote response file: %s", path);
		return nullptr;
	}
	FILE *fp = fdopen(fd, "r");
	if (fp == nullptr) {
		close(fd);
		ULOG("Can't open remote response file: %s", path);
		return nullptr;
	}
	char *text = nullptr;
	int n = UPDTReadStreamAll(fp, &text);
	fclose(fp);
	if (n == 0)
		ULOG("Can't read remote response: %s", path);
	return text;
}

bool UPDTSetRemoteKPTI(bool enable)
{
	bool pkg = PackagePresent();
	const char *tool = pkg ? "/usr/local/bin/orvaha" : "/usr/orva/orvaha/sbin/orvaha";
	const char *mesgTool = pkg ? "/usr/local/bin/crm_node" : "/usr/bin/crm_node";
	char name[1024];
	if (PeerName(tool, name, sizeof(name)) != 0)
		return false;
	char request[HOOK_TEXT_SIZE], path[HOOK_TEXT_SIZE];
	if (UPDTHookSnprintf(request, sizeof(request),
	                     "API_REQ %8d--exec api=ORVA.Core.Hardware.SpectreMeltdown method=set version=1 "
	                     "enable_spectre_meltdown_mitigation=%s",
	                     (int)getpid(), enable ? "true" : "false") < 0 ||
	    UPDTHookSnprintf(path, sizeof(path), "/tmp/ha/ha.webapi.return.%d", (int)getpid()) < 0) {
		ULOG("Buffer too small");
		return false;
	}
	// An old or planted answer must not be taken for the peer's.
	if (unlink(path) != 0 && errno != ENOENT) {
		ULOG("Can't remove remote response file: %s", path);
		return false;
	}
	if (OLIBCExec(mesgTool, "--node", name, "--mesg", request) != 0) {
		ULOG("Command failure");
		return false;
	}
	if (AwaitAnswer(path) != 0) {
		ULOG("No response: %s", path);
		return false;
	}
	char *text = ReadAnswer(path);
	unlink(path);
	if (text == nullptr)
		return false;
	json_object *root = json_tokener_parse(text);
	json_object *success = Member(root, "success", json_type_boolean);
	bool ok = success != nullptr && json_object_get_boolean(success) != 0;
	json_object_put(root);
	free(text);
	if (!ok)
		ULOG("WebAPI failure: %s", path);
	return ok;
}
