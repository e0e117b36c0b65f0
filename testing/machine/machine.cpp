// machine COMMAND [ARGS...]
//
// Runs COMMAND inside a disposable machine: private mount, pid and IPC
// namespaces over an overlay of the host's root with a tmpfs upper layer,
// then chroot. The machine has its own /tmp, /run, /var/log, /dev, /sys,
// /etc.defaults, /proc/sys/kernel and a writable /sbin whose poweroff,
// reboot, halt and shutdown are recording stand-ins; /dev/log is caught into
// /run/machine/syslog. Everything written inside vanishes with the command.
//
// One process does all the mounting, so that a machine starts in a few
// milliseconds even on a loaded host.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#ifndef MACHINE_TOOLS_DIR
#error MACHINE_TOOLS_DIR must name the directory of logcatcher and cksum
#endif
#ifndef MACHINE_STANDINS_DIR
#error MACHINE_STANDINS_DIR must name the directory of the stand-in scripts
#endif

static const char kScratch[] = "/dev/shm";
static std::string gRoot; // the machine's root as seen before chroot
static int gOverlays;

[[noreturn]] static void Fail(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	fprintf(stderr, "machine: ");
	vfprintf(stderr, fmt, ap);
	fprintf(stderr, "\n");
	va_end(ap);
	exit(125);
}

static void MkdirP(const std::string &path, mode_t mode = 0755)
{
	std::string cur;
	size_t pos = 0;
	while (pos != std::string::npos) {
		pos = path.find('/', pos + 1);
		cur = path.substr(0, pos);
		if (!cur.empty() && mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
			Fail("mkdir %s: %s", cur.c_str(), strerror(errno));
	}
}

static void Mount(const char *src, const std::string &target, const char *type, const std::string &opts)
{
	if (mount(src, target.c_str(), type, 0, opts.empty() ? nullptr : opts.c_str()) != 0)
		Fail("mount %s on %s: %s", type, target.c_str(), strerror(errno));
}

static void Tmpfs(const std::string &inRoot, const char *mode)
{
	std::string target = gRoot + inRoot;
	MkdirP(target);
	Mount("machine", target, "tmpfs", std::string("mode=") + mode);
}

// A writable copy-on-write view of host directory lower at target.
static void Overlay(const std::string &lower, const std::string &target)
{
	std::string n = std::to_string(++gOverlays);
	std::string upper = std::string(kScratch) + "/u" + n, work = std::string(kScratch) + "/w" + n;
	MkdirP(upper);
	MkdirP(work);
	MkdirP(target);
	Mount("machine", target, "overlay", "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work);
}

static void CopyFile(const std::string &from, const std::string &to, mode_t mode)
{
	int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
	if (in < 0)
		Fail("open %s: %s", from.c_str(), strerror(errno));
	unlink(to.c_str());
	int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
	if (out < 0)
		Fail("create %s: %s", to.c_str(), strerror(errno));
	char buf[65536];
	ssize_t n;
	while ((n = read(in, buf, sizeof(buf))) > 0)
		if (write(out, buf, n) != n)
			Fail("write %s: %s", to.c_str(), strerror(errno));
	fchmod(out, mode);
	close(in);
	close(out);
}

static void WriteFile(const std::string &path, const char *text)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0 || write(fd, text, strlen(text)) < 0)
		Fail("write %s: %s", path.c_str(), strerror(errno));
	close(fd);
}

static std::string RealPath(const char *path)
{
	char buf[PATH_MAX];
	if (realpath(path, buf) == nullptr)
		Fail("%s: %s", path, strerror(errno));
	return buf;
}

// The mount point that holds path, from the host's mount table.
static std::string MountPointOf(const std::string &path)
{
	FILE *fp = fopen("/proc/self/mountinfo", "r");
	std::string best = "/";
	char line[4096];
	while (fp && fgets(line, sizeof(line), fp)) {
		char mp[PATH_MAX];
		if (sscanf(line, "%*s %*s %*s %*s %4095s", mp) != 1)
			continue;
		std::string m = mp;
		bool under = path == m || (path.compare(0, m.size(), m) == 0 && (m == "/" || path[m.size()] == '/'));
		if (under && m.size() > best.size())
			best = m;
	}
	if (fp)
		fclose(fp);
	return best;
}

static bool UnderReplacedDir(const std::string &path)
{
	static const char *kReplaced[] = {"/tmp/", "/run/", "/var/log/", "/etc.defaults/", "/sys/", "/dev/", "/initrd/"};
	for (const char *r : kReplaced)
		if ((path + "/").compare(0, strlen(r), r) == 0)
			return true;
	return false;
}

// Trees of the host that tests need (the checkout, the build tree, the
// current directory): those on file systems other than the root, or under a
// directory that the machine replaces, are overlaid into place.
static void BringHostTrees(const std::vector<std::string> &trees)
{
	std::vector<std::string> done;
	for (const auto &t : trees) {
		std::string mp = MountPointOf(t);
		std::string lower = mp != "/" ? mp : (UnderReplacedDir(t) ? t : "");
		if (lower.empty())
			continue;
		bool covered = false;
		for (const auto &d : done)
			covered |= lower == d || lower.compare(0, d.size() + 1, d + "/") == 0;
		if (covered)
			continue;
		done.push_back(lower);
		Overlay(lower, gRoot + lower);
	}
}

