// The test guest's disks read through a stock kernel (runs only in the guest,
// testing/vm/run; skipped elsewhere): each disk the host gave qemu is found
// by its serial number in sysfs, under the bus the kernel put it on, with the
// model and firmware revision that the kernel's translation gives sysfs; and
// the disk answers the host's values to its own identification command sent
// by SG_IO: IDENTIFY DEVICE through ATA PASS-THROUGH (with its integrity
// word, and SMART data with its checksum) for SATA disks, INQUIRY for SCSI
// and USB disks, Identify Controller for NVMe.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testmachine.h"

static std::string Trim(std::string s)
{
	while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\0'))
		s.pop_back();
	size_t start = s.find_first_not_of(' ');
	return start == std::string::npos ? "" : s.substr(start);
}

static std::string Sys(const std::string &path)
{
	return TMReadFile("/sys/class/" + path);
}

// A disk as the kernel shows it in sysfs.
struct SysDisk {
	std::string name;     // block device, e.g. "sda", "nvme0n1"
	std::string path;     // its device path under /sys/devices
	std::string serial;   // VPD page 0x80 (SCSI), serial (NVMe)
	std::string vendor;   // SCSI only
	std::string model;    // SCSI product, NVMe model
	std::string firmware; // SCSI revision, NVMe firmware revision
	uint64_t sizeBytes = 0;
};

// An attribute of the USB device above a device path (relative to
// /sys/class/block): the nearest directory that has an idVendor.
static std::string UsbDeviceAttribute(std::string path, const std::string &attribute)
{
	while (path.size() > 1) {
		path = path.substr(0, path.rfind('/'));
		if (TMExists(path + "/idVendor"))
			return TMReadFile(path + "/" + attribute);
	}
	return "";
}

static std::vector<SysDisk> SysDisks()
{
	std::vector<SysDisk> disks;
	if (!TMGuestSysfs())
		return disks;
	std::vector<std::string> names;
	if (DIR *dir = opendir("/sys/class/block")) {
		while (struct dirent *e = readdir(dir))
			names.push_back(e->d_name);
		closedir(dir);
	}
	std::sort(names.begin(), names.end());
	for (const auto &name : names) {
		bool scsi = name.compare(0, 2, "sd") == 0 && name.find_first_of("0123456789") == std::string::npos;
		bool nvme = name.compare(0, 4, "nvme") == 0 && name.find('p') == std::string::npos;
		if (!scsi && !nvme)
			continue;
		SysDisk d;
		d.name = name;
		char real[4096];
		ssize_t n = readlink(("/sys/class/block/" + name).c_str(), real, sizeof real - 1);
		d.path = n > 0 ? std::string(real, (size_t)n) : "";
		d.sizeBytes = strtoull(Sys("block/" + name + "/size").c_str(), nullptr, 10) * 512;
		if (scsi) {
			// Page 0x80: a 4-byte header, the length at byte 3, then the
			// serial number. The kernel reads no VPD pages of USB disks:
			// theirs is the USB device's.
			std::string pg80 = Sys("block/" + name + "/device/vpd_pg80");
			if (pg80.size() > 4)
				d.serial = Trim(pg80.substr(4, (unsigned char)pg80[3]));
			else if (d.path.find("/usb") != std::string::npos)
				d.serial = Trim(UsbDeviceAttribute("/sys/class/block/" + d.path, "serial"));
			d.vendor = Trim(Sys("block/" + name + "/device/vendor"));
			d.model = Trim(Sys("block/" + name + "/device/model"));
			d.firmware = Trim(Sys("block/" + name + "/device/rev"));
		} else {
			d.serial = Trim(Sys("block/" + name + "/device/serial"));
			d.model = Trim(Sys("block/" + name + "/device/model"));
			d.firmware = Trim(Sys("block/" + name + "/device/firmware_rev"));
		}
		disks.push_back(d);
	}
	return disks;
}

// What libata's SCSI translation puts in the INQUIRY data of an ATA disk:
// vendor "ATA", the model's first 16 characters, and the last four
// characters of the 8-character firmware revision (the first four when
// those are blank).
static std::string AtaInquiryRevision(const std::string &firmware)
{
	std::string fw = (firmware + "        ").substr(0, 8);
	return Trim(fw.substr(4, 4)).empty() ? Trim(fw.substr(0, 4)) : Trim(fw.substr(4, 4));
}

