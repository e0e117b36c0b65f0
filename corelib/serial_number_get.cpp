// The machine's serial numbers: the kernel's entries, the serial the system
// presents (the cluster's while the cluster runs) and the chassis serial.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "olibc_conf.h"
#include "olibc_error.h"
#include "olibc_file.h"
#include "olibc_serial.h"
#include "olibc_string.h"
#include "serial_internal.h"

// The cluster's answers come from the high-availability library, which is
// built on this one and so cannot be a link dependency of it. The
// references are weak: they resolve to that library's functions when the
// process links it (the updater does). Any other process loads the
// installed library by its SONAME, once, so that every program presents the
// same serial.
extern "C" int HAIsRunning(void) __attribute__((weak, visibility("default")));
extern "C" int HAGetSn(int which, char *buf, size_t len) __attribute__((weak, visibility("default")));

#define HA_LIBRARY_SONAME "liborvaha.so.1"
// The high-availability library's marker of a running cluster.
#define HA_RUNNING_MARKER_FILE "/tmp/.ha.running"

typedef int (*HA_IS_RUNNING_FN)(void);
typedef int (*HA_GET_SN_FN)(int which, char *buf, size_t len);

static HA_IS_RUNNING_FN gHaIsRunning;
static HA_GET_SN_FN gHaGetSn;
static pthread_once_t gHaOnce = PTHREAD_ONCE_INIT;

static void HaResolve(void)
{
	if (HAIsRunning != nullptr && HAGetSn != nullptr) {
		gHaIsRunning = HAIsRunning;
		gHaGetSn = HAGetSn;
		return;
	}
	// Kept loaded for the life of the process.
	void *lib = dlopen(HA_LIBRARY_SONAME, RTLD_NOW | RTLD_LOCAL);
	if (lib == nullptr) {
		const char *why = dlerror();
		syslog(LOG_ERR, "%s:%d Failed to load %s: %s", __FILE_NAME__, __LINE__, HA_LIBRARY_SONAME,
		       why != nullptr ? why : "");
		return;
	}
	HA_IS_RUNNING_FN isRunning = (HA_IS_RUNNING_FN)dlsym(lib, "HAIsRunning");
	HA_GET_SN_FN getSn = (HA_GET_SN_FN)dlsym(lib, "HAGetSn");
	if (isRunning == nullptr || getSn == nullptr) {
		syslog(LOG_ERR, "%s:%d %s lacks the cluster's serial", __FILE_NAME__, __LINE__, HA_LIBRARY_SONAME);
		return;
	}
	gHaIsRunning = isRunning;
	gHaGetSn = getSn;
}

// Whether the cluster's marker says it runs (a file root trusts).
static bool ClusterMarkedRunning(void)
{
	int fd = OLIBCFileOpenTrusted(HA_RUNNING_MARKER_FILE, O_RDONLY);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

extern "C" int ORVAGetKernelSerialNumber(char *buf, int len, int which)
{
	if (buf == nullptr || len <= 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	if (which != 0 && which != 1)
		return -1;
	int fd = open(which == 0 ? ORVA_SERIAL_KERNEL : ORVA_SERIAL_KERNEL_CUSTOM, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	char text[ORVA_SERIAL_MAX + 1];
	int r = olibcSerialRead(fd, text);
	close(fd);
	if (r != 0)
		return -1;
	// A serial that does not fit gives an empty buffer, not an error.
	if (!olibcSerialPut(text, buf, len))
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
	return 0;
}

// The cluster's serial (which 0) or custom serial (which 1) when the
// cluster runs: 1 and *result; else 0. Without the high-availability
// library on a machine whose cluster runs, no other serial may stand in
// for the cluster's: 1 and -1.
static int ClusterSerial(int which, char *buf, int len, int *result)
{
	pthread_once(&gHaOnce, HaResolve);
	if (gHaIsRunning == nullptr) {
		if (!ClusterMarkedRunning())
			return 0;
		syslog(LOG_ERR, "%s:%d The cluster runs but its serial cannot be read", __FILE_NAME__, __LINE__);
		*result = -1;
		return 1;
	}
	if (gHaIsRunning() != 1)
		return 0;
	*result = gHaGetSn(which, buf, (size_t)len);
	return 1;
}

extern "C" int ORVAGetSerialNumber(char *buf, int len)
{
	// A negative length would reach the cluster reader as a huge size.
	if (buf == nullptr || len <= 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	int result;
	if (ClusterSerial(0, buf, len, &result))
		return result;
	// A dual-head machine has no serial of its own outside the cluster.
	if (OLIBCConfSupportDualHead() == 1)
		return -1;
	if (ORVADqxmIsRunning() == 1)
		return ORVADqxmGetSerialNumber(buf, len);
	return ORVAGetKernelSerialNumber(buf, len, 0);
}

extern "C" int ORVAGetCustomSerialNumber(char *buf, int len)
{
	if (buf == nullptr || len <= 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	int result;
	if (ClusterSerial(1, buf, len, &result))
		return result;
	if (OLIBCConfSupportDualHead() == 1)
		return -1;
	return ORVAGetKernelSerialNumber(buf, len, 1);
}

extern "C" int ORVAGetLocalSerialNumber(char *buf, int len)
{
	return ORVAGetKernelSerialNumber(buf, len, 0);
}

extern "C" int ORVAGetLocalCustomSerialNumber(char *buf, int len)
{
	return ORVAGetKernelSerialNumber(buf, len, 1);
}

// Opens the chassis serial file for reading when root may trust it: the
// stream, or null.
static FILE *ChassisOpen(void)
{
	int fd = OLIBCFileOpenTrusted(ORVA_SERIAL_CHASSIS, O_RDONLY);
	if (fd < 0)
		return nullptr;
	FILE *fp = fdopen(fd, "r");
	if (fp == nullptr)
		close(fd);
	return fp;
}

extern "C" int ORVAGetChassisSerialNumber(char *buf, int len)
{
	if (buf == nullptr || len <= 0) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	FILE *fp = ChassisOpen();
	if (fp == nullptr) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	char line[ORVA_SERIAL_MAX + 1];
	char *got = fgets(line, sizeof(line), fp);
	fclose(fp);
	if (got == nullptr) {
		OLIBC_ERR(ORVAERR_READ);
		return -1;
	}
	if (OLIBCStringTrimSpace(line, nullptr) < 0)
		return -1;
	snprintf(buf, (size_t)len, "%s", line);
	return 0;
}
