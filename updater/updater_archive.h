// The hand-over of the system archive, the packages and the tools to the
// data volume for the next boot, its undo, the copy of the update's patch
// files onto the system partition for system migration, and the helpers
// that run the updater's external commands and flush the file systems.
#ifndef UPDATER_ARCHIVE_H
#define UPDATER_ARCHIVE_H

#include <signal.h>
#include <stddef.h>

#include "olibc_proc.h"
#include "updater.h"

// The fork flags of the updater's own commands: the standard word but
// staying in the working directory, so that relative names resolve in the
// update directory.
#define UPDT_EXEC_FLAGS (PROC_FORK_FLAGS_DEFAULT & ~PROC_FORK_CHDIR_ROOT)

// Sets SIGCHLD to its default action (at start-up: a caller may have left
// it ignored, and then no child's exit status could be known).
void UPDTSigchldDefault(void);
// Runs the program argv[0] with the argument list argv (null-terminated) and
// waits: 0, or -1 (logged) when it cannot run, exits nonzero or is killed.
int UPDTExecute(const char *const argv[]);
// The command argv as one line (cut to size), for the log.
void UPDTCommandText(const char *const argv[], char *text, size_t size);
// Runs argv with its standard output on outFd and waits: the exit code
// (0-255), or -1 when it cannot run or is killed. Nothing is logged.
int UPDTExecuteToFd(const char *const argv[], int outFd);

// Moves or (decompress, or enough space) decompresses the system archive
// onto the volume, writes its checksum line and moves the packages and
// tools: 0, or -1 after removing what it put on the volume.
int UPDTMoveUpgradeFiles(const PATCHVERINFO *patch, int decompress);
// Copies the update's SAS tool onto the volume in place of the volume's:
// 0 (also when the update has none), or -1 (logged).
int UPDTCopySasTool(void);
// Removes the archive, packages and tools from the volume (not its
// checksum list).
void UPDTRemoveUpgradeFiles(void);

// The name slots of UPDTListPatchFiles.
#define UPDT_PATCH_NAME_SIZE 256
// Stores the names of the update's patch files in dir into the table of
// cbNames bytes: 0; -1 bad argument, -5 dir unreadable, -7 table full.
int UPDTListPatchFiles(const char *dir, char (*names)[UPDT_PATCH_NAME_SIZE], int cbNames, int *count);
// Copies the patch files of the update (the working directory) with their
// checksum lines to "/.orva/patch" of the system partition, in place of the
// earlier patch only once the copy verifies: 0, or -1 (the earlier patch
// left as it was).
int UPDTCopyMigrationPatch(void);

// syncfs of the root file system: 0, or -1.
int UPDTFlushRootFs(void);
// "/bin/sync", with dump set between two system status dumps: 0, or
// negative.
int ORVASyncCmd(int dump);

// The hardware library's system status dump: 0, or negative.
extern "C" int ORVASysStatusDump(void);

#endif
