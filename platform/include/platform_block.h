/* Block devices that hold a file system: whether one is in use.
 *
 * The call is the real exclusive open of the device node, which the kernel
 * refuses (EBUSY) while a file system is mounted from the device, in any
 * mount namespace and at any place, or another exclusive user holds it. */
#ifndef PLATFORM_BLOCK_H
#define PLATFORM_BLOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when nothing holds the block device at szPath, 1 when it is in use, -1
 * with errno when that cannot be told (no such node, not a block device, the
 * open failed otherwise). */
int PlatformBlockDeviceInUse(const char *szPath);

#ifdef __cplusplus
}
#endif

#endif
