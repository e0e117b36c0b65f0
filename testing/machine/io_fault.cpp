// io_fault [-k KINDS] [-n N] [-e ERRNO] [-K] [-c COUNTFILE] [-s] [-w RECORDFILE] -p PATH [-p PATH...]
//          -- PROGRAM [ARGS...]
//
// Runs PROGRAM, and everything it starts, under a seccomp filter whose file
// calls are answered by this launcher (user notification): a call of one of
// the KINDS (a comma-separated list of write, read, rename, fsync, lookup,
// create; "all", the default, is the first four, the calls on a file's data
// and names) on a file named by one of the PATHs counts, and the
// Nth counted call fails with ERRNO (EIO by default) without being made;
// with -K it is not made either, but the process that makes it and every
// process above it up to PROGRAM are killed (SIGKILL, PROGRAM first), as a
// power cut would stop them;
// every other call goes on to the kernel unchanged. "N+" fails the Nth and
// every later counted call, as a device that has gone bad would. With N 0
// nothing fails: the run only counts. A PATH ending in "/" takes every file below it, one
// ending in "*" every file whose path begins with what comes before it (a
// private file made from a template), any other PATH that file only.
//
// Kinds and the calls that make them:
//   write   write, pwrite64, writev, pwritev, pwritev2, and a transfer
//           (sendfile, splice, copy_file_range) whose target is counted
//   read    read, pread64, readv, preadv, preadv2, and a transfer whose
//           source (only) is counted
//   rename  rename, renameat, renameat2, either name counted
//   fsync   fsync, fdatasync
//   lookup  the calls that name a file by its path: access, faccessat,
//           faccessat2, stat, lstat, newfstatat (i386: stat64, lstat64,
//           fstatat64 and the old stat, lstat), statx, open, openat,
//           openat2, creat
//   create  those of the lookups that may make the file: open, openat and
//           openat2 with O_CREAT, and creat (a lookup when only lookup is
//           chosen)
// A call on a descriptor counts by the path the descriptor has open
// (/proc/<pid>/fd/<fd>); a rename and a lookup by the names they are given,
// made absolute against the caller's directory, or for an *at call with a
// directory descriptor against the path that descriptor has open. A lookup
// with an empty name (fstatat on the descriptor itself) names no file and
// never counts. The lookups are answered only when the kind is chosen: the
// other kinds leave them to the kernel unseen.
//
// -s makes every nanosleep and clock_nanosleep return 0 at once, so that a
// run that pauses for a device to settle takes no time.
//
// RECORDFILE gets, in order, a line "write PATH DATA" for every counted
// write or pwrite, DATA being its first 64 bytes (a byte outside printable
// ASCII, and a backslash, as \xHH), and with -s a line "sleep S.NNNNNNNNN"
// for every relative pause that was skipped ("sleep until" for one to an
// absolute time), so that a test still sees the pauses it did not wait for.
// It is written when PROGRAM has ended.
//
// COUNTFILE gets the number of counted calls on its first line, "failed KIND
// PATH" when the Nth call was failed ("-" when none was) on the second, and
// then "KIND PATH" of every counted call in order; it is written when
// PROGRAM has ended. The exit status is PROGRAM's (128 + signal when
// killed), 125 for a usage or set-up failure.
//
// The filter knows the x86-64 and the i386 call numbers, so that it serves a
// 64-bit program, a 32-bit one on a 32-bit kernel, and qemu's user-mode
// emulator running a 32-bit program (whose calls reach the kernel as x86-64
// calls on the same descriptors and memory).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

// "all" is the four kinds on a file's data and names; a lookup is chosen on
// its own.
enum Kind {
	KIND_WRITE = 1,
	KIND_READ = 2,
	KIND_RENAME = 4,
	KIND_FSYNC = 8,
	KIND_ALL = 15,
	KIND_LOOKUP = 16,
	KIND_CREATE = 32
};

// How a call names its file.
enum Form {
	FORM_FD0,        // a descriptor in the first argument
	FORM_OUT0_IN1,   // sendfile: target descriptor, source descriptor
	FORM_IN0_OUT2,   // splice, copy_file_range: source in the first, target in the third
	FORM_RENAME,     // two paths relative to the working directory
	FORM_RENAMEAT,   // directory descriptor and path, twice
	FORM_PATH0,      // a path relative to the working directory in the first argument
	FORM_AT,         // directory descriptor and path in the first two arguments
	FORM_SLEEP,      // nanosleep, clock_nanosleep
};

