// syscall_fail NR ARG0 ERRNO PROGRAM [ARGS...]
// syscall_fail -r ERRNO PROGRAM [ARGS...]
//
// Runs PROGRAM with a seccomp filter that makes the system call NR fail with
// ERRNO whenever its first argument is ARG0; every other call, and NR with
// another first argument, goes to the kernel as usual. With -r the failing
// call is renameat2, whatever its arguments, as on a kernel older than the
// call (x86-64 316, i386 353: a 64-bit program, a 32-bit one on either
// kernel, and qemu's user-mode emulator, whose calls reach the kernel as
// x86-64 calls). The filter stays with PROGRAM and whatever it starts.
// Tests use it to let a call of the maker's kernel fail inside the machine.
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <vector>

#if defined(__x86_64__)
#define NATIVE_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define NATIVE_ARCH AUDIT_ARCH_I386
#elif defined(__aarch64__)
#define NATIVE_ARCH AUDIT_ARCH_AARCH64
#else
#error no audit architecture for this host
#endif

static unsigned Number(const char *text)
{
	char *end;
	unsigned long n = strtoul(text, &end, 0);
	if (*text == '\0' || *end != '\0') {
		fprintf(stderr, "syscall_fail: not a number: %s\n", text);
		exit(125);
	}
	return (unsigned)n;
}

// NR of the native architecture with ARG0 as its first argument.
static std::vector<sock_filter> CallWithArgument(unsigned nr, unsigned arg0, unsigned err)
{
	return {
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 0, 5),
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 3),
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arg0, 0, 1),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (err & SECCOMP_RET_DATA)),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
}

// renameat2 of both x86 architectures, whatever its arguments.
static std::vector<sock_filter> Renameat2(unsigned err)
{
	static const struct {
		unsigned arch, nr;
	} calls[] = {{AUDIT_ARCH_X86_64, 316}, {AUDIT_ARCH_I386, 353}};
	std::vector<sock_filter> f = {
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch))};
	for (const auto &c : calls) {
		// Another architecture skips to the reload of the architecture.
		f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, c.arch, 0, 3));
		f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
		f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, c.nr, 0, 1));
		f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (err & SECCOMP_RET_DATA)));
		f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
	}
	f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	return f;
}

int main(int argc, char **argv)
{
	bool rename = argc > 1 && strcmp(argv[1], "-r") == 0;
	if (argc < (rename ? 4 : 5)) {
		fprintf(stderr, "usage: syscall_fail NR ARG0 ERRNO PROGRAM [ARGS...]\n"
		                "       syscall_fail -r ERRNO PROGRAM [ARGS...]\n");
		return 125;
	}
	std::vector<sock_filter> filter =
	    rename ? Renameat2(Number(argv[2]))
	           : CallWithArgument(Number(argv[1]), Number(argv[2]), Number(argv[3]));
	char **program = argv + (rename ? 3 : 4);
	struct sock_fprog prog = {(unsigned short)filter.size(), filter.data()};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
	    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
		fprintf(stderr, "syscall_fail: seccomp: %s\n", strerror(errno));
		return 125;
	}
	execv(program[0], program);
	fprintf(stderr, "syscall_fail: %s: %s\n", program[0], strerror(errno));
	return 127;
}
