// The maker's own drives against the update: a drive that the
// compatibility database does not call supported for the update's build
// gets the user a note.
#include <stdio.h>

#include "orva_disk_compat.h"
#include "orva_drive_bundle.h"
#include "updater_precheck.h"

void PrecheckMakerDrives(PRECHECK_RUN *run)
{
	DISK_LIST *drives = nullptr;
	int count = ORVADriveBundleOrvantixDiskEnum(&drives);
	if (count < 0) {
		ULOG("Fail to enum Orvantix drive");
		return;
	}
	if (count == 0 || drives == nullptr)
		return;
	for (const DISK_LIST *node = drives; node != nullptr; node = node->next) {
		if (node->info == nullptr)
			continue;
		if (ORVADiskCompatibilityGet(node->info->path, run->patch.buildnumber, 0, 1) == DISK_COMPAT_SUPPORT)
			continue;
		char text[1024];
		PrecheckText(run, "fwupgrade_upgrade_qxm_warning", text, sizeof(text));
		PrecheckConcat(run->noteDrive, sizeof(run->noteDrive), text, "<br>", nullptr);
		break;
	}
	ORVADiskListFree(drives);
}
