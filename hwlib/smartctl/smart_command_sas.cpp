// The SAS command interface: SCSI commands sent with SG_IO.
#include <scsi/sg.h>
#include <stdint.h>
#include <string.h>

#include "orva_smart.h"
#include "platform_disk.h"
#include "smart_internal.h"

#define SAS_CDB_SIZE 10 // six-byte commands are padded with zeros
#define SAS_SENSE_SIZE 32
#define SAS_TIMEOUT_MS 30000

// Data direction of a SCSI command.
#define SAS_NONE 0
#define SAS_IN 1
#define SAS_OUT 2

// One SCSI command: its bytes (allocation or parameter list length in
// byte 4 for six-byte commands, in bytes 7 and 8 for LOG SENSE), and the
// data transferred.
typedef struct SAS_COMMAND {
	uint8_t cdb[SAS_CDB_SIZE];
	uint8_t direction;
	uint16_t length;
} SAS_COMMAND;

#define SAS_FIRST SMART_SCSI_INQUIRY
#define SAS_LAST SMART_SCSI_TEST_UNIT_READY

// Indexed by command number - SAS_FIRST.
static const SAS_COMMAND kSasCommands[] = {
    {{0x12, 0, 0, 0, 36}, SAS_IN, 36},                      // 10 INQUIRY
    {{0x12, 0x01, 0x80, 0, 252}, SAS_IN, 252},              // 11 INQUIRY, VPD unit serial number
    {{0x4D, 0, 0x43, 0, 0, 0, 0, 0, 64}, SAS_IN, 512},      // 12 LOG SENSE read error counters
    {{0x4D, 0, 0x42, 0, 0, 0, 0, 0, 56}, SAS_IN, 512},      // 13 LOG SENSE write error counters
    {{0x4D, 0, 0x45, 0, 0, 0, 0, 0, 64}, SAS_IN, 512},      // 14 LOG SENSE verify error counters
    {{0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 16}, SAS_IN, 512},      // 15 LOG SENSE temperature
    {{0x4D, 0, 0x55, 0, 0, 0, 0, 0, 20}, SAS_IN, 512},      // 16 LOG SENSE background scan results
    {{0x4D, 0, 0x50, 0, 0, 0, 0, 0x01, 0x94}, SAS_IN, 512}, // 17 LOG SENSE self-test results (404)
    {{0x15, 0x11, 0, 0, 24}, SAS_OUT, 24},                  // 18 MODE SELECT(6), PF and SP
    {{0x1A, 0, 0x1C, 0, 64}, SAS_IN, 512},                  // 19 MODE SENSE(6) informational exceptions
    {{0x1A, 0, 0x5C, 0, 64}, SAS_IN, 512},                  // 20 the same, changeable values
    {{0x1A, 0, 0x0A, 0, 64}, SAS_IN, 512},                  // 21 MODE SENSE(6) control
    {{0x03, 0, 0, 0, 18}, SAS_IN, 512},                     // 22 REQUEST SENSE
    {{0x1B, 0x01, 0, 0, 0}, SAS_NONE, 0},                   // 23 START STOP UNIT, immediate
    {{0x35}, SAS_NONE, 0},                                  // 24 SYNCHRONIZE CACHE(10)
    {{0}, SAS_NONE, 0},                                     // 25 TEST UNIT READY
};

static_assert(sizeof(kSasCommands) / sizeof(kSasCommands[0]) == SAS_LAST - SAS_FIRST + 1,
              "one row per SCSI command number");

extern "C" int32_t SmartSasCommand(int fd, int command, char *data, int *pcbIn)
{
	if (pcbIn != nullptr)
		*pcbIn = 0;
	if (command < SAS_FIRST || command > SAS_LAST) {
		DISKLOG("sas_command_interface unknown command:%d", command);
		return -1;
	}
	const SAS_COMMAND *c = &kSasCommands[command - SAS_FIRST];
	if (data == nullptr && c->direction != SAS_NONE) {
		DISKLOG("no data buffer for command:%d", command);
		return -1;
	}
	uint8_t cdb[SAS_CDB_SIZE];
	uint8_t sense[SAS_SENSE_SIZE];
	memcpy(cdb, c->cdb, sizeof(cdb));
	memset(sense, 0, sizeof(sense));
	if (command == SMART_SCSI_START_STOP_UNIT)
		cdb[4] = data != nullptr ? (uint8_t)(data[0] & 1) : 0;
	if (command == SMART_SCSI_INQUIRY_UNIT_SERIAL)
		data[1] = 0;
	sg_io_hdr_t io;
	SmartSgInit(&io, cdb, SAS_CDB_SIZE, sense, SAS_SENSE_SIZE, SAS_TIMEOUT_MS);
	io.dxfer_direction = c->direction == SAS_IN    ? SG_DXFER_FROM_DEV
	                     : c->direction == SAS_OUT ? SG_DXFER_TO_DEV
	                                               : SG_DXFER_NONE;
	if (c->direction != SAS_NONE) {
		io.dxferp = data;
		io.dxfer_len = c->length;
	}
	if (PlatformDiskIoctl(fd, SG_IO, &io) != 0) {
		DISKLOG("ioctl SG_IO failed. command:%d", command);
		return -1;
	}
	if (command == SMART_SCSI_TEST_UNIT_READY && data != nullptr)
		data[0] = (char)io.status;
	if (SmartSgCompleted(&io, 0, nullptr) == 0) {
		DISKLOG("SG_IO command:%d not carried out: status 0x%x host 0x%x driver 0x%x", command,
		        io.status, io.host_status, io.driver_status);
		return -1;
	}
	if (pcbIn != nullptr && c->direction == SAS_IN && io.resid >= 0 && (unsigned)io.resid <= io.dxfer_len)
		*pcbIn = (int)(io.dxfer_len - (unsigned)io.resid);
	return 0;
}

extern "C" int32_t sas_command_interface(int fd, int command, char *data)
{
	return SmartSasCommand(fd, command, data, nullptr);
}
