// The monitor daemon's save of the disk cache: a direct enumeration of every
// port type written to a new file beside the cache and renamed over it, so
// that a reader sees the old or the new file whole, and a failed save keeps
// the old one.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "disk_enum_internal.h"
#include "disk_internal.h"

#define ENUM_DETAIL_LIST_TMP SZF_ENUM_DETAIL_LIST ".tmp"

// The port types of the cache, in the order of its records.
static const DISK_PORT_TYPE kSaveOrder[] = {DISK_PORT_INTERNAL, DISK_PORT_EUNIT, DISK_PORT_CACHE,
                                            DISK_PORT_SYSD,     DISK_PORT_USB,   DISK_PORT_ESATA};

// Creates the new file without following a link and without taking over a
// file that someone else left at its name: a stale one is removed first.
static int TempCreate(void)
{
	if (unlink(ENUM_DETAIL_LIST_TMP) != 0 && errno != ENOENT)
		return -1;
	return open(ENUM_DETAIL_LIST_TMP, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Writes the records of the list (up to a node without record) and closes
// the file: 0, or -1.
static int RecordsWrite(int fd, const DISK_LIST *pList)
{
	int ret = 0;
	for (const DISK_LIST *node = pList; node != nullptr && node->info != nullptr; node = node->next) {
		if (EnumDetailRecordWrite(fd, node->info) != 0) {
			DISKLOG("Failed to write %s, errno=%m", ENUM_DETAIL_LIST_TMP);
			ret = -1;
			break;
		}
	}
	if (close(fd) != 0 && ret == 0) {
		DISKLOG("Failed to write %s, errno=%m", ENUM_DETAIL_LIST_TMP);
		ret = -1;
	}
	return ret;
}

extern "C" int32_t ORVADiskEnumDetailListSave(const HIBERNATION_INFO *pSleeping)
{
	DISK_LIST *list = nullptr;
	for (DISK_PORT_TYPE type : kSaveOrder) {
		if (DiskInfoEnumPortType(&list, type, pSleeping) < 0) {
			ORVADiskListFree(list);
			return -1;
		}
	}
	// Without the new file nothing is saved: a failure like a failed write,
	// not a count of disks that a caller could take for success.
	int fd = TempCreate();
	if (fd < 0) {
		DISKLOG("fail to save enumlist, device is busy....\n");
		ORVADiskListFree(list);
		return -1;
	}
	int ret = RecordsWrite(fd, list);
	ORVADiskListFree(list);
	if (ret == 0 && rename(ENUM_DETAIL_LIST_TMP, SZF_ENUM_DETAIL_LIST) != 0) {
		DISKLOG_AT(LOG_WARNING, "Failed to rename %s into %s.", ENUM_DETAIL_LIST_TMP,
		           SZF_ENUM_DETAIL_LIST);
		ret = -1;
	}
	if (ret != 0)
		unlink(ENUM_DETAIL_LIST_TMP);
	return ret;
}
