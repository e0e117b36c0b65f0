/* The boot device: one lock for every program that touches it (a System V
 * semaphore shared by all processes, with the kernel's install flag raised
 * while it is held on a machine that booted from the USB boot device), the
 * mount of its boot partition on "/tmp/bootmnt" while the lock is held, and
 * whether the machine booted from the USB boot device.
 *
 * These functions log their failures to syslog; none records the thread's
 * error state. */
#ifndef ORVA_BOOT_H
#define ORVA_BOOT_H

#include "olibc_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The boot-device semaphore: one semaphore, 1 free, 0 held. */
#define BOOT_SEM_KEY 0x9335808
#define BOOT_SEM_MODE 0600

/* Kernel entries: nonzero when the machine booted from the USB boot device;
 * "1" while the boot device is in use, "0" otherwise. */
#define BOOT_DYN_MODULE_ENTRY "/proc/sys/kernel/orva_dyn_module"
#define BOOT_INSTALL_FLAG_ENTRY "/proc/sys/kernel/orva_install_flag"

/* The boot partition and the EFI partition of the boot device (the partner
 * edition's boot device is the first disk), and their mount points. */
#define BOOT_PARTITION_DEVICE "/dev/orvaboot2"
#define BOOT_EFI_PARTITION_DEVICE "/dev/orvaboot1"
#define BOOT_PARTNER_PARTITION_DEVICE "/dev/sda2"
#define BOOT_PARTNER_EFI_PARTITION_DEVICE "/dev/sda1"
#define BOOT_PARTITION_MOUNT "/tmp/bootmnt"
#define BOOT_EFI_PARTITION_MOUNT "/boot/efi"

/* 1 when the machine booted from the USB boot device, else 0 (also when the
 * kernel entry cannot be read). */
QXM_EXPORT int ORVAManutilIsUSBBoot(void);

/* Takes the lock and mounts the boot partition read-write on "/tmp/bootmnt":
 * 0, or -1 with the lock given back (also when the partition is mounted
 * anywhere else). The partition found mounted on "/tmp/bootmnt" under the
 * lock is a killed holder's leftover: it is unmounted first. */
QXM_EXPORT int ORVABootPartitionUnlock(void);
/* Unmounts "/tmp/bootmnt" and gives the lock back: 0, or -1 when the unmount
 * failed (the lock is given back all the same). */
QXM_EXPORT int ORVABootPartitionLock(void);
/* The same for the EFI partition on "/boot/efi" (mount 1: take and mount,
 * else unmount and give back): 0, or -1. A mount of it found there is
 * refused as mounted (it may have been made outside the lock), never
 * unmounted, and the mount point is never taken back. */
QXM_EXPORT int ORVABootEfiPartitionMountSet(int mount);

/* Creates the semaphore set (value 1) or opens the existing one: 1 with
 * *semId set, 0 on failure. An existing set is used only when root created
 * and owns it and it is not writable by group or others; any other set is
 * refused (0, logged). */
QXM_EXPORT int ORVABootSemGet(int *semId);
/* Takes the semaphore (waiting as long as it takes) and raises the install
 * flag on a USB boot: 1, or 0 with nothing held. */
QXM_EXPORT int BootLockWait(void);
/* Lowers the install flag on a USB boot and gives the semaphore back: 1, or
 * 0 when the flag could not be written (the semaphore is given back all the
 * same). */
QXM_EXPORT int BootLockSignal(void);
/* Gives the semaphore back: 1, or 0. */
QXM_EXPORT int BootSemPost(void);
/* mount 1: takes the lock and mounts devPath (NULL: the boot partition) on
 * "/tmp/bootmnt", a leftover mount of it there unmounted first; else
 * unmounts it and gives the lock back. 0, or -1. */
QXM_EXPORT int BootPartitionMountSet(const char *devPath, int mount);
/* Creates mountPoint (mode 0755) and mounts devPath there as ext2, else as
 * vfat: 0, or -1. The mount point must be a directory root trusts (root's,
 * not a link, writable by neither group nor others), and the device mounted
 * nowhere (not here, not elsewhere). Only "/tmp/bootmnt", the boot
 * partition's own, is made when missing, taken back when it is root's and
 * fails only by its mode (what is in it discarded), and has anything else
 * standing there moved aside (OLIBCFileOpenTrustedDirClaim); any other
 * mount point is refused as it is. */
QXM_EXPORT int BootDevMount(const char *devPath, const char *mountPoint);

#ifdef __cplusplus
}
#endif

#endif
