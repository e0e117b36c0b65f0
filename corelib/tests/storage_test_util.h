// Small helpers shared by the file-system, volume and service-configuration
// tests.
#ifndef STORAGE_TEST_UTIL_H
#define STORAGE_TEST_UTIL_H

#include <errno.h>
#include <string.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "list_test_util.h"
#include "olibc_szlist.h"
#include "testmachine.h"

// A string list owned by the test, holding items from the start.
struct TestList : OwnedList {
	TestList(std::initializer_list<const char *> items = {}) : OwnedList(1024)
	{
		for (const char *item : items)
			OLIBCSzListPush(&p, item);
	}
};

using Strings = std::vector<std::string>;

// Mounts a size-limited tmpfs named source on path with mount flags.
inline void MountTmpfs(const std::string &path, const std::string &source, uint64_t sizeBytes,
                       unsigned long flags = 0)
{
	TMMkdirP(path);
	std::string opts = "size=" + std::to_string(sizeBytes);
	ASSERT_EQ(mount(source.c_str(), path.c_str(), "tmpfs", flags, opts.c_str()), 0)
	    << "mount " << path << ": " << strerror(errno);
}

// Clears the thread's error state.
inline void ClearErr()
{
	OLIBCErrSet(0, nullptr, 0);
}

#endif
