// Helpers shared inside the high-availability library: the logging macros,
// the priority bracket, the trust checks of the state files in /tmp and the
// checks of values that go into files, XPath expressions and arguments.
#ifndef HA_INTERNAL_H
#define HA_INTERNAL_H

#include <errno.h>
#include <string.h>
#include <syslog.h>

#include "ha_state.h"

#define HA_LOG_AT(prio, word, fmt, ...) \
	HALog((prio), "[HA-%s] %s:%d: " fmt, (word), __FILE_NAME__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define HA_ERR(fmt, ...) HA_LOG_AT(LOG_ERR, "ERROR", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_WARN(fmt, ...) HA_LOG_AT(LOG_WARNING, "WARN", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_NOTICE(fmt, ...) HA_LOG_AT(LOG_NOTICE, "NOTICE", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_INFO(fmt, ...) HA_LOG_AT(LOG_INFO, "INFO", fmt __VA_OPT__(, ) __VA_ARGS__)
#define HA_DEBUG(fmt, ...) HA_LOG_AT(LOG_DEBUG, "DEBUG", fmt __VA_OPT__(, ) __VA_ARGS__)
// A failed argument check: the text of EINVAL.
#define HA_EINVAL() HA_ERR("%s", strerror(EINVAL))

// The saved priority of one bracketed call.
typedef struct {
	int nice;
	int ioprio;
	int oomScoreAdj;
	int oomAdj;
	int raised;
} HA_PRIORITY_SAVE;

// Raises the process's priorities when HACheckIfChangePriority says so.
void haPriorityEnter(HA_PRIORITY_SAVE *save);
// Puts the saved values back when haPriorityEnter raised them.
void haPriorityLeave(HA_PRIORITY_SAVE *save);

// 1 when path (not followed when it is a link) is a regular file owned by
// root that neither group nor others may write, else 0.
int haTrustedFile(const char *path);
// The same for a directory.
int haTrustedDir(const char *path);
// A descriptor (read-only, close-on-exec) of path when it is a trusted
// file, else -1: a reader reads this descriptor, never the name again,
// which another file may have taken meanwhile.
int haTrustedOpen(const char *path);
// The same for a trusted file directly under a trusted "/tmp/ha".
int haTrustedLockDirOpen(const char *path);
// The name through which the key/value reader or a stream reads the open
// descriptor fd: "/proc/self/fd/<fd>".
#define HA_FD_PATH_SIZE 32
void haFdPath(int fd, char path[HA_FD_PATH_SIZE]);
// Makes sure the trusted directory "/tmp/ha" exists: 0, or -1.
int haLockDirPrepare(void);
// Creates the empty file path (mode 0644, no link followed, never an
// existing file): 0 created or already a trusted file, -1.
int haFileCreate(const char *path);
// Makes path ready for a rewrite by the key/value writer: a file that is
// not trusted (a link, a file of another owner, writable by others) is
// removed, a missing one is created empty. 0, or -1.
int haOwnFilePrepare(const char *path);
// 1 when name follows the host-name grammar (labels of letters, digits and
// "-", 1 to 63 characters each, separated by "."; 63 characters in all).
int haHostNameValid(const char *name);
// 1 when value holds no line end, quote or other control character.
int haValueValid(const char *value);

#endif
