/*
 * Sets up and inspects a disposable test machine: it lays down files, directories, size-limited
 * tmpfs volumes, kernel entries and loop-mounted file-system images, runs programs with captured
 * output, reads the syslog catcher's file and binds pseudo-terminals. Every failure goes to
 * googletest, through ADD_FAILURE or an ASSERT that returns from the helper only, so the test
 * keeps running unless the caller checks the result. Files under /run/machine are shared with
 * programs outside this process: the syslog file, the record of calls and the per-name status
 * files. TMSyslog also keeps a static counter across calls.
 */
#include "testmachine.h"

#include <cpuid.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

static const char kSyslogFile[] = "/run/machine/syslog";
static const char kCallsFile[] = "/run/machine/calls";

// Builds each prefix of path one component at a time, skipping the empty components left by
// leading, doubled or trailing slashes, so "a//b/" makes "/a" and then "/a/b"; the result is
// always rooted at "/". An existing directory (EEXIST) is accepted, and any other error records a
// failure but still goes on to the deeper components.
void TMMkdirP(const std::string &path, mode_t mode)
{
	std::string cur;
	std::stringstream ss(path);
	std::string part;
	while (std::getline(ss, part, '/')) {
		if (part.empty())
			continue;
		cur += "/" + part;
		if (mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
			ADD_FAILURE() << "mkdir " << cur << ": " << strerror(errno);
	}
}

// "/a/b" gives "/a"; "/a" (slash at 0) and "a" (no slash) both give "/".
static std::string Parent(const std::string &path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

void TMWriteFile(const std::string &path, const std::string &content, mode_t mode)
{
	TMMkdirP(Parent(path));
	// Removing the old entry first means a symbolic link or read-only file at path is replaced,
	// not written through or refused.
	unlink(path.c_str());
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
	ASSERT_GE(fd, 0) << "create " << path << ": " << strerror(errno);
	ASSERT_EQ(write(fd, content.data(), content.size()), (ssize_t)content.size());
	// Needed because open's mode is reduced by the umask; fchmod sets exactly mode on the newly
	// created file.
	fchmod(fd, mode);
	close(fd);
}

// A missing or unreadable file yields an empty string, which callers such as TMInstallStandin
// treat as absent.
std::string TMReadFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

bool TMExists(const std::string &path)
{
	struct stat st;
	// lstat, so a dangling symbolic link still counts as existing.
	return lstat(path.c_str(), &st) == 0;
}

void TMAddVolume(const std::string &path, uint64_t sizeBytes)
{
	TMMkdirP(path);
	// The size cap lets a test fill the volume and see the program run out of space.
	std::string opts = "size=" + std::to_string(sizeBytes) + ",mode=755";
	ASSERT_EQ(mount("volume", path.c_str(), "tmpfs", 0, opts.c_str()), 0)
		<< "mount volume " << path << ": " << strerror(errno);
}

void TMSetNetworkInstaller(bool networkInstaller)
{
	// The presence of /initrd marks an installed system; rmdir removes it only while it is empty.
	if (networkInstaller)
		rmdir("/initrd");
	else
		mkdir("/initrd", 0755);
}

void TMSetKernelEntry(const std::string &name, const std::string &value)
{
	TMWriteFile("/proc/sys/kernel/" + name, value);
}

void TMApply(const TMMachine &machine)
{
	// Order matters: a volume is mounted after the files are written, so files laid down under a
	// volume's path end up hidden beneath the new tmpfs.
	for (const auto &[path, content] : machine.files)
		TMWriteFile(path, content);
	for (const auto &vol : machine.volumes)
		TMAddVolume(vol.path, vol.sizeBytes);
	for (const auto &[name, value] : machine.kernelEntries)
		TMSetKernelEntry(name, value);
	TMSetNetworkInstaller(machine.networkInstaller);
}

void TMMakeLoopNodes(int count)
{
	// EEXIST is tolerated so that the repeated calls from TMAddFsImage and TMAttachLoop do no
	// harm; each block node i gets loop major 7, minor i.
	if (mknod("/dev/loop-control", S_IFCHR | 0660, makedev(10, 237)) != 0 && errno != EEXIST)
		ADD_FAILURE() << "mknod /dev/loop-control: " << strerror(errno);
	for (int i = 0; i < count; i++) {
		std::string node = "/dev/loop" + std::to_string(i);
		if (mknod(node.c_str(), S_IFBLK | 0660, makedev(7, i)) != 0 && errno != EEXIST)
			ADD_FAILURE() << "mknod " << node << ": " << strerror(errno);
	}
}

void TMAddFsImage(const std::string &mountPoint, const std::string &fsType, uint64_t sizeBytes)
{
	std::string name = mountPoint;
	// The image name comes from the mount point: "/mnt/data" becomes "/tmp/fsimage_mnt_data.img",
	// so distinct mount points never share an image and a second call on the same point truncates
	// the old one.
	std::replace(name.begin(), name.end(), '/', '_');
	std::string image = "/tmp/fsimage" + name + ".img";
	int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	ASSERT_GE(fd, 0) << "create " << image << ": " << strerror(errno);
	// ftruncate gives a sparse file of the full size for mke2fs to format.
	ASSERT_EQ(ftruncate(fd, (off_t)sizeBytes), 0) << strerror(errno);
	close(fd);
	TMResult mkfs = TMRun({"/sbin/mke2fs", "-q", "-F", "-t", fsType, image});
	ASSERT_EQ(mkfs.status, 0) << "mke2fs " << image << ": " << mkfs.err;
	// Enough nodes that a free loop device has one while other machines
	// hold theirs.
	TMMakeLoopNodes(64);
	TMMkdirP(mountPoint);
	// mount's loop option chooses a free loop device itself.
	TMResult mnt = TMRun({"/bin/mount", "-t", fsType, "-o", "loop", image, mountPoint});
	ASSERT_EQ(mnt.status, 0) << "mount " << image << ": " << mnt.err;
}

void TMUnmount(const std::string &path)
{
	// Flags 0: a mount still in use fails (EBUSY) instead of being detached lazily.
	ASSERT_EQ(umount2(path.c_str(), 0), 0) << "umount " << path << ": " << strerror(errno);
}

// Forks and connects three pipes to the child's standard input, output and error. execv does not
// search PATH, so argv[0] must be a path. The child exits 126 if it cannot enter dir and 127 if
// exec fails. If pipe fails, status stays -1.
TMResult TMRun(const std::vector<std::string> &argv, const std::string &dir, const std::string &input)
{
	TMResult res;
	int in[2], out[2], err[2];
	if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
		ADD_FAILURE() << "pipe: " << strerror(errno);
		return res;
	}
	pid_t pid = fork();
	if (pid == 0) {
		dup2(in[0], 0);
		dup2(out[1], 1);
		dup2(err[1], 2);
		// The child must drop every original end; if it kept the write ends of out or err, the
		// parent would never see end of file.
		for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
			close(fd);
		if (!dir.empty() && chdir(dir.c_str()) != 0)
			_exit(126);
		std::vector<char *> args;
		for (const auto &a : argv)
			args.push_back(const_cast<char *>(a.c_str()));
		args.push_back(nullptr);
		execv(args[0], args.data());
		_exit(127);
	}
	close(in[0]);
	close(out[1]);
	close(err[1]);
	// All of the input is written before any output is read, and closing in[1] then gives the
	// child end of file on its standard input.
	if (!input.empty() && write(in[1], input.data(), input.size()) < 0)
		ADD_FAILURE() << "write input: " << strerror(errno);
	close(in[1]);
	// Both pipes are drained together so that neither can fill and stall.
	struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
	std::string *dst[2] = {&res.out, &res.err};
	int open = 2;
	// poll waits without a timeout. A read of 0 (end of file, also reported on hang-up) or an
	// error retires that pipe, and the loop ends once both are retired.
	while (open > 0 && poll(fds, 2, -1) > 0) {
		for (int i = 0; i < 2; i++) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			char buf[4096];
			ssize_t n = read(fds[i].fd, buf, sizeof(buf));
			if (n > 0) {
				dst[i]->append(buf, n);
			} else {
				close(fds[i].fd);
				fds[i].fd = -1;
				open--;
			}
		}
	}
	int status = 0;
	waitpid(pid, &status, 0);
	// A child killed by signal 9 reports 128 + 9 = 137.
	res.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	return res;
}

