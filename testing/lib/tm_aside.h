// What the core library moved aside from a name in a shared directory:
// "<name>.XXXXXX" beside it, a directory of root's that only root may
// enter, holding the object that stood at the name under the name's last
// component.
#ifndef TM_ASIDE_H
#define TM_ASIDE_H

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "testmachine.h"

// The directories named "<path>.*", one a line.
inline std::string TMAsideDirs(const std::string &path)
{
	return TMRun({"/bin/sh", "-c", "ls -d " + path + ".* 2>/dev/null"}).out;
}

// Checks that the one object seen at path as planted was moved aside as it
// stood; its container's path, or "" when there is none (a failure).
inline std::string TMExpectMovedAside(const std::string &path, const struct stat &planted)
{
	const std::string listed = TMAsideDirs(path);
	EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 1) << listed;
	if (listed.empty())
		return "";
	const std::string container = listed.substr(0, listed.find('\n'));
	const std::string base = path.substr(path.rfind('/') + 1);
	struct stat st = {};
	EXPECT_EQ(lstat(container.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0700u);
	EXPECT_EQ(st.st_uid, 0u);
	EXPECT_EQ(TMRun({"/bin/ls", "-A", container}).out, base + "\n");
	EXPECT_EQ(lstat((container + "/" + base).c_str(), &st), 0);
	EXPECT_EQ(st.st_ino, planted.st_ino);
	EXPECT_EQ(st.st_mode, planted.st_mode);
	EXPECT_EQ(st.st_uid, planted.st_uid);
	return container;
}

#endif