struct Call {
	uint32_t nr;
	Kind kind; // the kind of a transfer is the one of its target
	Form form;
};

const Call kX8664Calls[] = {
    {0, KIND_READ, FORM_FD0},         {1, KIND_WRITE, FORM_FD0},         {17, KIND_READ, FORM_FD0},
    {18, KIND_WRITE, FORM_FD0},       {19, KIND_READ, FORM_FD0},         {20, KIND_WRITE, FORM_FD0},
    {295, KIND_READ, FORM_FD0},       {296, KIND_WRITE, FORM_FD0},       {327, KIND_READ, FORM_FD0},
    {328, KIND_WRITE, FORM_FD0},      {40, KIND_WRITE, FORM_OUT0_IN1},   {275, KIND_WRITE, FORM_IN0_OUT2},
    {326, KIND_WRITE, FORM_IN0_OUT2}, {74, KIND_FSYNC, FORM_FD0},        {75, KIND_FSYNC, FORM_FD0},
    {82, KIND_RENAME, FORM_RENAME},   {264, KIND_RENAME, FORM_RENAMEAT}, {316, KIND_RENAME, FORM_RENAMEAT},
    {35, KIND_ALL, FORM_SLEEP},       {230, KIND_ALL, FORM_SLEEP},
    // access, stat, lstat, open, creat; faccessat, newfstatat, openat,
    // statx, openat2, faccessat2
    {21, KIND_LOOKUP, FORM_PATH0},    {4, KIND_LOOKUP, FORM_PATH0},      {6, KIND_LOOKUP, FORM_PATH0},
    {2, KIND_LOOKUP, FORM_PATH0},     {85, KIND_LOOKUP, FORM_PATH0},     {269, KIND_LOOKUP, FORM_AT},
    {262, KIND_LOOKUP, FORM_AT},      {257, KIND_LOOKUP, FORM_AT},       {332, KIND_LOOKUP, FORM_AT},
    {437, KIND_LOOKUP, FORM_AT},      {439, KIND_LOOKUP, FORM_AT},
};

const Call kI386Calls[] = {
    {3, KIND_READ, FORM_FD0},         {4, KIND_WRITE, FORM_FD0},         {180, KIND_READ, FORM_FD0},
    {181, KIND_WRITE, FORM_FD0},      {145, KIND_READ, FORM_FD0},        {146, KIND_WRITE, FORM_FD0},
    {333, KIND_READ, FORM_FD0},       {334, KIND_WRITE, FORM_FD0},       {378, KIND_READ, FORM_FD0},
    {379, KIND_WRITE, FORM_FD0},      {187, KIND_WRITE, FORM_OUT0_IN1},  {239, KIND_WRITE, FORM_OUT0_IN1},
    {313, KIND_WRITE, FORM_IN0_OUT2}, {377, KIND_WRITE, FORM_IN0_OUT2},  {118, KIND_FSYNC, FORM_FD0},
    {148, KIND_FSYNC, FORM_FD0},      {38, KIND_RENAME, FORM_RENAME},    {302, KIND_RENAME, FORM_RENAMEAT},
    {353, KIND_RENAME, FORM_RENAMEAT}, {162, KIND_ALL, FORM_SLEEP},      {267, KIND_ALL, FORM_SLEEP},
    {407, KIND_ALL, FORM_SLEEP},
    // access, oldstat, oldlstat, stat, lstat, stat64, lstat64, open, creat;
    // faccessat, fstatat64, openat, statx, openat2, faccessat2
    {33, KIND_LOOKUP, FORM_PATH0},    {18, KIND_LOOKUP, FORM_PATH0},     {84, KIND_LOOKUP, FORM_PATH0},
    {106, KIND_LOOKUP, FORM_PATH0},   {107, KIND_LOOKUP, FORM_PATH0},    {195, KIND_LOOKUP, FORM_PATH0},
    {196, KIND_LOOKUP, FORM_PATH0},   {5, KIND_LOOKUP, FORM_PATH0},      {8, KIND_LOOKUP, FORM_PATH0},
    {307, KIND_LOOKUP, FORM_AT},      {300, KIND_LOOKUP, FORM_AT},       {295, KIND_LOOKUP, FORM_AT},
    {383, KIND_LOOKUP, FORM_AT},      {437, KIND_LOOKUP, FORM_AT},       {439, KIND_LOOKUP, FORM_AT},
};

