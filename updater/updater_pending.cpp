// Jobs and library calls whose implementation has not landed yet. Each one
// logs that it is not available and fails; an entry leaves this file when
// its real implementation arrives.
#include "updater.h"
#include "updater_hook.h"

static int NotAvailable(const char *job)
{
	ULOG("%s: job not available", job);
	return -1;
}

// The PKI vault re-key (a soft pre-hook row).
int UpdateOrvaPKIVaultKey(void)
{
	return NotAvailable("UpdateOrvaPKIVaultKey");
}

int UPDTPreUpgradeCheck(void)
{
	return NotAvailable("UPDTPreUpgradeCheck");
}

extern "C" int ORVASysStatusDump(void)
{
	return 0; // the system status dump is not available yet: nothing to dump
}

// The RedBoot flash update and the MTD flash partition access have not
// landed yet: on a flash layout the run reads no flash directory and writes
// no flash partition.
extern "C" int ORVAMTDGetPartitionInfo(const char *path, void *buf, int size, int *byteCount)
{
	(void)path;
	(void)buf;
	(void)size;
	(void)byteCount;
	return NotAvailable("ORVAMTDGetPartitionInfo");
}

int UPDTInitPatchInfo(FIS_ENTRY *entries, int count)
{
	(void)entries;
	(void)count;
	return NotAvailable("UPDTInitPatchInfo");
}

int UPDTBackupOldPartition(FIS_ENTRY *entries, int count)
{
	(void)entries;
	(void)count;
	return NotAvailable("UPDTBackupOldPartition");
}

int UPDTDoPatch(FIS_ENTRY *entries, int count)
{
	(void)entries;
	(void)count;
	return NotAvailable("UPDTDoPatch");
}

int UPDTRollBack(FIS_ENTRY *entries, int count)
{
	(void)entries;
	(void)count;
	return NotAvailable("UPDTRollBack");
}

// The flash layout's parts, their image files and their devices; they move
// to the RedBoot flash update's source when it lands.
const PATCHINFO gFlashPatchTemplate[UPDT_FLASH_PART_COUNT] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0, 1},
    {"FIS directory", "FIS directory", 0, 0, 0, 0, 0, 0, 1},
};

const MTD_DEVICE gMtdDeviceTemplate[UPDT_FLASH_PART_COUNT] = {
    {"RedBoot", "/dev/mtd0"}, {"zImage", "/dev/mtd1"},         {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},  {"RedBoot Config", "/dev/mtd4"}, {"FIS directory", "/dev/mtd5"},
};
