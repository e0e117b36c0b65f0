// Start-up, option parsing and dispatch of the updater.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "olibc_banner.h"
#include "olibc_conf.h"
#include "olibc_file.h"
#include "olibc_proc.h"
#include "updater.h"

char gszVolumePath[32] = "/volume1";
char gszUpdaterDir[256];
char gszLanguage[8] = "enu";
char gszProgramPath[1024];
int gGroupUpdate;
int gEmmcBoot;
int gNetworkInstall;

static const char kOptionString[] = "hgxspv:ir:d:a:f:b:k:l:";
static const char kNcqScript[] = "/usr/orva/etc/rc.d/J30DisableNCQ.sh";
static const int kOptionErrorProgress = -21;

// Option values that only main uses.
typedef struct {
	char recoveryRoot[32];
	int checkRecovery; // -a
	int checkDisk;     // -d
	int preHooks;      // -k pre
	int postHooks;     // -k post
	int preCheck;      // -p
	int help;          // -h
	UPDT_RUN_OPTIONS run;
} MAIN_OPTIONS;

static void CopyValue(char *dst, size_t size, const char *src)
{
	snprintf(dst, size, "%s", src);
}

static void PrintUsage(void)
{
	OLIBCPrintBanner();
	puts("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]");
	puts(" -g: for group update");
	puts(" -v: specify an avaible volume for upgrade task.");
	puts(" -x: decompress hda1.tgz to OrvaUpgrade.tar, default to mv hda1.tgz to OrvaUpgrade.tar.gz");
	puts(" -d: specify an upd@ter path and check version of system on disk.");
	puts(" -a: check the recover patch is available or not.");
	puts(" -k: execute pre/post hook");
}

// Copies the path argument of opt into dst; a path that does not fit is
// refused like an invalid option, since a cut path names another
// directory. 0, or -1.
static int CopyPath(int opt, char *dst, size_t size, const char *arg)
{
	if (strlen(arg) >= size) {
		ULOG("updater: invalid option [%c], its path is longer than %zu characters", opt, size - 1);
		PrintUsage();
		return -1;
	}
	CopyValue(dst, size, arg);
	return 0;
}

// Applies one option; returns 0, or -1 for an invalid option, a -k value
// or a path that is too long.
static int ApplyOption(int opt, const char *arg, const char *argv0, MAIN_OPTIONS *o)
{
	switch (opt) {
	case 'a':
		o->checkRecovery = 1;
		return CopyPath(opt, o->recoveryRoot, sizeof(o->recoveryRoot), arg);
	case 'd':
		o->checkDisk = 1;
		return CopyPath(opt, gszVolumePath, sizeof(gszVolumePath), arg);
	case 'g':
		gGroupUpdate = 1;
		if (gEmmcBoot)
			CopyValue(gszVolumePath, sizeof(gszVolumePath), "/tmp");
		return 0;
	case 'h':
		o->help = 1;
		return 0;
	case 'i':
		o->run.migrationCopy = 1;
		return 0;
	case 'k':
		if (strcmp(arg, "pre") == 0) {
			o->preHooks = 1;
		} else if (strcmp(arg, "post") == 0) {
			o->postHooks = 1;
		} else {
			ULOG("updater: invalid option for -k [pre/post]");
			return -1;
		}
		return 0;
	case 'l':
		if (arg[0] != '\0')
			CopyValue(gszLanguage, sizeof(gszLanguage), arg);
		return 0;
	case 'p':
		CopyValue(gszProgramPath, sizeof(gszProgramPath), argv0);
		o->preCheck = 1;
		return 0;
	case 'r':
		o->run.smallUpdate = 1;
		return CopyPath(opt, gszVolumePath, sizeof(gszVolumePath), arg);
	case 's':
		o->run.reportS = 1;
		return 0;
	case 'v':
		return CopyPath(opt, gszVolumePath, sizeof(gszVolumePath), arg);
	case 'x':
		o->run.decompress = 1;
		return 0;
	default: // '?', and -b and -f, which the option string accepts but nothing uses
		ULOG("updater: invalid option [%c]", opt);
		return -1;
	}
}

static int ParseOptions(int argc, char **argv, MAIN_OPTIONS *o)
{
	int opt;
	while ((opt = getopt(argc, argv, kOptionString)) != -1) {
		if (ApplyOption(opt, optarg, argv[0], o) != 0)
			return -1;
		// -h prints at once and ends the run, as getopt reaches it.
		if (o->help)
			return 0;
	}
	return 0;
}

// Runs the installer's NCQ script when it is there. No job depends on it
// (its exit status is only logged), so a script whose look-up fails
// (logged) is left unrun like an absent one: that answer runs nothing.
static void DisableNcqInInstaller(void)
{
	if (UPDTLookUp(kNcqScript) <= 0)
		return;
	// The shell runs the script from an argument list, not a command line.
	if (OLIBCExecl("/bin/sh", 0, kNcqScript, (const char *)nullptr) == 0)
		ULOG("Disable NCQ done");
}

