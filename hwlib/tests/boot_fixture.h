// Helpers of the boot-device lock tests: the lock's value and what is
// mounted where.
#ifndef BOOT_FIXTURE_H
#define BOOT_FIXTURE_H

#include <sys/sem.h>

#include <string>

#include "orva_boot.h"
#include "testmachine.h"

// The boot-device semaphore's value (1 free, 0 held), -1 when absent.
inline int SemValue()
{
	int id = semget(BOOT_SEM_KEY, 1, 0);
	return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// The device mounted on path, or "" when nothing is.
inline std::string MountedOn(const std::string &path)
{
	std::string device;
	for (const auto &line : TMLines(TMReadFile("/proc/mounts"))) {
		size_t sp = line.find(' ');
		if (line.compare(sp + 1, path.size() + 1, path + " ") == 0)
			device = line.substr(0, sp);
	}
	return device;
}

#endif
