// The failure report of the update run: the history line of the failure
// and, after a failed update from build 7135, the reset of the upgrade
// reason that build left on its package services.
#include <stdio.h>
#include <string.h>

#include "olibc_file.h"
#include "olibc_service.h"
#include "updater.h"

static const char kUpgradeReason[] = "qxm-upgrade";

// Takes the upgrade reason out of the service's custom reasons. reasons is
// a scratch list.
static void ResetServiceReason(const char *name, SZLIST **reasons)
{
	OLIBCSzListClear(*reasons);
	if (ORVAServiceCfgConfigInfoGet(name, SERVICECFG_INFO_CUSTOM, reasons) != 0) {
		ULOG("Failed to get info of %s " OLIBC_ERR_FMT, name, OLIBC_ERR_ARGS);
		return;
	}
	int at = OLIBCSzListFind(*reasons, kUpgradeReason);
	if (at < 0)
		return;
	if (OLIBCSzListRemove(*reasons, at) == nullptr ||
	    ORVAServiceCfgConfigInfoSet(name, SERVICECFG_INFO_CUSTOM, *reasons) != 0)
		ULOG("Failed to reset %s " OLIBC_ERR_FMT, name, OLIBC_ERR_ARGS);
}

static void ResetUpgradeReason(void)
{
	SZLIST *services = OLIBCSzListAlloc(1024);
	SZLIST *reasons = OLIBCSzListAlloc(1024);
	if (services == nullptr || reasons == nullptr) {
		ULOG("Failed to alloc list " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
	} else if (ORVAServiceEnum(&services) != 0) {
		ULOG("Failed to enum service " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
	} else {
		for (int i = 0; i < services->count; i++) {
			const char *name = OLIBCSzListGet(services, i);
			if (ORVAServiceIsPackage(name))
				ResetServiceReason(name, &reasons);
		}
	}
	OLIBCSzListFree(services);
	OLIBCSzListFree(reasons);
}

void UPDTRunFailureReport(const UPDT_RUN *run)
{
	char build[16] = "";
	if (OLIBCFileGetKeyValue(UPDT_SYSVERSION_FILE, "buildnumber", build, sizeof(build), 0) < 0) {
		ULOG("Failed to get build number " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
	} else if (strcmp(build, "7135") == 0) {
		ULOG("Start reset reason for v.%s ", build);
		ResetUpgradeReason();
	} else {
		ULOG("No need to reset reason for v.%s ", build);
	}
	char text[256];
	snprintf(text, sizeof(text), "Failed to accomplish the update! (errno = %d)", run->code);
	ULOG("%s", text);
	UPDTLog(text);
}
