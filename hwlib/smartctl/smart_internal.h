// Shared by the SMART command interfaces and the reads built on them (not
// exported).
#ifndef SMART_INTERNAL_H
#define SMART_INTERNAL_H

#include <scsi/sg.h>
#include <stdint.h>
#include <stdio.h>

#include "../disk/disk_internal.h"

// How an ATA command moves data.
#define SMART_ATA_NONE 0  // no data
#define SMART_ATA_IN 1    // one 512-byte sector from the device
#define SMART_ATA_POWER 2 // no data; the sector count register comes back
#define SMART_ATA_COUNT 3 // no data; the sector count is the caller's data[0]

// The ATA registers one command number sends (command 0: not an ATA command).
typedef struct SMART_ATA_REGS {
	uint8_t command;
	uint8_t sectorNumber; // LBA low
	uint8_t feature;
	uint8_t sectorCount;
	uint8_t kind; // SMART_ATA_*
} SMART_ATA_REGS;

#define SMART_ATA_CMD_SMART 0xB0
#define SMART_ATA_CMD_IDENTIFY 0xEC
#define SMART_ATA_CMD_PIDENTIFY 0xA1
#define SMART_SECTOR_SIZE 512

extern "C" {
// The registers of an ATA command number, or NULL when the number names no
// ATA command (the probe, the SCSI numbers, numbers out of range).
const SMART_ATA_REGS *SmartAtaRegsGet(int command);

// Whether an SG_IO request that the kernel accepted was carried out: SCSI
// status GOOD with neither host nor driver status. With wantAtaReturn, a
// CHECK CONDITION whose sense data carry the ATA status return (fixed or
// descriptor format) of a command that did not fail also counts, and its
// sector count register is stored in *pCount. 1 carried out (GOOD), 2
// carried out with the ATA status return, 0 rejected.
int SmartSgCompleted(const sg_io_hdr_t *pIo, int wantAtaReturn, uint8_t *pCount);
// sas_command_interface that also gives the number of bytes a data-in
// command transferred (dxfer_len - resid; 0 for other commands or a
// failure) in *pcbIn when pcbIn is not NULL.
int32_t SmartSasCommand(int fd, int command, char *data, int *pcbIn);
// The first line of a SCSI tool's hex dump whose leading offset is past
// offsetMin, looked for after the first line that holds szMarker when
// szMarker is not NULL: 1 found (in line), 0 none. The rest of the output is
// read and dropped, so that the tool ends normally rather than on a closed
// pipe.
int SctDumpLineFind(FILE *fp, const char *szMarker, unsigned int offsetMin, char *line, int cbLine);
/* Fills an SG_IO request header with interface 'S', the command, the sense
 * buffer and the time-out, and no data transfer. */
void SmartSgInit(sg_io_hdr_t *pIo, uint8_t *pCdb, int cbCdb, uint8_t *pSense, int cbSense, unsigned int timeoutMs);
}

#endif