std::string TMSyslog()
{
	// A marker sent after everything else is written by the catcher after
	// all earlier messages: once it is in the file, so are they.
	static int serial;
	// The pid and the per-process counter make each marker distinct, so an earlier call's marker
	// cannot match.
	std::string marker = "testmachine-marker-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
	int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
	struct sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, "/dev/log");
	sendto(sock, marker.c_str(), marker.size(), 0, (struct sockaddr *)&addr, sizeof(addr));
	close(sock);
	std::string text;
	// Up to 500 reads, 10 ms apart (about 5 s), before giving up and returning whatever the file
	// held.
	for (int i = 0; i < 500; i++) {
		text = TMReadFile(kSyslogFile);
		size_t at = text.find(marker);
		if (at != std::string::npos) {
			// The marker's line and everything after it are cut off: for "a\nb\nmarker\n" the
			// result is "a\nb\n"; a marker on the first line gives "".
			size_t lineStart = text.rfind('\n', at);
			return text.substr(0, lineStart == std::string::npos ? 0 : lineStart + 1);
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	}
	ADD_FAILURE() << "the syslog catcher did not answer";
	return text;
}

bool TMUnderEmulator()
{
#if defined(__i386__) || defined(__x86_64__)
	// qemu's emulated processor names itself in the brand string.
	unsigned int r[12] = {};
	// Extended leaves 0x80000002 to 0x80000004 each return 16 bytes of the processor brand string,
	// 48 in all. __get_cpuid returns 0 when the processor lacks the first leaf.
	if (__get_cpuid(0x80000002, &r[0], &r[1], &r[2], &r[3]) == 0)
		return false;
	__get_cpuid(0x80000003, &r[4], &r[5], &r[6], &r[7]);
	__get_cpuid(0x80000004, &r[8], &r[9], &r[10], &r[11]);
	// The 49th byte stays zero as the terminator.
	char brand[49] = {};
	memcpy(brand, r, 48);
	return strncmp(brand, "QEMU", 4) == 0;
#else
	return false;
#endif
}

