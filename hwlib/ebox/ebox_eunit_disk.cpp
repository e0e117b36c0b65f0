// The expansion-unit disk queries: whether the machine supports expansion
// units, the device names behind the port multipliers, and the enclosure
// name of a disk.
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ebox_internal.h"
#include "olibc_error.h"
#include "olibc_file.h"
#include "orva_external.h"
#include "platform_bios.h"

// Caches only a positive answer; a failed open or a 0 is asked again on each call.
static int gSupported = 0;

extern "C" int ORVAEUnitIsSupported(void)
{
	if (gSupported)
		return 1;
	int fd = ORVABiosDevOpen();
	if (fd < 0)
		return gSupported;
	uint32_t value = 0;
	// Values 0 and 3 and a failed ioctl all count as unsupported.
	if (PlatformBiosIoctl(fd, PLATFORM_BIOS_EUNIT_SUPPORT, &value) == 0 && value != 0 && value != 3)
		gSupported = 1;
	close(fd);
	return gSupported;
}

// A device name fit for a path under /dev: letters, digits, "_" and "-".
static bool NameValid(const char *name)
{
	if (name[0] == '\0')
		return false;
	for (const char *p = name; *p != '\0'; p++)
		if (!isalnum((unsigned char)*p) && *p != '_' && *p != '-')
			return false;
	return true;
}

static bool Openable(const char *name)
{
	char path[16];
	// "/dev/" plus the terminator leave 10 characters for the name; a longer name is refused
	// rather than cut.
	if (!NameValid(name) || snprintf(path, sizeof(path), "/dev/%s", name) >= (int)sizeof(path))
		return false;
	// Opened only to test access, and closed at once.
	int fd = open(path, O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

// Appends the names of one host's list; -1 when the buffer is too short
// (recorded), else whether any name was added (1) or not (0).
static int HostNamesAppend(const char *value, int openCheck, char *szBuf, int cbBuf)
{
	int added = 0;
	const char *p = value;
	for (;;) {
		char name[256];
		int used = 0;
		// The list is comma-separated "/dev/" entries and only letters are taken.
		// "/dev/sda,/dev/sdb" appends "sda sdb ", while "/dev/sda1" yields "sda" and the parse
		// ends at "1".
		if (sscanf(p, "/dev/%255[a-zA-Z]%n", name, &used) != 1 || used == 0)
			break;
		p += used;
		if (!openCheck || Openable(name)) {
			size_t len = strlen(szBuf), n = strlen(name);
			// The name, its blank and the terminator must fit.
			if (len + n + 2 > (size_t)cbBuf) {
				OLIBC_ERR(ORVAERR_PORT_LIST_TOO_LONG);
				return -1;
			}
			// Each name gets a trailing blank. With cbBuf 8 and "sda " already present, "sdb"
			// needs 4 + 3 + 2 = 9 bytes and fails.
			snprintf(szBuf + len, (size_t)cbBuf - len, "%s ", name);
			added = 1;
		}
		if (*p != ',')
			break;
		p++;
	}
	return added;
}

extern "C" int ORVAEUnitDeviceListGet(int openCheck, char *szBuf, int cbBuf)
{
	if (szBuf == nullptr || cbBuf <= 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	// Zeroed so the appends can find the end with strlen, and so a result with no names is "".
	memset(szBuf, 0, (size_t)cbBuf);
	struct dirent **names = nullptr;
	int n = scandir(EBOX_SCSI_HOST_DIR, &names, nullptr, alphasort);
	if (n < 0)
		return -1;
	// Stays -1 unless some host adds a name.
	int ret = -1;
	int i = 0;
	for (; i < n; i++) {
		char name[256];
		snprintf(name, sizeof(name), "%s", names[i]->d_name);
		// Each entry is freed once copied. The loop below frees only the rest, and the i++ on a
		// full buffer skips the one already freed.
		free(names[i]);
		if (fnmatch("host*", name, 0) != 0)
			continue;
		char info[4096], value[256] = {0};
		snprintf(info, sizeof(info), "%s%s/%s", EBOX_SCSI_HOST_DIR, name, EBOX_INFO_FILE);
		// Hosts without an orva_device_list value, or with an empty one, are skipped.
		if (!EBoxInfoKeyGet("orva_device_list", info, value, sizeof(value)) || value[0] == '\0')
			continue;
		int added = HostNamesAppend(value, openCheck, szBuf, cbBuf);
		if (added < 0) {
			ret = -1;
			i++;
			break;
		}
		if (added)
			ret = 0;
	}
	for (; i < n; i++)
		free(names[i]);
	free(names);
	return ret;
}

extern "C" int EUnitNameFromHostList(const char *szDevice, char *szName, int cbName, EBOX_HOST_INFO *pList)
{
	if (szDevice == nullptr || szName == nullptr || cbName <= 0 || pList == nullptr)
		return -1;
	// The first host whose deviceList holds szDevice wins, and its index there is returned.
	for (EBOX_HOST_INFO *r = pList; r != nullptr; r = r->next) {
		int idx = r->deviceList != nullptr ? OLIBCSzListFind(r->deviceList, szDevice) : -1;
		if (idx < 0)
			continue;
		EBOX_HANDLE *u = &r->handle;
		const char *label = u->UniqueGet != nullptr ? u->UniqueGet(u) : EBOX_UNKNOWN;
		char full[32];
		snprintf(full, sizeof(full), "%s-%u", label, (unsigned)r->seq);
		// The name is the label and the host's seq, as "ABC-2" for label "ABC" and seq 2, cut to
		// 31 characters. The nine-character prefix tested here is dropped.
		const char *shown = strncmp(full, "Orvantix-", 9) == 0 ? full + 9 : full;
		snprintf(szName, (size_t)cbName, "%s", shown);
		return idx;
	}
	return -1;
}

static int NameGet(const char *szDevice, char *szName, int cbName)
{
	EBOX_HOST_INFO *list = nullptr;
	int ret = -1;
	// The list is freed whatever the enumeration gave.
	if (ORVAEBoxHostInfoEnum(&list) > 0)
		ret = EUnitNameFromHostList(szDevice, szName, cbName, list);
	ORVAEBoxHostInfoFree(list);
	return ret;
}

extern "C" int ORVAEUnitNameGet(const char *szDevice, char *szName, int cbName)
{
	// Unlike ORVAEUnitNameGetDirect, this needs expansion-unit support first.
	if (szDevice == nullptr || szName == nullptr || !ORVAEUnitIsSupported())
		return -1;
	return NameGet(szDevice, szName, cbName);
}

extern "C" int ORVAEUnitNameGetDirect(const char *szDevice, char *szName, int cbName)
{
	if (szDevice == nullptr || szName == nullptr)
		return -1;
	return NameGet(szDevice, szName, cbName);
}