// The text for the user when the installed system is too old to be updated
// directly: the version to install first.
static const char *TooOldText(const SYSINFO *sys)
{
	if (sys->qxmversion <= 200)
		return "Please upgrade to QXM 2.1 first.";
	if (sys->qxmversion <= 402)
		return "Please upgrade to QXM 4.3 first.";
	if (sys->qxmversion <= 499)
		return "Please upgrade to QXM 5.0 first.";
	if (sys->buildnumber <= 5564)
		return "Please upgrade to QXM 5.2-5565 first.";
	return "Please upgrade to QXM 6.0-7321 first.";
}

static void LogUpgrade(const SYSINFO *sys, const PATCHVERINFO *patch)
{
	char line[256];
	if (sys->productversion[0] == '\0')
		snprintf(line, sizeof(line), "Upgrade from version %d.%d.%d.%d to version %s.%d", sys->major,
		         sys->minor, sys->buildphase, sys->buildnumber, patch->productversion,
		         patch->buildnumber);
	else
		snprintf(line, sizeof(line), "Upgrade from version %s.%d to version %s.%d",
		         sys->productversion, sys->buildnumber, patch->productversion, patch->buildnumber);
	UPDTLog(line);
}

// Whether the update may follow the installed system. Only build numbers
// order them; the major version and, outside the network installer, a
// minimum installed build are checked first.
int UPDTCheckVersion(const SYSINFO *sys, const PATCHVERINFO *patch, int networkInstall, int allowEqual,
                     int *code)
{
	if (sys == nullptr || patch == nullptr || code == nullptr) {
		ULOG("bad parameters");
		return -1;
	}
	if (sys->major < 2 || patch->major < 2) {
		ULOG("orgMajorVersion=%d, patch version: %d", sys->major, patch->major);
		*code = UPDT_ERR_MAJOR_TOO_OLD;
		return -1;
	}
	if (networkInstall == 0 && sys->buildnumber <= 7320) {
		ULOG("orgQXMVersion=%d", sys->qxmversion);
		if (OLIBCFileSetKeyValue(UPDT_MESSAGE_FILE, UPDT_MESSAGE_KEY, TooOldText(sys),
		                         "%s=\"%s\"\n") < 0)
			ULOG("Failed to OLIBCFileSetKeyValue" OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
		*code = UPDT_ERR_SYSTEM_TOO_OLD;
		return -1;
	}
	ULOG("orgBuildNumber = %d, newBuildNumber=%d", sys->buildnumber, patch->buildnumber);
	bool follows = (networkInstall || allowEqual) ? patch->buildnumber >= sys->buildnumber
	                                              : patch->buildnumber > sys->buildnumber;
	if (!follows) {
		*code = UPDT_ERR_BUILD_NOT_NEWER;
		return -1;
	}
	LogUpgrade(sys, patch);
	return 0;
}

// -d in the network installer: may the update in gszVolumePath follow the
// system on disk? A disk without a readable system is no obstacle.
int UPDTDiskVersionCheck(void)
{
	char devPath[32] = "";
	SYSINFO sys = {};
	PATCHVERINFO patch = {};
	int err = 0;

	ORVADiskSysDevicePathGet(devPath, sizeof(devPath));
	if (UPDTMountRootPartition(devPath) != 0) {
		ULOG("fail to mount root partition at %s", UPDT_ROOT_MOUNT);
		UPDTUmount(UPDT_ROOT_MOUNT);
		return UPDT_ERR_MOUNT_ROOT;
	}
	int ret = 0;
	if (UPDTGetSysInfo(UPDT_ROOT_MOUNT, &sys, &err) != 0)
		ret = 0;
	else if (UPDTGetPatchVerInfo(gszVolumePath, &patch, &err) != 0)
		ret = err;
	else if (UPDTCheckVersion(&sys, &patch, 1, 1, &err) != 0)
		ret = err;
	UPDTUmount(UPDT_ROOT_MOUNT);
	return ret;
}

int UPDTRecoveryPatchCheck(const char *root)
{
	char path[1024];
	snprintf(path, sizeof(path), "%s%s", root, "/.orva/patch");
	if (UPDTRecoveryPatchPutBack(path) != 0 || ORVABootVerifyPatch(path) != 0) {
		ULOG("fail to verify recover patch at %s", path);
		return -1;
	}
	return 0;
}

// The jobs of main.
typedef enum {
	JOB_OPTION_ERROR,
	JOB_HELP,
	JOB_DISK_CHECK,
	JOB_DISK_CHECK_REFUSED, // -d outside the network installer
	JOB_RECOVERY_CHECK,
	JOB_PRE_CHECK,
	JOB_PRE_HOOKS,
	JOB_POST_HOOKS,
	JOB_UPDATE,
	JOB_PLACE_UNKNOWN, // a job other than the update, where it runs unknown
} UPDT_JOB;

// The job the command line asks for, first match wins; -p and -k are
// ignored in the network installer.
static UPDT_JOB ChooseJob(int argc, char **argv, MAIN_OPTIONS *o)
{
	if (ParseOptions(argc, argv, o) != 0)
		return JOB_OPTION_ERROR;
	if (o->help)
		return JOB_HELP;
	// Which job runs, and how, depends on where the program runs: when that
	// cannot be told, the update run stops before anything changes.
	// A job other than the update run fails as it is, touching nothing.
	int initrd = UPDTLookUp("/initrd");
	if (initrd < 0) {
		if (o->checkDisk || o->checkRecovery || o->preCheck || o->preHooks || o->postHooks)
			return JOB_PLACE_UNKNOWN;
		o->run.startUnknown = 1;
		return JOB_UPDATE;
	}
	if (initrd == 0)
		gNetworkInstall = 1;
	if (o->checkDisk)
		return gNetworkInstall ? JOB_DISK_CHECK : JOB_DISK_CHECK_REFUSED;
	if (o->checkRecovery)
		return JOB_RECOVERY_CHECK;
	if (gNetworkInstall)
		return JOB_UPDATE;
	if (o->preCheck)
		return JOB_PRE_CHECK;
	if (o->preHooks)
		return JOB_PRE_HOOKS;
	if (o->postHooks)
		return JOB_POST_HOOKS;
	return JOB_UPDATE;
}

// The jobs that change what an update run changes, or write the progress
// line it shows (an option error), run one at a time. The checks of the
// recovery patch and of compatibility, and the usage, do not.
static bool JobTakesUpdateLock(UPDT_JOB job)
{
	return job == JOB_OPTION_ERROR || job == JOB_DISK_CHECK || job == JOB_PRE_HOOKS ||
	       job == JOB_POST_HOOKS || job == JOB_UPDATE;
}

static int RunJob(UPDT_JOB job, MAIN_OPTIONS *o)
{
	// A run failing for want of its lock runs nothing first.
	if (gNetworkInstall && job != JOB_OPTION_ERROR && job != JOB_HELP && !o->run.lockUnmade)
		DisableNcqInInstaller();
	switch (job) {
	case JOB_OPTION_ERROR:
		UPDTSetProgress('A', kOptionErrorProgress);
		return -1;
	case JOB_HELP:
		PrintUsage();
		return 0;
	case JOB_DISK_CHECK:
		return UPDTDiskVersionCheck();
	case JOB_DISK_CHECK_REFUSED:
		ULOG("Bad parameters: is network install: %d", 0);
		return -1;
	case JOB_RECOVERY_CHECK:
		return UPDTRecoveryPatchCheck(o->recoveryRoot);
	case JOB_PRE_CHECK:
		return UPDTPreUpgradeCheck();
	case JOB_PRE_HOOKS:
		return UPDTExecuteHooks(1);
	case JOB_POST_HOOKS:
		return UPDTExecuteHooks(0);
	case JOB_PLACE_UNKNOWN:
		ULOG("cannot tell whether this runs in the network installer: nothing is done");
		return -1;
	case JOB_UPDATE:
		break;
	}
	return UPDTRunUpdate(&o->run);
}

int UPDTMain(int argc, char **argv)
{
	MAIN_OPTIONS opts = {};

	// Without a program name there is nothing to run as, nor options to read.
	if (argc < 1 || argv == nullptr || argv[0] == nullptr)
		return -1;
	if (UPDTRunAsReboot(argv[0]) == 0)
		return 0;

	opts.run.usbBoot = ORVAManutilIsUSBBoot();
	opts.run.programPath = argv[0];
	// An unreadable capability is no "no": the update run then stops.
	int emmc = OLIBCConfKeyAnswer("support_emmc_boot");
	gEmmcBoot = emmc == 1;
	if (emmc < 0) {
		ULOG("cannot read support_emmc_boot [%m]" OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
		opts.run.startUnknown = 1;
	}

	CopyValue(gszLanguage, sizeof(gszLanguage), "enu");
	CopyValue(gszVolumePath, sizeof(gszVolumePath), "/volume1");
	UPDT_JOB job = ChooseJob(argc, argv, &opts);

	// A job refused because another update runs writes nothing but its
	// reason to syslog: no history line, no progress line.
	bool locked = JobTakesUpdateLock(job);
	UPDT_RUN_LOCK lock = locked ? UPDTRunLockTake() : UPDT_RUN_LOCK_TAKEN;
	if (lock == UPDT_RUN_LOCK_HELD)
		return -1;

	ULOG("Start of the updater...");
	UPDTLog("Start of the update...");
	// A lock that cannot be made fails the job before it changes anything:
	// the update run reports it as its failure (progress, message file,
	// history), an option error still writes its progress line, and the
	// hooks and the disk check, which report only their result, fail with -1.
	if (lock == UPDT_RUN_LOCK_UNMADE) {
		if (job != JOB_UPDATE && job != JOB_OPTION_ERROR)
			return -1;
		opts.run.lockUnmade = 1;
	}
	int ret = RunJob(job, &opts);
	if (locked)
		UPDTRunLockGive();
	return ret;
}
