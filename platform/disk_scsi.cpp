// SG_IO on the modelled disk: the SCSI commands of a disk (INQUIRY, LOG
// SENSE, MODE SENSE(6) and MODE SELECT(6), REQUEST SENSE, TEST UNIT READY,
// START STOP UNIT, SYNCHRONIZE CACHE) and ATA PASS-THROUGH (16) and (12)
// answered as libata's SCSI/ATA translation does.
#include <errno.h>
#include <scsi/sg.h>
#include <stdio.h>
#include <string.h>

#include "disk_model.h"
#include "platform_disk.h"

#define SCSI_GOOD 0x00
#define SCSI_CHECK_CONDITION 0x02
#define DRIVER_SENSE 0x08
#define SENSE_MAX 32

#define KEY_RECOVERED_ERROR 0x01
#define KEY_ILLEGAL_REQUEST 0x05
#define KEY_ABORTED_COMMAND 0x0B
#define ASC_INVALID_OPCODE 0x20
#define ASC_INVALID_FIELD_IN_CDB 0x24
#define ASC_INVALID_FIELD_IN_PARAMETERS 0x26
// RECOVERED ERROR, ATA PASS-THROUGH INFORMATION AVAILABLE.
#define ASCQ_ATA_INFORMATION 0x1D

#define OP_TEST_UNIT_READY 0x00
#define OP_REQUEST_SENSE 0x03
#define OP_INQUIRY 0x12
#define OP_MODE_SELECT6 0x15
#define OP_MODE_SENSE6 0x1A
#define OP_START_STOP_UNIT 0x1B
#define OP_SYNCHRONIZE_CACHE10 0x35
#define OP_LOG_SENSE 0x4D
#define OP_ATA_PASS_THROUGH16 0x85
#define OP_ATA_PASS_THROUGH12 0xA1

// The longest data sent that the request log shows.
#define LOGGED_OUT_MAX 512

// What the disk answers to one command.
typedef struct {
	uint8_t status;
	uint8_t sense[SENSE_MAX];
	size_t senseLen;
	uint8_t data[DISK_PAGE_MAX];
	size_t dataLen; // bytes for the caller's buffer (data-in)
} SCSI_ANSWER;

static void FixedSense(SCSI_ANSWER *a, uint8_t key, uint8_t asc, uint8_t ascq)
{
	a->status = SCSI_CHECK_CONDITION;
	memset(a->sense, 0, sizeof a->sense);
	a->sense[0] = 0x70;
	a->sense[2] = key;
	a->sense[7] = 10;
	a->sense[12] = asc;
	a->sense[13] = ascq;
	a->senseLen = 18;
}

static void Reject(SCSI_ANSWER *a, uint8_t asc)
{
	FixedSense(a, KEY_ILLEGAL_REQUEST, asc, 0);
}

// CHECK CONDITION whose sense carries the ATA status return: descriptor
// format (0x72, descriptor 0x09 from byte 8; sector count in sense byte
// 13), or fixed format (0x70; error, status, device and sector count in
// bytes 3 to 6, LBA in bytes 9 to 11).
static void AtaSense(SCSI_ANSWER *a, bool descriptor, uint8_t key, uint8_t asc, uint8_t ascq, const ATA_REGS *r)
{
	if (!descriptor) {
		FixedSense(a, key, asc, ascq);
		a->sense[3] = r->error;
		a->sense[4] = r->status;
		a->sense[5] = r->device;
		a->sense[6] = r->count;
		a->sense[9] = r->lbaLow;
		a->sense[10] = r->lbaMid;
		a->sense[11] = r->lbaHigh;
		return;
	}
	a->status = SCSI_CHECK_CONDITION;
	memset(a->sense, 0, sizeof a->sense);
	uint8_t *s = a->sense, *d = a->sense + 8;
	s[0] = 0x72;
	s[1] = key;
	s[2] = asc;
	s[3] = ascq;
	s[7] = 14;
	d[0] = 0x09;
	d[1] = 0x0C;
	d[3] = r->error;
	d[5] = r->count;
	d[7] = r->lbaLow;
	d[9] = r->lbaMid;
	d[11] = r->lbaHigh;
	d[12] = r->device;
	d[13] = r->status;
	a->senseLen = 22;
}

static uint32_t Be16(const uint8_t *p)
{
	return (uint32_t)p[0] << 8 | p[1];
}

// A data-in page answered up to the allocation length; an absent page
// rejects the command.
static void PageAnswer(const DISK_MODEL *model, const char *page, size_t alloc, SCSI_ANSWER *a)
{
	ssize_t n = DiskPageRead(model, page, a->data, sizeof a->data);
	if (n < 0) {
		Reject(a, ASC_INVALID_FIELD_IN_CDB);
		return;
	}
	a->dataLen = (size_t)n < alloc ? (size_t)n : alloc;
}

