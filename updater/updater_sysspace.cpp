// The system partition's room for the extracted system archive: its size
// from the RAID device or from the partition table, with the rule that a
// standard small system partition in a layout that lets it grow counts at
// the size it can grow to.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "olibc_conf.h"
#include "olibc_proc.h"
#include "updater.h"

static const char kRaidDevice[] = "/dev/md0";
static const char kFirstDisk[] = "/dev/sda";
// A check partition starting beyond this sector leaves the system partition
// room to grow.
static const uint64_t kGrowableStart = 1333331;
// The standard small system partitions, in sectors, and what they count as.
static const uint64_t kStandardSectors[] = {273042, 530082};
static const uint32_t kStandardKB = 361431;
// Kept free on the system partition beside the extracted archive.
static const uint64_t kReserveKB = UPDT_SIZE_RESERVE_KB;

// Partition numbers on the first disk: the partner edition's are others.
static int SystemPartitionNumber(void)
{
	return OLIBCConfIsPartnerEdition() ? 5 : 1;
}

static int CheckPartitionNumber(void)
{
	return OLIBCConfIsPartnerEdition() ? 7 : 3;
}

static const char kBlanks[] = " \t";
static const char kFieldEnd[] = " \t\n";

// Fields 2, 4 and 5 of a partition row (device, start, end, size, Id, ...);
// the Id must be followed by a blank or a tab.
static bool ParseRow(const char *line, const char **fields)
{
	const char *p = line;
	for (int i = 0; i < 5; i++) {
		p += strspn(p, kBlanks);
		size_t len = strcspn(p, kFieldEnd);
		if (len == 0)
			return false;
		fields[i] = p;
		p += len;
	}
	return *p == ' ' || *p == '\t';
}

int64_t RCPartitionConfigs(int partNo, const char *dev, uint64_t *start, int *id)
{
	if (partNo < 1 || dev == nullptr)
		return -1;
	if (strncmp(dev, "/dev/", 5) == 0)
		dev += 5;
	char partArg[64], devArg[64];
	snprintf(partArg, sizeof(partArg), "-N%d", partNo);
	snprintf(devArg, sizeof(devArg), "/dev/%s", dev);
	FILE *fp = OLIBCPopen("/sbin/sfdisk", "r", "-l", "-uS", partArg, devArg, (const char *)nullptr);
	if (fp == nullptr)
		return -1;
	char line[256];
	const char *fields[5];
	int64_t size = -1;
	if (OLIBCProcFgets(line, sizeof(line), fp) != nullptr && ParseRow(line, fields)) {
		if (start != nullptr)
			*start = strtoull(fields[1], nullptr, 10);
		if (id != nullptr)
			*id = (int)strtol(fields[4], nullptr, 16);
		size = strtoll(fields[3], nullptr, 10);
	}
	OLIBCPclose(fp);
	return size;
}

int UPDTIsSystemPartitionStandard(uint64_t sectors)
{
	uint64_t start = 0;
	int id = 0;
	int part = CheckPartitionNumber();
	if (RCPartitionConfigs(part, kFirstDisk, &start, &id) < 0) {
		ULOG("RCPartitionConfigs(/dev/sda%d) failed", part);
		return 0;
	}
	if (start <= kGrowableStart) {
		ULOG("System Partition is not resizeable. (%llu)", (unsigned long long)start);
		return 0;
	}
	for (uint64_t standard : kStandardSectors)
		if (sectors == standard)
			return 1;
	return 0;
}

// The RAID system partition's size in KB: 0, or -1.
static int RaidSizeKB(uint64_t *sizeKB)
{
	int fd = open(kRaidDevice, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		ULOG("Failed to open [%s]", kRaidDevice);
		return -1;
	}
	uint64_t bytes = 0;
	int ret = ioctl(fd, BLKGETSIZE64, &bytes);
	close(fd);
	if (ret != 0) {
		ULOG("Failed to ioctl get size [BLKGETSIZE64]");
		return -1;
	}
	*sizeKB = bytes / 1024;
	return 0;
}

// The size in KB that the partition table's system partition counts as:
// 0, or -1.
static int PartitionSizeKB(uint64_t *sizeKB)
{
	uint64_t start = 0;
	int id = 0;
	int part = SystemPartitionNumber();
	int64_t sectors = RCPartitionConfigs(part, kFirstDisk, &start, &id);
	if (sectors < 0) {
		ULOG("RCPartitionConfigs(/dev/sda%d) failed", part);
		return -1;
	}
	*sizeKB = UPDTIsSystemPartitionStandard((uint64_t)sectors) ? kStandardKB : (uint64_t)sectors / 2;
	return 0;
}

int UPDTCheckExtractSpace(uint64_t extractKB)
{
	uint64_t sizeKB = 0;
	if ((OLIBCConfSupportRaid() ? RaidSizeKB(&sizeKB) : PartitionSizeKB(&sizeKB)) != 0)
		return 0;
	uint32_t partitionKB = (uint32_t)sizeKB;
	// A size so large that the reserve would carry it past 64 bits fits
	// nowhere: it is counted as the largest need.
	uint64_t needKB =
	    extractKB > (uint64_t)INT64_MAX - kReserveKB ? (uint64_t)INT64_MAX : extractKB + kReserveKB;
	if (needKB <= partitionKB)
		return 1;
	ULOG("System Partition is not sufficient. (%lu < %lld)", (unsigned long)partitionKB,
	     (long long)needKB);
	return 0;
}
