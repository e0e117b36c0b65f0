// updater -p: decides, before the update is offered, whether the installed
// system may take it. Blocking checks end the run with the verdict "no";
// notes are collected and written with the verdict "yes" at the end. The
// verdict goes to "/tmp/customized_reason" in the user's language; the
// result is 0 when there is nothing to show, else 62.
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "olibc_file.h"
#include "orvaha.h"
#include "updater_precheck.h"

typedef int (*BLOCKING_CHECK)(const PRECHECK_RUN *run);

// The blocking checks, in their order.
static const BLOCKING_CHECK kBlockingChecks[] = {
    PrecheckMinimumVersion,   PrecheckLunSpace,         PrecheckHaLdap,    PrecheckHaPackages,
    PrecheckDisasterRecovery, PrecheckContainerEdition, PrecheckReelhaven,
};

// The directory part of the program path into buf: 0, or -1 (logged).
static int UpdateDirectory(char *buf, size_t size)
{
	char *copy = strdup(gszProgramPath);
	if (copy == nullptr) {
		ULOG("Failed to strdup, err=%m");
		return -1;
	}
	int cb = snprintf(buf, size, "%s", dirname(copy));
	free(copy);
	return cb >= 0 && (size_t)cb < size ? 0 : -1;
}

// Finds the update directory and its catalogue and removes the last
// verdict: 0, or -1.
static int Prepare(PRECHECK_RUN *run)
{
	if (UpdateDirectory(run->updateDir, sizeof(run->updateDir)) != 0)
		return -1;
	int cb = snprintf(run->catalogue, sizeof(run->catalogue), "%s/texts/%s/strings", run->updateDir,
	                  PrecheckLanguage(gszLanguage));
	bool fits = cb >= 0 && (size_t)cb < sizeof(run->catalogue);
	unlink(PRECHECK_VERDICT_FILE);
	if (!fits || !OLIBCFileExist(run->catalogue)) {
		if (fits)
			OLIBC_ERR(ORVAERR_NOT_EXIST);
		else
			OLIBC_ERR(ORVAERR_BUFFER_TOO_SMALL);
		ULOG("Failed to get strings! %s" OLIBC_ERR_FMT, run->catalogue, OLIBC_ERR_ARGS);
		return -1;
	}
	return 0;
}

// The notes whose inputs may fail without ending the run: 0, or -1 after a
// soft check failed.
static int CollectNotes(PRECHECK_RUN *run)
{
	if (PrecheckPackageLists(run) != 0) {
		ULOG("soft check failed");
		return -1;
	}
	int err = 0;
	if (UPDTGetPatchVerInfo(run->updateDir, &run->patch, &err) != 0) {
		ULOG("Failed to get patch info, errorNum = %d", err);
		ULOG("soft check failed");
		return -1;
	}
	PrecheckPackageRoom(run);
	PrecheckTabulon(run);
	if (PrecheckRefreshDatabase(run) == 0)
		PrecheckMakerDrives(run);
	return 0;
}

static int WriteVerdict(const PRECHECK_RUN *run)
{
	char reason[8192];
	PrecheckConcat(reason, sizeof(reason), run->notePackages, run->noteVolume, run->noteTabulon,
	               run->noteDrive, nullptr);
	char leading[1024];
	PrecheckText(run, "must_read_description_short", leading, sizeof(leading));
	// Every key is tried; a verdict that could not be written in full is
	// never passed off as "nothing to show".
	int failed = PrecheckVerdictKey("leading_note", leading) != 0;
	failed |= PrecheckVerdictKey("can_continue", "yes") != 0;
	failed |= PrecheckVerdictKey("reason", reason) != 0;
	if (reason[0] == '\0')
		return failed ? PRECHECK_RESULT_SHOW : 0;
	ULOG("Inform user or block update flow");
	return PRECHECK_RESULT_SHOW;
}

int UPDTPreUpgradeCheck(void)
{
	// On the passive node the active one decides: nothing is touched.
	if (HAIsRunning() != 0 && HAIsRoleActive() == 0)
		return 0;
	PRECHECK_RUN run = {};
	if (Prepare(&run) != 0)
		return PRECHECK_RESULT_SHOW;
	for (BLOCKING_CHECK check : kBlockingChecks)
		if (check(&run) != 0)
			return PRECHECK_RESULT_SHOW;
	if (CollectNotes(&run) != 0)
		return PRECHECK_RESULT_SHOW;
	return WriteVerdict(&run);
}
