// Helpers for tests that need the test guest's real devices (testing/vm).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testmachine.h"

static const char kGuestConf[] = "/etc/qxm-guest";

bool TMInGuest()
{
	std::istringstream cmdline(TMReadFile("/proc/cmdline"));
	std::string word;
	// Words are compared whole, so "qxm.guest=10" does not count.
	while (cmdline >> word)
		if (word == "qxm.guest=1")
			return true;
	return false;
}

std::vector<TMGuestDisk> TMGuestDisks()
{
	std::vector<TMGuestDisk> disks;
	if (!TMInGuest()) {
		ADD_FAILURE() << "the guest's disks exist only in the test guest";
		return disks;
	}
	// kind, model, serial, firmware, size in MiB: tab-separated.
	for (const auto &line : TMLines(TMReadFile(std::string(kGuestConf) + "/disks"))) {
		std::vector<std::string> f;
		std::istringstream ss(line);
		std::string field;
		while (std::getline(ss, field, '\t'))
			f.push_back(field);
		// A line without exactly five tab-separated fields is reported and skipped, and parsing
		// goes on with the next line.
		if (f.size() != 5) {
			ADD_FAILURE() << "bad line in " << kGuestConf << "/disks: " << line;
			continue;
		}
		// MiB to bytes by a shift of 20: "512" gives 536870912; a non-numeric size gives 0.
		disks.push_back({f[0], f[1], f[2], f[3], strtoull(f[4].c_str(), nullptr, 10) << 20});
	}
	EXPECT_FALSE(disks.empty()) << "no disks in " << kGuestConf << "/disks";
	return disks;
}

TMGuestFlash TMGuestMtdram()
{
	TMGuestFlash flash;
	if (!TMInGuest()) {
		ADD_FAILURE() << "the guest's flash exists only in the test guest";
		return flash;
	}
	// "total_size=<KiB> erase_size=<KiB>", mtdram's own parameters.
	std::istringstream ss(TMReadFile(std::string(kGuestConf) + "/mtdram"));
	std::string word;
	while (ss >> word) {
		size_t eq = word.find('=');
		// A word without '=' gets 0, and since eq is npos the whole word is then compared.
		// "total_size=1024" gives 1048576 bytes.
		uint64_t kib = eq == std::string::npos ? 0 : strtoull(word.c_str() + eq + 1, nullptr, 10);
		if (word.compare(0, eq, "total_size") == 0)
			flash.sizeBytes = kib << 10;
		else if (word.compare(0, eq, "erase_size") == 0)
			flash.eraseBytes = kib << 10;
	}
	EXPECT_NE(flash.sizeBytes, 0u) << "no mtdram size in " << kGuestConf << "/mtdram";
	return flash;
}

bool TMGuestSysfs()
{
	if (!TMInGuest()) {
		ADD_FAILURE() << "the kernel's sysfs is shown only in the test guest";
		return false;
	}
	// A missing /sys/class marks sysfs as not yet mounted, so repeated calls mount it only once.
	if (access("/sys/class", F_OK) != 0 && mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
		ADD_FAILURE() << "mount sysfs: " << strerror(errno);
		return false;
	}
	return true;
}

std::string TMGuestDevice(const std::string &name)
{
	static std::map<std::string, int> held; // name -> locked descriptor
	std::string node = "/dev/" + name;
	// A name already held returns at once, with no second lock or bind.
	if (held.count(name))
		return node;
	if (!TMInGuest()) {
		ADD_FAILURE() << "the guest's devices exist only in the test guest";
		return "";
	}
	// Every mount of devtmpfs shows the same nodes, so a lock taken in one
	// machine holds in all of them.
	const std::string kdev = "/run/machine/kdev";
	// An existing null node shows devtmpfs is already mounted there.
	if (access((kdev + "/null").c_str(), F_OK) != 0) {
		TMMkdirP(kdev);
		if (mount("devtmpfs", kdev.c_str(), "devtmpfs", 0, nullptr) != 0) {
			ADD_FAILURE() << "mount devtmpfs: " << strerror(errno);
			return "";
		}
	}
	std::string real = kdev + "/" + name;
	struct stat st;
	if (stat(real.c_str(), &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) {
		ADD_FAILURE() << "no device " << node << " in the guest";
		return "";
	}
	// A bind mount needs an existing target, so an empty regular file is made at node first.
	unlink(node.c_str());
	int fd = open(node.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
	if (fd < 0 || close(fd) != 0 || mount(real.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0) {
		ADD_FAILURE() << "bind " << real << " on " << node << ": " << strerror(errno);
		return "";
	}
	// O_NONBLOCK keeps the open itself from waiting on the device. LOCK_EX without LOCK_NB waits
	// until every other holder of the lock lets go.
	fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0 || flock(fd, LOCK_EX) != 0) {
		ADD_FAILURE() << "lock " << node << ": " << strerror(errno);
		return "";
	}
	held[name] = fd; // kept open on purpose (see the header)
	return node;
}
