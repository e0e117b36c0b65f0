// Whether a disk may be used: an M.2 SATA disk only on a card that supports
// SATA drives on this machine model.
#include <string.h>

#include "disk_internal.h"
#include "orva_adapter_card.h"
#include "orva_disk.h"

extern "C" int ORVADiskCheckValid(const char *szPath)
{
	if (szPath == nullptr) {
		DISKLOG("device path should not be NULL");
		return -1;
	}
	if (strstr(szPath, "nvc") == nullptr)
		return 1;
	int model = ORVAM2AdapterCardModelGet(szPath);
	if (model == M2_CARD_UNKNOWN) {
		DISKLOG("%s is on unknown adapter card", szPath);
		return 0;
	}
	if (model == M2_CARD_ON_BOARD)
		return 1;
	const char *card = ORVAM2AdapterCardModelNameGet(model);
	int ret = ORVAAdapterCardConfGet(card, "sup_sata");
	if (ret < 0)
		DISKLOG("failed to get %s adapter card conf", card);
	return ret;
}
