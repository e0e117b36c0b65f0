// The mounted volumes of chosen locations: internal and expansion-unit ones
// sorted by number, then the USB and eSATA ones in table order.
#include <syslog.h>

#include "olibc_volume.h"

// Appends the volumes of the external locations in mask to *list.
static void AppendExternal(VOL_INFO **list, int firstOnly, int mask)
{
	VOL_TAB_HANDLER handler = {ORVAVolTabLocationFilter, &mask};
	VOL_TAB_ROW *rows = nullptr;
	if (ORVAVolumeTableEnum(&rows, &handler) != 0) {
		syslog(LOG_ERR, "%s:%d Fail to enum volume table", __FILE_NAME__, __LINE__);
		syslog(LOG_ERR, "%s:%d Fail to enum external volume", __FILE_NAME__, __LINE__);
		return;
	}
	if (ORVAVolInfoListGetByVolTabList(list, rows, firstOnly, 0) != 0) {
		syslog(LOG_ERR, "%s:%d Fail to get vol info list by vol tab list", __FILE_NAME__, __LINE__);
		syslog(LOG_ERR, "%s:%d Fail to enum external volume", __FILE_NAME__, __LINE__);
	}
	ORVAVolTabListFree(rows);
}

extern "C" VOL_INFO *ORVAVolumeMountVolAllEnum(int firstOnly, int locationMask, int flags)
{
	if (locationMask == 0)
		locationMask = VOL_LOC_INTERNAL;
	VOL_INFO *list = nullptr;
	if (locationMask & (VOL_LOC_INTERNAL | VOL_LOC_EUNIT))
		list = ORVAVolumeMountVolInfoEnum(firstOnly, flags);
	if (locationMask & (VOL_LOC_USB | VOL_LOC_ESATA))
		AppendExternal(&list, firstOnly, locationMask & (VOL_LOC_USB | VOL_LOC_ESATA));
	return list;
}
