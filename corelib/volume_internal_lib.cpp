// Turning volume-table rows into volume records, and the records' list.
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>

#include "olibc_fs.h"
#include "olibc_volume.h"

// Whether the row's volume is left out under the flags: it carries bricks
// of the distributed file system, or its attribute hides it, or the
// attribute cannot be read. Only internal and expansion-unit volumes are
// asked.
static bool LeftOut(const VOL_TAB_ROW *row, int flags)
{
	if (!(row->location & (VOL_LOC_INTERNAL | VOL_LOC_EUNIT)))
		return false;
	if (!(flags & VOL_ENUM_WITH_BRICKS) && ORVAVolumeIsUsedByGlusterfs(row->mount) == 1)
		return true;
	int attr = 0;
	if (ORVAVolumeAttributeGet(row->mount, &attr) != 0) {
		syslog(LOG_ERR, "%s:%d Failed to get volume attribute over [%s]", __FILE_NAME__, __LINE__,
		       row->mount);
		return true;
	}
	return (attr & VOL_ATTR_HIDDEN) && !(flags & VOL_ENUM_WITH_HIDDEN);
}

// Fills the record of a row whose mount point parsed as id.
static void FillRecord(VOL_INFO *vol, const VOL_TAB_ROW *row, const VOL_PATH_ID *id)
{
	vol->number = id->number;
	vol->pathKind = id->pathKind;
	vol->container = row->container;
	// Both are cut to the record's 31 characters.
	snprintf(vol->dev, sizeof(vol->dev), "%.*s", (int)sizeof(vol->dev) - 1, row->dev);
	snprintf(vol->mount, sizeof(vol->mount), "%.*s", (int)sizeof(vol->mount) - 1, row->mount);
	vol->fsKind = -1;
	FS_INFO *info = nullptr;
	if (FSInfoGet(row->mount, &info) != 1 || info == nullptr) {
		syslog(LOG_ERR, "%s:%d Failed to get file system information: %s", __FILE_NAME__, __LINE__,
		       row->mount);
		return;
	}
	vol->fsKind = info->fsKind;
	vol->hasFsInfo = 1;
	vol->availBytes = info->availBytes;
	vol->totalBytes = info->totalBytes;
	vol->writable = row->status != VOL_TAB_STATUS_CRASHED && info->mountState == FS_MOUNT_RW;
	FSInfoFree(info);
}

extern "C" int ORVAVolInfoListGetByVolTabList(VOL_INFO **list, const VOL_TAB_ROW *rows, int firstOnly,
                                              int flags)
{
	if (list == nullptr) {
		syslog(LOG_ERR, "%s:%d Bad parameters", __FILE_NAME__, __LINE__);
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	// This call's records, newest first: the rows come in reverse table
	// order, so the records end up in table order.
	VOL_INFO *made = nullptr;
	for (const VOL_TAB_ROW *row = rows; row != nullptr; row = row->next) {
		if (LeftOut(row, flags))
			continue;
		VOL_PATH_ID id;
		if (ORVAVolumePathParse(row->mount, &id) != 1) {
			syslog(LOG_ERR, "%s:%d Failed to parse volume path: %s", __FILE_NAME__, __LINE__,
			       row->mount);
			ORVAVolInfoListFree(made);
			return -1;
		}
		VOL_INFO *vol = static_cast<VOL_INFO *>(calloc(1, sizeof(VOL_INFO)));
		if (vol == nullptr) {
			syslog(LOG_ERR, "%s:%d Fail to allocate. errno=%m", __FILE_NAME__, __LINE__);
			OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
			ORVAVolInfoListFree(made);
			return -1;
		}
		FillRecord(vol, row, &id);
		vol->next = made;
		made = vol;
		if (firstOnly)
			break;
	}
	VOL_INFO **tail = list;
	while (*tail != nullptr)
		tail = &(*tail)->next;
	*tail = made;
	return 0;
}

extern "C" void ORVAVolInfoListFree(VOL_INFO *list)
{
	while (list != nullptr) {
		VOL_INFO *next = list->next;
		free(list);
		list = next;
	}
}

// Exchanges the records at two places of the list (the links stay).
static void Exchange(VOL_INFO *a, VOL_INFO *b)
{
	VOL_INFO tmp = *a;
	VOL_INFO *aNext = a->next, *bNext = b->next;
	*a = *b;
	*b = tmp;
	a->next = aNext;
	b->next = bNext;
}

extern "C" VOL_INFO *ORVAVolInfoListSort(VOL_INFO *list)
{
	// Selection by exchange: every later record with a smaller number than
	// the one now at the place changes places with it.
	for (VOL_INFO *at = list; at != nullptr; at = at->next)
		for (VOL_INFO *later = at->next; later != nullptr; later = later->next)
			if (later->number < at->number)
				Exchange(at, later);
	return list;
}
