// The upgrade compatibility pre-check (updater -p): the state of one run and
// the step families that its sources share.
#ifndef UPDATER_PRECHECK_H
#define UPDATER_PRECHECK_H

#include <stddef.h>

#include "updater.h"

#define PRECHECK_RESULT_SHOW 62
#define PRECHECK_VERDICT_FILE "/tmp/customized_reason"

// One run's state: the update directory and its catalogue, the update's
// version record, and the notes collected on the way.
typedef struct {
	char updateDir[1024];
	char catalogue[1024];
	PATCHVERINFO patch;
	char notePackages[8192];
	char noteVolume[512];
	char noteTabulon[512];
	char noteDrive[1024];
} PRECHECK_RUN;

// Catalogue and verdict (updater_precheck_text.cpp).

// The language code to use: the one of -l when it is 1 to 7 letters, digits,
// "_" or "-", else "enu".
const char *PrecheckLanguage(const char *code);
// Reads the catalogue text of key into buf (empty, and logged, when the key
// cannot be read).
void PrecheckText(const PRECHECK_RUN *run, const char *key, char *buf, size_t size);
// Copies text into out, replacing its "%s" placeholders in order by the
// nargs values of args; any other "%" sequence, and a placeholder beyond
// the values, is kept as it is. The text is never used as a format.
void PrecheckFill(char *out, size_t size, const char *text, const char *const *args, int nargs);
// Joins the texts up to the null pointer into out, cut to its size.
void PrecheckConcat(char *out, size_t size, ...) __attribute__((sentinel));
// Writes one key of the verdict file: 0, or -1 (logged).
int PrecheckVerdictKey(const char *key, const char *value);
// Writes "can_continue" = "no" and "reason".
void PrecheckBlock(const char *reason);

// Blocking checks (updater_precheck_block.cpp): each answers 0 to go on,
// or PRECHECK_RESULT_SHOW when it ended the run.
int PrecheckMinimumVersion(const PRECHECK_RUN *run);
int PrecheckLunSpace(const PRECHECK_RUN *run);
int PrecheckHaLdap(const PRECHECK_RUN *run);
int PrecheckHaPackages(const PRECHECK_RUN *run);
int PrecheckDisasterRecovery(const PRECHECK_RUN *run);
int PrecheckContainerEdition(const PRECHECK_RUN *run);
int PrecheckReelhaven(const PRECHECK_RUN *run);

// Notes (updater_precheck_note.cpp): the package lists (0, or -1 when the
// lists cannot be made), the volume room for the packages and the Tabulon
// package.
int PrecheckPackageLists(PRECHECK_RUN *run);
void PrecheckPackageRoom(PRECHECK_RUN *run);
void PrecheckTabulon(PRECHECK_RUN *run);

// The drive-compatibility database that the update carries
// (updater_precheck_db.cpp): 0 when its archive was unpacked and its files
// looked at, -1 when the update carries none or it cannot be unpacked (the
// maker-drive check is then skipped too).
int PrecheckRefreshDatabase(const PRECHECK_RUN *run);

// The maker's own drives against the update (updater_precheck_drive.cpp).
void PrecheckMakerDrives(PRECHECK_RUN *run);

#endif