static void Inquiry(const DISK_MODEL *model, const uint8_t *cdb, SCSI_ANSWER *a)
{
	char page[16];
	if (cdb[1] & 1)
		snprintf(page, sizeof page, "vpd%02x", cdb[2]);
	else if (cdb[2] != 0) {
		Reject(a, ASC_INVALID_FIELD_IN_CDB);
		return;
	} else
		snprintf(page, sizeof page, "%s", PLATFORM_DISK_PAGE_INQUIRY);
	PageAnswer(model, page, Be16(cdb + 3), a);
}

static void LogSense(const DISK_MODEL *model, const uint8_t *cdb, SCSI_ANSWER *a)
{
	char page[24];
	snprintf(page, sizeof page, "logsense_%02x", cdb[2] & 0x3F);
	PageAnswer(model, page, Be16(cdb + 7), a);
}

static void ModeSense(const DISK_MODEL *model, const uint8_t *cdb, SCSI_ANSWER *a)
{
	char page[32];
	// Page control 1 asks for the changeable values; current, default
	// and saved values all answer the recorded page.
	snprintf(page, sizeof page, "modesense_%02x%s", cdb[2] & 0x3F, (cdb[2] >> 6) == 1 ? "_changeable" : "");
	PageAnswer(model, page, cdb[4], a);
}

// MODE SELECT(6): taken when the disk has the mode page it sets.
static void ModeSelect(const DISK_MODEL *model, const uint8_t *out, size_t len, SCSI_ANSWER *a)
{
	if (len < 5 || (size_t)4 + out[3] >= len) {
		FixedSense(a, KEY_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_PARAMETERS, 0);
		return;
	}
	char page[24];
	snprintf(page, sizeof page, "modesense_%02x", out[4 + out[3]] & 0x3F);
	if (!DiskPageExists(model, page))
		FixedSense(a, KEY_ILLEGAL_REQUEST, ASC_INVALID_FIELD_IN_PARAMETERS, 0);
}

// TEST UNIT READY: GOOD unless the recorded status byte says otherwise; a
// CHECK CONDITION carries the recorded REQUEST SENSE data (NOT READY when
// none is recorded).
static void TestUnitReady(const DISK_MODEL *model, SCSI_ANSWER *a)
{
	uint8_t status;
	if (DiskPageRead(model, PLATFORM_DISK_PAGE_TUR_STATUS, &status, 1) != 1 || status == SCSI_GOOD)
		return;
	a->status = status;
	if (status != SCSI_CHECK_CONDITION)
		return;
	ssize_t n = DiskPageRead(model, PLATFORM_DISK_PAGE_REQUEST_SENSE, a->sense, sizeof a->sense);
	if (n > 0) {
		a->senseLen = (size_t)n;
		return;
	}
	FixedSense(a, 0x02, 0x04, 0x00); // NOT READY, LOGICAL UNIT NOT READY
}

// The ATA registers of an ATA PASS-THROUGH command.
static void PassThroughRegs(const uint8_t *cdb, ATA_REGS *r)
{
	memset(r, 0, sizeof *r);
	if (cdb[0] == OP_ATA_PASS_THROUGH16) {
		r->feature = cdb[4];
		r->count = cdb[6];
		r->lbaLow = cdb[8];
		r->lbaMid = cdb[10];
		r->lbaHigh = cdb[12];
		r->device = cdb[13];
		r->command = cdb[14];
	} else {
		r->feature = cdb[3];
		r->count = cdb[4];
		r->lbaLow = cdb[5];
		r->lbaMid = cdb[6];
		r->lbaHigh = cdb[7];
		r->device = cdb[8];
		r->command = cdb[9];
	}
}