struct Options {
	unsigned kinds = KIND_ALL;
	unsigned long nth = 0;
	bool andLater = false; // every counted call from the Nth on fails
	int err = EIO;
	const char *countFile = nullptr;
	bool skipSleeps = false;
	bool kill = false; // -K: the Nth call kills instead of failing
	const char *recordFile = nullptr;
	std::vector<std::string> paths;
	char **program = nullptr;
};

struct State {
	pid_t program = -1;
	unsigned long counted = 0;
	std::string failed; // "KIND PATH" of the failed call
	std::string calls;  // "KIND PATH" lines of the counted calls
	std::string record; // the lines of RECORDFILE
};

[[noreturn]] void Die(const char *what)
{
	fprintf(stderr, "io_fault: %s: %s\n", what, strerror(errno));
	exit(125);
}

[[noreturn]] void Usage()
{
	fprintf(stderr, "usage: io_fault [-k KINDS] [-n N] [-e ERRNO] [-K] [-c COUNTFILE] [-s] [-w RECORDFILE] -p PATH "
	                "[-p PATH...] "
	                "-- PROGRAM [ARGS...]\n");
	exit(125);
}

unsigned long Number(const char *text)
{
	char *end;
	errno = 0;
	unsigned long n = strtoul(text, &end, 0);
	if (*text == '\0' || *end != '\0' || errno != 0)
		Usage();
	return n;
}

// "N" or "N+".
unsigned long NthNumber(const char *text, bool *andLater)
{
	std::string n = text;
	*andLater = !n.empty() && n.back() == '+';
	if (*andLater)
		n.pop_back();
	return Number(n.c_str());
}

unsigned ParseKinds(const char *text)
{
	static const struct {
		const char *name;
		unsigned kind;
	} names[] = {{"write", KIND_WRITE}, {"read", KIND_READ}, {"rename", KIND_RENAME},
	             {"fsync", KIND_FSYNC}, {"lookup", KIND_LOOKUP}, {"create", KIND_CREATE},
	             {"all", KIND_ALL}};
	unsigned kinds = 0;
	std::string list = text;
	size_t at = 0;
	while (at <= list.size()) {
		size_t end = list.find(',', at);
		std::string word = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
		unsigned kind = 0;
		for (const auto &n : names)
			if (word == n.name)
				kind = n.kind;
		if (kind == 0)
			Usage();
		kinds |= kind;
		if (end == std::string::npos)
			break;
		at = end + 1;
	}
	return kinds;
}

Options ParseOptions(int argc, char **argv)
{
	Options o;
	int i = 1;
	for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
		const char *flag = argv[i];
		if (strcmp(flag, "-s") == 0) {
			o.skipSleeps = true;
			continue;
		}
		if (strcmp(flag, "-K") == 0) {
			o.kill = true;
			continue;
		}
		if (i + 1 >= argc)
			Usage();
		const char *value = argv[++i];
		if (strcmp(flag, "-k") == 0)
			o.kinds = ParseKinds(value);
		else if (strcmp(flag, "-n") == 0)
			o.nth = NthNumber(value, &o.andLater);
		else if (strcmp(flag, "-e") == 0)
			o.err = (int)Number(value);
		else if (strcmp(flag, "-c") == 0)
			o.countFile = value;
		else if (strcmp(flag, "-w") == 0)
			o.recordFile = value;
		else if (strcmp(flag, "-p") == 0 && value[0] == '/')
			o.paths.push_back(value);
		else
			Usage();
	}
	if (i + 1 >= argc || o.paths.empty() || o.err <= 0 || o.err > 4095)
		Usage();
	o.program = argv + i + 1;
	return o;
}

// Whether the filter sends the call here: sleeps only when they are skipped,
// lookups only when they are chosen (every program opens and looks up many
// files), the data calls always.
bool Answered(const Options &o, const Call &c)
{
	if (c.form == FORM_SLEEP)
		return o.skipSleeps;
	return c.kind != KIND_LOOKUP || (o.kinds & (KIND_LOOKUP | KIND_CREATE)) != 0;
}

