// Disk devices: the real open, ioctl and close on a device, or the disk model
// on a regular file laid down at the device's name.
#include <errno.h>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk_model.h"
#include "emulated_file.h"
#include "platform_disk.h"

static_assert(SG_IO == 0x2285);
static_assert(HDIO_DRIVE_CMD == 0x031F);
static_assert(HDIO_GET_IDENTITY == 0x030D);
static_assert(SCSI_IOCTL_SEND_COMMAND == 1);

// Turns the descriptor's path, read through /proc/self/fd, plus the suffix into the model
// directory. It succeeds only for a regular file whose directory exists.
int DiskModelFind(int fd, DISK_MODEL *model)
{
	if (!EmulIsRegularFile(fd))
		return -1;
	char link[64];
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	// sizeof counts the suffix's NUL, so room leaves space for the whole suffix and its
	// terminator. readlink writes no NUL, and a result that fills room may be cut short, so it is
	// refused.
	size_t room = sizeof model->dir - sizeof PLATFORM_DISK_DIR_SUFFIX;
	ssize_t n = readlink(link, model->dir, room);
	if (n < 0 || (size_t)n == room)
		return -1;
	memcpy(model->dir + n, PLATFORM_DISK_DIR_SUFFIX, sizeof PLATFORM_DISK_DIR_SUFFIX);
	struct stat st;
	return stat(model->dir, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

static int PagePath(const DISK_MODEL *model, const char *page, char *path, size_t size)
{
	int n = snprintf(path, size, "%s/%s", model->dir, page);
	if (n < 0 || (size_t)n >= size) {
		errno = ENAMETOOLONG;
		return -1;
	}
	return 0;
}

ssize_t DiskPageRead(const DISK_MODEL *model, const char *page, void *buf, size_t size)
{
	char path[PATH_MAX];
	if (PagePath(model, page, path, sizeof path) != 0)
		return -1;
	int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
	if (fd < 0)
		return -1;
	// errno is saved across close, so a failed read reports the read's errno, not the close's.
	ssize_t n = EmulReadUpTo(fd, buf, size, 0);
	int saved = errno;
	close(fd);
	errno = saved;
	return n;
}

bool DiskPageExists(const DISK_MODEL *model, const char *page)
{
	char path[PATH_MAX];
	struct stat st;
	return PagePath(model, page, path, sizeof path) == 0 && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

void DiskLog(const DISK_MODEL *model, const char *fmt, ...)
{
	char line[2048];
	va_list ap;
	va_start(ap, fmt);
	// vsnprintf returns the untruncated length. Clamping to sizeof line - 2 keeps the newline in
	// bounds: a 3000-character message becomes 2046 characters, with the newline at index 2046, so
	// 2047 bytes are written without the NUL.
	int n = vsnprintf(line, sizeof line - 1, fmt, ap);
	va_end(ap);
	if (n < 0)
		return;
	if ((size_t)n > sizeof line - 2)
		n = (int)sizeof line - 2;
	line[n++] = '\n';

	char path[PATH_MAX];
	if (PagePath(model, PLATFORM_DISK_REQUESTS, path, sizeof path) != 0)
		return;
	// errno is restored after the open and write, so a failed log write leaves the caller's errno
	// unchanged.
	int saved = errno;
	int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
	if (fd >= 0) {
		// One write per line, so that requests of several processes
		// stay whole lines.
		ssize_t w = write(fd, line, (size_t)n);
		(void)w;
		close(fd);
	}
	errno = saved;
}

void DiskHex(char *out, size_t size, const void *bytes, size_t len)
{
	static const char digits[] = "0123456789abcdef";
	const uint8_t *b = (const uint8_t *)bytes;
	size_t o = 0;
	// Writes two digits per byte only while both digits and the NUL fit. With size 9 and len 4
	// this gives 8 digits; with size 8 it stops after 3 bytes.
	for (size_t i = 0; i < len && o + 2 < size; i++) {
		out[o++] = digits[b[i] >> 4];
		out[o++] = digits[b[i] & 15];
	}
	if (size > 0)
		out[o] = '\0';
}

extern "C" int PlatformDiskOpen(const char *szPath, int flags)
{
	int fd = open(szPath, flags);
	if (fd < 0)
		return -1;
	DISK_MODEL model;
	// A descriptor with no model directory is returned as the plain open gave it.
	if (DiskModelFind(fd, &model) != 0)
		return fd;

	// The open is logged before the fault lookup, so opens failed by injection still appear in the
	// request log.
	DiskLog(&model, "open euid=%u egid=%u flags=%#o", (unsigned)geteuid(), (unsigned)getegid(),
		(unsigned)flags);
	DISK_REQUEST_ID id;
	DiskRequestIdInit(&id, "open");
	DISK_FAULT fault;
	DiskFaultFind(&model, &id, &fault);
	// On an injected fault the descriptor is closed, and errno is the fault's own for
	// DISK_FAULT_ERRNO, otherwise EIO.
	if (fault.kind != DISK_FAULT_NONE) {
		close(fd);
		errno = fault.kind == DISK_FAULT_ERRNO ? fault.err : EIO;
		return -1;
	}
	return fd;
}

extern "C" int PlatformDiskIoctl(int fd, unsigned long request, void *arg)
{
	DISK_MODEL model;
	if (DiskModelFind(fd, &model) != 0)
		return ioctl(fd, request, arg);

	switch (request) {
	case SG_IO:
		return DiskSgIo(&model, arg);
	case HDIO_DRIVE_CMD:
		return DiskDriveCmd(&model, arg);
	case HDIO_GET_IDENTITY:
		return DiskGetIdentity(&model, arg);
	case SCSI_IOCTL_SEND_COMMAND:
		return DiskSendCommand(&model, arg);
	default:
		// An unhandled request is still logged with its number before it fails with ENOTTY.
		DiskLog(&model, "ioctl %#lx", request);
		errno = ENOTTY;
		return -1;
	}
}

extern "C" int PlatformDiskClose(int fd)
{
	DISK_MODEL model;
	// Only modelled descriptors log the close, and close's result is returned either way.
	if (DiskModelFind(fd, &model) == 0)
		DiskLog(&model, "close");
	return close(fd);
}
