// Helpers of the device emulation on regular files (BIOS and MTD).
#ifndef EMULATED_FILE_H
#define EMULATED_FILE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// Reads up to len bytes at off, stopping at the end of the file: the number
// read, or -1 with errno set.
// Whether fd is a regular file laid down in a device's place (the requests
// are then emulated on it) rather than the device itself.
bool EmulIsRegularFile(int fd);

ssize_t EmulReadUpTo(int fd, void *buf, size_t len, off_t off);

// Reads len bytes at off; bytes beyond the end of the file read as zero.
// 0, or -1 with errno set.
int EmulReadAt(int fd, void *buf, size_t len, off_t off);

// Writes all len bytes at off (extending the file as needed). 0, or -1 with
// errno set.
int EmulWriteAt(int fd, const void *buf, size_t len, off_t off);

// Whether the failure mask makes the request (its number, the low byte) fail;
// if so errno is set to err, or EIO when err is 0.
bool EmulInjectedFailure(uint64_t mask, int32_t err, uint32_t request);

#endif