std::vector<std::string> TMLines(const std::string &text)
{
	std::vector<std::string> lines;
	std::stringstream ss(text);
	std::string line;
	// getline drops each newline: "a\nb\n" and "a\nb" both give {"a","b"}, and "" gives no lines.
	while (std::getline(ss, line))
		lines.push_back(line);
	return lines;
}

std::vector<std::string> TMCalls()
{
	return TMLines(TMReadFile(kCallsFile));
}

void TMSetStandinStatus(const std::string &name, int status)
{
	// One file per name under /run/machine/status, holding the status and a newline.
	TMWriteFile("/run/machine/status/" + name, std::to_string(status) + "\n");
}

// The machine's /dev has no pseudo-terminals: a private devpts instance
// provides them.
static bool MountDevpts()
{
	// An existing /dev/pts/ptmx shows the private instance is already mounted, so the mount
	// happens once per machine.
	if (access("/dev/pts/ptmx", F_OK) == 0)
		return true;
	TMMkdirP("/dev/pts");
	if (mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0) {
		ADD_FAILURE() << "mount devpts: " << strerror(errno);
		return false;
	}
	// /dev/ptmx is pointed at the new instance so that posix_openpt allocates from it.
	unlink("/dev/ptmx");
	if (symlink("pts/ptmx", "/dev/ptmx") != 0) {
		ADD_FAILURE() << "symlink /dev/ptmx: " << strerror(errno);
		return false;
	}
	return true;
}

int TMPtyAt(const std::string &path)
{
	if (!MountDevpts())
		return -1;
	int master = posix_openpt(O_RDWR | O_NOCTTY);
	char name[64];
	// grantpt and unlockpt must succeed before the slave can be opened; ptsname_r gives its
	// /dev/pts/N name.
	if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
	    ptsname_r(master, name, sizeof(name)) != 0) {
		ADD_FAILURE() << "pseudo-terminal: " << strerror(errno);
		return -1;
	}
	// Kept open on purpose (see the header).
	if (open(name, O_RDWR | O_NOCTTY) < 0) {
		ADD_FAILURE() << "open " << name << ": " << strerror(errno);
		return -1;
	}
	TMMkdirP(Parent(path));
	unlink(path.c_str());
	// path becomes a symbolic link to /dev/pts/N, so a program opening path reaches the slave.
	if (symlink(name, path.c_str()) != 0) {
		ADD_FAILURE() << "symlink " << path << ": " << strerror(errno);
		return -1;
	}
	return master;
}

std::string TMPtyRead(int master, int quietMs)
{
	std::string bytes;
	struct pollfd pfd = {master, POLLIN, 0};
	// Each poll waits quietMs afresh, so a steady trickle keeps the loop reading. It stops on
	// silence, on a wake-up without POLLIN (such as a hang-up alone), or on a read of 0 or an
	// error. Nothing within the first quietMs gives "".
	while (poll(&pfd, 1, quietMs) > 0 && (pfd.revents & POLLIN)) {
		char buf[256];
		ssize_t n = read(master, buf, sizeof(buf));
		if (n <= 0)
			break;
		bytes.append(buf, (size_t)n);
	}
	return bytes;
}
