// The progress, message and history files through which the updater
// reports to the update service and to the machine's update history.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "olibc_error.h"
#include "olibc_file.h"
#include "updater.h"

static const int kLockRetries = 20;
static const useconds_t kLockRetrySleepUs = 337;

// A status file at its fixed name in world-writable /tmp is written only
// when it is a file root trusts: anyone else could otherwise plant the name
// as a link into another file, or keep a file of their own there and write
// the service's progress line themselves. Opens it for writing without
// truncating it. Anything else at the name (a link, another user's file, a
// hard link, a FIFO) is removed unopened and the file is created anew; no
// open follows a link, and the creation is exclusive, so a name planted
// again in between makes it fail.
static int OpenStatusFile(const char *path)
{
	int fd = OLIBCFileOpenTrusted(path, O_RDWR);
	if (fd >= 0)
		return fd;
	if (errno != ENOENT && errno != EPERM)
		return -1;
	if (unlink(path) == 0)
		ULOG("removed %s: not a regular file of root's own", path);
	else if (errno != ENOENT)
		return -1;
	return open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

static int LockStatusFile(int fd, int wait)
{
	if (flock(fd, LOCK_EX | LOCK_NB) == 0)
		return 0;
	if (!wait)
		return -1;
	for (int i = 0; i < kLockRetries; i++) {
		usleep(kLockRetrySleepUs);
		if (flock(fd, LOCK_EX | LOCK_NB) == 0)
			return 0;
	}
	return -1;
}

int UPDTWriteStatusFile(const char *path, const char *text, int wait)
{
	if (path == nullptr || text == nullptr)
		return -1;
	int fd = OpenStatusFile(path);
	if (fd < 0)
		return -1;
	if (LockStatusFile(fd, wait) != 0) {
		close(fd);
		return -2;
	}
	// Written at offset 0 without truncation: a reader never sees it empty.
	size_t len = strlen(text);
	int ret = pwrite(fd, text, len, 0) == (ssize_t)len ? 0 : -3;
	flock(fd, LOCK_UN);
	close(fd);
	return ret;
}

// Whether the progress file, a status file of root's own, already begins
// with line, so that writing it would change no byte. The flash update asks
// for the same value thousands of times; reading the line back costs less
// than the locked write, and whoever changed the file in between (the
// service, another process) is seen, since the bytes themselves are compared.
static bool ProgressShows(const char *line)
{
	int fd = OLIBCFileOpenTrusted(UPDT_PROGRESS_FILE, O_RDONLY);
	if (fd < 0)
		return false;
	char shown[24];
	size_t len = strlen(line);
	bool same = len <= sizeof shown && pread(fd, shown, len, 0) == (ssize_t)len && memcmp(shown, line, len) == 0;
	close(fd);
	return same;
}

int UPDTSetProgress(char stage, int value)
{
	char line[24]; // room for any int, though values stay within -99..100
	if (value > 100)
		value = 100;
	snprintf(line, sizeof(line), "%c:%d:      ", stage, value);
	if (ProgressShows(line))
		return 0;
	return UPDTWriteStatusFile(UPDT_PROGRESS_FILE, line, 1);
}

void UPDTSetMessage(const char *key, const char *value)
{
	char line[1024];
	if (key == nullptr || value == nullptr)
		return;
	snprintf(line, sizeof(line), "%s=\"%s\"", key, value);
	UPDTWriteStatusFile(UPDT_MESSAGE_FILE, line, 1);
}

void UPDTLog(const char *text)
{
	if (text == nullptr)
		return;
	size_t size = strlen(text) + 24;
	char *line = (char *)malloc(size);
	if (line == nullptr)
		return;
	char stamp[64] = "";
	time_t now = time(nullptr);
	struct tm tmNow;
	if (localtime_r(&now, &tmNow) != nullptr)
		strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &tmNow);
	snprintf(line, size, "%s\t%s", stamp, text);
	OLIBCErrorLogSet(UPDT_HISTORY_LOG, line);
	free(line);
}
