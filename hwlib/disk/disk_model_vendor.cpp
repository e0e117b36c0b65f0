// The model and vendor texts of a disk.
#include <regex.h>
#include <stdio.h>
#include <string.h>

#include "disk_internal.h"
#include "olibc_error.h"
#include "olibc_string.h"
#include "orva_disk.h"

// Vendors of drives that sysfs shows behind the generic vendor "ATA", by
// model pattern (extended, case ignored); the first match wins.
static const struct {
	// Extended regular expression matched against the model read from sysfs; without a leading "^"
	// (as in the FIREBALL and WD rows) it may match anywhere in the model.
	const char *pattern;
	// Copied into the caller's vendor buffer on a match, cut to that buffer's size.
	const char *vendor;
} kVendors[] = {
    {"^ST.+", "Seagate"},       {"^D...-.+", "IBM"},        {"^IBM.+", "IBM"},
    {"^HITACHI.+", "Hitachi"},  {"^IC.+", "Hitachi"},       {"^HTS.+", "Hitachi"},
    {"^FUJITSU.+", "Fujitsu"},  {"^MP.+", "Fujitsu"},       {"^TOSHIBA.+", "Toshiba"},
    {"^MK.+", "Toshiba"},       {"^MAXTOR.+", "Maxtor"},    {"^Pioneer.+", "Pioneer"},
    {"^PHILIPS.+", "Philips"},  {"^QUANTUM.+", "Quantum"},  {"FIREBALL.+", "Quantum"},
    {"^WDC.+", "Western Digital"}, {"WD.+", "Western Digital"},
};

// Opens "/sys/block/<name>/device/<attr>" of the path's last component, or NULL.
static FILE *DeviceAttrOpen(const char *szPath, const char *szAttr, char *szFile, size_t cbFile)
{
	const char *name = DiskBaseName(szPath);
	// The path is built before the name check so that callers can log which file failed even when
	// the name is refused.
	snprintf(szFile, cbFile, "/sys/block/%s/device/%s", name, szAttr);
	if (!DiskNameIsSafe(name))
		return nullptr;
	return fopen(szFile, "re");
}

extern "C" int ORVALnxDiskGetModel(const char *szPath, char *szModel, int cbModel)
{
	if (szPath == nullptr || szModel == nullptr || cbModel < 1) {
		DISKLOG("Bad parameters.");
		return -1;
	}
	char file[256];
	FILE *fp = DeviceAttrOpen(szPath, "model", file, sizeof(file));
	if (fp == nullptr) {
		DISKLOG("Failed to open %s", file);
		return -1;
	}
	memset(szModel, 0, (size_t)cbModel);
	char *line = fgets(szModel, cbModel, fp);
	fclose(fp);
	if (line == nullptr) {
		DISKLOG("Failed get disk model");
		return -1;
	}
	// Cuts the line at its first newline; a model longer than cbModel - 1 characters has none and
	// stays truncated.
	szModel[strcspn(szModel, "\n")] = '\0';
	// A failed trim is only logged; the model still counts as read and 0 is returned.
	if (OLIBCStringTrimSpace(szModel, nullptr) <= 0)
		DISKLOG("Failed to trim model %s.", szModel);
	return 0;
}

// The vendor of the table whose pattern matches the model, or NULL.
static const char *VendorOfModel(const char *szModel)
{
	for (const auto &row : kVendors) {
		regex_t re;
		// REG_NOSUB suffices since only match or no match matters; a pattern that fails to compile
		// records an error and its row is skipped.
		if (regcomp(&re, row.pattern, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) {
			OLIBC_ERR(ORVAERR_BAD_PARAMETER);
			continue;
		}
		int hit = regexec(&re, szModel, 0, nullptr, 0) == 0;
		// Freed before the result is acted on, so no compiled pattern outlives its loop pass.
		regfree(&re);
		if (hit)
			return row.vendor;
	}
	return nullptr;
}

extern "C" int LnxDiskVendorRead(const char *szPath, char *szVendor, int cbVendor)
{
	if (szPath == nullptr || szVendor == nullptr || cbVendor < 1) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	char file[256];
	FILE *fp = DeviceAttrOpen(szPath, "vendor", file, sizeof(file));
	if (fp == nullptr) {
		OLIBC_ERR(ORVAERR_NOT_EXIST);
		return -1;
	}
	memset(szVendor, 0, (size_t)cbVendor);
	char *line = fgets(szVendor, cbVendor, fp);
	fclose(fp);
	if (line == nullptr) {
		OLIBC_ERR(ORVAERR_READ);
		return -1;
	}
	szVendor[strcspn(szVendor, "\n")] = '\0';
	// Only the first three characters are compared, so padding after "ATA" still matches; any
	// other vendor text is returned as read.
	if (strncmp(szVendor, "ATA", 3) != 0)
		return 0;
	char model[128];
	// If the model cannot be read, the generic "ATA" text stays and the call still succeeds.
	if (ORVALnxDiskGetModel(szPath, model, sizeof(model)) != 0)
		return 0;
	// With no table match the vendor stays "ATA"; e.g. a model "ST1000DM003" hits the first row
	// and becomes "Seagate".
	if (const char *vendor = VendorOfModel(model))
		snprintf(szVendor, (size_t)cbVendor, "%s", vendor);
	return 0;
}

extern "C" int ORVALnxDiskGetVendor(const char *szPath, char *szVendor, int cbVendor)
{
	if (szPath == nullptr || szVendor == nullptr) {
		DISKLOG("Invalid input parameters");
		return -1;
	}
	// A vendor held in the disk cache is returned without reading sysfs.
	if (ORVADiskGetCacheFileStr(szPath, "vendor", szVendor, cbVendor) == 0)
		return 0;
	if (LnxDiskVendorRead(szPath, szVendor, cbVendor) != 0) {
		DISKLOG_AT(LOG_DEBUG, "Fail to get disk vendor, err=[0x%d]", OLIBCErrGet());
		return -1;
	}
	return 0;
}