struct SgResult {
	int ioctlErrno = 0;
	unsigned status = 0, hostStatus = 0, driverStatus = 0;
	std::string sense;
	std::string data;
};

static SgResult SgRead(int fd, const std::vector<uint8_t> &cdb, size_t length)
{
	SgResult r;
	std::vector<unsigned char> buf(length), sense(64);
	sg_io_hdr_t io;
	memset(&io, 0, sizeof io);
	io.interface_id = 'S';
	io.dxfer_direction = SG_DXFER_FROM_DEV;
	io.cmd_len = (unsigned char)cdb.size();
	io.cmdp = const_cast<unsigned char *>(cdb.data());
	io.dxferp = buf.data();
	io.dxfer_len = (unsigned)length;
	io.sbp = sense.data();
	io.mx_sb_len = (unsigned char)sense.size();
	io.timeout = 10000;
	if (ioctl(fd, SG_IO, &io) != 0) {
		r.ioctlErrno = errno;
		return r;
	}
	r.status = io.status;
	r.hostStatus = io.host_status;
	r.driverStatus = io.driver_status;
	r.sense.assign((const char *)sense.data(), io.sb_len_wr);
	r.data.assign((const char *)buf.data(), length - (size_t)std::max(io.resid, 0));
	return r;
}

// Sense key of fixed (0x70/0x71) or descriptor (0x72/0x73) sense data.
static int SenseKey(const std::string &sense)
{
	if (sense.size() < 3)
		return -1;
	unsigned code = (unsigned char)sense[0] & 0x7F;
	if (code == 0x70 || code == 0x71)
		return (unsigned char)sense[2] & 0x0F;
	if (code == 0x72 || code == 0x73)
		return (unsigned char)sense[1] & 0x0F;
	return -1;
}

// IDENTIFY DEVICE (0xEC) in an ATA PASS-THROUGH (16) command block: PIO
// data-in, one 512-byte block from the device, length in the sector count.
static const std::vector<uint8_t> kAtaIdentify = {
    0x85,       // ATA PASS-THROUGH (16)
    4 << 1,     // protocol 4: PIO data-in
    0x0E,       // T_DIR from the device, BYT_BLOK blocks, T_LENGTH in the sector count
    0, 0,       // features
    0, 1,       // sector count: one block
    0, 0, 0, 0, // LBA low, mid
    0, 0,       // LBA high
    0,          // device
    0xEC,       // IDENTIFY DEVICE
    0,          // control
};

// An ATA string: words of two characters, the first in the high byte.
static std::string AtaString(const std::string &id, int word, int words)
{
	std::string s;
	for (int w = word; w < word + words; w++) {
		s += id[2 * w + 1];
		s += id[2 * w];
	}
	return Trim(s);
}

static uint16_t AtaWord(const std::string &id, int word)
{
	return (uint16_t)((unsigned char)id[2 * word] | (unsigned char)id[2 * word + 1] << 8);
}

// The integrity word (255) of IDENTIFY data: with the signature 0xA5 in
// its low byte, its high byte makes all 512 bytes add up to zero; without
// it (as qemu answers) the word must be all zero.
static bool AtaChecksumGood(const std::string &id)
{
	if ((unsigned char)id[510] != 0xA5)
		return id[510] == 0 && id[511] == 0;
	unsigned sum = 0;
	for (char c : id)
		sum += (unsigned char)c;
	return sum % 256 == 0;
}

// SMART READ DATA (0xB0, feature 0xD0, LBA 0xC24F00) in an ATA PASS-THROUGH
// (16) command block: a revision, 30 attribute entries of 12 bytes from
// byte 2, and a checksum byte (511) that makes all 512 bytes add up to zero.
static const std::vector<uint8_t> kAtaSmartReadData = {
    0x85, 4 << 1, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0,
};

