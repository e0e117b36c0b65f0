// The ATA registers behind the shared command numbers: what the IDE, SAT and
// Marvell interfaces send for each (the SMART commands carry the command
// 0xB0; their LBA mid and high signature is added by the transports that
// send those registers).
#include <stddef.h>

#include "orva_smart.h"
#include "smart_internal.h"

// Indexed by command number; a zero command is no ATA command.
static const SMART_ATA_REGS kAtaRegs[] = {
    {SMART_ATA_CMD_SMART, 1, 0xD8, 0, SMART_ATA_NONE}, // 0 SMART ENABLE OPERATIONS
    {SMART_ATA_CMD_SMART, 0, 0xD0, 1, SMART_ATA_IN},   // 1 SMART READ DATA
    {SMART_ATA_CMD_SMART, 1, 0xD1, 1, SMART_ATA_IN},   // 2 SMART READ THRESHOLDS
    {SMART_ATA_CMD_SMART, 6, 0xD5, 1, SMART_ATA_IN},   // 3 SMART READ LOG, self-test log
    {0xE5, 0, 0, 0, SMART_ATA_POWER},                  // 4 CHECK POWER MODE
    {0xE3, 0, 0, 0, SMART_ATA_COUNT},                  // 5 IDLE with standby timer
    {0xE0, 0, 0, 0, SMART_ATA_NONE},                   // 6 STANDBY IMMEDIATE
    {SMART_ATA_CMD_IDENTIFY, 0, 0, 1, SMART_ATA_IN},   // 7 IDENTIFY DEVICE
    {SMART_ATA_CMD_PIDENTIFY, 0, 0, 1, SMART_ATA_IN},  // 8 IDENTIFY PACKET DEVICE
    {},                                                // 9 probe
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},                                              // 10-25 SCSI commands
    {SMART_ATA_CMD_SMART, 0, 0xD5, 1, SMART_ATA_IN}, // 26 SMART READ LOG, log directory
};

static_assert(sizeof(kAtaRegs) / sizeof(kAtaRegs[0]) == SMART_READ_LOG_DIRECTORY + 1,
              "one row per command number");

extern "C" const SMART_ATA_REGS *SmartAtaRegsGet(int command)
{
	if (command < 0 || command >= (int)(sizeof(kAtaRegs) / sizeof(kAtaRegs[0])))
		return NULL;
	if (kAtaRegs[command].command == 0)
		return NULL;
	return &kAtaRegs[command];
}
