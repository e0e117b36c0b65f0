// The updater's process-wide values and the routines shared between its
// sources.
#ifndef UPDATER_H
#define UPDATER_H

#include <stdint.h>
#include <sys/types.h>
#include <syslog.h>

#include "olibc_conf.h"
#include "orva_disk.h"
#include "updater_reboot.h"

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

// The installed system's version files under a root directory ("/" for the
// running system, "/tmpRoot" for a system on disk mounted there).
#define UPDT_SYSINFO_FILE "/etc.defaults/orvainfo.conf"
#define UPDT_SYSVERSION_FILE "/etc.defaults/VERSION"
// The mount point of a system on disk.
#define UPDT_ROOT_MOUNT "/tmpRoot"

// The version of an installed system (the caller zeroes it first).
typedef struct {
	int32_t major;
	int32_t minor;
	int32_t qxmversion; // major * 100 + minor % 100
	int32_t buildnumber;
	int32_t buildphase;
	char productversion[33]; // empty when absent
	char unique[129];        // the model identity
	char os_name[9];         // "QXM" when absent or empty
} SYSINFO;

// The version of an update, from its VERSION file (the caller zeroes it
// first). The sizes are in KB.
typedef struct {
	char unique[129];
	char productversion[33]; // empty when absent
	int32_t major;
	int32_t minor;
	int32_t buildphase;
	int32_t buildnumber;
	int32_t qxmversion;
	int64_t extractsize;
	int64_t packageextractsize;
	int64_t indexdbextractsize;
	int64_t orvahdpackimgextractsize;
} PATCHVERINFO;

// The most the updater adds to the update's sizes: the room kept free beside
// the extracted archive on the system partition and on the volume (KB). The
// reader refuses sizes whose sum with it would not fit 64 bits.
#define UPDT_SIZE_RESERVE_KB 10240

// Error numbers of the version readers, which become result codes.
#define UPDT_ERR_SYS_VERSION 6
#define UPDT_ERR_PATCH_VERSION 7
// The update's own files are incomplete (its system archive missing): the
// code of an incomplete version file.
#define UPDT_ERR_PATCH_INCOMPLETE UPDT_ERR_PATCH_VERSION
#define UPDT_ERR_SYS_UNIQUE 8
#define UPDT_ERR_PATCH_UNIQUE 9
// Refusals of the version rule.
#define UPDT_ERR_BUILD_NOT_NEWER 10
#define UPDT_ERR_MAJOR_TOO_OLD 13
#define UPDT_ERR_SYSTEM_TOO_OLD 20
// The system partition cannot be mounted.
#define UPDT_ERR_MOUNT_ROOT 5

// Version records and the version rule.
int UPDTGetSysInfo(const char *root, SYSINFO *sys, int *err);
int UPDTGetPatchVerInfo(const char *dir, PATCHVERINFO *patch, int *err);
int UPDTCheckVersion(const SYSINFO *sys, const PATCHVERINFO *patch, int networkInstall, int allowEqual,
                     int *code);
int UPDTCompareVersionString(const char *a, const char *b);

// Mounting the installed system; both return the command's exit status.
int UPDTMountRootPartition(const char *devPath);
int UPDTUmount(const char *mountPoint);

// Option values of one run that the update run needs from main.
typedef struct {
	int usbBoot;        // ORVAManutilIsUSBBoot at start-up: separate boot device
	int smallUpdate;    // -r
	int migrationCopy;  // -i
	int reportS;        // -s: finish with stage S instead of R
	int decompress;     // -x
	const char *programPath; // argv[0]: its directory is the update directory
	// The start-up could not tell the machine's layout or where it runs
	// (the eMMC capability or "/initrd" could not be looked at): the run
	// stops before anything changes.
	int startUnknown;
	// The update lock could not be made: the run fails at its opening,
	// before anything changes, and reports it.
	int lockUnmade;
} UPDT_RUN_OPTIONS;

// Start-up, option parsing and dispatch; returns the run's result code.
int UPDTMain(int argc, char **argv);

// Progress, message and history files.
int UPDTWriteStatusFile(const char *path, const char *text, int wait);
int UPDTSetProgress(char stage, int value);
void UPDTSetMessage(const char *key, const char *value);
void UPDTLog(const char *text);

// Whether path is there (links followed): 1, 0 only when nothing is
// (ENOENT), -1 (logged) when the look-up failed otherwise: an error is
// never taken for absence.
int UPDTLookUp(const char *path);

// Whether the open files a and b hold the same bytes (read from their
// start; a read error is a difference).
bool UPDTSameBytes(int a, int b);

// Syncs the directory dir, so that a name made, renamed or removed in it
// lasts: 0, or -1 with errno set.
int UPDTSyncDir(const char *dir);
// Syncs the whole file system that holds the directory dir: what was
// written, made, renamed or removed on it lasts. 0, or -1 with errno set.
int UPDTSyncFs(const char *dir);

