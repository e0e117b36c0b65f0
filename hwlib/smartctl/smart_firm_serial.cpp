// A disk's firmware revision and serial number, read with a command to the
// disk (IDENTIFY for ATA disks, INQUIRY and its unit serial number page for
// SCSI disks) inside the privilege section.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "olibc_string.h"
#include "orva_disk.h"
#include "orva_smart.h"
#include "platform_disk.h"
#include "smart_internal.h"

#define FSLOG(fmt, ...)                                                                                      \
	syslog(LOG_ERR, "%s(%d) " fmt, "DoSmartFirmAndSerialRead", __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define FIRM_MIN 8
#define SERIAL_MIN 20
#define ATA_TEXT_MAX 65
// IDENTIFY data: serial number words 10-19, firmware revision words 23-26,
// integrity word 255 (signature byte, checksum byte).
#define ID_SERIAL 20
#define ID_SERIAL_SIZE 20
#define ID_FIRM 46
#define ID_FIRM_SIZE 8
#define ID_SIGNATURE 510
#define ID_SIGNATURE_VALID 0xA5
// SCSI: unit serial number page (length at byte 3) and the standard
// INQUIRY data's product revision level.
#define VPD_PAGE 1
#define VPD_PAGE_SERIAL 0x80
#define VPD_LENGTH 3
#define VPD_SERIAL 4
#define VPD_SERIAL_MAX (252 - VPD_SERIAL)
#define INQ_REVISION 32
#define INQ_REVISION_SIZE 4 // bytes 32 to 35
#define INQ_SIZE 36

// The unit serial number page counts only when it is that page and the
// transfer covers its header and the length it claims.
static bool SerialPageValid(const unsigned char *buf, int cbIn)
{
	if (cbIn < VPD_SERIAL || buf[VPD_PAGE] != VPD_PAGE_SERIAL || cbIn < VPD_SERIAL + buf[VPD_LENGTH]) {
		DISKLOG("unit serial number page not answered: page 0x%x, %d bytes", buf[VPD_PAGE], cbIn);
		return false;
	}
	return true;
}

static int ScsiSmartFirmAndSerialRead(int fd, char *szFirm, char *szSerial, int cbSerial)
{
	unsigned char buf[SMART_SECTOR_SIZE];
	int cbIn = 0;
	memset(buf, 0, sizeof(buf));
	if (SmartSasCommand(fd, SMART_SCSI_INQUIRY_UNIT_SERIAL, (char *)buf, &cbIn) != 0 ||
	    !SerialPageValid(buf, cbIn))
		goto fail;
	{
		int n = buf[VPD_LENGTH] < VPD_SERIAL_MAX ? buf[VPD_LENGTH] : VPD_SERIAL_MAX;
		snprintf(szSerial, (size_t)cbSerial, "%.*s", n, (const char *)buf + VPD_SERIAL);
	}
	memset(buf, 0, sizeof(buf));
	if (SmartSasCommand(fd, SMART_SCSI_INQUIRY, (char *)buf, &cbIn) != 0)
		goto fail;
	if (cbIn < INQ_SIZE) {
		DISKLOG("INQUIRY answered %d of %d bytes", cbIn, INQ_SIZE);
		goto fail;
	}
	{
		// The revision field is four bytes; the text ends at the first
		// NUL within them.
		const char *revision = (const char *)buf + INQ_REVISION;
		if (snprintf(szFirm, INQ_REVISION_SIZE + 1, "%.*s", INQ_REVISION_SIZE, revision) < 0)
			goto fail;
	}
	return 0;
fail:
	DISKLOG("sas_command_interface get temp failed.");
	FSLOG("ScsiSmartFirmAndSerialRead fail");
	return -1;
}

static int AtaSmartFirmAndSerialRead(SMART_COMMAND_INTERFACE iface, int fd, char *szFirm, int cbFirm,
                                     char *szSerial, int cbSerial)
{
	unsigned char id[SMART_SECTOR_SIZE];
	memset(id, 0, sizeof(id));
	if (iface(fd, SMART_IDENTIFY, (char *)id) != 0 && iface(fd, SMART_PIDENTIFY, (char *)id) != 0) {
		FSLOG("AtaSmartFirmAndSerialRead fail");
		return -1;
	}
	if (id[ID_SIGNATURE] == ID_SIGNATURE_VALID && SmartChecksum(id) != 0) {
		syslog(LOG_ERR, "Read identify failed\n");
		FSLOG("AtaSmartFirmAndSerialRead fail");
		return -1;
	}
	char text[ATA_TEXT_MAX];
	SmartAtaStringFormat(text, (const char *)id + ID_SERIAL, ID_SERIAL_SIZE);
	snprintf(szSerial, (size_t)cbSerial, "%s", text);
	SmartAtaStringFormat(text, (const char *)id + ID_FIRM, ID_FIRM_SIZE);
	snprintf(szFirm, (size_t)cbFirm, "%s", text);
	return 0;
}

// Blanks at the ends go, blanks inside become "_".
static void SerialCleanUp(char *szSerial, int cbSerial)
{
	OLIBCStringTrimSpace(szSerial, nullptr);
	for (int i = 0; i < cbSerial; i++) {
		if (OLIBCStringReplace(szSerial, " ", "_", nullptr, cbSerial) != 1)
			break;
	}
}

// A masked serial of a rotating drive of the maker's shows '1' where the
// disk reports '0' as its fourth character.
static void SerialUnmask(const char *szDevPath, char *szSerial)
{
	if (strlen(szSerial) < 4 || szSerial[3] != '0')
		return;
	if (ORVADiskIsMaskSerial(szDevPath) == 1 && ORVADiskIsSSD(szDevPath) == 0 &&
	    ORVADiskIsOrvantix(szDevPath) == 1)
		szSerial[3] = '1';
}

static int FirmAndSerialRead(const char *szDevPath, int fd, char *szFirm, int cbFirm, char *szSerial,
                             int cbSerial, int keep)
{
	SMART_COMMAND_INTERFACE iface = ORVASmartCommandInterfaceGet(szDevPath);
	int ret = iface == sas_command_interface
	              ? ScsiSmartFirmAndSerialRead(fd, szFirm, szSerial, cbSerial)
	              : AtaSmartFirmAndSerialRead(iface, fd, szFirm, cbFirm, szSerial, cbSerial);
	if (ret != 0)
		return -1;
	SerialCleanUp(szSerial, cbSerial);
	if (!keep)
		SerialUnmask(szDevPath, szSerial);
	return 0;
}

extern "C" int DoSmartFirmAndSerialRead(const char *szDevPath, char *szFirm, int cbFirm, char *szSerial,
                                        int cbSerial, int keep)
{
	PRIV_SECTION section;
	int ret = -1;
	int fd = -1;
	ENTERCriticalSection(&section);
	if (szDevPath == nullptr || szFirm == nullptr || szSerial == nullptr || cbFirm < FIRM_MIN ||
	    cbSerial < SERIAL_MIN) {
		FSLOG("bad parameter");
	} else if ((fd = PlatformDiskOpen(szDevPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
		FSLOG("open device %s fail", szDevPath);
	} else {
		ret = FirmAndSerialRead(szDevPath, fd, szFirm, cbFirm, szSerial, cbSerial, keep);
	}
	LEAVECriticalSection(&section);
	if (fd >= 0)
		PlatformDiskClose(fd);
	return ret;
}

extern "C" int SmartFirmAndSerialRead(const char *szDevPath, char *szFirm, int cbFirm, char *szSerial,
                                      int cbSerial)
{
	return DoSmartFirmAndSerialRead(szDevPath, szFirm, cbFirm, szSerial, cbSerial, 1);
}

extern "C" int SmartSerialRead(const char *szDevPath, char *szSerial, int cbSerial)
{
	char firm[32];
	return DoSmartFirmAndSerialRead(szDevPath, firm, sizeof(firm), szSerial, cbSerial, 0);
}