// Appends "if nr == n: notify" for every answered call of the table, then
// "allow".
void AddArch(std::vector<sock_filter> &f, uint32_t arch, const Call *calls, size_t count, const Options &o)
{
	std::vector<uint32_t> nrs;
	for (size_t i = 0; i < count; i++)
		if (Answered(o, calls[i]))
			nrs.push_back(calls[i].nr);
	// Not this architecture: jump over the load, the tests, the allow and
	// the notify that follows the block.
	f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 0, (uint8_t)(nrs.size() + 3)));
	f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
	for (size_t i = 0; i < nrs.size(); i++)
		f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nrs[i], (uint8_t)(nrs.size() - i), 0));
	f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	// The "notify" the matching tests jump to is the last statement.
}

std::vector<sock_filter> Filter(const Options &o)
{
	std::vector<sock_filter> f;
	f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
	// Each architecture's block ends with its own allow; their tests jump to
	// a notify placed right after the block, and the arch load is repeated
	// for the next block.
	std::vector<sock_filter> x8664, ia32;
	AddArch(x8664, AUDIT_ARCH_X86_64, kX8664Calls, sizeof kX8664Calls / sizeof kX8664Calls[0], o);
	AddArch(ia32, AUDIT_ARCH_I386, kI386Calls, sizeof kI386Calls / sizeof kI386Calls[0], o);
	for (auto *block : {&x8664, &ia32}) {
		f.insert(f.end(), block->begin(), block->end());
		f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
		f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
	}
	f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	return f;
}

int SendFd(int sock, int fd)
{
	char byte = 0;
	struct iovec iov = {&byte, 1};
	union {
		struct cmsghdr h;
		char buf[CMSG_SPACE(sizeof(int))];
	} control;
	memset(&control, 0, sizeof control);
	struct msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = control.buf;
	msg.msg_controllen = sizeof control.buf;
	struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_RIGHTS;
	c->cmsg_len = CMSG_LEN(sizeof(int));
	memcpy(CMSG_DATA(c), &fd, sizeof fd);
	return sendmsg(sock, &msg, 0) == 1 ? 0 : -1;
}

int ReceiveFd(int sock)
{
	char byte;
	struct iovec iov = {&byte, 1};
	union {
		struct cmsghdr h;
		char buf[CMSG_SPACE(sizeof(int))];
	} control;
	struct msghdr msg = {};
	msg.msg_iov = &iov;
	msg.msg_iovlen = 1;
	msg.msg_control = control.buf;
	msg.msg_controllen = sizeof control.buf;
	if (recvmsg(sock, &msg, 0) != 1)
		return -1;
	struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
	if (c == nullptr || c->cmsg_type != SCM_RIGHTS)
		return -1;
	int fd;
	memcpy(&fd, CMSG_DATA(c), sizeof fd);
	return fd;
}

// The child: installs the filter, hands its listener to the parent, and
// becomes the program.
[[noreturn]] void RunChild(const Options &o, int sock)
{
	std::vector<sock_filter> f = Filter(o);
	struct sock_fprog prog = {(unsigned short)f.size(), f.data()};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		Die("no_new_privs");
	int listener = (int)syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog);
	if (listener < 0)
		Die("seccomp");
	if (SendFd(sock, listener) != 0)
		Die("sendmsg");
	close(listener);
	close(sock);
	execv(o.program[0], o.program);
	fprintf(stderr, "io_fault: %s: %s\n", o.program[0], strerror(errno));
	_exit(127);
}

std::string LinkOf(const std::string &path)
{
	char buf[PATH_MAX];
	ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
	return n < 0 ? "" : std::string(buf, (size_t)n);
}

std::string FdPath(pid_t pid, uint64_t fd)
{
	return LinkOf("/proc/" + std::to_string(pid) + "/fd/" + std::to_string((int32_t)fd));
}

// Up to len bytes of the caller's memory at address. The offset is 64 bits
// wide even in a 32-bit build: a 32-bit process's stack lies above 2 GiB,
// where a 32-bit offset would be negative.
std::string CallerBytes(pid_t pid, uint64_t address, size_t len)
{
	int fd = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return "";
	std::string buf(len, '\0');
	ssize_t n = pread64(fd, &buf[0], len, (off64_t)address);
	close(fd);
	return n <= 0 ? "" : buf.substr(0, (size_t)n);
}

