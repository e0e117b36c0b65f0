// The modelled disk's ATA commands and the ATA transports of the IDE driver
// interface (HDIO_DRIVE_CMD, HDIO_GET_IDENTITY) and of the Marvell
// controller's vendor request (SCSI_IOCTL_SEND_COMMAND).
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "disk_model.h"
#include "platform_disk.h"

// ATA commands the model answers.
#define ATA_SMART 0xB0
#define ATA_IDENTIFY 0xEC
#define ATA_IDENTIFY_PACKET 0xA1
#define ATA_CHECK_POWER_MODE 0xE5
#define ATA_STANDBY_IMMEDIATE 0xE0
#define ATA_IDLE 0xE3
// SMART features and the signature of the LBA mid and high registers.
#define SMART_READ_DATA 0xD0
#define SMART_READ_THRESHOLDS 0xD1
#define SMART_READ_LOG 0xD5
#define SMART_ENABLE 0xD8
#define SMART_LBA_MID 0x4F
#define SMART_LBA_HIGH 0xC2

// The vendor request: 0x0C in command byte 0, 6 in byte 4, the ATA
// registers command, sector number, feature and sector count in bytes 6 to
// 9, the read data from byte 6 on.
#define VENDOR_OPCODE 0x0C
#define VENDOR_ATA 6
#define VENDOR_REGS 6
#define VENDOR_LOGGED 16
// The kernel's limit on either length of the request.
#define SEND_COMMAND_MAX 4096

bool DiskIsAta(const DISK_MODEL *model)
{
	return DiskPageExists(model, PLATFORM_DISK_PAGE_IDENTIFY) ||
	       DiskPageExists(model, PLATFORM_DISK_PAGE_IDENTIFY_PACKET) ||
	       DiskPageExists(model, PLATFORM_DISK_PAGE_IDENTITY);
}

// A one-sector page into data (cut or padded with zeros): false when the
// page is not recorded.
static bool SectorPage(const DISK_MODEL *model, const char *page, uint8_t *data)
{
	memset(data, 0, DISK_SECTOR);
	return DiskPageRead(model, page, data, DISK_SECTOR) >= 0;
}

static bool SmartExecute(const DISK_MODEL *model, const ATA_REGS *regs, uint8_t *data, bool *dataIn)
{
	if (regs->lbaMid != SMART_LBA_MID || regs->lbaHigh != SMART_LBA_HIGH)
		return false;
	if (!DiskPageExists(model, PLATFORM_DISK_PAGE_SMART_DATA))
		return false; // no SMART feature set
	char log[16];
	switch (regs->feature) {
	case SMART_ENABLE:
		return true;
	case SMART_READ_DATA:
		*dataIn = true;
		return SectorPage(model, PLATFORM_DISK_PAGE_SMART_DATA, data);
	case SMART_READ_THRESHOLDS:
		*dataIn = true;
		return SectorPage(model, PLATFORM_DISK_PAGE_SMART_THRESHOLDS, data);
	case SMART_READ_LOG:
		*dataIn = true;
		snprintf(log, sizeof log, "log%x", regs->lbaLow);
		return SectorPage(model, log, data);
	default:
		return false;
	}
}

static bool Execute(const DISK_MODEL *model, ATA_REGS *regs, uint8_t *data, bool *dataIn)
{
	uint8_t mode;
	switch (regs->command) {
	case ATA_IDENTIFY:
		*dataIn = true;
		return SectorPage(model, PLATFORM_DISK_PAGE_IDENTIFY, data);
	case ATA_IDENTIFY_PACKET:
		*dataIn = true;
		return SectorPage(model, PLATFORM_DISK_PAGE_IDENTIFY_PACKET, data);
	case ATA_SMART:
		return SmartExecute(model, regs, data, dataIn);
	case ATA_CHECK_POWER_MODE:
		if (DiskPageRead(model, PLATFORM_DISK_PAGE_POWER_MODE, &mode, 1) != 1)
			return false;
		regs->count = mode;
		return true;
	case ATA_STANDBY_IMMEDIATE:
	case ATA_IDLE:
		return true;
	default:
		return false;
	}
}

bool DiskAtaExecute(const DISK_MODEL *model, ATA_REGS *regs, uint8_t *data, bool *dataIn)
{
	*dataIn = false;
	bool done = DiskIsAta(model) && Execute(model, regs, data, dataIn);
	regs->status = done ? ATA_STATUS_GOOD : ATA_STATUS_ERROR;
	regs->error = done ? 0 : ATA_ERROR_ABORT;
	return done;
}

// The errno of an injected fault on a transport without SCSI status: its
// own errno, else EIO.
static int FaultErrno(const DISK_FAULT *fault)
{
	return fault->kind == DISK_FAULT_ERRNO ? fault->err : EIO;
}