// ATA PASS-THROUGH: protocol in byte 1 bits 4-1 (3 non-data, 4 PIO data-in,
// 6 DMA); byte 2: bit 5 asks for the registers back (CHECK CONDITION with
// the ATA status return, RECOVERED ERROR), bit 3 the transfer from the
// device. A command the disk aborts, or sent with a protocol that does not
// fit its data, ends in CHECK CONDITION, ABORTED COMMAND with the registers.
static void PassThrough(const DISK_MODEL *model, const uint8_t *cdb, SCSI_ANSWER *a)
{
	if (!DiskIsAta(model)) {
		Reject(a, ASC_INVALID_OPCODE);
		return;
	}
	ATA_REGS regs;
	PassThroughRegs(cdb, &regs);
	uint8_t protocol = (cdb[1] >> 1) & 0x0F;
	bool checkCondition = cdb[2] & 0x20;
	bool readProtocol = (protocol == 4 || protocol == 6) && (cdb[2] & 0x08) && (cdb[2] & 0x03);
	bool nonData = protocol == 3;

	uint8_t data[DISK_SECTOR];
	bool dataIn;
	bool done = DiskAtaExecute(model, &regs, data, &dataIn);
	if (done && !(dataIn ? readProtocol : nonData)) {
		done = false;
		regs.status = ATA_STATUS_ERROR;
		regs.error = ATA_ERROR_ABORT;
	}
	if (!done) {
		AtaSense(a, true, KEY_ABORTED_COMMAND, 0, 0, &regs);
		return;
	}
	if (dataIn) {
		memcpy(a->data, data, DISK_SECTOR);
		a->dataLen = DISK_SECTOR;
	}
	if (checkCondition)
		AtaSense(a, true, KEY_RECOVERED_ERROR, 0, ASCQ_ATA_INFORMATION, &regs);
}

static void Answer(const DISK_MODEL *model, const uint8_t *cdb, const uint8_t *out, size_t outLen, SCSI_ANSWER *a)
{
	switch (cdb[0]) {
	case OP_TEST_UNIT_READY:
		TestUnitReady(model, a);
		break;
	case OP_REQUEST_SENSE:
		PageAnswer(model, PLATFORM_DISK_PAGE_REQUEST_SENSE, cdb[4], a);
		break;
	case OP_INQUIRY:
		Inquiry(model, cdb, a);
		break;
	case OP_LOG_SENSE:
		LogSense(model, cdb, a);
		break;
	case OP_MODE_SENSE6:
		ModeSense(model, cdb, a);
		break;
	case OP_MODE_SELECT6:
		ModeSelect(model, out, outLen < cdb[4] ? outLen : cdb[4], a);
		break;
	case OP_START_STOP_UNIT:
	case OP_SYNCHRONIZE_CACHE10:
		break;
	case OP_ATA_PASS_THROUGH16:
	case OP_ATA_PASS_THROUGH12:
		PassThrough(model, cdb, a);
		break;
	default:
		Reject(a, ASC_INVALID_OPCODE);
		break;
	}
}

static const char *Direction(int dir)
{
	switch (dir) {
	case SG_DXFER_NONE:
		return "none";
	case SG_DXFER_TO_DEV:
		return "to_dev";
	case SG_DXFER_FROM_DEV:
		return "from_dev";
	case SG_DXFER_TO_FROM_DEV:
		return "to_from_dev";
	default:
		return "unknown";
	}
}

static void LogRequest(const DISK_MODEL *model, const sg_io_hdr_t *h, const uint8_t *cdb, size_t cdbLen)
{
	char cmd[2 * 16 + 1], out[2 * LOGGED_OUT_MAX + 1] = "";
	DiskHex(cmd, sizeof cmd, cdb, cdbLen);
	bool sent = h->dxfer_direction == SG_DXFER_TO_DEV && h->dxfer_len > 0 && h->dxferp != nullptr;
	if (sent)
		DiskHex(out, sizeof out, h->dxferp, h->dxfer_len < LOGGED_OUT_MAX ? h->dxfer_len : LOGGED_OUT_MAX);
	char id[8];
	if (h->interface_id > 32 && h->interface_id < 127)
		snprintf(id, sizeof id, "%c", h->interface_id);
	else
		snprintf(id, sizeof id, "%#x", (unsigned)h->interface_id);
	DiskLog(model, "sg_io if=%s dir=%s cmd_len=%u cmd=%s mx_sb_len=%u dxfer_len=%u timeout=%u%s%s", id,
		Direction(h->dxfer_direction), h->cmd_len, cmd, h->mx_sb_len, h->dxfer_len, h->timeout,
		sent ? " out=" : "", out);
}

static void RequestId(const uint8_t *cdb, DISK_REQUEST_ID *id)
{
	DiskRequestIdInit(id, "sg_io");
	id->scsiOp = cdb[0];
	if (cdb[0] == OP_INQUIRY && (cdb[1] & 1))
		id->scsiPage = cdb[2];
	else if (cdb[0] == OP_LOG_SENSE || cdb[0] == OP_MODE_SENSE6)
		id->scsiPage = cdb[2] & 0x3F;
	else if (cdb[0] == OP_ATA_PASS_THROUGH16 || cdb[0] == OP_ATA_PASS_THROUGH12) {
		ATA_REGS r;
		PassThroughRegs(cdb, &r);
		id->ataCmd = r.command;
		id->ataFeature = r.feature;
	}
}

