// The Marvell command interface: ATA commands in the vendor request of the
// Marvell SATA controllers' driver, sent with SCSI_IOCTL_SEND_COMMAND.
#include <errno.h>
#include <scsi/scsi_ioctl.h>
#include <stdint.h>
#include <string.h>

#include "orva_smart.h"
#include "platform_disk.h"
#include "smart_internal.h"

#define MV_COMMAND_SIZE 540
#define MV_VENDOR_REQUEST 0x0C
#define MV_ATA_REQUEST 6
#define MV_REGS_OFFSET 6 // command, sector number, feature, sector count

#define MV_CDB_SIZE 6 // a group 0 command: the vendor request
// The request: the input and output lengths, then the command bytes (the
// answer comes back over them). The SCSI layer takes the six-byte command
// from the front of the command bytes and reads the input length from behind
// it, so zeroed room for those six bytes follows, keeping the kernel's read
// inside the request.
typedef struct MV_REQUEST {
	uint32_t inLength;
	uint32_t outLength;
	uint8_t bytes[MV_COMMAND_SIZE];
	uint8_t tail[MV_CDB_SIZE];
} MV_REQUEST;

static_assert(sizeof(MV_REQUEST) >= 2 * sizeof(uint32_t) + MV_CDB_SIZE + MV_COMMAND_SIZE,
              "the lengths, the command and the input length read behind it");

static int32_t IoctlFailed(void)
{
	DISKLOG("marvell ioctl SCSI_IOCTL_SEND_COMMAND error \n");
	return -1;
}

extern "C" int32_t marvell_command_interface(int fd, int command, char *data)
{
	if (command == SMART_PROBE) {
		if (PlatformDiskIoctl(fd, SCSI_IOCTL_SEND_COMMAND, nullptr) == 0 || errno == EINVAL)
			return 0;
		return IoctlFailed();
	}
	if (command > SMART_PROBE)
		return -1;
	const SMART_ATA_REGS *regs = SmartAtaRegsGet(command);
	if (regs == nullptr ||
	    (data == nullptr && (regs->kind == SMART_ATA_IN || regs->kind == SMART_ATA_COUNT)))
		return -1;
	MV_REQUEST req;
	memset(&req, 0, sizeof(req));
	req.inLength = MV_COMMAND_SIZE;
	req.outLength = MV_COMMAND_SIZE;
	req.bytes[0] = MV_VENDOR_REQUEST;
	req.bytes[4] = MV_ATA_REQUEST;
	uint8_t *r = req.bytes + MV_REGS_OFFSET;
	r[0] = regs->command;
	r[1] = regs->sectorNumber;
	r[2] = regs->feature;
	r[3] = regs->kind == SMART_ATA_COUNT ? (uint8_t)data[0] : regs->sectorCount;
	// A positive answer is the SCSI status of a command that was not
	// carried out.
	if (PlatformDiskIoctl(fd, SCSI_IOCTL_SEND_COMMAND, &req) != 0)
		return IoctlFailed();
	if (regs->kind == SMART_ATA_IN)
		memcpy(data, r, SMART_SECTOR_SIZE);
	else if (regs->kind == SMART_ATA_POWER && data != nullptr)
		data[0] = (char)r[3];
	return 0;
}
