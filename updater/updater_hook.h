// The pre- and post-upgrade hooks: the hook tables and their runner, the
// high-availability peer preparations, the CPU-mitigation (KPTI) setting
// hook and the small helpers they share.
#ifndef UPDATER_HOOK_H
#define UPDATER_HOOK_H

#include <stdint.h>
#include <stdio.h>

// A failure of the row's action is ignored.
#define HOOK_TYPE_SOFT 1
// A failing pre-hook stops the walk and the upgrade.
#define HOOK_TYPE_HARD 2

typedef int (*HOOK_ACTION)(void);

// One row of a hook table.
typedef struct {
	int32_t version;    // 0: always runs; else runs while the installed build is not above it
	HOOK_ACTION action; // 0 success, else failure; null ends the table
	int32_t type;       // HOOK_TYPE_SOFT or HOOK_TYPE_HARD
} HOOK_ENTRY;

extern const HOOK_ENTRY gPreHookTable[];
extern const HOOK_ENTRY gPostHookTable[];

// Walks the pre-hook table (pre 1) or the post-hook table (any other value)
// with the installed build number: 0, or the result of the first failing
// hard pre-hook.
int UPDTExecuteHooks(int pre);
// Runs the row's action when its version allows: 0 skipped or succeeded, -1
// null entry or no child made, otherwise the action's failure status.
int UPDTExecuteHook(const HOOK_ENTRY *entry, int build);
// Runs action in a child process of its own: the child's exit status (0 to
// 255; a result that is nonzero with its low eight bits 0 gives 1, a child
// ended by signal n gives 128 + n), or -1 when no child was made or it could
// not be waited for.
int UPDTRunHookAction(HOOK_ACTION action);

int UPDTPreHookNoop(void);
int UPDTPostHookNoop(void);

// The high-availability peer preparations (built-in and package layout of
// the cluster software) and the save of the peer's disk information.
int UPDTPrepareHAPeerBuiltin(void);
int UPDTPrepareHAPeerPkg(void);
int UPDTSaveRemoteHDInfo(void);

// The PKI vault re-key.
int UpdateOrvaPKIVaultKey(void);

// The CPU-mitigation setting: copied from this (active) node to the peer.
int UPDTSyncKPTISetting(void);
// Asks the peer to set the mitigation: 1 the peer answered success, else 0.
bool UPDTSetRemoteKPTI(bool enable);

// Reads the whole stream into a new NUL-terminated block at *out (which must
// be null; the caller frees it): the bytes stored with the NUL, or 0.
int UPDTReadStreamAll(FILE *stream, char **out);
// vsnprintf into buf of size bytes: the length, or -1 when the text needs
// 512 bytes or more (then it is cut).
int UPDTHookSnprintf(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The sed programs that insert the upgrade handlers into the cluster's
// message handler: the patch check and the passive start (package layout),
// and the upgrade preparation (built-in layout).
extern const char gHookSedPatchCheck[];
extern const char gHookSedPassiveStart[];
extern const char gHookSedUpdtPre[];

#endif
