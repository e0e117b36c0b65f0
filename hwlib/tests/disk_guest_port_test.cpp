// Port types, indexes, partitions and port enumeration over the test
// guest's real disks (runs only in the guest, testing/vm/run): the guest's
// kernel lays out the sysfs of its SATA, USB, SCSI and NVMe disks; the
// maker's port masks are written for the names the kernel gave.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "olibc_szlist.h"
#include "orva_adapter_card.h"
#include "orva_disk.h"
#include "testmachine.h"

struct GuestBlock {
	std::string name, path; // name, device path under /sys/devices
};

static std::vector<GuestBlock> GuestBlocks()
{
	std::vector<GuestBlock> blocks;
	if (DIR *dir = opendir("/sys/class/block")) {
		while (struct dirent *e = readdir(dir)) {
			char real[4096];
			ssize_t n = readlink((std::string("/sys/class/block/") + e->d_name).c_str(), real, sizeof real - 1);
			if (n > 0 && e->d_name[0] != '.')
				blocks.push_back({e->d_name, std::string(real, (size_t)n)});
		}
		closedir(dir);
	}
	std::sort(blocks.begin(), blocks.end(), [](const GuestBlock &a, const GuestBlock &b) { return a.name < b.name; });
	return blocks;
}

static bool WholeScsiDisk(const std::string &name)
{
	return name.compare(0, 2, "sd") == 0 && name.find_first_of("0123456789") == std::string::npos;
}

TEST(GuestDiskPort, PortTypeIndexAndPartitionOfRealDisks)
{
	TM_GUEST_ONLY();
	ASSERT_TRUE(TMGuestSysfs());
	std::vector<std::string> sata, usb, other;
	bool nvme = false;
	uint64_t internalMask = 0, usbMask = 0;
	for (const auto &b : GuestBlocks()) {
		if (b.name == "nvme0n1")
			nvme = true;
		if (!WholeScsiDisk(b.name))
			continue;
		int bit = DiskLetterIndexGet(b.name.c_str());
		ASSERT_GE(bit, 0);
		ASSERT_LT(bit, 32);
		if (b.path.find("/ata") != std::string::npos)
			sata.push_back(b.name), internalMask |= 1ull << bit;
		else if (b.path.find("/usb") != std::string::npos)
			usb.push_back(b.name), usbMask |= 1ull << bit;
		else
			other.push_back(b.name);
	}
	ASSERT_EQ(sata.size(), 3u);
	ASSERT_EQ(usb.size(), 1u);
	ASSERT_EQ(other.size(), 1u);
	ASSERT_TRUE(nvme);
	char info[256];
	snprintf(info, sizeof info, "usbportcfg=\"0x%llx\"\ninternalportcfg=\"0x%llx\"\n", (unsigned long long)usbMask,
		 (unsigned long long)internalMask);
	TMWriteFile("/etc.defaults/orvainfo.conf", info);

	struct Want {
		const std::vector<std::string> *names;
		DISK_PORT_TYPE type;
		int container;
	} wants[] = {{&sata, DISK_PORT_INTERNAL, 1}, {&usb, DISK_PORT_USB, 4}, {&other, DISK_PORT_OTHER, 4}};
	for (const auto &w : wants) {
		for (const auto &name : *w.names) {
			std::string dev = "/dev/" + name;
			EXPECT_EQ(ORVADiskPortTypeGet(dev.c_str()), w.type) << name;
			EXPECT_EQ(ORVADiskPortTypeGet((dev + "1").c_str()), w.type) << name;
			DISK_PATH_INFO p;
			ASSERT_EQ(ORVADiskPathParse((dev + "3").c_str(), &p), 0) << name;
			EXPECT_EQ(p.index, DiskLetterIndexGet(name.c_str()) + 1) << name;
			EXPECT_EQ(p.container, w.container) << name;
			EXPECT_EQ(p.partition, 3) << name;
			EXPECT_EQ(p.unit, 0) << name;
			EXPECT_EQ(p.slot, -1) << name;
		}
		if (w.type == DISK_PORT_OTHER)
			continue;
		SZLIST *out = OLIBCSzListAlloc(1024);
		EXPECT_EQ(ORVADiskPortEnum(w.type, &out), 0);
		std::vector<std::string> got;
		for (int i = 0; i < out->count; i++)
			got.push_back(OLIBCSzListGet(out, i));
		EXPECT_EQ(got, *w.names);
		OLIBCSzListFree(out);
	}
	// NVMe disks are no port type of this system; qemu's controller sits on
	// no adapter card of the maker.
	EXPECT_EQ(ORVADiskPortTypeGet("/dev/nvme0n1"), DISK_PORT_NONE);
	EXPECT_EQ(ORVAM2AdapterCardModelGet("nvme0n1"), M2_CARD_ON_BOARD);
	char dev[32];
	EXPECT_EQ(ORVADevPartitionGet("nvme0n1p1", dev, sizeof dev), 1);
	EXPECT_STREQ(dev, "nvme0n1");
	// The rotational flag of the real queue: qemu's disks rotate.
	EXPECT_EQ(ORVADiskIsSSD(("/dev/" + sata[0]).c_str()), 0);
}
