// Helpers for tests that run inside the disposable machine: lay down a
// fixture (files, volumes, kernel entries, installed system or network
// installer), run programs, and read what they left behind (files, syslog,
// calls of the recording stand-ins).
#ifndef TESTMACHINE_H
#define TESTMACHINE_H

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TMVolume {
	std::string path;   // mount point, e.g. "/volume1"
	uint64_t sizeBytes; // tmpfs size limit
};

// A machine described by what is laid down on it.
struct TMMachine {
	std::map<std::string, std::string> files;         // path -> content
	std::vector<TMVolume> volumes;                   // size-limited tmpfs mounts
	std::map<std::string, std::string> kernelEntries; // name under /proc/sys/kernel
	bool networkInstaller = false;                    // no "/initrd"
};

struct TMResult {
	int status = -1;      // exit status, or 128 + signal
	std::string out, err; // standard output and error
};

// Lays the machine down (aborts the test on failure).
void TMApply(const TMMachine &machine);

void TMWriteFile(const std::string &path, const std::string &content, mode_t mode = 0644);
std::string TMReadFile(const std::string &path);
bool TMExists(const std::string &path);
void TMMkdirP(const std::string &path, mode_t mode = 0755);
void TMAddVolume(const std::string &path, uint64_t sizeBytes);
void TMSetNetworkInstaller(bool networkInstaller);
void TMSetKernelEntry(const std::string &name, const std::string &value);

// Makes /dev/loop-control and the block nodes /dev/loop0../dev/loop<count-1>
// (loop devices are made on request only).
void TMMakeLoopNodes(int count);

// Runs argv[0] (a path) with the arguments, optionally in dir, and waits.
TMResult TMRun(const std::vector<std::string> &argv, const std::string &dir = "",
	       const std::string &input = "");

// Everything logged to /dev/log so far (all queued messages included).
std::string TMSyslog();
// Lines "name args..." of the recording stand-ins, in call order.
std::vector<std::string> TMCalls();
// Makes the stand-in called name exit with status.
void TMSetStandinStatus(const std::string &name, int status);

// Lines of a text.
std::vector<std::string> TMLines(const std::string &text);

#endif
