/* Disk requests of the hardware library: the open of a disk device and its
 * command ioctls (SG_IO, HDIO_DRIVE_CMD, HDIO_GET_IDENTITY,
 * SCSI_IOCTL_SEND_COMMAND).
 *
 * On a block or character device the calls are the real open and ioctl. On
 * a regular file laid down at a device's name (the test machine's disks)
 * the request is answered by the disk model from the recorded pages beside
 * the file and appended to its request log (docs/architecture.md, "The
 * disk model"). */
#ifndef PLATFORM_DISK_H
#define PLATFORM_DISK_H

#ifdef __cplusplus
extern "C" {
#endif

/* The modelled disk at a regular file PATH keeps everything in the
 * directory PATH".disk": one file per recorded page (the names below, plus
 * "log<address>" for SMART READ LOG, the address in lower-case hexadecimal
 * without leading zeros, e.g. "log0", "log6"; "vpd<page>", "logsense_<page>",
 * "modesense_<page>" and "modesense_<page>_changeable", the page in two
 * lower-case hexadecimal digits, e.g. "vpd80", "logsense_0d"), the injected
 * faults and the request log. */
#define PLATFORM_DISK_DIR_SUFFIX ".disk"
#define PLATFORM_DISK_REQUESTS "requests"
#define PLATFORM_DISK_FAULTS "faults"
#define PLATFORM_DISK_PAGE_IDENTIFY "identify"
#define PLATFORM_DISK_PAGE_IDENTIFY_PACKET "identify_packet"
#define PLATFORM_DISK_PAGE_IDENTITY "identity"
#define PLATFORM_DISK_PAGE_SMART_DATA "smart_data"
#define PLATFORM_DISK_PAGE_SMART_THRESHOLDS "smart_thresholds"
#define PLATFORM_DISK_PAGE_POWER_MODE "power_mode"
#define PLATFORM_DISK_PAGE_INQUIRY "inquiry"
#define PLATFORM_DISK_PAGE_REQUEST_SENSE "request_sense"
#define PLATFORM_DISK_PAGE_TUR_STATUS "tur_status"

/* open(2) of a disk device: the descriptor, or -1 with errno. */
int PlatformDiskOpen(const char *szPath, int flags);

/* One disk request on a descriptor from PlatformDiskOpen: the ioctl's
 * result (0 or more), or -1 with errno. */
int PlatformDiskIoctl(int fd, unsigned long request, void *arg);

/* Closes a descriptor from PlatformDiskOpen: close(2)'s result. */
int PlatformDiskClose(int fd);

#ifdef __cplusplus
}
#endif

#endif