// A string of the caller's memory.
std::string CallerString(pid_t pid, uint64_t address)
{
	std::string s = CallerBytes(pid, address, PATH_MAX - 1);
	return s.substr(0, strnlen(s.c_str(), s.size()));
}

// A path argument made absolute against the directory descriptor (AT_FDCWD:
// the caller's working directory).
std::string CallerPath(pid_t pid, uint64_t dirfd, uint64_t address)
{
	std::string path = CallerString(pid, address);
	if (path.empty() || path[0] == '/')
		return path;
	std::string dir = (int32_t)dirfd == AT_FDCWD ? LinkOf("/proc/" + std::to_string(pid) + "/cwd")
	                                             : FdPath(pid, dirfd);
	return dir.empty() ? "" : dir + "/" + path;
}

bool Counted(const Options &o, const std::string &path)
{
	if (path.empty())
		return false;
	for (const auto &p : o.paths) {
		if (p.back() == '*' ? path.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0
		    : p.back() == '/' ? path.compare(0, p.size(), p) == 0
		                      : path == p)
			return true;
	}
	return false;
}

const Call *FindCall(const seccomp_data &d)
{
	const Call *calls = d.arch == AUDIT_ARCH_I386 ? kI386Calls : kX8664Calls;
	size_t count = d.arch == AUDIT_ARCH_I386 ? sizeof kI386Calls / sizeof kI386Calls[0]
	                                         : sizeof kX8664Calls / sizeof kX8664Calls[0];
	for (size_t i = 0; i < count; i++)
		if (calls[i].nr == (uint32_t)d.nr)
			return &calls[i];
	return nullptr;
}

// Whether a lookup call may make its file: creat, or an open with O_CREAT
// (the flags of openat2 in the record its third argument points to).
bool Creates(pid_t pid, const seccomp_data &d)
{
	const bool i386 = d.arch == AUDIT_ARCH_I386;
	const uint32_t open = i386 ? 5 : 2, creat = i386 ? 8 : 85, openat = i386 ? 295 : 257, openat2 = 437;
	uint64_t flags = 0;
	if (d.nr == (int)creat)
		return true;
	if (d.nr == (int)open)
		flags = d.args[1];
	else if (d.nr == (int)openat)
		flags = d.args[2];
	else if (d.nr == (int)openat2) {
		std::string how = CallerBytes(pid, i386 ? (uint32_t)d.args[2] : d.args[2], sizeof flags);
		memcpy(&flags, how.data(), std::min(how.size(), sizeof flags));
	}
	return (flags & O_CREAT) != 0;
}

// The kind of the call and the path that made it count, or kind 0.
unsigned Classify(const Options &o, pid_t pid, const seccomp_data &d, const Call &c, std::string *path)
{
	const __u64 *a = d.args;
	switch (c.form) {
	case FORM_FD0:
		*path = FdPath(pid, a[0]);
		return Counted(o, *path) ? c.kind : 0;
	case FORM_OUT0_IN1:
	case FORM_IN0_OUT2: {
		uint64_t out = c.form == FORM_OUT0_IN1 ? a[0] : a[2], in = c.form == FORM_OUT0_IN1 ? a[1] : a[0];
		*path = FdPath(pid, out);
		if (Counted(o, *path))
			return KIND_WRITE;
		*path = FdPath(pid, in);
		return Counted(o, *path) ? KIND_READ : 0;
	}
	case FORM_RENAME:
	case FORM_RENAMEAT: {
		bool at = c.form == FORM_RENAMEAT;
		std::string from = at ? CallerPath(pid, a[0], a[1]) : CallerPath(pid, (uint64_t)AT_FDCWD, a[0]);
		std::string to = at ? CallerPath(pid, a[2], a[3]) : CallerPath(pid, (uint64_t)AT_FDCWD, a[1]);
		*path = Counted(o, to) ? to : from;
		return Counted(o, *path) ? KIND_RENAME : 0;
	}
	case FORM_PATH0:
	case FORM_AT:
		*path = c.form == FORM_AT ? CallerPath(pid, a[0], a[1]) : CallerPath(pid, (uint64_t)AT_FDCWD, a[0]);
		if (!Counted(o, *path))
			return 0;
		return (o.kinds & KIND_CREATE) != 0 && Creates(pid, d) ? KIND_CREATE : KIND_LOOKUP;
	case FORM_SLEEP:
		break;
	}
	return 0;
}