// An injected fault as the answer; false for an errno (no answer at all).
static bool FaultAnswer(const DISK_FAULT *f, const uint8_t *cdb, SCSI_ANSWER *a, uint16_t *host, uint16_t *driver)
{
	switch (f->kind) {
	case DISK_FAULT_CHECK: {
		ATA_REGS r;
		PassThroughRegs(cdb, &r);
		if (cdb[0] != OP_ATA_PASS_THROUGH16 && cdb[0] != OP_ATA_PASS_THROUGH12)
			memset(&r, 0, sizeof r);
		r.status = f->status;
		r.error = f->error;
		if (f->count >= 0)
			r.count = (uint8_t)f->count;
		AtaSense(a, f->descriptor, f->key, f->asc, f->ascq, &r);
		return true;
	}
	case DISK_FAULT_HOST:
		*host = f->host;
		return true;
	case DISK_FAULT_DRIVER:
		*driver = f->driver;
		return true;
	default:
		errno = f->err;
		return false;
	}
}

static void Complete(sg_io_hdr_t *h, const SCSI_ANSWER *a, uint16_t host, uint16_t driver)
{
	bool fromDev = h->dxfer_direction == SG_DXFER_FROM_DEV || h->dxfer_direction == SG_DXFER_TO_FROM_DEV;
	size_t moved = 0;
	if (h->dxfer_direction == SG_DXFER_TO_DEV && a->status == SCSI_GOOD && host == 0 && driver == 0)
		moved = h->dxfer_len;
	else if (fromDev && host == 0 && driver == 0) {
		// Data of a command that asked for its ATA registers come with
		// the CHECK CONDITION that carries them.
		moved = a->dataLen < h->dxfer_len ? a->dataLen : h->dxfer_len;
		memcpy(h->dxferp, a->data, moved);
	}
	size_t sense = a->senseLen < h->mx_sb_len ? a->senseLen : h->mx_sb_len;
	if (sense > 0)
		memcpy(h->sbp, a->sense, sense);
	h->status = a->status;
	h->masked_status = (uint8_t)(a->status >> 1);
	h->msg_status = 0;
	h->sb_len_wr = (uint8_t)sense;
	h->host_status = host;
	h->driver_status = (uint16_t)(driver | (a->status == SCSI_CHECK_CONDITION ? DRIVER_SENSE : 0));
	h->resid = (int)(h->dxfer_len - moved);
	h->duration = 0;
	h->info = (h->status != SCSI_GOOD || host != 0 || h->driver_status != 0) ? SG_INFO_CHECK : SG_INFO_OK;
}

// SG_IO on a block device: the request is checked as the kernel checks it
// (EFAULT, EINVAL), then answered with the SCSI status, sense and data.
int DiskSgIo(const DISK_MODEL *model, void *arg)
{
	sg_io_hdr_t *h = (sg_io_hdr_t *)arg;
	if (h == nullptr) {
		DiskLog(model, "sg_io null");
		errno = EFAULT;
		return -1;
	}
	uint8_t cdb[16];
	memset(cdb, 0, sizeof cdb);
	size_t cdbLen = h->cmd_len <= sizeof cdb ? h->cmd_len : 0;
	if (h->cmdp != nullptr)
		memcpy(cdb, h->cmdp, cdbLen);
	LogRequest(model, h, cdb, cdbLen);

	if (h->interface_id != 'S' || h->cmd_len == 0 || h->cmd_len > sizeof cdb || h->iovec_count != 0) {
		errno = EINVAL;
		return -1;
	}
	if (h->cmdp == nullptr || (h->dxfer_len > 0 && h->dxferp == nullptr) ||
	    (h->mx_sb_len > 0 && h->sbp == nullptr)) {
		errno = EFAULT;
		return -1;
	}

	static SCSI_ANSWER zero;
	SCSI_ANSWER a = zero;
	uint16_t host = 0, driver = 0;
	DISK_REQUEST_ID id;
	RequestId(cdb, &id);
	DISK_FAULT fault;
	DiskFaultFind(model, &id, &fault);
	if (fault.kind != DISK_FAULT_NONE && fault.kind != DISK_FAULT_SHORT) {
		if (!FaultAnswer(&fault, cdb, &a, &host, &driver))
			return -1;
	} else {
		bool toDev = h->dxfer_direction == SG_DXFER_TO_DEV;
		Answer(model, cdb, toDev ? (const uint8_t *)h->dxferp : nullptr, toDev ? h->dxfer_len : 0, &a);
		if (fault.kind == DISK_FAULT_SHORT && a.dataLen > fault.cut)
			a.dataLen = fault.cut;
	}
	Complete(h, &a, host, driver);
	return 0;
}