// HDIO_DRIVE_CMD as libata answers it: header {command, sector number,
// feature, sector count}; SMART takes the sector number as LBA low and
// the signature in LBA mid and high, other commands take it as the sector
// count. The sector count of the header is the number of 512-byte sectors
// read to the buffer from byte 4. A command without data gets the
// registers back: status, error and sector count in header bytes 0 to 2.
int DiskDriveCmd(const DISK_MODEL *model, void *arg)
{
	uint8_t *args = (uint8_t *)arg;
	if (args == nullptr) {
		DiskLog(model, "drive_cmd args=null");
		errno = EINVAL;
		return -1;
	}
	char hex[9];
	DiskHex(hex, sizeof hex, args, 4);
	DiskLog(model, "drive_cmd args=%s", hex);
	if (!DiskIsAta(model)) {
		errno = ENOTTY;
		return -1;
	}

	ATA_REGS regs;
	memset(&regs, 0, sizeof regs);
	regs.command = args[0];
	regs.feature = args[2];
	if (args[0] == ATA_SMART) {
		regs.count = args[3];
		regs.lbaLow = args[1];
		regs.lbaMid = SMART_LBA_MID;
		regs.lbaHigh = SMART_LBA_HIGH;
	} else {
		regs.count = args[1];
	}
	size_t sectors = args[3];

	DISK_REQUEST_ID id;
	DiskRequestIdInit(&id, "drive_cmd");
	id.ataCmd = regs.command;
	id.ataFeature = regs.feature;
	DISK_FAULT fault;
	DiskFaultFind(model, &id, &fault);
	if (fault.kind != DISK_FAULT_NONE) {
		if (fault.kind == DISK_FAULT_CHECK && fault.descriptor) {
			args[0] = fault.status;
			args[1] = fault.error;
			args[2] = fault.count >= 0 ? (uint8_t)fault.count : regs.count;
		}
		errno = FaultErrno(&fault);
		return -1;
	}

	uint8_t data[DISK_SECTOR];
	bool dataIn;
	bool done = DiskAtaExecute(model, &regs, data, &dataIn);
	// A data command sent without sectors to read, or sectors asked of a
	// command without data, breaks the transfer protocol.
	if (done && dataIn == (sectors == 0))
		done = false;
	if (!done || sectors == 0) {
		args[0] = done ? regs.status : ATA_STATUS_ERROR;
		args[1] = done ? regs.error : ATA_ERROR_ABORT;
		args[2] = regs.count;
	}
	if (!done) {
		errno = EIO;
		return -1;
	}
	if (sectors > 0) {
		memcpy(args + 4, data, DISK_SECTOR);
		memset(args + 4 + DISK_SECTOR, 0, (sectors - 1) * DISK_SECTOR);
	}
	return 0;
}

// HDIO_GET_IDENTITY: the recorded identity answer (512 bytes).
int DiskGetIdentity(const DISK_MODEL *model, void *arg)
{
	DiskLog(model, "get_identity");
	DISK_REQUEST_ID id;
	DiskRequestIdInit(&id, "identity");
	DISK_FAULT fault;
	DiskFaultFind(model, &id, &fault);
	if (fault.kind != DISK_FAULT_NONE) {
		errno = FaultErrno(&fault);
		return -1;
	}
	uint8_t identity[DISK_SECTOR];
	if (!SectorPage(model, PLATFORM_DISK_PAGE_IDENTITY, identity)) {
		errno = ENOTTY;
		return -1;
	}
	if (arg == nullptr) {
		errno = EFAULT;
		return -1;
	}
	memcpy(arg, identity, sizeof identity);
	return 0;
}

// SCSI_IOCTL_SEND_COMMAND carrying the Marvell vendor request: {uint32
// input length, uint32 output length, command bytes}. The controller runs
// the ATA command of bytes 6 to 9 and answers in the command bytes: the
// read data from byte 6 on, the sector count register in byte 9. A request
// the controller does not take, or a command the disk aborts, fails with
// EIO.
int DiskSendCommand(const DISK_MODEL *model, void *arg)
{
	if (arg == nullptr) {
		DiskLog(model, "send_command null");
		errno = EINVAL;
		return -1;
	}
	uint32_t lengths[2];
	memcpy(lengths, arg, sizeof lengths);
	uint8_t *cmd = (uint8_t *)arg + sizeof lengths;
	uint32_t inlen = lengths[0], outlen = lengths[1];
	size_t shown = inlen < VENDOR_LOGGED ? inlen : VENDOR_LOGGED;
	char hex[2 * VENDOR_LOGGED + 1];
	DiskHex(hex, sizeof hex, cmd, inlen > SEND_COMMAND_MAX ? 0 : shown);
	DiskLog(model, "send_command inlen=%u outlen=%u cmd=%s", inlen, outlen, hex);
	if (inlen > SEND_COMMAND_MAX || outlen > SEND_COMMAND_MAX) {
		errno = EINVAL;
		return -1;
	}

	DISK_REQUEST_ID id;
	DiskRequestIdInit(&id, "send_command");
	bool vendor = inlen >= VENDOR_REGS + 4 && cmd[0] == VENDOR_OPCODE && cmd[4] == VENDOR_ATA;
	ATA_REGS regs;
	memset(&regs, 0, sizeof regs);
	if (vendor) {
		regs.command = cmd[VENDOR_REGS];
		regs.feature = cmd[VENDOR_REGS + 2];
		if (regs.command == ATA_SMART) {
			regs.lbaLow = cmd[VENDOR_REGS + 1];
			regs.count = cmd[VENDOR_REGS + 3];
			regs.lbaMid = SMART_LBA_MID;
			regs.lbaHigh = SMART_LBA_HIGH;
		} else {
			regs.count = cmd[VENDOR_REGS + 3];
		}
		id.ataCmd = regs.command;
		id.ataFeature = regs.feature;
	}
	DISK_FAULT fault;
	DiskFaultFind(model, &id, &fault);
	if (fault.kind != DISK_FAULT_NONE) {
		errno = FaultErrno(&fault);
		return -1;
	}

	uint8_t data[DISK_SECTOR];
	bool dataIn;
	if (!vendor || !DiskAtaExecute(model, &regs, data, &dataIn)) {
		errno = EIO;
		return -1;
	}
	if (dataIn) {
		size_t room = outlen > VENDOR_REGS ? outlen - VENDOR_REGS : 0;
		memcpy(cmd + VENDOR_REGS, data, room < DISK_SECTOR ? room : DISK_SECTOR);
	} else if (outlen > VENDOR_REGS + 3) {
		cmd[VENDOR_REGS + 3] = regs.count;
	}
	return 0;
}
