// Whether a disk supports SCT Command Transport: the storage tool's cached
// answer, and the probe through the IDENTIFY tool (IDENTIFY DEVICE word 206
// bit 0) that establishes it.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "../disk/disk_internal.h"
#include "olibc_error.h"
#include "olibc_file.h"
#include "olibc_proc.h"
#include "orva_disk.h"
#include "orva_disk_action.h"
#include "orva_smart.h"
#include "smart_internal.h"

#define SG_SAT_IDENTIFY_TOOL "/usr/orva/bin/sg_sat_identify"
#define IDENTIFY_MARKER "Response for IDENTIFY DEVICE ATA"
// The dump line that holds word 206 is the first one past word 0xC6.
#define SCT_WORD_LINE_MIN 0xC6

extern "C" int ORVADiskSctCmdSupportGet(const char *szDevPath)
{
	if (szDevPath == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	char name[64] = {0}, path[256];
	if (sscanf(szDevPath, "/dev/%63s", name) != 1 || !DiskNameIsSafe(name)) {
		OLIBC_ERR(ORVAERR_OPEN);
		return 0;
	}
	snprintf(path, sizeof(path), "%s%s/sct_cmd_support", DISK_CACHE_DIR, name);
	FILE *fp = fopen(path, "re");
	if (fp == nullptr) {
		OLIBC_ERR(ORVAERR_OPEN);
		return 0;
	}
	int value = 0;
	if (fscanf(fp, "%d", &value) != 1) {
		OLIBC_ERR(ORVAERR_READ);
		value = 0;
	}
	fclose(fp);
	return value;
}

extern "C" int DiskSctOffActionGet(const char *szDevPath)
{
	if (szDevPath == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	uint32_t mask = 0;
	DISK_ACTION_LIST *list = nullptr;
	if (ORVADiskConfigDiskActionGet(szDevPath, &mask, &list) != 0) {
		DISKLOG("Failed to get disk configure action.");
		return 0;
	}
	ORVADiskActionListFree(&list);
	return (mask >> DISK_ACTION_SCT_OFF) & 1u;
}

extern "C" int SctDumpLineFind(FILE *fp, const char *szMarker, unsigned int offsetMin, char *line, int cbLine)
{
	bool marker = szMarker == nullptr;
	bool found = false;
	while (!found && fgets(line, cbLine, fp) != nullptr) {
		if (!marker) {
			marker = strstr(line, szMarker) != nullptr;
			continue;
		}
		unsigned int offset = 0;
		found = sscanf(line, "%x", &offset) == 1 && offset > offsetMin;
	}
	// The rest of the output is read and dropped, so that the tool ends
	// normally rather than on a closed pipe.
	char rest[256];
	while (fgets(rest, sizeof(rest), fp) != nullptr) {
	}
	return found ? 1 : 0;
}

// Word 206 bit 0 of the tool's dump: 1 supported, 0 not or not found.
static int SctDumpSupport(FILE *fp)
{
	char line[256];
	unsigned short word = 0;
	if (!SctDumpLineFind(fp, IDENTIFY_MARKER, SCT_WORD_LINE_MIN, line, sizeof(line)) ||
	    sscanf(line, "%*x%*x%*x%*x%*x%*x%*x%hx%*x", &word) != 1)
		return 0;
	return word & 1;
}

extern "C" int ORVADiskSctCmdSupportCheck(const char *szDevPath)
{
	if (szDevPath == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return 0;
	}
	if (OLIBCFileCheckKeyValue(ORVAINFO_FILE, "support_sct_cmd", "yes", 0) != 1 ||
	    ORVADiskIsSataDisk(szDevPath) != 1 || DiskSctOffActionGet(szDevPath) == 1)
		return 0;
	FILE *fp = OLIBCPopen(SG_SAT_IDENTIFY_TOOL, "r", szDevPath, (const char *)nullptr);
	if (fp == nullptr) {
		OLIBC_ERR(ORVAERR_OPEN);
		return 0;
	}
	int supported = SctDumpSupport(fp);
	OLIBCPclose(fp);
	return supported;
}
