// The SMART command interfaces and reads on the test guest's real disks
// (runs only in the guest, testing/vm/run; skipped elsewhere): the kernel's
// libata serves both the IDE command ioctl and ATA PASS-THROUGH on qemu's
// AHCI disks, which answer IDENTIFY with the host's model, serial and
// firmware, and SMART data and thresholds with their checksums and a
// temperature attribute. The ATAPI drive on the same controller answers
// only IDENTIFY PACKET DEVICE and has no SMART.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "orva_smart.h"
#include "platform_disk.h"
#include "testmachine.h"

namespace
{

std::string Trim(std::string s)
{
	while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\0'))
		s.pop_back();
	size_t start = s.find_first_not_of(' ');
	return start == std::string::npos ? "" : s.substr(start);
}

// A SATA disk of the guest: its block device name and what the host gave.
struct SataDisk {
	std::string name;
	TMGuestDisk want;
};

// The guest's AHCI disks, found by the serial number libata gives sysfs
// (the unit serial number page it makes from IDENTIFY), in the order of the
// host's table: the order in which every guest test takes the disks'
// locks, so that tests in two machines never wait for each other.
std::vector<SataDisk> SataDisks()
{
	std::vector<SataDisk> found;
	if (!TMGuestSysfs())
		return found;
	std::vector<std::pair<std::string, std::string>> serials; // name, serial
	if (DIR *dir = opendir("/sys/class/block")) {
		while (struct dirent *e = readdir(dir)) {
			std::string name = e->d_name;
			if (name.compare(0, 2, "sd") != 0 ||
			    name.find_first_of("0123456789") != std::string::npos)
				continue;
			std::string pg80 = TMReadFile("/sys/class/block/" + name + "/device/vpd_pg80");
			if (pg80.size() > 4)
				serials.push_back({name, Trim(pg80.substr(4, (unsigned char)pg80[3]))});
		}
		closedir(dir);
	}
	for (const auto &w : TMGuestDisks()) {
		if (w.kind != "sata")
			continue;
		auto s = std::find_if(serials.begin(), serials.end(),
		                      [&](const auto &p) { return p.second == w.serial; });
		EXPECT_NE(s, serials.end()) << "no disk with serial " << w.serial;
		if (s != serials.end())
			found.push_back({s->first, w});
	}
	return found;
}

struct Interface {
	const char *name;
	SMART_COMMAND_INTERFACE iface;
};
const Interface kInterfaces[] = {{"ide", ata_command_interface}, {"sat", sat_command_interface}};

std::string Field(const unsigned char *id, int offset, int length)
{
	char out[80];
	SmartAtaStringFormat(out, (const char *)id + offset, length);
	return out;
}

// Serial words 10-19, firmware 23-26, model 27-46.
void CheckIdentify(const unsigned char *id, const std::string &model, const std::string &serial,
                   const std::string &firmware)
{
	EXPECT_EQ(Field(id, 54, 40), model);
	EXPECT_EQ(Field(id, 20, 20), serial);
	EXPECT_EQ(Field(id, 46, 8), firmware);
	// qemu's IDENTIFY has no integrity word; with one it must add up.
	if (id[510] == 0xA5) {
		EXPECT_EQ(SmartChecksum(id), 0);
	}
}

int Open(const std::string &node)
{
	int fd = PlatformDiskOpen(node.c_str(), O_RDONLY | O_NONBLOCK);
	EXPECT_GE(fd, 0) << node << ": " << strerror(errno);
	return fd;
}

TEST(GuestSmart, IdentifyThroughIdeAndSatGivesTheHostsIdentity)
{
	TM_GUEST_ONLY();
	for (const auto &d : SataDisks()) {
		SCOPED_TRACE(d.name + " " + d.want.serial);
		std::string node = TMGuestDevice(d.name);
		ASSERT_FALSE(node.empty());
		int fd = Open(node);
		ASSERT_GE(fd, 0);
		EXPECT_EQ(ata_command_interface(fd, SMART_PROBE, nullptr), 0);
		for (const auto &i : kInterfaces) {
			SCOPED_TRACE(i.name);
			unsigned char id[512];
			memset(id, 0, sizeof(id));
			ASSERT_EQ(i.iface(fd, SMART_IDENTIFY, (char *)id), 0);
			CheckIdentify(id, d.want.model, d.want.serial, d.want.firmware);
			// A disk is no packet device: IDENTIFY PACKET DEVICE is rejected.
			EXPECT_EQ(i.iface(fd, SMART_PIDENTIFY, (char *)id), -1);
			// Active (0xFF), through the registers the command brings back.
			char mode[1] = {0x5A};
			ASSERT_EQ(i.iface(fd, SMART_CHECK_POWER_MODE, mode), 0);
			EXPECT_EQ((unsigned char)mode[0], 0xFF);
		}
		PlatformDiskClose(fd);

		char firm[16], serial[32];
		ASSERT_EQ(SmartFirmAndSerialRead(node.c_str(), firm, sizeof(firm), serial, sizeof(serial)),
		          0);
		EXPECT_EQ(std::string(firm), d.want.firmware);
		EXPECT_EQ(std::string(serial), d.want.serial);
	}
}

TEST(GuestSmart, SmartDataAndThresholdsThroughIdeAndSat)
{
	TM_GUEST_ONLY();
	for (const auto &d : SataDisks()) {
		SCOPED_TRACE(d.name + " " + d.want.serial);
		std::string node = TMGuestDevice(d.name);
		ASSERT_FALSE(node.empty());
		int fd = Open(node);
		ASSERT_GE(fd, 0);
		std::string read[2];
		for (int k = 0; k < 2; k++) {
			const Interface &i = kInterfaces[k];
			SCOPED_TRACE(i.name);
			unsigned char values[512], thresholds[512];
			ASSERT_EQ(i.iface(fd, SMART_ENABLE, nullptr), 0);
			ASSERT_EQ(i.iface(fd, SMART_READ_VALUES, (char *)values), 0);
			ASSERT_EQ(i.iface(fd, SMART_READ_THRESHOLDS, (char *)thresholds), 0);
			EXPECT_EQ(SmartChecksum(values), 0);
			EXPECT_EQ(SmartChecksum(thresholds), 0);
			// Each threshold entry names an attribute of the values.
			int attrs = 0;
			for (int a = 0; a < SMART_ATTR_COUNT; a++) {
				unsigned char id = thresholds[2 + a * SMART_ATTR_SIZE];
				if (id == 0)
					continue;
				attrs++;
				EXPECT_EQ(values[2 + a * SMART_ATTR_SIZE], id) << "entry " << a;
			}
			EXPECT_GT(attrs, 0);
			// qemu's disks report the airflow temperature (190), not 194.
			EXPECT_EQ(SmartTemperature194Get(values), -1);
			int t = SmartTemperature190Get(values);
			EXPECT_GT(t, 0);
			EXPECT_LT(t, 100);
			read[k] = std::string((const char *)values, 512) +
			          std::string((const char *)thresholds, 512);
		}
		EXPECT_TRUE(read[0] == read[1]) << "the IDE and SAT answers differ";
		PlatformDiskClose(fd);

		// The library's read: the same sectors.
		unsigned char values[512], thresholds[512];
		ASSERT_EQ(SmartDataRead(node.c_str(), values, thresholds), 0);
		EXPECT_TRUE(std::string((const char *)values, 512) +
		                std::string((const char *)thresholds, 512) ==
		            read[0]);
	}
}

// The ATAPI drive: the host's identity from the SATA CD drive line.
struct Atapi {
	std::string model, serial, firmware;
};

Atapi AtapiWanted()
{
	std::string line = TMReadFile("/etc/qxm-guest/atapi");
	Atapi a;
	std::istringstream ss(line.substr(0, line.find('\n')));
	std::getline(ss, a.model, '\t');
	std::getline(ss, a.serial, '\t');
	std::getline(ss, a.firmware, '\t');
	return a;
}

// Its block device: the srN whose device sits on an ATA port. (Its SCSI
// generic node would not do: sg refuses other ioctls than its own on a
// descriptor opened read-only.)
std::string AtapiBlockName()
{
	std::string found;
	if (DIR *dir = opendir("/sys/class/block")) {
		while (struct dirent *e = readdir(dir)) {
			std::string name = e->d_name;
			if (name.compare(0, 2, "sr") != 0)
				continue;
			char real[4096];
			ssize_t n = readlink(("/sys/class/block/" + name).c_str(), real, sizeof real - 1);
			if (n > 0 && std::string(real, (size_t)n).find("/ata") != std::string::npos)
				found = name;
		}
		closedir(dir);
	}
	return found;
}

TEST(GuestSmart, TheAtapiDriveAnswersIdentifyPacketAndHasNoSmart)
{
	TM_GUEST_ONLY();
	ASSERT_TRUE(TMGuestSysfs());
	Atapi want = AtapiWanted();
	std::string name = AtapiBlockName();
	ASSERT_FALSE(name.empty()) << "no ATAPI drive on the AHCI controller";
	std::string node = TMGuestDevice(name);
	ASSERT_FALSE(node.empty());
	int fd = Open(node);
	ASSERT_GE(fd, 0);
	unsigned char id[512];
	// The identity request calls it a packet device, so the IDE
	// interface sends IDENTIFY PACKET DEVICE for IDENTIFY; SAT sends what
	// is asked, and the drive rejects IDENTIFY DEVICE.
	ASSERT_EQ(ata_command_interface(fd, SMART_IDENTIFY, (char *)id), 0);
	CheckIdentify(id, want.model, want.serial, want.firmware);
	EXPECT_EQ(sat_command_interface(fd, SMART_IDENTIFY, (char *)id), -1);
	ASSERT_EQ(sat_command_interface(fd, SMART_PIDENTIFY, (char *)id), 0);
	CheckIdentify(id, want.model, want.serial, want.firmware);
	for (const auto &i : kInterfaces) {
		SCOPED_TRACE(i.name);
		unsigned char values[512];
		EXPECT_EQ(i.iface(fd, SMART_READ_VALUES, (char *)values), -1);
		EXPECT_EQ(i.iface(fd, SMART_READ_THRESHOLDS, (char *)values), -1);
	}
	PlatformDiskClose(fd);

	// The library's reads: identity through the packet command, no SMART.
	char firm[16], serial[32];
	ASSERT_EQ(SmartFirmAndSerialRead(node.c_str(), firm, sizeof(firm), serial, sizeof(serial)), 0);
	EXPECT_EQ(std::string(firm), want.firmware);
	EXPECT_EQ(std::string(serial), want.serial);
	unsigned char values[512];
	EXPECT_EQ(SmartDataRead(node.c_str(), values, nullptr), -1);
	EXPECT_NE(TMSyslog().find("read value " + node + " fail"), std::string::npos);
}

} // namespace
