// The verdict on an SG_IO request the kernel accepted: was the command
// carried out? The ioctl succeeds also for a command the disk or the
// transport rejected; only the SCSI status, the host and driver status and
// the sense data tell.
#include <stdint.h>
#include <string.h>

#include "smart_internal.h"

#define SCSI_STATUS_GOOD 0x00
#define SCSI_STATUS_CHECK_CONDITION 0x02
#define DRIVER_STATUS_SENSE 0x08 // sense data came with the status

// ATA status register bits that mark a failed or unfinished command.
#define ATA_STATUS_FAILED (0x80 /* BSY */ | 0x20 /* DF */ | 0x08 /* DRQ */ | 0x01 /* ERR */)

// The sense data's ATA status return: the status and sector count (low
// byte) registers, from the descriptor (0x09) of descriptor-format sense or
// from the information field of fixed-format sense with "ATA PASS-THROUGH
// INFORMATION AVAILABLE". 1 found, 0 not.
static int AtaReturnFind(const uint8_t *sense, int cb, uint8_t *pStatus, uint8_t *pCount)
{
	if (cb < 8)
		return 0;
	uint8_t code = sense[0] & 0x7F;
	if (code == 0x72 || code == 0x73) {
		int end = 8 + sense[7];
		if (end > cb)
			end = cb;
		for (int at = 8; at + 2 <= end; at += 2 + sense[at + 1]) {
			if (sense[at] == 0x09 && at + 14 <= end) {
				*pCount = sense[at + 5];
				*pStatus = sense[at + 13];
				return 1;
			}
		}
		return 0;
	}
	if ((code == 0x70 || code == 0x71) && cb >= 14 && (sense[2] & 0x0F) == 0x01 && sense[12] == 0x00 &&
	    sense[13] == 0x1D) {
		*pStatus = sense[4];
		*pCount = sense[6];
		return 1;
	}
	return 0;
}

extern "C" int SmartSgCompleted(const sg_io_hdr_t *pIo, int wantAtaReturn, uint8_t *pCount)
{
	if (pIo->host_status != 0)
		return 0;
	if (pIo->status == SCSI_STATUS_GOOD && pIo->masked_status == 0)
		return pIo->driver_status == 0 ? 1 : 0;
	if (!wantAtaReturn || (pIo->status & 0x7E) != SCSI_STATUS_CHECK_CONDITION)
		return 0;
	if ((pIo->driver_status & ~DRIVER_STATUS_SENSE) != 0 || pIo->sbp == nullptr)
		return 0;
	int cb = pIo->sb_len_wr < pIo->mx_sb_len ? pIo->sb_len_wr : pIo->mx_sb_len;
	uint8_t status = 0, count = 0;
	if (!AtaReturnFind(static_cast<const uint8_t *>(pIo->sbp), cb, &status, &count))
		return 0;
	if ((status & ATA_STATUS_FAILED) != 0)
		return 0;
	if (pCount != nullptr)
		*pCount = count;
	return 2;
}

extern "C" void SmartSgInit(sg_io_hdr_t *pIo, uint8_t *pCdb, int cbCdb, uint8_t *pSense, int cbSense, unsigned int timeoutMs)
{
	memset(pIo, 0, sizeof(*pIo));
	pIo->interface_id = 'S';
	pIo->cmd_len = (unsigned char)cbCdb;
	pIo->cmdp = pCdb;
	pIo->mx_sb_len = (unsigned char)cbSense;
	pIo->sbp = pSense;
	pIo->timeout = timeoutMs;
	pIo->dxfer_direction = SG_DXFER_NONE;
}
