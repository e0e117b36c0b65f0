// The compatibility database of a disk's enclosure: the machine's own for
// on-board disks and for every disk of a machine with drive-ability
// support, the expansion unit's model for its disks, the adapter card's for
// disks on a card.
#include <stdio.h>
#include <string.h>

#include "disk_internal.h"
#include "olibc_conf.h"
#include "olibc_file.h"
#include "olibc_string.h"
#include "orva_adapter_card.h"
#include "orva_disk.h"
#include "orva_disk_compat.h"
#include "orva_smart.h"

// Cuts a unit name at its last "-" when only decimal digits follow it
// ("RX1217-2" names the model RX1217).
static void UnitNumberCut(char *szName)
{
	char *dash = strrchr(szName, '-');
	if (dash != nullptr && strspn(dash + 1, "0123456789") == strlen(dash + 1))
		*dash = '\0';
}

// The enclosure part of the name for an on-board disk or a disk without a
// card: 0, or -1.
static int EnclosureNameGet(const char *devPath, const char *szModel, char *szName, size_t cbName)
{
	char enclosure[1024] = {0};
	PRIV_SECTION section;
	ENTERCriticalSection(&section);
	int ret = ORVADiskLocateHostGetDirect(devPath, enclosure, sizeof(enclosure), 0);
	LEAVECriticalSection(&section);
	if (ret < 0) {
		DISKLOG("Failed to get container name %s", devPath);
		return -1;
	}
	if (enclosure[0] == '\0' || OLIBCConfSupportOrvaDriveAbility()) {
		snprintf(szName, cbName, "%s_host", szModel);
		return 0;
	}
	UnitNumberCut(enclosure);
	snprintf(szName, cbName, "%s", enclosure);
	return 0;
}

extern "C" int ORVADiskCompatDbPathGet(const char *devPath, char *buf, size_t len)
{
	if (devPath == nullptr || buf == nullptr || len == 0) {
		DISKLOG("Invalid input");
		return -1;
	}
	int card = ORVAM2AdapterCardModelGet(devPath);
	char model[32] = {0};
	if (OLIBCFileGetKeyValue(ORVAINFO_FILE, "upnpmodelname", model, sizeof(model), 0) <= 0) {
		DISKLOG("Failed to get value of %s in %s", "upnpmodelname", ORVAINFO_FILE);
		return -1;
	}
	if (OLIBCStringCaseLower(model, nullptr, 0) == nullptr || OLIBCStringTrimSpace(model, nullptr) < 0) {
		DISKLOG("Failed to lower case/trim model name %s", model);
		return -1;
	}
	char name[1024] = {0};
	if (card == M2_CARD_ON_BOARD || card == M2_CARD_UNKNOWN) {
		if (EnclosureNameGet(devPath, model, name, sizeof(name)) != 0)
			return -1;
	} else {
		const char *cardName = ORVAM2AdapterCardModelNameGet(card);
		if (cardName == nullptr) {
			DISKLOG("Failed to get container name %s", devPath);
			return -1;
		}
		snprintf(name, sizeof(name), "%s_%s", model, cardName);
	}
	char lower[1024];
	if (OLIBCStringCaseLower(name, lower, sizeof(lower)) == nullptr) {
		DISKLOG("Failed to lower case container name %s", name);
		return -1;
	}
	int n = snprintf(buf, len, DISK_COMPAT_DB_FORMAT, lower);
	if (n < 0 || (size_t)n >= len) {
		DISKLOG("Buffer of %zu bytes too small for the database path of %s", len, lower);
		return -1;
	}
	return 0;
}
