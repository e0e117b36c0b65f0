// The updater's process-wide values and the routines shared between its
// sources.
#ifndef UPDATER_H
#define UPDATER_H

#include <syslog.h>

// Every diagnostic goes to syslog at LOG_ERR, prefixed by source file and line.
#define ULOG(fmt, ...) \
	syslog(LOG_ERR, "%s:%d " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define UPDT_PROGRESS_FILE "/tmp/update.progress"
#define UPDT_MESSAGE_FILE "/tmp/update.message"
#define UPDT_HISTORY_LOG "/var/log/orvaupdate.log"
#define UPDT_MESSAGE_KEY "extramsg"

extern char gszVolumePath[32];
extern char gszUpdaterDir[256];
extern char gszLanguage[8];
extern char gszProgramPath[1024];
extern int gGroupUpdate;
extern int gEmmcBoot;
extern int gNetworkInstall;

// Option values of one run that the update run needs from main.
typedef struct {
	int usbBoot;        // ORVAManutilIsUSBBoot at start-up: separate boot device
	int smallUpdate;    // -r
	int migrationCopy;  // -i
	int reportS;        // -s: finish with stage S instead of R
	int decompress;     // -x
} UPDT_RUN_OPTIONS;

// Start-up, option parsing and dispatch; returns the run's result code.
int UPDTMain(int argc, char **argv);

// Progress, message and history files.
int UPDTWriteStatusFile(const char *path, const char *text, int wait);
int UPDTSetProgress(char stage, int value);
void UPDTSetMessage(const char *key, const char *value);
void UPDTLog(const char *text);

// Jobs that main hands over to.
int UPDTRunAsReboot(const char *argv0);
int UPDTExecuteHooks(int preHooks);
int UPDTPreUpgradeCheck(void);
int UPDTRunUpdate(const UPDT_RUN_OPTIONS *opts);
int UPDTDiskVersionCheck(void);
int UPDTRecoveryPatchCheck(const char *root);

// Library functions that main calls at start-up.
extern "C" int ORVAManutilIsUSBBoot(void);
extern "C" int OLIBCConfKeyIsYes(const char *key);
int ORVABootVerifyPatch(const char *dir);

#endif
