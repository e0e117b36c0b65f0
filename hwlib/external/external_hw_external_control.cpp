// Control codes for the front-panel microcontroller, sent over the second
// serial port when the model has one and through the BIOS driver otherwise,
// and the opening of the BIOS device.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "external_internal.h"
#include "olibc_conf.h"
#include "olibc_file.h"
#include "olibc_proc_util.h"
#include "orva_external.h"
#include "platform_bios.h"

// Its presence makes every control call log its type.
#define CONTROL_DEBUG_FILE "/tmp/hwexternalctl_dbg"

// What goes out on the serial line for one code.
typedef struct {
	int code;
	const char *bytes;
	size_t cbBytes;
	useconds_t pauseUs; // waited before the bytes are written
} UART2_CODE;

static const UART2_CODE kUart2Codes[] = {
    {0x4002, "4", 1, 0},   {0x4003, "5", 1, 0},       {0x5100, "B", 1, 0},      {0x5101, "@", 1, 0},
    {0x5102, "A", 1, 0},   {0x5200, "8", 1, 0},       {0x5201, ":", 1, 0},      {0x5202, ";", 1, 0},
    {0x5203, "7", 1, 0},   {0x5204, "9", 1, 0},       {0x5205, "LA1", 3, 0},    {0x5206, "LA2", 3, 0},
    {0x5207, "LA3", 3, 0}, {0x5301, "3", 1, 1200000}, {0x5302, "2", 1, 600000}, {0x5400, "1", 1, 0},
    {0x5500, "q", 1, 0},   {0x5600, "p", 1, 0},       {0x5700, "s", 1, 0},      {0x5701, "r", 1, 0},
    {0x5800, "u", 1, 0},   {0x5801, "t", 1, 0},
};

// Codes outside the table: by their high byte, else a single zero byte.
static const UART2_CODE kUart2Group08 = {0, "8", 1, 0};
static const UART2_CODE kUart2Group09 = {0, ";", 1, 0};
static const UART2_CODE kUart2Other = {0, "\0", 1, 0};

static const UART2_CODE *Uart2Code(int code)
{
	for (const UART2_CODE &c : kUart2Codes)
		if (c.code == code)
			return &c;
	unsigned high = (unsigned)code >> 8;
	if (high == 0x08 || high == 0x10)
		return &kUart2Group08;
	if (high == 0x09 || high == 0x11)
		return &kUart2Group09;
	return &kUart2Other;
}

// The debug switch lives in world-writable /tmp: only a file root trusts
// counts.
static bool ControlDebugOn(void)
{
	int fd = OLIBCFileOpenTrusted(CONTROL_DEBUG_FILE, O_RDONLY);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

static bool ControlTypeValid(int type)
{
	return (type >= 1 && type <= 8) || (type >= 101 && type <= 104);
}

static int SendUart2(int code)
{
	const UART2_CODE *c = Uart2Code(code);
	int fd = open(ORVA_UART2_DEV, O_RDWR | O_NOCTTY);
	if (fd < 0) {
		EXTLOG("open uart2 error, error=(%d)%s", errno, strerror(errno));
		return -1;
	}
	if (OLIBCSerialSetRaw9600(fd) != 0) {
		close(fd);
		return -1;
	}
	if (c->pauseUs != 0)
		usleep(c->pauseUs);
	if (OLIBCProcWrite(fd, c->bytes, c->cbBytes) <= 0) {
		EXTLOG("write to uart2 error, error=(%d)%s", errno, strerror(errno));
		close(fd);
		return -1;
	}
	close(fd);
	return 0;
}

static int SendBios(int code, int cbData, const char *szData)
{
	BIOS_CONTROL_REQUEST req;
	memset(&req, 0, sizeof(req));
	req.code = code;
	req.length = cbData;
	if (szData != nullptr)
		snprintf(req.data, sizeof(req.data), "%s", szData);
	int fd = ORVABiosDevOpen();
	if (fd < 0)
		return -1;
	int ret = PlatformBiosIoctl(fd, PLATFORM_BIOS_CONTROL, &req);
	close(fd);
	return ret;
}

extern "C" int ORVAHWExternalControl(int code, int cbData, const char *szData, int type)
{
	if (ControlDebugOn())
		EXTLOG("CheckControlType, type=%d", type);
	if (!ControlTypeValid(type)) {
		EXTLOG("CheckControlType failed, type=%d", type);
		return -1;
	}
	if (cbData != 0 && szData == nullptr)
		return -1;
	if (cbData < 0)
		return 0;
	if (OLIBCConfSupportUart2())
		return SendUart2(code);
	return SendBios(code, cbData, szData);
}

extern "C" int ORVABiosDevOpen(void)
{
	return open(ORVA_BIOS_DEV, O_RDWR);
}
