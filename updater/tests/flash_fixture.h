// The RedBoot flash layout of the end-to-end runs: a chip of 23 erase blocks
// of 4 KiB holding "RedBoot", "zImage", "rd.gz", "vendor", "RedBoot Config"
// and "FIS directory" in that order, an installed system and an update
// whose ramdisk grew by one erase block (the kernel shrank, so it lends the
// block and the ramdisk moves).
#ifndef FLASH_FIXTURE_H
#define FLASH_FIXTURE_H

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "run_fixture.h"
#include "tm_flash.h"

static const uint32_t kFlashE = 0x1000;

// The flash update's backup in the update directory and the history lines
// that name it.
static const std::string kFlashBackup = std::string(kUpdateDir) + "/b@ckup";
static const std::string kFlashKept =
    "Failed to restore the flash partitions; their backup is kept in " + kFlashBackup;
static const std::string kKeptRestored = "The firmware was restored from the kept backup in " + kFlashBackup;
static const std::string kKeptStillThere = "Failed to restore the firmware from the kept backup in " +
                                           kFlashBackup + "; the old firmware is still there";

// Bytes of n that are never 0xFF and differ by seed.
static inline std::string FlashBytes(size_t n, int seed)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; i++)
		s[i] = char((i * 31 + (size_t)seed * 7) % 251);
	return s;
}

static inline std::vector<TMFlashPart> OldFlashParts()
{
	const uint32_t E = kFlashE;
	return {{"RedBoot", "/dev/mtd0", 0, 4 * E, FlashBytes(3 * E + 5, 1)},
	        {"zImage", "/dev/mtd1", 4 * E, 8 * E, FlashBytes(6 * E + 11, 2)},
	        {"rd.gz", "/dev/mtd2", 12 * E, 8 * E, FlashBytes(7 * E + 13, 3)},
	        {"vendor", "/dev/mtd3", 20 * E, E, FlashBytes(100, 4)},
	        {"RedBoot Config", "/dev/mtd4", 21 * E, E, FlashBytes(200, 5)},
	        {"FIS directory", "/dev/mtd5", 22 * E, E, ""}};
}

static inline std::string NewFlashKernel()
{
	return FlashBytes(5 * kFlashE - 17, 12);
}

// One erase block more than the ramdisk's partition holds.
static inline std::string NewFlashRamdisk()
{
	return FlashBytes(8 * kFlashE + 100, 13);
}

// The whole firmware of the flash layout: the chip's bytes and every
// partition's window.
static inline std::string FlashFirmware()
{
	std::string s = TMFlashImage();
	for (int n = 0; n < 6; n++) {
		MTD_PARTITION_PLACEMENT p = TMFlashPlacement("/dev/mtd" + std::to_string(n));
		s += "|" + std::to_string(p.offset) + "+" + std::to_string(p.size);
	}
	return s;
}

// The whole old firmware is in the dumps of the flash backup: each
// partition's bytes of the chip image.
static inline void ExpectDumpsHold(const std::string &image)
{
	for (const TMFlashPart &p : OldFlashParts())
		EXPECT_TRUE(TMReadFile(kFlashBackup + "/mtd_" + p.name) == image.substr(p.base, p.size))
		    << p.name;
}

// Every file below dir, sorted, with a digest of its bytes: a directory
// before and after a run that must not touch it.
static inline std::string FilesUnder(const std::string &dir)
{
	TMResult r = TMRun({"/usr/bin/find", dir, "-type", "f", "-exec", "/usr/bin/md5sum", "{}", "+"});
	std::vector<std::string> lines = TMLines(r.out);
	std::sort(lines.begin(), lines.end());
	std::string s;
	for (const std::string &line : lines)
		s += line + "\n";
	return s;
}

// An installed system on a flash machine with an update carrying a kernel
// and a grown ramdisk; the system archive is moved to the volume.
static inline void FlashMachine(int build = 7400)
{
	LayDownSystem(6, 2, build);
	RoomySystemPartition();
	TMAddVolume("/volume1", 64 << 20);
	TMLayDownFlash(23 * kFlashE, kFlashE, OldFlashParts());
	UpdateVersion v;
	v.extractKB = v.packageKB = 0;
	LayDownUpdate(kUpdateDir, v);
	TMWriteFile(std::string(kUpdateDir) + "/zImage", NewFlashKernel());
	TMWriteFile(std::string(kUpdateDir) + "/rd.bin", NewFlashRamdisk());
	TMWriteFile(std::string(kUpdateDir) + "/hda1.tgz", "system archive");
}

// An installed system whose boot images (bootFiles, name -> content) are on
// the boot device, or on the eMMC boot partition with the flash chip
// beside it, and an update on the volume that carries updateFiles beside
// its VERSION file and the updater.
static inline void FirmwareMachine(bool emmc, const std::map<std::string, std::string> &bootFiles,
                                   const std::map<std::string, std::string> &updateFiles)
{
	LayDownSystem(6, 2, 7400, emmc ? "support_emmc_boot=\"yes\"\n" : "");
	RoomySystemPartition();
	TMAddVolume("/volume1", 64 << 20);
	TMSetKernelEntry("orva_dyn_module", emmc ? "0" : "1");
	TMSetKernelEntry("orva_install_flag", "0");
	LayDownPartition(emmc ? "/dev/sda4" : BOOT_PARTITION_DEVICE, bootFiles);
	if (emmc)
		TMLayDownFlash(23 * kFlashE, kFlashE, OldFlashParts());
	UpdateVersion v;
	v.extractKB = v.packageKB = 0;
	LayDownUpdate(kUpdateDir, v);
	for (const auto &[name, content] : updateFiles)
		TMWriteFile(std::string(kUpdateDir) + "/" + name, content);
}

// Undoes FlashMachine, for cases run one after another in one machine.
static inline void ClearFlashMachine()
{
	TMRun({"/bin/sh", "-c",
	       "rm -rf /tmp/update.* /var/log/orvaupdate.log /volume1/* /volume1/.??* /dev/mtd*"});
	TMUnmount("/volume1");
}

#endif
