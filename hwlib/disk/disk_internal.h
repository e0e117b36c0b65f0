// Shared by the disk, port and adapter-card sources of the hardware library
// (not exported).
#ifndef DISK_INTERNAL_H
#define DISK_INTERNAL_H

#include <syslog.h>

// Messages go to syslog, prefixed by source file and line.
#define DISKLOG(fmt, ...) syslog(LOG_ERR, "%s:%d " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define DISKLOG_AT(prio, fmt, ...) syslog((prio), "%s:%d " fmt, __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define ORVAINFO_FILE "/etc.defaults/orvainfo.conf"

extern "C" {
// 1 when a device name taken from a path, file or cache may go into a path
// or glob pattern: non-empty, at most 63 characters, only letters, digits,
// "_" and "-" (so no "/", no "..", no glob character); else 0, logged.
int DiskNameIsSafe(const char *szName);
}

// The text after the last '/' of a path (the path itself without one).
static inline const char *DiskBaseName(const char *szPath)
{
	const char *slash = __builtin_strrchr(szPath, '/');
	return slash != nullptr ? slash + 1 : szPath;
}

#endif
