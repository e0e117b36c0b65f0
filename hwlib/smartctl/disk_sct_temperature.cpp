// The temperature in a disk's SCT status, read with the pass-through tool:
// READ LOG EXT of log address 0xE0 through ATA PASS-THROUGH(16), the
// current temperature being byte 200 of the 512 bytes.
#include <stdio.h>

#include "olibc_error.h"
#include "olibc_proc.h"
#include "orva_smart.h"
#include "smart_internal.h"

#define SG_RAW_TOOL "/usr/orva/bin/sg_raw"
// The dump line that holds byte 200 is the first one past offset 0xB8.
#define SCT_LINE_OFFSET_MIN 0xB8
#define SCT_TEMPERATURE_MAX 100

// The temperature in the tool's dump: the byte at the offset of the first
// line past SCT_LINE_OFFSET_MIN plus 8; -1 when there is no such line.
static int SctDumpTemperature(FILE *fp)
{
	char line[256];
	unsigned int value = 0;
	if (!SctDumpLineFind(fp, nullptr, SCT_LINE_OFFSET_MIN, line, sizeof(line)) ||
	    sscanf(line, "%*x%*x%*x%*x%*x%*x%*x%*x%*x%x", &value) != 1)
		return -1;
	return value > SCT_TEMPERATURE_MAX ? -1 : (int)value;
}

extern "C" int ORVADiskSctTemperatureGet(const char *szDevPath)
{
	if (szDevPath == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	if (ORVADiskSctCmdSupportGet(szDevPath) == 0)
		return -1;
	FILE *fp =
	    OLIBCPopen(SG_RAW_TOOL, "r", "-r", "512", szDevPath, "85", "08", "0e", "00", "00", "00", "01",
	               "00", "e0", "00", "00", "00", "00", "00", "2f", "00", (const char *)nullptr);
	if (fp == nullptr) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	int temp = SctDumpTemperature(fp);
	if (OLIBCPclose(fp) != 0)
		return -1;
	return temp;
}
