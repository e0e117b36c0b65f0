// The adapter card a block or network device sits on: the device's real
// sysfs path is cut back to the card's PCIe bridge, whose PCI identity is
// matched against the card table.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "disk/disk_internal.h"
#include "orva_adapter_card.h"

// The maker's four cards. The two switch-based NVMe cards share vendor and
// device id and are told apart by the card revision in the bridge's
// configuration space (byte 0x40); the SATA cards carry subsystem ids.
static const M2_CARD_ROW kCards[M2_CARD_ROWS] = {
    {0, 8, -1, -1, "0x1b21", "0x1184", "0x7053", "0x0017", 0, 0, 0, 0},
    {1, 8, 5, -1, "0x1b21", "0x1184", "0x7053", "0x0018", 0, 0, 0, 0},
    {2, -1, 5, -1, "0x10b5", "0x8608", nullptr, nullptr, 0x40, 0x000000ff, 0, 0x20},
    {3, -1, 5, 2, "0x10b5", "0x8608", nullptr, nullptr, 0x40, 0x000000ff, 0, 0x21},
};

static const char *const kCardNames[M2_CARD_ON_BOARD + 1] = {"M2D17", "M2D18", "M2D20", "E10M20-T1", "ON-BOARD"};

extern "C" int SysfsValuePrefixMatch(const char *szFile, const char *szExpect)
{
	if (szFile == nullptr || szExpect == nullptr) {
		DISKLOG("Bad Parameters");
		return 0;
	}
	FILE *fp = fopen(szFile, "re");
	if (fp == nullptr)
		return 0;
	char word[32] = {0};
	int ret = fscanf(fp, "%31s", word) == 1 && strncmp(word, szExpect, strlen(szExpect)) == 0;
	fclose(fp);
	return ret;
}

static int PciFileMatch(const char *szDir, const char *szFile, const char *szExpect)
{
	char path[4096];
	snprintf(path, sizeof(path), "%s/%s", szDir, szFile);
	return SysfsValuePrefixMatch(path, szExpect);
}

// The configuration field of the row: 1 when it holds the expected value.
static int PciConfigMatch(const char *szDir, const M2_CARD_ROW *pRow)
{
	char path[4096];
	snprintf(path, sizeof(path), "%s/config", szDir);
	FILE *fp = fopen(path, "rbe");
	if (fp == nullptr) {
		DISKLOG("%s could not be opened", path);
		return 0;
	}
	int ret = 0;
	int32_t word = 0;
	if (fseek(fp, pRow->cfgOffset, SEEK_SET) != 0)
		DISKLOG("fseek failed");
	else if (fread(&word, 1, sizeof(word), fp) != sizeof(word))
		DISKLOG("fscanf failed");
	else
		ret = ((int32_t)((uint32_t)word & pRow->cfgMask) >> pRow->cfgShift) == pRow->cfgExpected;
	fclose(fp);
	return ret;
}

extern "C" int M2CardPciMatch(const char *szPciDir, const M2_CARD_ROW *pRow)
{
	if (szPciDir == nullptr || pRow == nullptr) {
		DISKLOG("Bad Parameters");
		return 0;
	}
	if (!PciFileMatch(szPciDir, "vendor", pRow->vendor) || !PciFileMatch(szPciDir, "device", pRow->device))
		return 0;
	if (pRow->subVendor != nullptr && pRow->subDevice != nullptr)
		return PciFileMatch(szPciDir, "subsystem_vendor", pRow->subVendor) &&
		       PciFileMatch(szPciDir, "subsystem_device", pRow->subDevice);
	return PciConfigMatch(szPciDir, pRow);
}

// The row's depth for the kind of device the name is, -1 for none.
static int RowDepth(const M2_CARD_ROW *pRow, const char *szName)
{
	if (strstr(szName, "nvc") != nullptr || strstr(szName, "sata") != nullptr)
		return pRow->sataDepth;
	if (strstr(szName, "nvme") != nullptr)
		return pRow->nvmeDepth;
	if (strstr(szName, "eth") != nullptr)
		return pRow->netDepth;
	return -1;
}

// Cuts the last depth components of a path: 1, or 0 when it has too few.
static int PathCut(char *szPath, int depth)
{
	for (int i = 0; i < depth; i++) {
		char *slash = strrchr(szPath, '/');
		if (slash == nullptr)
			return 0;
		*slash = '\0';
	}
	return 1;
}

extern "C" int ORVAM2AdapterCardModelGet(const char *szPath)
{
	if (szPath == nullptr) {
		DISKLOG("Bad Parameters");
		return M2_CARD_UNKNOWN;
	}
	if (strstr(szPath, "nvc") == nullptr && strstr(szPath, "sata") == nullptr && strstr(szPath, "nvme") == nullptr &&
	    strstr(szPath, "eth") == nullptr)
		return M2_CARD_UNKNOWN;
	const char *full = strncmp(szPath, "/dev/", 5) == 0 ? szPath + 5 : szPath;
	char name[256];
	if (strchr(full, 'p') != nullptr) {
		if (sscanf(full, "%255[^p]p*", name) != 1) {
			DISKLOG("Failed to parse device name from %s", szPath);
			return M2_CARD_ON_BOARD;
		}
	} else {
		snprintf(name, sizeof(name), "%s", full);
	}
	if (!DiskNameIsSafe(name))
		return M2_CARD_UNKNOWN;
	for (const M2_CARD_ROW &row : kCards) {
		char link[4096], real[PATH_MAX];
		if (strstr(name, "eth") != nullptr)
			snprintf(link, sizeof(link), "/sys/class/net/%s/device", name);
		else
			snprintf(link, sizeof(link), "/sys/block/%s", name);
		if (realpath(link, real) == nullptr) {
			DISKLOG("Fail to get real path of %s", link);
			continue;
		}
		int depth = RowDepth(&row, name);
		if (depth < 0 || !PathCut(real, depth))
			continue;
		if (M2CardPciMatch(real, &row))
			return row.model;
	}
	return M2_CARD_ON_BOARD;
}

extern "C" int ORVAM2AdapterCardModelByPci(const char *szPciDir)
{
	if (szPciDir == nullptr) {
		DISKLOG("Bad Parameters");
		return M2_CARD_UNKNOWN;
	}
	for (const M2_CARD_ROW &row : kCards)
		if (M2CardPciMatch(szPciDir, &row))
			return row.model;
	return M2_CARD_ON_BOARD;
}

extern "C" const char *ORVAM2AdapterCardModelNameGet(int model)
{
	if (model < 0 || model > M2_CARD_ON_BOARD) {
		DISKLOG("Bad Parameter m2cModelID: %d", model);
		return nullptr;
	}
	return kCardNames[model];
}