static void CheckAtaSmart(const std::string &node)
{
	int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(fd, 0) << node << ": " << strerror(errno);
	SgResult r = SgRead(fd, kAtaSmartReadData, 512);
	close(fd);
	ASSERT_EQ(r.ioctlErrno, 0) << strerror(r.ioctlErrno);
	ASSERT_EQ(r.status, 0u) << "SCSI status, sense key " << SenseKey(r.sense);
	ASSERT_EQ(r.data.size(), 512u);
	unsigned sum = 0;
	for (char c : r.data)
		sum += (unsigned char)c;
	EXPECT_EQ(sum % 256, 0u) << "SMART data checksum";
	// Power-on hours (attribute 9) is among the attributes.
	bool powerOnHours = false;
	for (int i = 0; i < 30; i++)
		powerOnHours |= (unsigned char)r.data[2 + 12 * i] == 9;
	EXPECT_TRUE(powerOnHours);
}

static void CheckAtaIdentify(const std::string &node, const TMGuestDisk &want)
{
	int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(fd, 0) << node << ": " << strerror(errno);
	SgResult r = SgRead(fd, kAtaIdentify, 512);
	close(fd);
	ASSERT_EQ(r.ioctlErrno, 0) << strerror(r.ioctlErrno);
	ASSERT_EQ(r.status, 0u) << "SCSI status, sense key " << SenseKey(r.sense);
	ASSERT_EQ(r.hostStatus, 0u);
	ASSERT_EQ(r.data.size(), 512u);
	EXPECT_TRUE(AtaChecksumGood(r.data)) << "IDENTIFY checksum";
	EXPECT_EQ(AtaString(r.data, 27, 20), want.model);
	EXPECT_EQ(AtaString(r.data, 10, 10), want.serial);
	EXPECT_EQ(AtaString(r.data, 23, 4), want.firmware);
	// 48-bit addressing (word 83 bit 10): sectors in words 100 to 103.
	ASSERT_TRUE(AtaWord(r.data, 83) & (1 << 10));
	uint64_t sectors = 0;
	for (int w = 103; w >= 100; w--)
		sectors = sectors << 16 | AtaWord(r.data, w);
	EXPECT_EQ(sectors * 512, want.sizeBytes);
}

// Standard INQUIRY (vendor 8-15, product 16-31, revision 32-35) and the
// unit serial number page (0x80).
static void CheckScsiInquiry(const std::string &node, const TMGuestDisk &want)
{
	int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(fd, 0) << node << ": " << strerror(errno);
	SgResult std = SgRead(fd, {0x12, 0, 0, 0, 96, 0}, 96);
	SgResult pg80 = SgRead(fd, {0x12, 1, 0x80, 0, 252, 0}, 252);
	close(fd);
	ASSERT_EQ(std.ioctlErrno, 0) << strerror(std.ioctlErrno);
	ASSERT_EQ(std.status, 0u);
	ASSERT_GE(std.data.size(), 36u);
	EXPECT_EQ(Trim(std.data.substr(8, 8)) + " " + Trim(std.data.substr(16, 16)), want.model);
	EXPECT_EQ(Trim(std.data.substr(32, 4)), want.firmware);
	ASSERT_EQ(pg80.status, 0u);
	ASSERT_GE(pg80.data.size(), 4u);
	EXPECT_EQ((unsigned char)pg80.data[1], 0x80);
	EXPECT_EQ(Trim(pg80.data.substr(4, (unsigned char)pg80.data[3])), want.serial);
}

// Identify Controller (admin opcode 0x06, CNS 1): serial 4-23, model
// 24-63, firmware revision 64-71.
static void CheckNvmeIdentify(const std::string &controller, const TMGuestDisk &want)
{
	std::string node = TMGuestDevice(controller);
	ASSERT_FALSE(node.empty());
	int fd = open(node.c_str(), O_RDONLY);
	ASSERT_GE(fd, 0) << node << ": " << strerror(errno);
	std::vector<unsigned char> id(4096);
	struct nvme_admin_cmd cmd;
	memset(&cmd, 0, sizeof cmd);
	cmd.opcode = 0x06;
	cmd.addr = (uint64_t)(uintptr_t)id.data();
	cmd.data_len = (uint32_t)id.size();
	cmd.cdw10 = 1;
	int rc = ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
	close(fd);
	ASSERT_EQ(rc, 0) << "NVMe status " << rc << ", " << strerror(errno);
	std::string s((const char *)id.data(), id.size());
	EXPECT_EQ(Trim(s.substr(4, 20)), want.serial);
	EXPECT_EQ(Trim(s.substr(24, 40)), want.model);
	EXPECT_EQ(Trim(s.substr(64, 8)), want.firmware);
}

