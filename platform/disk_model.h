// The disk model: a regular file at a disk's name answers the disk requests
// from the recorded pages in the directory beside it, records every request
// in its request log and fails the requests its fault file names
// (docs/architecture.md, "The disk model").
#ifndef DISK_MODEL_H
#define DISK_MODEL_H

#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

// The largest page answered; longer page files are cut.
#define DISK_PAGE_MAX 4096
// One ATA data sector.
#define DISK_SECTOR 512

typedef struct {
	char dir[PATH_MAX]; // the disk's directory: the device file's path + ".disk"
} DISK_MODEL;

// Fills model for the regular file behind fd: 0, or -1 when fd is no
// modelled disk (no directory beside it).
int DiskModelFind(int fd, DISK_MODEL *model);

// Reads a page into buf (at most size bytes): its length, or -1 with errno
// (ENOENT: the page is not recorded).
ssize_t DiskPageRead(const DISK_MODEL *model, const char *page, void *buf, size_t size);
bool DiskPageExists(const DISK_MODEL *model, const char *page);

// Appends one line to the request log.
void DiskLog(const DISK_MODEL *model, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Lower-case hexadecimal of len bytes into out (cut to fit size).
void DiskHex(char *out, size_t size, const void *bytes, size_t len);

// ---- Faults ----

typedef enum {
	DISK_FAULT_NONE,
	DISK_FAULT_ERRNO,
	DISK_FAULT_CHECK,
	DISK_FAULT_HOST,
	DISK_FAULT_DRIVER,
	DISK_FAULT_SHORT,
} DISK_FAULT_KIND;

typedef struct {
	DISK_FAULT_KIND kind;
	int err;          // ERRNO
	bool descriptor;  // CHECK: descriptor (0x72) or fixed (0x70) sense
	uint8_t key, asc, ascq;
	uint8_t status, error;
	int count;        // ATA sector count returned; -1: the command's own
	uint16_t host, driver;
	size_t cut; // SHORT: the most data bytes transferred
} DISK_FAULT;

// What a request is, for the fault file's match.
typedef struct {
	const char *transport; // "open", "sg_io", "drive_cmd", "identity", "send_command"
	int scsiOp, scsiPage;  // -1 when none
	int ataCmd, ataFeature;
} DISK_REQUEST_ID;

void DiskRequestIdInit(DISK_REQUEST_ID *id, const char *transport);

// The first fault of the fault file that matches the request; kind NONE when
// none does.
void DiskFaultFind(const DISK_MODEL *model, const DISK_REQUEST_ID *id, DISK_FAULT *fault);

// ---- ATA commands ----

// ATA registers: the command's inputs, and on return the device's outputs
// (status, error, sector count, LBA).
typedef struct {
	uint8_t feature, count, lbaLow, lbaMid, lbaHigh, device, command;
	uint8_t status, error;
} ATA_REGS;

// The ATA status of an aborted command.
#define ATA_STATUS_GOOD 0x50
#define ATA_STATUS_ERROR 0x51
#define ATA_ERROR_ABORT 0x04

// Runs an ATA command on the modelled disk: true when it completes, false
// when the disk aborts it (status and error registers set either way). A
// command that moves data fills data (DISK_SECTOR bytes) and sets *dataIn.
bool DiskAtaExecute(const DISK_MODEL *model, ATA_REGS *regs, uint8_t *data, bool *dataIn);

// Whether the modelled disk is an ATA disk (it has IDENTIFY data or the
// identity answer): the ATA transports and ATA PASS-THROUGH are its own.
bool DiskIsAta(const DISK_MODEL *model);

// ---- Transports ----

int DiskSgIo(const DISK_MODEL *model, void *arg);
int DiskDriveCmd(const DISK_MODEL *model, void *arg);
int DiskGetIdentity(const DISK_MODEL *model, void *arg);
int DiskSendCommand(const DISK_MODEL *model, void *arg);

#endif
