// The mounted internal and expansion-unit volumes, sorted by number.
#include <syslog.h>

#include "olibc_volume.h"

extern "C" VOL_INFO *ORVAVolumeMountVolInfoEnum(int firstOnly, int flags)
{
	int mask = VOL_LOC_INTERNAL | VOL_LOC_EUNIT;
	VOL_TAB_HANDLER handler = {ORVAVolTabLocationFilter, &mask};
	VOL_TAB_ROW *rows = nullptr;
	if (ORVAVolumeTableEnum(&rows, &handler) != 0) {
		syslog(LOG_ERR, "%s:%d Fail to enum volume table", __FILE_NAME__, __LINE__);
		OLIBC_ERR(ORVAERR_VOLUME_TABLE);
		return nullptr;
	}
	VOL_INFO *list = nullptr;
	if (ORVAVolInfoListGetByVolTabList(&list, rows, firstOnly, flags) != 0) {
		syslog(LOG_ERR, "%s:%d Fail to get vol info list by vol tab list", __FILE_NAME__, __LINE__);
		OLIBC_ERR(ORVAERR_VOLUME_INFO);
	} else {
		list = ORVAVolInfoListSort(list);
		// Success clears the code, so that NULL with code 0 means no volume.
		OLIBC_ERR(0);
	}
	ORVAVolTabListFree(rows);
	return list;
}
