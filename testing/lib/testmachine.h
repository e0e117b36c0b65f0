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

// Binds the slave of a new pseudo-terminal at path (a symbolic link, e.g.
// "/dev/ttyS1" for a serial port) and returns the master's descriptor, or -1
// after a test failure. The machine's own devpts instance is mounted on
// /dev/pts on first use. A slave descriptor stays open for the rest of the
// test, so that the master can still read what a program wrote after that
// program closed its end.
int TMPtyAt(const std::string &path);
// The bytes that arrived on a pseudo-terminal master, read until none came
// for quietMs milliseconds.
std::string TMPtyRead(int master, int quietMs = 200);

// Makes a file-system image of sizeBytes in /tmp (mke2fs -t fsType, e.g.
// "ext4" or "ext3"), and mounts it on mountPoint through a loop device as
// that type. The loop device is released when the mount goes
// (TMUnmount, or the end of the machine).
void TMAddFsImage(const std::string &mountPoint, const std::string &fsType, uint64_t sizeBytes);

// Unmounts path (the topmost mount on it).
void TMUnmount(const std::string &path);

// Makes an ext2 file-system image of sizeBytes at image holding the files
// (name relative to the root -> content), all owned by root.
void TMMakeExt2Image(const std::string &image, uint64_t sizeBytes,
		     const std::map<std::string, std::string> &files);
// Attaches image to a free loop device of the host and makes the block node
// node (e.g. "/dev/orvaboot2") for it; returns the loop device ("" after a
// test failure). The device detaches itself once it is neither mounted nor
// held by this process: TMDetachLoops lets go of it (and removes the node),
// and so does the end of the test process.
std::string TMAttachLoop(const std::string &image, const std::string &node);
void TMDetachLoops();

// Copies the stand-in program name of testing/standins to path (mode 0755).
void TMInstallStandin(const std::string &name, const std::string &path);
// The path of one of the machine's host tools (e.g. "syscall_fail").
std::string TMToolPath(const std::string &name);
// Runs argv[0] (a path) with the arguments, optionally in dir, and waits.
TMResult TMRun(const std::vector<std::string> &argv, const std::string &dir = "",
	       const std::string &input = "");
// The same under the file-call launcher (io_fault -s -w), which answers the
// program's pauses at once and records them: the pauses of a second or more
// it would have made go to *pauses in order (the 32-bit build under an
// emulator adds short pauses of its own, which are left out).
TMResult TMRunPausesAnswered(const std::vector<std::string> &argv, const std::string &dir,
			     std::vector<std::string> *pauses);

// Everything logged to /dev/log so far (all queued messages included).
std::string TMSyslog();
// Lines "name args..." of the recording stand-ins, in call order.
std::vector<std::string> TMCalls();
// Makes the stand-in called name exit with status.
void TMSetStandinStatus(const std::string &name, int status);

// The recording tool stand-in (testing/standins/clustertool.cpp): install it
// at path (any name; it records under the path's last component), give
// it replies, and read its calls. A call is the program's name followed by
// its arguments.
void TMInstallTool(const std::string &path);
// The call (exactly these arguments; {name, "*"} for any call of name)
// answers output and exits with status (negative: killed by SIGKILL after
// writing output). An exact reply wins over a "*" reply, an earlier one over
// a later one; a reply given once answers one call only.
void TMToolReply(const std::vector<std::string> &call, int status, const std::string &output = "",
		 bool once = false);
// The call (matched as by TMToolReply) also writes content to path after
// delayMs, from a background process, as a peer's answer comes later. In
// path, "{reqpid}" stands for the process id of a web-API request message
// ("API_REQ %8d...") in the call's last argument.
void TMToolWriteLater(const std::vector<std::string> &call, int delayMs, const std::string &path,
		      const std::string &content);
// Every call so far, in order.
std::vector<std::vector<std::string>> TMToolCalls();
// The value of OCF_ROOT ("-" when unset) the program of each call saw, as
// "name value".
std::vector<std::string> TMToolEnv();

// Whether this test runs under a user-mode CPU emulator (qemu running a
// 32-bit build on a host that cannot run 32-bit code itself).
bool TMUnderEmulator();

// Lines of a text.
std::vector<std::string> TMLines(const std::string &text);

// The test guest (testing/vm/run): a 32-bit kernel in qemu-system-i386 with
// real disks and flash, whose kernel command line holds "qxm.guest=1". Tests
// of real devices run only there (their suites are named Guest...), and are
// skipped everywhere else: the machine never shows a host's own devices.

// Whether this process runs in the test guest.
bool TMInGuest();
// Skips the rest of the test outside the test guest.
#define TM_GUEST_ONLY()                                                                   \
	do {                                                                              \
		if (!TMInGuest())                                                         \
			GTEST_SKIP() << "needs the test guest's devices (testing/vm/run)"; \
	} while (0)

// A disk as the host gave it to qemu (the guest's /etc/qxm-guest/disks).
struct TMGuestDisk {
	std::string kind;     // "sata" (AHCI), "usb" (mass storage), "nvme", "scsi" (behind a host adapter)
	std::string model;    // ATA model, NVMe model, or SCSI vendor and product separated by a space
	std::string serial;   // serial number
	std::string firmware; // firmware revision
	uint64_t sizeBytes = 0;
};
std::vector<TMGuestDisk> TMGuestDisks();

// The guest's mtdram flash as the host configured it.
struct TMGuestFlash {
	uint64_t sizeBytes = 0;
	uint64_t eraseBytes = 0;
};
TMGuestFlash TMGuestMtdram();

// In the guest only (a test failure elsewhere): mounts the kernel's sysfs
// over the machine's /sys, once per machine. False after a test failure.
bool TMGuestSysfs();
// In the guest only: gives the machine the kernel's own node of the device
// /dev/<name> (e.g. "sda", "nvme0", "mtd0"; bound in from the kernel's
// devtmpfs) and holds it for the rest of the test process with an exclusive
// flock, so that tests in other machines that use the same device wait
// until this one ends. Returns "/dev/<name>", or "" after a test failure.
std::string TMGuestDevice(const std::string &name);

#endif
