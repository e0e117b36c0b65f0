// The pre-check's blocking checks: each one that finds its condition writes
// the verdict "no" with its text and ends the run.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "olibc_file.h"
#include "olibc_fs.h"
#include "olibc_proc.h"
#include "olibc_service.h"
#include "olibc_string.h"
#include "olibc_volume.h"
#include "orvaha.h"
#include "updater_precheck.h"

// Installed build numbers at or below which a check applies.
static const int32_t kOldestBuild = 7320;
static const int32_t kLdapUnderHaBuild = 15016;
// Available bytes at or below which a volume counts as nearly full.
static const uint64_t kLunLowSpace = 104857600ULL;
// Reelhaven builds at or below this one are too old for the update.
static const long kReelhavenOldBuild = 1554;

static const char kPackageTool[] = "/usr/orva/bin/orvapkg";
static const char kContainerTool[] = "/var/packages/Boxport/target/tool/dqxmctl";
static const char kReelhavenInfo[] = "/var/packages/Reelhaven/INFO";
static const char kSkipDrCheck[] = "/tmp/.skip_dr_upgrade_check";

// Packages that cannot run under high availability.
static const char *const kHaBlockedPackages[] = {"Hollowmere"};

// The first version the installed one must reach before this update.
static const char *MinimumVersion(const SYSINFO *sys)
{
	// Thresholds are tried in order and the first match wins: qxmversion 450 passes the first two
	// and gives "5.0", while qxmversion 600 with build 5000 falls through to the build test and
	// gives "5.2-5565".
	if (sys->qxmversion <= 200)
		return "2.1";
	if (sys->qxmversion <= 402)
		return "4.3";
	if (sys->qxmversion <= 499)
		return "5.0";
	if (sys->buildnumber <= 5564)
		return "5.2-5565";
	return "6.0-7321";
}

int PrecheckMinimumVersion(const PRECHECK_RUN *run)
{
	SYSINFO sys = {};
	int err = 0;
	// When the system record cannot be read, the run ends with the "show" result but no verdict is
	// written.
	if (UPDTGetSysInfo("/", &sys, &err) != 0) {
		ULOG("Failed to get system info, errorNum = %d", err);
		ULOG("Failed to parse version to update");
		return PRECHECK_RESULT_SHOW;
	}
	// Only installed builds at or below kOldestBuild are blocked. One build above it passes.
	if (sys.buildnumber > kOldestBuild)
		return 0;
	ULOG("orgQXMVersion=%d", sys.qxmversion);
	char text[512];
	PrecheckText(run, "not_enough_version", text, sizeof(text));
	char version[128];
	snprintf(version, sizeof(version), "%s %s", sys.os_name, MinimumVersion(&sys));
	char reason[8192];
	const char *args[] = {version};
	PrecheckFill(reason, sizeof(reason), text, args, 1);
	PrecheckBlock(reason);
	// An empty reason means the catalogue text could not be read. The run then goes on as if the
	// version were new enough.
	if (reason[0] == '\0')
		return 0;
	ULOG("Version not enough");
	return PRECHECK_RESULT_SHOW;
}

