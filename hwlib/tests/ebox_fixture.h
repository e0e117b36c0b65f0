// Fixtures of the expansion-unit tests: the BIOS device's support answer,
// SCSI host directories with their "orva_pm_info", and the register
// simulator (testing/eboxsim) mounted over a host's "orva_pm_gpio".
#ifndef EBOX_FIXTURE_H
#define EBOX_FIXTURE_H

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orva_ebox.h"
#include "platform_bios.h"
#include "testmachine.h"

static const char kSimDir[] = "/run/eboxsim";
static const char kSimLog[] = "/run/eboxsim/log";

// The BIOS device answering the expansion-unit support request with value.
inline void EBoxLayBios(uint32_t value)
{
	PLATFORM_BIOS_FILE head;
	memset(&head, 0, sizeof(head));
	head.eunitSupport = value;
	TMWriteFile("/dev/orvabios", std::string((const char *)&head, sizeof(head)), 0600);
}

// One chip: its host, family and attributes, and the initial registers.
struct EBoxChip {
	int host = 0;
	std::string deviceId = "88SM9705";
	std::string emid = "0";
	std::string unique = "DXD523";
	std::string devices = "/dev/sdaa,/dev/sdab";
	std::string sataHost = "1";
	std::string portNo = "1";
	std::string errorHandle = "no";
	std::string extra;                // further lines of orva_pm_info
	std::map<int, uint32_t> regs;     // pin -> value
	int statusPin = 3;                // 3xxx: pin of the status word
};

inline std::string EBoxHostDir(int host)
{
	return std::string(EBOX_SCSI_HOST_DIR) + "host" + std::to_string(host) + "/";
}

// The host directory and its info file (no simulator).
inline void EBoxLayHost(const EBoxChip &c)
{
	std::string dir = EBoxHostDir(c.host);
	TMMkdirP(dir);
	std::string info = "vendorid=0x1b4b\ndeviceid=" + c.deviceId + "\nEMID=" + c.emid + "\nUnique=" + c.unique +
			   "\norva_device_list=" + c.devices + "\nsata_host=" + c.sataHost + "\nport_no=" + c.portNo +
			   "\nerror_handle=" + c.errorHandle + "\n" + c.extra;
	TMWriteFile(dir + EBOX_INFO_FILE, info);
	TMWriteFile(dir + EBOX_GPIO_FILE, "");
}

inline std::string EBoxStatePath(int host)
{
	return std::string(kSimDir) + "/host" + std::to_string(host) + ".state";
}

// The host with the simulator serving its GPIO file.
inline void EBoxLayChip(const EBoxChip &c)
{
	EBoxLayHost(c);
	TMMkdirP(kSimDir);
	std::string state = "statuspin=" + std::to_string(c.statusPin) + "\n";
	for (const auto &r : c.regs)
		state += "r" + std::to_string(r.first) + "=" + std::to_string(r.second) + "\n";
	TMWriteFile(EBoxStatePath(c.host), state);
	if (!TMExists("/dev/fuse")) {
		ASSERT_EQ(mknod("/dev/fuse", S_IFCHR | 0666, makedev(10, 229)), 0) << strerror(errno);
	}
	bool f9705 = c.deviceId.find("9705") != std::string::npos;
	TMResult r = TMRun({TMToolPath("eboxsim"), f9705 ? "9705" : "3xxx", EBoxStatePath(c.host), kSimLog,
			    "host" + std::to_string(c.host), EBoxHostDir(c.host) + EBOX_GPIO_FILE});
	ASSERT_EQ(r.status, 0) << "eboxsim: " << r.err;
}

// The words written so far, as "hostN 0x..." lines in order.
inline std::vector<std::string> EBoxLog()
{
	return TMExists(kSimLog) ? TMLines(TMReadFile(kSimLog)) : std::vector<std::string>{};
}

inline void EBoxLogClear()
{
	TMWriteFile(kSimLog, "");
}

// A simulator state key of the host ("r17", "failwrite", ...).
inline std::string EBoxState(int host, const std::string &key)
{
	for (const auto &line : TMLines(TMReadFile(EBoxStatePath(host))))
		if (line.compare(0, key.size() + 1, key + "=") == 0)
			return line.substr(key.size() + 1);
	return "";
}

inline uint32_t EBoxReg(int host, int pin)
{
	return (uint32_t)strtoul(EBoxState(host, "r" + std::to_string(pin)).c_str(), nullptr, 0);
}

inline void EBoxStateSet(int host, const std::string &key, const std::string &value)
{
	std::string out;
	for (const auto &line : TMLines(TMReadFile(EBoxStatePath(host))))
		if (line.compare(0, key.size() + 1, key + "=") != 0)
			out += line + "\n";
	TMWriteFile(EBoxStatePath(host), out + key + "=" + value + "\n");
}

// The chip handle of a laid-down host (the test fails when it is refused).
inline void EBoxChipHandle(int host, EBOX_HANDLE *h)
{
	memset(h, 0, sizeof(*h));
	ASSERT_EQ(ORVAEBoxHandleGet(EBoxHostDir(host).c_str(), h, host), 1);
}

#endif

#ifndef EBOX_FIXTURE_CASES
#define EBOX_FIXTURE_CASES
#include <functional>

// One operation on a chip laid down with the simulator: its result and the
// exact words it wrote.
struct EBoxOpCase {
	const char *name;
	EBoxChip chip;
	std::function<int(EBOX_HANDLE *)> op;
	int expect;
	std::vector<std::string> words; // "0x..." in order
};

inline void EBoxRunCases(const std::vector<EBoxOpCase> &cases)
{
	// Every case gets a host of its own.
	int host = 10;
	for (auto c : cases) {
		SCOPED_TRACE(c.name);
		c.chip.host = host++;
		EBoxLayChip(c.chip);
		EBOX_HANDLE h;
		EBoxChipHandle(c.chip.host, &h);
		EBoxLogClear();
		EXPECT_EQ(c.op(&h), c.expect);
		std::vector<std::string> want;
		for (const auto &w : c.words)
			want.push_back("host" + std::to_string(c.chip.host) + " " + w);
		EXPECT_EQ(EBoxLog(), want);
	}
}
#endif