// The firmware's backup directories are used only as directories root
// trusts (a real directory of root's that neither group nor others may
// write). Open: its descriptor, or -1 when it is missing or fails the rule
// (logged). Make, for a backup about to be taken: the directory is made
// (mode 0700) when nothing stands at the name, then opened as Open does;
// one of root's that fails the rule only by its mode (an earlier run made
// it under a umask of 0) is taken back (mode 0700, emptied or moved aside
// and made afresh, logged) unless it holds a kept backup, or may. Create: a
// new file of the name in the directory, whatever stood there removed
// first, made without following a link, with mode's permission bits less
// group and other write: its
// descriptor, or -1 with errno set. CopyIn: src copied into a new file of the name, synced: 0, or -1
// (logged; nothing left at the name).
int UPDTBackupDirOpen(const char *dir);
int UPDTBackupDirMake(const char *dir);
int UPDTBackupDirCreate(int dirFd, const char *name, mode_t mode);
int UPDTBackupDirCopyIn(int dirFd, const char *name, const char *src);

// A backup that may be the only copy of the old firmware (marked before the
// firmware is first written, until the firmware the run leaves is final, or
// kept by a failed restore): marked by a file inside its directory, which no
// later run removes or overwrites before it has restored the firmware from
// it. Mark syncs the directory and the one that holds it, Unmark the
// directory: 0, or -1 (logged).
int UPDTKeptBackupMark(const char *dir);
int UPDTKeptBackupUnmark(const char *dir);
// What the marker's name holds: a marker (a file root trusts), none
// (nothing there, or something that is no trusted marker), or unknown when
// the name could not be looked at (an I/O error, no descriptor left, a
// component that is no directory, a link loop; logged):
// a run that cannot tell whether a backup is kept touches neither the
// backup nor the firmware it is of.
typedef enum { UPDT_KEPT_NONE, UPDT_KEPT_MARKED, UPDT_KEPT_UNKNOWN } UPDT_KEPT;
UPDT_KEPT UPDTKeptBackupState(const char *dir);
// The same for a marker file of another name in the directory, one that
// notes more about the kept backup.
int UPDTKeptBackupMarkAs(const char *dir, const char *name);
UPDT_KEPT UPDTKeptBackupStateAs(const char *dir, const char *name);
int UPDTKeptBackupUnmarkAs(const char *dir, const char *name);
// Before the hand-over vouches on the volume for what it handed over: a
// note beside each kept backup that stands marked, so that a later run
// that restores the old firmware from it withdraws that vouch first. 0, or
// -1 (logged) when a marker cannot be looked at or a note cannot be made.
int UPDTKeptBackupsNoteVouch(void);
// Once the vouch this run wrote is withdrawn again (its undo): the notes
// go. 0, or -1 (logged) when one cannot be removed.
int UPDTKeptBackupsDropVouchNotes(void);
// Before the firmware is restored from the kept backup in dir: where the
// note says the run that marked it vouched for a new system, the volume's
// checksum list goes (synced), then the note. 0, or -1 (logged): the
// backup is not restored from then.
int UPDTKeptBackupWithdrawVouch(const char *dir);
// History lines: the firmware came back from the kept backup, or it could
// not and the old firmware is still in it.
void UPDTKeptBackupLogRestored(const char *dir);
void UPDTKeptBackupLogStillThere(const char *dir);
// Whether the kept backup in dir is refused for its directory (a link,
// another user's, or one that group or others may write: whatever it holds
// may be anyone's), before anything in it is read or restored from; syslog
// and the history say so.
bool UPDTKeptBackupRefused(const char *dir);

// One update at a time (root's update semaphore, given back by the kernel
// when the holder dies). Take: taken; held by another update (logged:
// the job is refused and writes nothing else); or unmade, when the
// semaphore cannot be made or used (logged: the job fails before it
// changes anything). Give: after the job.
typedef enum { UPDT_RUN_LOCK_TAKEN, UPDT_RUN_LOCK_HELD, UPDT_RUN_LOCK_UNMADE } UPDT_RUN_LOCK;
UPDT_RUN_LOCK UPDTRunLockTake(void);
void UPDTRunLockGive(void);

// Jobs that main hands over to.
int UPDTExecuteHooks(int preHooks);
int UPDTPreUpgradeCheck(void);
// Moves src onto dst with "mv -f": 0, or -1 (logged).
int UPDTMoveFile(const char *src, const char *dst);
int UPDTRunUpdate(const UPDT_RUN_OPTIONS *opts);
int UPDTDiskVersionCheck(void);
int UPDTRecoveryPatchCheck(const char *root);

// The hardware library's boot device: lock, mount, USB boot.
#include "orva_boot.h"

#include "updater_boot.h"
#include "updater_archive.h"
#include "updater_run.h"

#endif
