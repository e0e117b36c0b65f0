// The IDE command interface: ATA commands through the IDE command ioctl
// (HDIO_DRIVE_CMD), which libata also serves for its SCSI disks.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "olibc_error.h"
#include "orva_smart.h"
#include "platform_disk.h"
#include "smart_internal.h"

// The IDE command ioctls (<linux/hdreg.h>, whose SMART names clash with the
// command numbers).
#define IDE_DRIVE_CMD 0x031F
#define IDE_GET_IDENTITY 0x030D

// The request buffer: four register bytes, then room for the data.
#define ATA_CMD_BUFFER_SIZE 0x1F004
#define ATA_CMD_DATA_OFFSET 4

// Whether the identity request calls the disk a packet device (word 0 bit
// 15): then the two identify commands trade places.
static int IsPacketDevice(int fd)
{
	uint16_t id[SMART_SECTOR_SIZE / 2];
	memset(id, 0, sizeof(id));
	if (PlatformDiskIoctl(fd, IDE_GET_IDENTITY, id) != 0)
		return 0;
	return (id[0] & 0x8000) != 0;
}

static uint8_t IdentifyOpcode(int fd, uint8_t command)
{
	if (!IsPacketDevice(fd))
		return command;
	return command == SMART_ATA_CMD_IDENTIFY ? SMART_ATA_CMD_PIDENTIFY : SMART_ATA_CMD_IDENTIFY;
}

// The transport's request without data: answered, or refused as invalid,
// both mean the ioctl is there.
static int32_t Probe(int fd)
{
	if (PlatformDiskIoctl(fd, IDE_DRIVE_CMD, nullptr) == 0 || errno == EINVAL)
		return 0;
	OLIBC_ERR(ORVAERR_ATA_COMMAND);
	return -1;
}

extern "C" int32_t ata_command_interface(int fd, int command, char *data)
{
	if (command == SMART_PROBE)
		return Probe(fd);
	const SMART_ATA_REGS *regs = SmartAtaRegsGet(command);
	if (regs == nullptr || regs->kind == SMART_ATA_COUNT)
		return -1;
	if (data == nullptr && regs->kind == SMART_ATA_IN)
		return -1;
	uint8_t *buf = static_cast<uint8_t *>(calloc(1, ATA_CMD_BUFFER_SIZE));
	if (buf == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	buf[0] = regs->command;
	buf[1] = regs->sectorNumber;
	buf[2] = regs->feature;
	buf[3] = regs->sectorCount;
	if (command == SMART_IDENTIFY || command == SMART_PIDENTIFY)
		buf[0] = IdentifyOpcode(fd, regs->command);
	int32_t ret = 0;
	if (PlatformDiskIoctl(fd, IDE_DRIVE_CMD, buf) != 0) {
		OLIBC_ERR(ORVAERR_ATA_COMMAND);
		ret = -1;
	} else if (regs->kind == SMART_ATA_IN) {
		memcpy(data, buf + ATA_CMD_DATA_OFFSET, SMART_SECTOR_SIZE);
	} else if (regs->kind == SMART_ATA_POWER && data != nullptr) {
		data[0] = (char)buf[2];
	}
	free(buf);
	return ret;
}
