// Boot firmware that is a set of files on a small boot partition (the
// separate boot device, or the eMMC boot partition), mounted on
// "/tmp/bootmnt": the records of the images to write, and the operations that
// take stock of them, back them up to the volume, install the update's
// images, verify the partition and restore it. The operations run with the
// update directory as working directory.
#ifndef UPDATER_BOOT_H
#define UPDATER_BOOT_H

#include <stdint.h>

// One boot image or flash partition to write.
typedef struct {
	const char *part; // image name on the boot partition and in the checksum list; flash partition name
	const char *file; // file name of the image in the update
	uint32_t start;   // flash offset of the partition (boot images: 0)
	uint32_t datalen; // bytes the image occupies; flash: bytes of data to write
	uint32_t size;    // flash partition size (boot images: 0)
	int32_t balance;  // flash: spare erase blocks, may be negative (boot images: 0)
	int32_t nadjust;  // flash: erase blocks added (+) or taken (-) (boot images: 0)
	int32_t fneedupdate; // 1: the image is in the update and gets written
	int32_t frequired;   // 1: the update must contain the file
} PATCHINFO;

// Tables hold at most this many records; the records after the last are zero.
#define UPDT_PATCH_TABLE_SIZE 32

extern PATCHINFO gPatchInfoTable[UPDT_PATCH_TABLE_SIZE];
extern int gPatchInfoCount;
extern PATCHINFO gEmmcPatchInfoTable[UPDT_PATCH_TABLE_SIZE];
extern int gEmmcPatchInfoCount;

// The boot images (kernel, ramdisk, optional vendor image), copied into a
// table before use.
#define UPDT_BOOT_IMAGE_COUNT 3
extern const PATCHINFO gBootImageTemplate[UPDT_BOOT_IMAGE_COUNT];

// Where the boot partition is mounted, and the image backup on the volume.
#define UPDT_BOOT_MOUNT "/tmp/bootmnt"
#define UPDT_BOOT_BACKUP_DIR "orvab@ckup"

// Notes which images the update carries and their sizes: 0, or -1.
int ORVABootInitPatch(PATCHINFO *table, int count);
// Copies the boot partition's checksum list and its images to be written
// (under both names of the ramdisk) to "orvab@ckup" on the volume, with an
// index of the names it covers: 0, or -1 when any image to be written, the
// optional one too, could not be backed up.
int ORVABootBackupPatch(PATCHINFO *table, int count);
// Installs the update's images and the boot partition's new checksum list
// (kept as it is with smallUpdate): 0, -1, or a version reader's error.
int ORVABootInstallPatch(PATCHINFO *table, int count, int smallUpdate);
// Puts the backed-up images back, removing those without a backup (only a
// file missing from the backup means that; a backup that cannot be looked
// up fails the image and leaves it as it is), and then the checksum list,
// only when every image of the table to restore came back; syncs: 0, or -1.
int ORVABootRestorePatch(PATCHINFO *table, int count);
// 0 when the directory verifies against its checksum list, else -1.
int ORVABootVerifyPatch(const char *dir);
// A backup on the volume that a failed restore kept: puts back every file
// its index names (removing those it holds no copy of), checksum list last,
// and syncs: 0, or -1.
int ORVABootRestoreKeptBackup(void);
// Compares the boot partition with the backup after a restore: 0 when
// every file its index names holds the backup's bytes (or is absent with
// the backup's copy), else -1.
int ORVABootCheckBackup(void);
// Compares every image the install copied onto the boot partition with the
// update's file it came from (the partition's list need not name each: it
// names the ramdisk "rd.gz", not "rd.bin"): 0 when all hold the same bytes,
// else -1.
int ORVABootCheckInstalled(const PATCHINFO *table, int count);

#endif
