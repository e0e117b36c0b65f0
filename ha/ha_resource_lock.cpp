// Named resource locks of the high-availability package: an exclusive flock
// on a fixed lock file under "/tmp/ha/", held through an open stream.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include "ha_internal.h"
#include "ha_util.h"

// HAResourceLockIndexGet searches this table linearly and returns the first row whose type
// matches. Every path lies under HA_LOCK_DIR.
static const struct {
	int type;
	const char *path;
} kLockTable[] = {
    {HA_LOCK_SPACE, HA_LOCK_DIR ".ha.space.lock"},
    {HA_LOCK_HDINFOSET, HA_LOCK_DIR ".ha.hdinfoset.lock"},
    {HA_LOCK_MDINFOSET, HA_LOCK_DIR ".ha.mdinfoset.lock"},
    {HA_LOCK_IFINFOSET, HA_LOCK_DIR ".ha.ifinfoset.lock"},
    {HA_LOCK_NODEINFOSET, HA_LOCK_DIR ".ha.nodeinfoset.lock"},
    {HA_LOCK_UPGRADE, HA_LOCK_DIR ".ha.upgrade.lock"},
    {HA_LOCK_ORVALOG_SEND, HA_LOCK_DIR ".ha.orvalog.send.lock"},
    {HA_LOCK_SPACE_CHECK_TASK, HA_LOCK_DIR ".ha.space.check.task.lock"},
    {HA_LOCK_LOAD_OVERVIEW, HA_LOCK_DIR ".ha.load_overview.lock"},
    {HA_LOCK_LOAD_SPACE, HA_LOCK_DIR ".ha.load_space.lock"},
    {HA_LOCK_CRM_OPERATION, HA_LOCK_DIR ".ha.crm_operation.lock"},
    {HA_LOCK_DISK_INFO, HA_LOCK_DIR ".ha.disk_info.lock"},
    {HA_LOCK_HB_OPERATION, HA_LOCK_DIR ".ha.hb_operation.lock"},
    {HA_LOCK_USER_ACTION_IMPACT_CONF, HA_LOCK_DIR ".ha.user_action_impact_conf.lock"},
    {HA_LOCK_HOTSPARE_CONF, HA_LOCK_DIR ".ha.hotspare_conf.lock"},
    {HA_LOCK_SWITCHOVER_CHECK, HA_LOCK_DIR ".ha.switchover.check.lock"},
};

extern "C" int HAResourceLockIndexGet(int type)
{
	for (size_t i = 0; i < sizeof(kLockTable) / sizeof(kLockTable[0]); i++) {
		if (kLockTable[i].type == type)
			return (int)i;
	}
	return -1;
}

// The lock file, created and emptied, opened without following a link.
static FILE *LockFileOpen(const char *path)
{
	// O_NOFOLLOW makes the open fail when the path is a symbolic link. O_TRUNC empties the file on
	// every lock, because the lock lives in the flock and not in the file's content.
	int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd < 0)
		return nullptr;
	// A descriptor without a stream is closed here. Once fdopen succeeds, the stream owns the
	// descriptor and fclose releases both.
	FILE *fp = fdopen(fd, "w+");
	if (fp == nullptr)
		close(fd);
	return fp;
}

static int LockWait(FILE *fp, int timeoutSec)
{
	// The lock is polled without blocking, once a second. A negative timeout waits forever, 0
	// tries once, and 3 tries four times over about three seconds.
	for (int waited = 0;; waited++) {
		if (flock(fileno(fp), LOCK_EX | LOCK_NB) == 0)
			return 0;
		if (timeoutSec >= 0 && waited >= timeoutSec)
			return -1;
		sleep(1);
	}
}

extern "C" int HAResourceLock(FILE **stream, int type, int timeoutSec)
{
	if (stream == nullptr) {
		HA_ERR("Error parameter");
		return -1;
	}
	int row = HAResourceLockIndexGet(type);
	if (row < 0) {
		HA_ERR("Error file lock type : %d", type);
	} else if (haLockDirPrepare() == 0) {
		const char *path = kLockTable[row].path;
		*stream = LockFileOpen(path);
		// On success the stream stays open and holds the lock until HAResourceUnlock releases it.
		// On a timeout the stream is closed and *stream is set to null.
		if (*stream == nullptr)
			HA_ERR("failed to fopen %s, errno=%m", path);
		else if (LockWait(*stream, timeoutSec) == 0)
			return 0;
	}
	if (*stream != nullptr)
		fclose(*stream);
	*stream = nullptr;
	return -1;
}

extern "C" int HAResourceUnlock(FILE **stream)
{
	if (stream == nullptr || *stream == nullptr)
		return -1;
	// An unlock failure is only logged. fclose still closes the descriptor, which drops the flock,
	// and the call returns 0.
	if (flock(fileno(*stream), LOCK_UN) != 0)
		HA_ERR("failed to unlock, errno=%m");
	fclose(*stream);
	*stream = nullptr;
	return 0;
}
