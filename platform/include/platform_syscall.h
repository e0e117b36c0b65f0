/* The maker's kernel call that allocates (1) and releases (0) the MTD
 * driver's buffer. */
#ifndef PLATFORM_SYSCALL_H
#define PLATFORM_SYSCALL_H

#ifdef __cplusplus
extern "C" {
#endif

#define PLATFORM_SYSCALL_MTD_BUFFER 405

/* 0 on success; -1 with errno set otherwise. errno ENOSYS means the kernel
 * does not have the call. */
int PlatformMtdBufferCall(int allocate);

#ifdef __cplusplus
}
#endif

#endif
