// Whether an adapter card supports a feature on this machine model, from the
// machine's adapter-card configuration (made once from the defaults file).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../disk/disk_internal.h"
#include "olibc_error.h"
#include "olibc_file.h"
#include "olibc_string.h"
#include "olibc_szhash.h"
#include "olibc_szlist.h"
#include "orva_adapter_card.h"
#include "orva_external.h"

// The value of each defaults section for this machine model ("no" when the
// section has none) into the hash: 0, or -1.
static int SectionsCollect(const char *szModel, SZHASH **ppHash)
{
	SZLIST *sections = OLIBCSzListAlloc(1024);
	if (sections == nullptr) {
		DISKLOG("failed to alloc list, " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
		return -1;
	}
	int ret = 0;
	if (OLIBCFileEnumSection(ADAPTER_CARD_CONF_DEFAULTS, &sections) <= 0) {
		DISKLOG("did not get any section, " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
		ret = -1;
	}
	for (int i = 0; ret == 0 && i < sections->count; i++) {
		const char *section = OLIBCSzListGet(sections, i);
		char value[32] = {0};
		if (OLIBCFileGetSectionValue(ADAPTER_CARD_CONF_DEFAULTS, section, szModel, value, sizeof(value)) != 0)
			snprintf(value, sizeof(value), "%s", "no");
		if (OLIBCSzHashSetValue(ppHash, section, value) < 0) {
			DISKLOG("failed to set key-value pair %s-%s", section, value);
			ret = -1;
		}
	}
	OLIBCSzListFree(sections);
	return ret;
}

// Makes the machine file: written whole into a temporary file beside it and
// renamed into place, so that no reader ever sees a part of it; a failed
// generation leaves nothing behind. 0, or -1.
static int MachineFileMake(const char *szModel)
{
	if (!OLIBCFileExist(ADAPTER_CARD_CONF_DEFAULTS)) {
		DISKLOG("%s does not exist!", ADAPTER_CARD_CONF_DEFAULTS);
		return -1;
	}
	SZHASH *hash = OLIBCSzHashAlloc(1024);
	if (hash == nullptr) {
		DISKLOG("failed to alloc hash, " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
		return -1;
	}
	int ret = SectionsCollect(szModel, &hash);
	char temp[] = ADAPTER_CARD_CONF ".XXXXXX";
	int fd = ret == 0 ? mkostemp(temp, O_CLOEXEC) : -1;
	if (ret == 0 && (fd < 0 || fchmod(fd, 0644) != 0 || OLIBCFileSetPair(temp, hash, nullptr) != 0 ||
			 rename(temp, ADAPTER_CARD_CONF) != 0)) {
		DISKLOG("failed to set pairs to %s", ADAPTER_CARD_CONF);
		ret = -1;
	}
	if (fd >= 0) {
		close(fd);
		if (ret != 0)
			unlink(temp);
	}
	OLIBCSzHashFree(hash);
	return ret;
}

extern "C" int ORVAAdapterCardConfGet(const char *szCard, const char *szFeature)
{
	if (szCard == nullptr || szFeature == nullptr) {
		DISKLOG("device path should not be NULL");
		return -1;
	}
	char model[32] = {0}, trimmed[32] = {0};
	if (ORVAHWVersionGet(model, sizeof(model)) != 0) {
		DISKLOG("Failed to get model name");
		return -1;
	}
	if (OLIBCStringTrim(model, trimmed, nullptr) < 0) {
		DISKLOG("Failed to strip model name [%s]", model);
		return -1;
	}
	if (!OLIBCFileExist(ADAPTER_CARD_CONF) && MachineFileMake(trimmed) != 0) {
		DISKLOG("failed to generate supported list conf");
		return -1;
	}
	char key[32], value[32] = {0};
	snprintf(key, sizeof(key), "%s_%s", szCard, szFeature);
	if (OLIBCFileGetKeyValue(ADAPTER_CARD_CONF, key, value, sizeof(value), 0) <= 0) {
		DISKLOG("failed to get %s value of %s in %s", szFeature, szCard, ADAPTER_CARD_CONF);
		return -1;
	}
	return strcasecmp(value, "yes") == 0 ? 1 : 0;
}