// The bus a disk sits on, from its device path.
static std::string Kind(const std::string &path)
{
	if (path.find("/nvme/") != std::string::npos)
		return "nvme";
	if (path.find("/usb") != std::string::npos)
		return "usb";
	if (path.find("/ata") != std::string::npos)
		return "sata";
	if (path.find("/host") != std::string::npos)
		return "scsi";
	return "?";
}

TEST(GuestDisk, EachDiskShowsTheHostsIdentityInSysfsAndToItsIdentifyCommand)
{
	TM_GUEST_ONLY();
	std::vector<TMGuestDisk> want = TMGuestDisks();
	std::vector<SysDisk> have = SysDisks();
	ASSERT_EQ(have.size(), want.size()) << "disks the kernel shows";
	for (const auto &w : want) {
		SCOPED_TRACE(w.kind + " disk " + w.serial);
		auto d = std::find_if(have.begin(), have.end(), [&](const SysDisk &h) { return h.serial == w.serial; });
		ASSERT_NE(d, have.end()) << "no disk with this serial number in sysfs";
		SCOPED_TRACE(d->name + " at " + d->path);
		EXPECT_EQ(Kind(d->path), w.kind);
		EXPECT_EQ(d->sizeBytes, w.sizeBytes);
		if (w.kind == "sata") {
			EXPECT_EQ(d->vendor, "ATA");
			EXPECT_EQ(d->model, Trim(w.model.substr(0, 16)));
			EXPECT_EQ(d->firmware, AtaInquiryRevision(w.firmware));
			std::string node = TMGuestDevice(d->name);
			ASSERT_FALSE(node.empty());
			CheckAtaIdentify(node, w);
			CheckAtaSmart(node);
		} else if (w.kind == "nvme") {
			EXPECT_EQ(d->model, w.model);
			EXPECT_EQ(d->firmware, w.firmware);
			CheckNvmeIdentify(d->name.substr(0, d->name.find('n', 4)), w);
		} else {
			EXPECT_EQ(d->vendor + " " + d->model, w.model);
			EXPECT_EQ(d->firmware, w.firmware);
			std::string node = TMGuestDevice(d->name);
			ASSERT_FALSE(node.empty());
			CheckScsiInquiry(node, w);
		}
	}
}

// A disk that is not ATA refuses the pass-through command with CHECK
// CONDITION and the sense key ILLEGAL REQUEST, and sends no data.
TEST(GuestDisk, AtaPassThroughToAScsiDiskIsAnIllegalRequest)
{
	TM_GUEST_ONLY();
	std::vector<TMGuestDisk> want = TMGuestDisks();
	int checked = 0;
	for (const auto &d : SysDisks()) {
		std::string kind = Kind(d.path);
		if (kind != "usb" && kind != "scsi")
			continue;
		SCOPED_TRACE(kind + " disk " + d.name);
		std::string node = TMGuestDevice(d.name);
		ASSERT_FALSE(node.empty());
		int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK);
		ASSERT_GE(fd, 0) << strerror(errno);
		SgResult r = SgRead(fd, kAtaIdentify, 512);
		close(fd);
		ASSERT_EQ(r.ioctlErrno, 0) << strerror(r.ioctlErrno);
		EXPECT_EQ(r.status, 0x02u) << "CHECK CONDITION";
		EXPECT_EQ(SenseKey(r.sense), 0x05) << "ILLEGAL REQUEST";
		EXPECT_TRUE(r.data.empty() || r.data.find_first_not_of('\0') == std::string::npos);
		checked++;
	}
	EXPECT_EQ(checked, (int)std::count_if(want.begin(), want.end(), [](const TMGuestDisk &w) {
		return w.kind == "usb" || w.kind == "scsi";
	}));
}
