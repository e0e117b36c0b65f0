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
// The same with its standard input on inFd as well (-1: /dev/null).
int UPDTExecuteFds(const char *const argv[], int inFd, int outFd);

// Moves or (decompress, or enough space) decompresses the system archive
// onto the volume, writes its checksum line and moves the packages and
// tools; what an earlier run left at those names is set aside. A moved
// archive keeps its name in the update directory until the run completes
// (UPDTFinishUpgradeFiles). Without the archive in the update directory,
// what the volume holds in its place is judged as UPDTArchiveMissing does:
// an archive there without a verifying line gets it when the update's list
// vouches for it. 0, or -1 after its undo (UPDTRemoveUpgradeFiles).
int UPDTMoveUpgradeFiles(const PATCHVERINFO *patch, int decompress);
// Whether the update is cut short of its system archive: "hda1.tgz" is not
// in the update directory and the hand-over would refuse what the volume
// holds in its place: "OrvaUpgrade.tar.gz" (what an earlier run may have
// moved there) is something else than root's file that only root may
// write, or than the archive the update's own checksum list names, or
// root's archive that neither a verifying line of the volume's list nor
// the update's list vouches for; or nothing is there and that list names
// "hda1.tgz": 1 (logged); 0 when the archive is there or the hand-over
// takes what stands there; -1 (logged) when a look-up, the list's read or
// the archive's checksum fails.
int UPDTArchiveMissing(void);
// Copies the update's SAS tool onto the volume in place of the volume's:
// 0 (also when the update has none), -1 when the copy failed, or
// UPDT_SAS_TOOL_UNKNOWN when it cannot be told whether the update carries
// one (logged).
#define UPDT_SAS_TOOL_UNKNOWN (-2)
int UPDTCopySasTool(void);
// The undo of the hand-over: gives back to the update directory what this
// run moved onto the volume (what cannot go back stays there), removes
// what it wrote (the unpacked archive, its checksum list), and puts back
// what an earlier run had at those names. What this run did not touch
// stays. Once undone, a second call does nothing.
void UPDTRemoveUpgradeFiles(void);
// The first step of that undo alone: the checksum list this run wrote on
// the volume is removed (the volume's directory synced), so that it never
// vouches beside firmware a rollback puts back. Nothing when it wrote none.
void UPDTWithdrawUpgradeList(void);
// The run has completed: the hand-over stands, the archive it moved
// leaves the update directory, and what an earlier run had at its names is
// removed; after a hand-over that completed, so are the private
// directories of earlier runs killed during theirs.
void UPDTFinishUpgradeFiles(void);

// The name slots of UPDTListPatchFiles.
#define UPDT_PATCH_NAME_SIZE 256
// Stores the names of the update's patch files in dir into the table of
// cbNames bytes: 0; -1 bad argument, -5 dir unreadable, -7 table full.
int UPDTListPatchFiles(const char *dir, char (*names)[UPDT_PATCH_NAME_SIZE], int cbNames, int *count);
// Copies the patch files of the update (the working directory) with their
// checksum lines to "/.orva/patch" of the system partition, in place of the
// earlier patch only once the copy verifies: 0, or -1 (the earlier patch
// left as it was, unless the partition had room for the copy only in its
// place).
int UPDTCopyMigrationPatch(void);
// A run killed between the two renames of an exchange made in steps leaves
// the earlier patch only at "<patch>.old". When nothing is at patch and that
// is root's directory, it is put back (and its directory synced). 0, also
// when there is nothing to put back; -1 (logged) when a name cannot be
// looked up or the rename fails. Whatever reads or replaces the recovery
// patch calls it first.
int UPDTRecoveryPatchPutBack(const char *patch);

// syncfs of the root file system: 0, or -1.
int UPDTFlushRootFs(void);
// "/bin/sync", with dump set between two system status dumps: 0, or
// negative (also when the sync did not end with 0).
int ORVASyncCmd(int dump);

// The hardware library's system status dump: 0, or negative.
extern "C" int ORVASysStatusDump(void);

#endif