static void MakeDev()
{
	struct Node {
		const char *name;
		int major, minor;
	} nodes[] = {{"null", 1, 3}, {"zero", 1, 5}, {"full", 1, 7}, {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0}};
	Tmpfs("/dev", "755");
	for (const auto &n : nodes) {
		std::string path = gRoot + "/dev/" + n.name;
		if (mknod(path.c_str(), S_IFCHR | 0666, makedev(n.major, n.minor)) == 0) {
			chmod(path.c_str(), 0666);
			continue;
		}
		// Where device nodes cannot be made, the host's node is bound in.
		WriteFile(path, "");
		if (mount((std::string("/dev/") + n.name).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
			Fail("cannot make /dev/%s: %s", n.name, strerror(errno));
	}
	symlink("/proc/self/fd", (gRoot + "/dev/fd").c_str());
	symlink("/proc/self/fd/0", (gRoot + "/dev/stdin").c_str());
	symlink("/proc/self/fd/1", (gRoot + "/dev/stdout").c_str());
	symlink("/proc/self/fd/2", (gRoot + "/dev/stderr").c_str());
	Tmpfs("/dev/shm", "1777");
}

static void MakeSbin(const std::string &standins)
{
	// /sbin becomes a writable directory over the host's programs, with
	// recording stand-ins for those that would stop the machine.
	std::string sbin = gRoot + "/sbin";
	struct stat st;
	if (lstat(sbin.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
		unlink(sbin.c_str());
	Overlay("/usr/sbin", sbin);
	for (const char *name : {"poweroff", "reboot", "halt", "shutdown"}) {
		unlink((gRoot + "/usr/sbin/" + name).c_str());
		CopyFile(standins + "/record", sbin + "/" + name, 0755);
	}
}

static void StartLogCatcher(const std::string &tools)
{
	pid_t pid = fork();
	if (pid < 0)
		Fail("fork: %s", strerror(errno));
	if (pid == 0) {
		if (chroot(gRoot.c_str()) != 0 || chdir("/") != 0)
			_exit(127);
		std::string prog = tools + "/logcatcher";
		execl(prog.c_str(), prog.c_str(), "/dev/log", "/run/machine/syslog", (char *)nullptr);
		_exit(127);
	}
	// Up to 10 s: a machine loaded with many test machines at once may take
	// more than a second to start it.
	std::string sock = gRoot + "/dev/log";
	for (int i = 0; i < 5000; i++) {
		struct stat st;
		if (stat(sock.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
			return;
		usleep(2000);
	}
	Fail("the syslog catcher did not start");
}

static int RunInMachine(char **argv)
{
	char cwd[PATH_MAX];
	if (getcwd(cwd, sizeof(cwd)) == nullptr)
		Fail("getcwd: %s", strerror(errno));
	std::string tools = RealPath(MACHINE_TOOLS_DIR), standins = RealPath(MACHINE_STANDINS_DIR);

	Mount("machine", kScratch, "tmpfs", "mode=700");
	gRoot = std::string(kScratch) + "/root";
	std::string upper = std::string(kScratch) + "/upper", work = std::string(kScratch) + "/work";
	MkdirP(upper);
	MkdirP(work);
	MkdirP(gRoot);
	if (mount("machine", gRoot.c_str(), "overlay", 0,
		  ("lowerdir=/,upperdir=" + upper + ",workdir=" + work).c_str()) != 0)
		Fail("cannot mount an overlay of the host root (overlayfs missing?): %s", strerror(errno));

	Tmpfs("/tmp", "1777");
	Tmpfs("/run", "755");
	Tmpfs("/var/log", "755");
	Tmpfs("/etc.defaults", "755");
	Tmpfs("/sys", "755");
	MkdirP(gRoot + "/initrd");
	MakeDev();
	MkdirP(gRoot + "/proc");
	Mount("proc", gRoot + "/proc", "proc", "");
	Tmpfs("/proc/sys/kernel", "755");
	MakeSbin(standins);
	BringHostTrees({RealPath(cwd), tools, standins, RealPath(MACHINE_TOOLS_DIR "/..")});

	// "cksum -o 3" (the ISO/IEC 8802-3 CRC-32), which Debian's cksum lacks.
	if (access("/usr/bin/cksum", X_OK) == 0)
		CopyFile("/usr/bin/cksum", gRoot + "/usr/bin/cksum.debian", 0755);
	CopyFile(tools + "/cksum", gRoot + "/usr/bin/cksum", 0755);

	MkdirP(gRoot + "/run/machine/status");
	WriteFile(gRoot + "/run/machine/calls", "");
	WriteFile(gRoot + "/run/machine/syslog", "");
	WriteFile(gRoot + "/run/machine/inside", "");
	StartLogCatcher(tools);

	pid_t pid = fork();
	if (pid < 0)
		Fail("fork: %s", strerror(errno));
	if (pid == 0) {
		if (chroot(gRoot.c_str()) != 0)
			Fail("chroot: %s", strerror(errno));
		if (chdir(cwd) != 0)
			Fail("chdir %s: %s", cwd, strerror(errno));
		execvp(argv[0], argv);
		Fail("%s: %s", argv[0], strerror(errno));
	}
	// As the namespace's first process this one also reaps orphans; the
	// command's own status is the machine's result.
	for (;;) {
		int status;
		pid_t done = wait(&status);
		if (done < 0 && errno == EINTR)
			continue;
		if (done < 0)
			Fail("wait: %s", strerror(errno));
		if (done == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}
}

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: machine COMMAND [ARGS...]\n");
		return 125;
	}
	if (geteuid() != 0)
		Fail("the test machine needs root (mount namespaces, overlayfs, chroot); run the tests as root");
	if (unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWIPC) != 0)
		Fail("cannot create private mount, pid and IPC namespaces: %s", strerror(errno));
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
		Fail("cannot make the mounts private: %s", strerror(errno));
	pid_t init = fork();
	if (init < 0)
		Fail("fork: %s", strerror(errno));
	if (init == 0)
		exit(RunInMachine(argv + 1));
	int status;
	while (waitpid(init, &status, 0) < 0 && errno == EINTR)
		;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