// 1 when the LUN configuration at path holds at least one section, 0 when
// not, -1 when the section list cannot be made.
static int LunConfigured(const char *path, SZLIST **sections)
{
	// Frees the previous call's list first, so only one list is alive across the calls. The caller
	// frees the last one.
	OLIBCSzListFree(*sections);
	*sections = OLIBCSzListAlloc(1024);
	if (*sections == nullptr) {
		ULOG("Failed to allocate memory for list. " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
		return -1;
	}
	// A negative section count from the enumeration counts as "not configured", the same as zero
	// sections.
	return OLIBCFileExist(path) && OLIBCFileEnumSection(path, sections) > 0 ? 1 : 0;
}

// 1 when a nearly full volume holds a LUN configuration, 0 when none does,
// -1 on failure; *blocked names the volume.
static int FindFullLunVolume(const VOL_INFO *vols, char *blocked, size_t size)
{
	static const char *const kLunConfs[] = {"@iSCSITrg/iscsi_lun.conf", "@iSCSI/LUN/iscsi_lun.conf"};
	SZLIST *sections = nullptr;
	int found = 0;
	// The loop stops at the first volume whose answer is not 0. That includes -1 from a failed
	// allocation, which is returned at once.
	for (const VOL_INFO *v = vols; v != nullptr && found == 0; v = v->next) {
		// The boundary is inclusive. A volume with exactly 104857600 bytes available counts as
		// nearly full, and one byte more skips it.
		if (ORVAFSGetFSAvailSize(v->mount) > kLunLowSpace)
			continue;
		for (const char *conf : kLunConfs) {
			char path[1024];
			snprintf(path, sizeof(path), "%s/%s", v->mount, conf);
			found = LunConfigured(path, &sections);
			if (found != 0)
				break;
		}
		if (found == 1) {
			ULOG("Out of free space for iSCSI LUN updater. root path: %s", v->mount);
			// The mount is cut to 31 characters, which with its terminator fills the 32-byte
			// buffer that PrecheckLunSpace passes.
			snprintf(blocked, size, "%.31s", v->mount);
		}
	}
	OLIBCSzListFree(sections);
	return found;
}

int PrecheckLunSpace(const PRECHECK_RUN *run)
{
	VOL_INFO *vols = ORVAVolumeMountVolAllEnum(0, VOL_LOC_INTERNAL | VOL_LOC_EUNIT, 0);
	// When no volume list can be had, the check does not block.
	if (vols == nullptr)
		return 0;
	char mount[32] = "";
	int found = FindFullLunVolume(vols, mount, sizeof(mount));
	ORVAVolInfoListFree(vols);
	if (found == 0)
		return 0;
	// A -1 from the search skips the verdict but still ends the run with the "show" result.
	if (found == 1) {
		char text[512], reason[512];
		PrecheckText(run, "full_volume_desc", text, sizeof(text));
		PrecheckConcat(reason, sizeof(reason), text, "<br>[", mount, "]", nullptr);
		PrecheckBlock(reason);
	}
	ULOG("Failed to pass free volume space hard check for iSCSI LUN updater.");
	return PRECHECK_RESULT_SHOW;
}

int PrecheckHaLdap(const PRECHECK_RUN *run)
{
	if (HAIsRunning() == 0)
		return 0;
	SYSINFO sys = {};
	int err = 0;
	if (UPDTGetSysInfo("/", &sys, &err) != 0) {
		ULOG("Failed to get system info, errorNum = %d", err);
		ULOG("Failed to check ldap server enable state.");
		return PRECHECK_RESULT_SHOW;
	}
	// The check blocks only when all three hold: high availability is running, the build is at or
	// below kLdapUnderHaBuild, and the service reports exactly 1 for enabled.
	if (sys.buildnumber > kLdapUnderHaBuild || ORVAServiceIsEnabled("ldap-server") != 1)
		return 0;
	char text[512], reason[512];
	PrecheckText(run, "ldap_with_opw_desc", text, sizeof(text));
	PrecheckConcat(reason, sizeof(reason), text, "<br>", nullptr);
	PrecheckBlock(reason);
	ULOG("Failed to check ldap server enable state.");
	return PRECHECK_RESULT_SHOW;
}

int PrecheckHaPackages(const PRECHECK_RUN *run)
{
	if (HAIsRunning() == 0)
		return 0;
	char list[512] = "";
	for (const char *pkg : kHaBlockedPackages) {
		// A package counts as present when the tool's "version" call exits 0.
		if (OLIBCExec(kPackageTool, "version", pkg, nullptr, nullptr) != 0)
			continue;
		size_t cb = strlen(list);
		// The first name goes in without a separator and later ones after ", ". With only
		// "Hollowmere" present, the list reads "Hollowmere".
		snprintf(list + cb, sizeof(list) - cb, cb == 0 ? "%s" : ", %s", pkg);
	}
	if (list[0] == '\0')
		return 0;
	char text[512], reason[512];
	PrecheckText(run, "not_supported_pkg_for_opw", text, sizeof(text));
	const char *args[] = {list};
	PrecheckFill(reason, sizeof(reason), text, args, 1);
	PrecheckBlock(reason);
	ULOG("Failed to check if any conflict pkg exists.");
	return PRECHECK_RESULT_SHOW;
}

// The skip marker counts only as a file root trusts: /tmp is open to every
// user.
static bool SkipDrCheck(void)
{
	int fd = OLIBCFileOpenTrusted(kSkipDrCheck, O_RDONLY);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

int PrecheckDisasterRecovery(const PRECHECK_RUN *run)
{
	// The check blocks only while the DR service reports running and the skip marker cannot be
	// opened.
	if (OLIBCConfSystemdrRunning() == 0 || SkipDrCheck())
		return 0;
	char text[512], reason[512];
	PrecheckText(run, "block_new_qxm_dr_desc", text, sizeof(text));
	PrecheckConcat(reason, sizeof(reason), text, "<br>", nullptr);
	PrecheckBlock(reason);
	ULOG("Failed to upgrade due to some reason in Q9DR.");
	return PRECHECK_RESULT_SHOW;
}

int PrecheckContainerEdition(const PRECHECK_RUN *run)
{
	// The check blocks only when the tool exists and its check call exits 0.
	if (!OLIBCFileExist(kContainerTool) ||
	    OLIBCExec(kContainerTool, "--check-dqxm-exist", nullptr, nullptr, nullptr) != 0)
		return 0;
	char text[1024];
	PrecheckText(run, "QXM7_not_support_dqxm", text, sizeof(text));
	PrecheckBlock(text);
	ULOG("Failed to upgrade because DQXM exists.");
	return PRECHECK_RESULT_SHOW;
}

// Splits the package's version at "-": 1 too old, 0 new enough, -1 when it
// cannot be read.
static int ReelhavenTooOld(void)
{
	char version[32] = "";
	if (OLIBCFileGetKeyValue(kReelhavenInfo, "version", version, sizeof(version), 0) <= 0) {
		ULOG("Failed to get Reelhaven's version " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
		return -1;
	}
	SZLIST *tokens = OLIBCSzListAlloc(32);
	if (tokens == nullptr) {
		ULOG("Failed to allocate memory " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
		return -1;
	}
	int count = OLIBCStringTok(version, "-", &tokens);
	int ret;
	if (count < 0) {
		ULOG("Failed to get Reelhaven token from %s. " OLIBC_ERR_FMT, version, OLIBC_ERR_ARGS);
		ret = -1;
	} else if (count == 0) {
		ULOG("Failed to get Reelhaven version from %s", version);
		ret = -1;
	} else {
		// A version with no "-" counts as too old. Otherwise the second token is compared:
		// "2.0-1554" gives 1554 <= 1554, so too old, and "2.0-1555" is new enough. A non-numeric
		// token parses to 0 and counts as too old.
		ret = count < 2 || strtol(OLIBCSzListGet(tokens, 1), nullptr, 10) <= kReelhavenOldBuild;
	}
	OLIBCSzListFree(tokens);
	return ret;
}

int PrecheckReelhaven(const PRECHECK_RUN *run)
{
	// Without the INFO file the check passes.
	if (access(kReelhavenInfo, F_OK) != 0) {
		ULOG("Reelhaven INFO access failed");
		return 0;
	}
	int old = ReelhavenTooOld();
	if (old == 0)
		return 0;
	// An unreadable version ends the run with the "show" result and no verdict.
	if (old < 0) {
		ULOG("Failed to parse version to update");
		return PRECHECK_RESULT_SHOW;
	}
	char text[512];
	PrecheckText(run, "update_to_new_reelhaven", text, sizeof(text));
	SYSINFO sys = {};
	int err = 0;
	if (UPDTGetSysInfo("/", &sys, &err) != 0) {
		ULOG("Failed to get system info, errorNum = %d. ", err);
		// The reason is still written when the system record fails, using the zeroed record's
		// name.
		sys = {};
	}
	char reason[1024];
	// The same OS name fills both placeholders of the text.
	const char *args[] = {sys.os_name, sys.os_name};
	PrecheckFill(reason, sizeof(reason), text, args, 2);
	PrecheckBlock(reason);
	ULOG("Version not enough: Reelhaven");
	return PRECHECK_RESULT_SHOW;
}
