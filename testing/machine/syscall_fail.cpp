// syscall_fail NR ARG0 ERRNO PROGRAM [ARGS...]
//
// Runs PROGRAM with a seccomp filter that makes the system call NR fail with
// ERRNO whenever its first argument is ARG0; every other call, and NR with
// another first argument, goes to the kernel as usual. The filter stays with
// PROGRAM and whatever it starts. Tests use it to let a call of the maker's
// kernel fail inside the machine.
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

int main(int argc, char **argv)
{
	if (argc < 5) {
		fprintf(stderr, "usage: syscall_fail NR ARG0 ERRNO PROGRAM [ARGS...]\n");
		return 125;
	}
	unsigned nr = Number(argv[1]), arg0 = Number(argv[2]), err = Number(argv[3]);
	struct sock_filter filter[] = {
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 0, 5),
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 3),
	    BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
	    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arg0, 0, 1),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (err & SECCOMP_RET_DATA)),
	    BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	struct sock_fprog prog = {(unsigned short)(sizeof(filter) / sizeof(filter[0])), filter};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
	    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
		fprintf(stderr, "syscall_fail: seccomp: %s\n", strerror(errno));
		return 125;
	}
	execv(argv[4], argv + 4);
	fprintf(stderr, "syscall_fail: %s: %s\n", argv[4], strerror(errno));
	return 127;
}
