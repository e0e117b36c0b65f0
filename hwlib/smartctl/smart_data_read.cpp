// A disk's SMART attribute values and thresholds.
#include <fcntl.h>
#include <stdint.h>
#include <string.h>
#include <syslog.h>

#include "orva_smart.h"
#include "platform_disk.h"
#include "smart_internal.h"

#define DRLOG(fmt, ...) syslog(LOG_ERR, "%s(%d) " fmt, "SmartDataRead", __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define SMART_ATTR_FIRST 2
// Each attribute entry starts with its one-byte id, so its 16-bit flags field begins at offset 1.
#define ATTR_FLAGS 1
// Further 16-bit fields of the values sector.
static const int kValues16[] = {364, 368, 375};

static int SmartIsBigEndian(void)
{
	// Reads the first byte of a 16-bit 1: it is zero only when the host stores the high byte
	// first.
	const uint16_t one = 1;
	return *(const uint8_t *)&one == 0;
}

// The 16-bit fields of the values sector in the host's byte order.
static void ValuesToHost(unsigned char *pValues)
{
	// The revision word at offset 0, each entry's flags, then the listed fields.
	SmartSwapBytes2(pValues);
	for (int i = 0; i < SMART_ATTR_COUNT; i++)
		SmartSwapBytes2(pValues + SMART_ATTR_FIRST + i * SMART_ATTR_SIZE + ATTR_FLAGS);
	for (int offset : kValues16)
		SmartSwapBytes2(pValues + offset);
}

extern "C" int SmartValuesRead(const char *szDevPath, int fd, unsigned char *pValues)
{
	if (pValues == nullptr)
		return -1;
	SMART_COMMAND_INTERFACE iface = ORVASmartCommandInterfaceGet(szDevPath);
	// SAS disks are refused before any command is sent.
	if (iface == sas_command_interface)
		return -1;
	int ret = iface(fd, SMART_READ_VALUES, (char *)pValues);
	if (ret != 0)
		return ret;
	// The sector arrives in ATA little-endian order, so only big-endian hosts swap.
	if (SmartIsBigEndian())
		ValuesToHost(pValues);
	return 0;
}

static int ThresholdsRead(const char *szDevPath, int fd, unsigned char *pThresholds)
{
	SMART_COMMAND_INTERFACE iface = ORVASmartCommandInterfaceGet(szDevPath);
	if (iface == sas_command_interface)
		return -1;
	if (iface(fd, SMART_READ_THRESHOLDS, (char *)pThresholds) != 0)
		return -1;
	// A thresholds sector counts only when its 512 bytes sum to zero modulo 256.
	return SmartChecksum(pThresholds) == 0 ? 0 : -1;
}

extern "C" int SmartDataRead(const char *szDevPath, unsigned char *pValues, unsigned char *pThresholds)
{
	if (szDevPath == nullptr || pValues == nullptr) {
		DRLOG("Bad parameter");
		return -1;
	}
	int fd = PlatformDiskOpen(szDevPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		DRLOG("open device %s fail", szDevPath);
		return -1;
	}
	int ret = 0;
	// One failed values read is retried once; thresholds are read only after the values succeed
	// and only when a buffer was given.
	if (SmartValuesRead(szDevPath, fd, pValues) != 0 && SmartValuesRead(szDevPath, fd, pValues) != 0) {
		DRLOG("read value %s fail", szDevPath);
		ret = -1;
	} else if (pThresholds != nullptr && ThresholdsRead(szDevPath, fd, pThresholds) != 0) {
		DRLOG("read threshhold %s fail", szDevPath);
		ret = -1;
	}
	PlatformDiskClose(fd);
	return ret;
}
