// The process table searched by command line, and the liveness test of a
// daemon by its name.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>

#include "olibc_file.h"
#include "olibc_proc_util.h"
#include "olibc_szlist.h"

#define PS_LINE_SIZE 256 // bytes of a command line or stat line looked at
#define PS_PID_DIGITS 7  // characters of a /proc entry's name converted

// 1 when the first PS_LINE_SIZE - 1 bytes of the file contain name, its
// NUL-separated arguments read as one blank-separated line; else 0.
static int ProcFileHas(const char *szPath, const char *name)
{
	int fd = open(szPath, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		OLIBC_ERR(ORVAERR_OPEN);
		return 0;
	}
	char line[PS_LINE_SIZE] = {0};
	ssize_t cb = OLIBCProcRead(fd, line, sizeof(line));
	close(fd);
	if (cb < 0) {
		OLIBC_ERR(ORVAERR_READ);
		return 0;
	}
	line[sizeof(line) - 1] = '\0';
	for (ssize_t i = 0; i + 1 < cb; i++)
		if (line[i] == '\0')
			line[i] = ' ';
	return strstr(line, name) != nullptr ? 1 : 0;
}

extern "C" int OLIBCProcCmdlineHas(pid_t pid, const char *name)
{
	if (name == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	char path[32];
	snprintf(path, sizeof(path), "/proc/%u/cmdline", (unsigned)pid);
	if (ProcFileHas(path, name))
		return 1;
	// The stat line holds the program's name in parentheses: a process
	// whose command line is empty or was overwritten is found by it.
	snprintf(path, sizeof(path), "/proc/%u/stat", (unsigned)pid);
	return ProcFileHas(path, name);
}

extern "C" int OLIBCProcOutsideContainer(pid_t pid)
{
	char path[32];
	snprintf(path, sizeof(path), "/proc/%d/cgroup", (int)pid);
	FILE *fp = fopen(path, "re");
	if (fp == nullptr)
		return 0;
	char *line = nullptr;
	size_t cb = 0;
	int outside = getline(&line, &cb, fp) > 0 && strstr(line, "docker") == nullptr ? 1 : 0;
	free(line);
	fclose(fp);
	return outside;
}

// 1 when the real user of pid is root, else 0 (also when it cannot be read).
// The status file is read rather than the owner of /proc/<pid>, which a
// process can turn to root by making itself non-dumpable.
static int ProcOwnedByRoot(pid_t pid)
{
	char path[32];
	snprintf(path, sizeof(path), "/proc/%d/status", (int)pid);
	FILE *fp = fopen(path, "re");
	if (fp == nullptr)
		return 0;
	char line[256];
	int root = 0;
	unsigned int uid = 0;
	while (fgets(line, sizeof(line), fp) != nullptr) {
		if (sscanf(line, "Uid: %u", &uid) == 1) {
			root = uid == 0;
			break;
		}
	}
	fclose(fp);
	return root;
}

// The pid of a /proc entry's name, or 0 when it names no process.
static pid_t EntryPid(const char *entry)
{
	char digits[PS_PID_DIGITS + 1];
	snprintf(digits, sizeof(digits), "%s", entry);
	errno = 0;
	long pid = strtol(digits, nullptr, 10);
	if (errno == ERANGE || errno == EINVAL)
		return 0;
	return (pid_t)pid;
}

// Lists the names of the process directories of /proc: the entries whose
// names are all digits. The rest of /proc (about 60 entries of the kernel's
// own) is passed over by name, and no entry is stat'ed: the directory entry's
// type tells a process directory where the file system gives it.
static int ProcPidEntries(SZLIST **ppList)
{
	DIR *dir = opendir("/proc");
	if (dir == nullptr) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	struct dirent *ent;
	while ((ent = readdir(dir)) != nullptr) {
		if (ent->d_type != DT_DIR && ent->d_type != DT_UNKNOWN)
			continue;
		const char *c = ent->d_name;
		while (*c >= '0' && *c <= '9')
			c++;
		if (c != ent->d_name && *c == '\0')
			OLIBCSzListPush(ppList, ent->d_name); // a failing push only shortens the list
	}
	closedir(dir);
	return 0;
}

// OLIBCProcPsByName, with rootOnly counting only processes of root.
static int PsByName(const char *name, int *pids, int count, int rootOnly)
{
	if (name == nullptr || (pids != nullptr && count < 1)) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		syslog(LOG_ERR, "%s:%d Bad parameters", __FILE_NAME__, __LINE__);
		return -1;
	}
	SZLIST *list = OLIBCSzListAlloc(256);
	if (list == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		syslog(LOG_ERR, "%s:%d Fail to allocate list", __FILE_NAME__, __LINE__);
		return -1;
	}
	if (ProcPidEntries(&list) < 0) {
		syslog(LOG_ERR, "%s:%d Fail to enum /proc", __FILE_NAME__, __LINE__);
		OLIBCSzListFree(list);
		return -1;
	}
	// A caller outside containers does not see processes inside one; a
	// caller inside one sees every process.
	int outside = OLIBCProcOutsideContainer(1);
	int found = 0;
	for (int i = 0; i < list->count && (pids == nullptr || found < count); i++) {
		pid_t pid = EntryPid(OLIBCSzListGet(list, i));
		if (pid == 0 || !OLIBCProcCmdlineHas(pid, name))
			continue;
		if (outside == 1 && !OLIBCProcOutsideContainer(pid))
			continue;
		if (rootOnly && !ProcOwnedByRoot(pid))
			continue;
		if (pids == nullptr) {
			found = 1;
			break;
		}
		pids[found++] = (int)pid;
	}
	OLIBCSzListFree(list);
	return found;
}

extern "C" int OLIBCProcPsByName(const char *name, int *pids, int count)
{
	return PsByName(name, pids, count, 0);
}

// Only processes of root count, so that an unprivileged process cannot pose
// as a system daemon by its name.
extern "C" int OLIBCProcIsProcAlive(const char *name)
{
	if (name == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	return PsByName(name, nullptr, 0, 1) > 0 ? 1 : 0;
}