// The first 64 bytes of a write or pwrite (buffer and length in the second
// and third arguments), printable; "" for any other call.
std::string WrittenData(pid_t pid, const seccomp_data &d)
{
	bool i386 = d.arch == AUDIT_ARCH_I386;
	bool plain = i386 ? d.nr == 4 || d.nr == 181 : d.nr == 1 || d.nr == 18;
	if (!plain)
		return "";
	uint64_t len = i386 ? (uint32_t)d.args[2] : d.args[2];
	std::string bytes = CallerBytes(pid, d.args[1], len < 64 ? (size_t)len : 64);
	std::string out;
	for (unsigned char b : bytes) {
		char hex[8];
		snprintf(hex, sizeof hex, "\\x%02x", b);
		out += b >= 0x20 && b < 0x7F && b != '\\' ? std::string(1, (char)b) : std::string(hex);
	}
	return out;
}

// "sleep S.NNNNNNNNN" of a pause, or "sleep until" for one to an absolute
// time. The pause's time is in the first argument (nanosleep) or the third
// (clock_nanosleep, its flags in the second); a 32-bit call's own time
// record has 32-bit fields, the 64-bit-time calls' 64-bit ones.
std::string Pause(pid_t pid, const seccomp_data &d)
{
	bool i386 = d.arch == AUDIT_ARCH_I386;
	bool nanosleep = i386 ? d.nr == 162 : d.nr == 35;
	if (!nanosleep && (d.args[1] & TIMER_ABSTIME) != 0)
		return "sleep until";
	uint64_t at = nanosleep ? d.args[0] : d.args[2];
	long long sec = 0, nsec = 0;
	if (i386 && d.nr != 407) {
		std::string t = CallerBytes(pid, (uint32_t)at, 8);
		int32_t v[2] = {0, 0};
		memcpy(v, t.data(), std::min(t.size(), sizeof v));
		sec = v[0];
		nsec = v[1];
	} else {
		std::string t = CallerBytes(pid, i386 ? (uint32_t)at : at, 16);
		int64_t v[2] = {0, 0};
		memcpy(v, t.data(), std::min(t.size(), sizeof v));
		sec = v[0];
		nsec = i386 ? (int32_t)v[1] : v[1];
	}
	char line[64];
	snprintf(line, sizeof line, "sleep %lld.%09lld", sec, nsec);
	return line;
}

const char *KindName(unsigned kind)
{
	switch (kind) {
	case KIND_WRITE:
		return "write";
	case KIND_READ:
		return "read";
	case KIND_RENAME:
		return "rename";
	case KIND_LOOKUP:
		return "lookup";
	case KIND_CREATE:
		return "create";
	default:
		return "fsync";
	}
}

// The parent of pid, from its stat line, or -1.
pid_t ParentOf(pid_t pid)
{
	int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	char buf[1024];
	ssize_t n = read(fd, buf, sizeof buf - 1);
	close(fd);
	if (n <= 0)
		return -1;
	buf[n] = '\0';
	// "pid (name) state ppid ...": the name may hold anything but ends at
	// the last parenthesis.
	const char *end = strrchr(buf, ')');
	char state;
	int ppid;
	return end != nullptr && sscanf(end + 1, " %c %d", &state, &ppid) == 2 ? ppid : -1;
}

// Kills the caller and every process between it and the program, the
// program first, so that none of them goes on with what the caller's
// end would tell it.
void KillChain(pid_t caller, pid_t program)
{
	std::vector<pid_t> chain;
	for (pid_t p = caller; p > 1 && chain.size() < 64; p = ParentOf(p)) {
		chain.push_back(p);
		if (p == program)
			break;
	}
	if (chain.back() != program)
		chain.push_back(program);
	for (auto p = chain.rbegin(); p != chain.rend(); ++p)
		kill(*p, SIGKILL);
}

