// Fixtures of the updater's tests: checksum-list lines of files, an update
// directory's version files and the process-wide values of a run.
#ifndef CKSUM_LIST_UTIL_H
#define CKSUM_LIST_UTIL_H

#include <string>

#include "olibc_cksum.h"
#include "testmachine.h"
#include "updater.h"

// The checksum-list line of the file name in dir, sampled at a random
// position, as the update's maker writes it.
static inline std::string ListLine(const std::string &dir, const std::string &name)
{
	TMResult r = TMRun({"/usr/bin/cksum", "-o", "3", name}, dir);
	int32_t offset = -1, size = 0, sum = 0;
	if (r.status != 0 || ORVACksumSampleGet((dir + "/" + name).c_str(), &offset, &sum, &size) != 0)
		return "cannot sum " + name + "\n";
	return r.out.substr(0, r.out.size() - 1) + " " + std::to_string((long long)offset + size) + " " +
	       std::to_string(sum) + "\n";
}

static inline std::string UpdateVersionFile(long long extractKB = 400000)
{
	return "unique=\"orva_x86_qx918\"\nmajorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
	       "productversion=\"6.2\"\nbuildnumber=\"7400\"\nextractsize=\"" +
	       std::to_string(extractKB) +
	       "\"\npackageextractsize=\"2000\"\nindexdbextractsize=\"30\"\norvahdpackimgextractsize=\"4\"\n";
}

// The installed system of the machine.
static inline void LayDownInstalledSystem(void)
{
	TMWriteFile("/etc.defaults/orvainfo.conf", "unique=\"orva_x86_qx918\"\n");
	TMWriteFile("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"1\"\nbuildphase=\"0\"\n"
	                                     "productversion=\"6.1\"\nbuildnumber=\"7321\"\n");
}

static inline void SetRunPaths(const char *volume, const char *updateDir)
{
	snprintf(gszVolumePath, sizeof(gszVolumePath), "%s", volume);
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", updateDir);
}

#endif
