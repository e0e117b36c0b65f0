// The override file of the disk status: on machines whose system information
// enables it, "/tmp/.disk_status_debug" may hold, in a section named by a
// disk's serial number, values that replace what the library reports about
// that disk's health.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk_status_debug.h"
#include "olibc_conf.h"
#include "olibc_error.h"
#include "olibc_file.h"
#include "olibc_szhash.h"
#include "orva_smart.h"

// Reads the section szSerial of the trusted override file into *ppHash:
// the number of keys (0: no file, untrusted file or no such section), or -1.
static int DebugSectionRead(const char *szSerial, SZHASH **ppHash)
{
	// The file lies in /tmp, where anyone may create files: it counts only
	// as a file root trusts.
	int fd = OLIBCFileOpenTrusted(DISK_STATUS_DEBUG_FILE, O_RDONLY);
	if (fd < 0)
		return 0;
	// Read through the descriptor, so that the file read is the file checked.
	char self[64];
	snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
	int ret = OLIBCFileGetSection(self, szSerial, ppHash);
	close(fd);
	return ret;
}

extern "C" int DiskStatusDebugValueGet(const char *szDevPath, const char *szKey, char *szValue)
{
	if (szDevPath == nullptr || szKey == nullptr || szValue == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	if (!OLIBCConfSupportDiskStatusDebug())
		return 0;
	SZHASH *hash = OLIBCSzHashAlloc(1024);
	if (hash == nullptr) {
		OLIBC_ERR(ORVAERR_OUT_OF_MEMORY);
		return -1;
	}
	int ret = -1;
	char firm[32] = {0}, serial[32] = {0};
	if (SmartFirmAndSerialRead(szDevPath, firm, sizeof(firm), serial, sizeof(serial)) != 0) {
		OLIBC_ERR(ORVAERR_EXEC);
	} else {
		int keys = DebugSectionRead(serial, &hash);
		const char *value = keys > 0 ? OLIBCSzHashGetValue(hash, szKey) : nullptr;
		if (keys < 0) {
			ret = -1;
		} else if (value == nullptr) {
			ret = 0;
		} else {
			snprintf(szValue, DISK_STATUS_DEBUG_VALUE_SIZE, "%s", value);
			ret = 1;
		}
	}
	OLIBCSzHashFree(hash);
	return ret;
}