// Answers one notification: 0, or -1 when the listener is gone.
int Serve(const Options &o, State &s, int listener, seccomp_notif *req, seccomp_notif_resp *resp,
          size_t reqSize, size_t respSize)
{
	memset(req, 0, reqSize);
	if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, req) != 0)
		return errno == EINTR || errno == ENOENT ? 0 : -1;
	memset(resp, 0, respSize);
	resp->id = req->id;
	resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
	const Call *c = FindCall(req->data);
	std::string path;
	unsigned kind = c == nullptr ? 0 : Classify(o, (pid_t)req->pid, req->data, *c, &path);
	std::string recorded;
	if (o.recordFile != nullptr && c != nullptr && c->form == FORM_SLEEP)
		recorded = Pause((pid_t)req->pid, req->data);
	else if (o.recordFile != nullptr && kind == KIND_WRITE && (o.kinds & KIND_WRITE) != 0)
		recorded = "write " + path + " " + WrittenData((pid_t)req->pid, req->data);
	// The names read from the caller count only while the call still waits.
	if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &req->id) != 0)
		return 0;
	if (!recorded.empty())
		s.record += recorded + "\n";
	if (c != nullptr && c->form == FORM_SLEEP) {
		resp->flags = 0; // done at once, with success
	} else if ((kind & o.kinds) != 0) {
		std::string call = std::string(KindName(kind)) + " " + path;
		s.calls += call + "\n";
		++s.counted;
		if (s.counted == o.nth || (o.andLater && o.nth != 0 && s.counted > o.nth)) {
			resp->flags = 0;
			resp->error = -o.err;
			if (s.failed.empty())
				s.failed = call;
			if (o.kill)
				KillChain((pid_t)req->pid, s.program);
		}
	}
	ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, resp);
	return 0;
}

void WriteRecord(const Options &o, const State &s)
{
	if (o.recordFile == nullptr)
		return;
	int fd = open(o.recordFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd < 0 || write(fd, s.record.data(), s.record.size()) != (ssize_t)s.record.size())
		fprintf(stderr, "io_fault: %s: %s\n", o.recordFile, strerror(errno));
	if (fd >= 0)
		close(fd);
}

void WriteCount(const Options &o, const State &s)
{
	if (o.countFile == nullptr)
		return;
	std::string text = std::to_string(s.counted) + "\n" +
	                   (s.failed.empty() ? "-" : "failed " + s.failed) + "\n" + s.calls;
	int fd = open(o.countFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size())
		fprintf(stderr, "io_fault: %s: %s\n", o.countFile, strerror(errno));
	if (fd >= 0)
		close(fd);
}

int64_t NowMs()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Serves the calls until the program has ended and no process under the
// filter is left, or one second after the program's end while something it
// started still runs (that process then sees its counted calls fail with
// ENOSYS). Returns the program's exit status.
int Supervise(const Options &o, pid_t child, int listener)
{
	struct seccomp_notif_sizes sizes;
	if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0)
		Die("seccomp sizes");
	std::vector<char> reqBuf(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
	std::vector<char> respBuf(std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
	auto *req = (seccomp_notif *)reqBuf.data();
	auto *resp = (seccomp_notif_resp *)respBuf.data();
	State s;
	s.program = child;
	int status = -1;
	int64_t endedAt = -1;
	for (;;) {
		if (status < 0) {
			int ws;
			if (waitpid(child, &ws, WNOHANG) == child) {
				status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
				endedAt = NowMs();
			}
		}
		if (endedAt >= 0 && NowMs() - endedAt > 1000)
			break;
		struct pollfd p = {listener, POLLIN, 0};
		int n = poll(&p, 1, 50);
		if (n < 0 && errno != EINTR)
			Die("poll");
		if (n <= 0)
			continue;
		if ((p.revents & POLLIN) != 0) {
			if (Serve(o, s, listener, req, resp, reqBuf.size(), respBuf.size()) != 0)
				break;
		} else if ((p.revents & (POLLHUP | POLLERR)) != 0) {
			break; // no process under the filter is left
		}
	}
	close(listener);
	if (status < 0) {
		int ws;
		if (waitpid(child, &ws, 0) == child)
			status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
	}
	WriteCount(o, s);
	WriteRecord(o, s);
	return status;
}

} // namespace

int main(int argc, char **argv)
{
	Options o = ParseOptions(argc, argv);
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
		Die("socketpair");
	pid_t child = fork();
	if (child < 0)
		Die("fork");
	if (child == 0) {
		close(sv[0]);
		RunChild(o, sv[1]);
	}
	close(sv[1]);
	int listener = ReceiveFd(sv[0]);
	close(sv[0]);
	if (listener < 0) {
		int ws;
		waitpid(child, &ws, 0);
		fprintf(stderr, "io_fault: the program's filter could not be set up\n");
		return 125;
	}
	return Supervise(o, child, listener);
}
