// The SAT command interface: ATA commands wrapped in the SCSI command ATA
// PASS-THROUGH (16) and sent with SG_IO (SCSI/ATA Translation).
#include <scsi/sg.h>
#include <stdint.h>
#include <string.h>

#include "orva_smart.h"
#include "platform_disk.h"
#include "smart_internal.h"

#define SAT_CDB_SIZE 16
#define SAT_SENSE_SIZE 32
#define SAT_TIMEOUT_MS 20000
#define SAT_OPCODE 0x85

// Byte 1: the protocol (non-data 3, PIO data-in 4) shifted left by one.
#define SAT_PROTOCOL_NONDATA (3 << 1)
#define SAT_PROTOCOL_PIO_IN (4 << 1)
// Byte 2: T_DIR from the device, BYT_BLOK and T_LENGTH in the sector count
// (0x0E) for data-in; CK_COND added (0x2C) when the registers must come back.
#define SAT_FLAGS_NONDATA 0x0C
#define SAT_FLAGS_IN 0x0E
#define SAT_FLAGS_REGISTERS 0x2C

// The SMART commands' signature in LBA mid and high.
#define SMART_LBA_MID 0x4F
#define SMART_LBA_HIGH 0xC2

static void SatCdbFill(const SMART_ATA_REGS *regs, uint8_t *cdb)
{
	memset(cdb, 0, SAT_CDB_SIZE);
	cdb[0] = SAT_OPCODE;
	cdb[1] = regs->kind == SMART_ATA_IN ? SAT_PROTOCOL_PIO_IN : SAT_PROTOCOL_NONDATA;
	cdb[2] = regs->kind == SMART_ATA_IN      ? SAT_FLAGS_IN
	         : regs->kind == SMART_ATA_POWER ? SAT_FLAGS_REGISTERS
	                                         : SAT_FLAGS_NONDATA;
	cdb[4] = regs->feature;
	cdb[6] = regs->sectorCount;
	cdb[8] = regs->sectorNumber;
	if (regs->command == SMART_ATA_CMD_SMART) {
		cdb[10] = SMART_LBA_MID;
		cdb[12] = SMART_LBA_HIGH;
	}
	cdb[14] = regs->command;
}

extern "C" int32_t sat_command_interface(int fd, int command, char *data)
{
	if (command == SMART_PROBE)
		return 0;
	const SMART_ATA_REGS *regs = SmartAtaRegsGet(command);
	if (regs == nullptr || regs->kind == SMART_ATA_COUNT) {
		DISKLOG("unknown command:%d \n", command);
		return -1;
	}
	if (data == nullptr && regs->kind == SMART_ATA_IN) {
		DISKLOG("no data buffer for command:%d", command);
		return -1;
	}
	uint8_t cdb[SAT_CDB_SIZE];
	uint8_t sense[SAT_SENSE_SIZE];
	SatCdbFill(regs, cdb);
	memset(sense, 0, sizeof(sense));
	sg_io_hdr_t io;
	SmartSgInit(&io, cdb, SAT_CDB_SIZE, sense, SAT_SENSE_SIZE, SAT_TIMEOUT_MS);
	if (regs->kind == SMART_ATA_IN) {
		memset(data, 0, SMART_SECTOR_SIZE);
		io.dxfer_direction = SG_DXFER_FROM_DEV;
		io.dxferp = data;
		io.dxfer_len = SMART_SECTOR_SIZE;
	}
	if (PlatformDiskIoctl(fd, SG_IO, &io) != 0) {
		DISKLOG("sat ioctl HDIO_DRIVE_CMD error \n");
		return -1;
	}
	uint8_t count = 0;
	int done = SmartSgCompleted(&io, regs->kind == SMART_ATA_POWER, &count);
	if (done == 0 || (regs->kind == SMART_ATA_POWER && done != 2)) {
		DISKLOG("sat command:%d not carried out: status 0x%x host 0x%x driver 0x%x", command,
		        io.status, io.host_status, io.driver_status);
		return -1;
	}
	// A data-in command counts only when the whole sector came: a short
	// transfer would hand back the cleared rest as IDENTIFY or SMART data.
	if (regs->kind == SMART_ATA_IN && io.resid != 0) {
		DISKLOG("sat command:%d transferred %d of %u bytes", command, (int)io.dxfer_len - io.resid,
		        io.dxfer_len);
		memset(data, 0, SMART_SECTOR_SIZE);
		return -1;
	}
	if (regs->kind == SMART_ATA_POWER && data != nullptr)
		data[0] = (char)count;
	return 0;
}
