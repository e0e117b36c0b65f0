// Helpers shared by the file-system, volume and service-configuration
// sources.
#ifndef FS_INTERNAL_H
#define FS_INTERNAL_H

#include <string.h>
#include <syslog.h>

#include "olibc_fs.h"

// The mount table.
#define FS_MOUNT_TABLE "/proc/mounts"
// Line buffer of one mount-table entry.
#define FS_MNTENT_BUF_SIZE 4096

// Whether the mount options begin with word ("rw" or "ro").
static inline bool olibcFsOptsBeginWith(const char *szOpts, const char *szWord)
{
	return strncmp(szOpts, szWord, strlen(szWord)) == 0;
}

// Logs one failed argument check at LOG_ERR with the text of the condition;
// returns whether it failed.
static inline bool olibcArgFailed(bool ok, const char *szFile, int line, const char *szCondition)
{
	if (!ok)
		syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", szFile, line, szCondition, 0);
	return !ok;
}

// OLIBC_ARG_FAILED(cond, "text"): the check with the caller's own file and
// line.
#define OLIBC_ARG_FAILED(cond, text) olibcArgFailed((cond), __FILE_NAME__, __LINE__, (text))

#endif
