// A fixture machine of the disk tests: "/sys" laid out as the kernel lays
// it (the device tree under /sys/devices, "/sys/block/X" and
// "/sys/class/block/X" as relative links to the block directory, "device"
// to the SCSI address, attribute files ending in a newline), the maker's
// port masks, adapter-card bridges and configuration, and the storage
// tool's attribute cache.
#ifndef DISK_FIXTURE_H
#define DISK_FIXTURE_H

#include <stdint.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ebox_fixture.h"
#include "testmachine.h"

// The SATA controller behind an adapter card's bridge: the bridge is
// 0000:01:00.0 below the root port of PCI slot 1 (0000:00:01.0).
static const char kCardRoot[] = "pci0000:00/0000:00:01.0";
static const char kCardBridge[] = "pci0000:00/0000:00:01.0/0000:01:00.0";

inline void DiskLink(const std::string &target, const std::string &link)
{
	TMMkdirP(link.substr(0, link.rfind('/')));
	unlink(link.c_str());
	ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

// A block device whose directory is /sys/devices/<blockDir>; with a
// deviceDir (under /sys/devices), its "device" link and the attributes
// there.
struct FixtureDisk {
	std::string name;
	std::string blockDir;
	std::string deviceDir; // "" none
	std::string vendor = "ATA     ";
	std::string model = "WDC WD40EFRX-68N32N0";
	std::string rotational = "1";
	std::string state = "running";
};

inline void LaySysDisk(const FixtureDisk &d)
{
	std::string block = "/sys/devices/" + d.blockDir;
	TMMkdirP(block + "/queue");
	TMWriteFile(block + "/size", "7814037168\n");
	TMWriteFile(block + "/queue/rotational", d.rotational + "\n");
	TMWriteFile(block + "/queue/logical_block_size", "512\n");
	DiskLink("../devices/" + d.blockDir, "/sys/block/" + d.name);
	DiskLink("../../devices/" + d.blockDir, "/sys/class/block/" + d.name);
	if (d.deviceDir.empty())
		return;
	std::string dev = "/sys/devices/" + d.deviceDir;
	TMMkdirP(dev);
	if (!d.vendor.empty())
		TMWriteFile(dev + "/vendor", d.vendor + "\n");
	if (!d.model.empty())
		TMWriteFile(dev + "/model", d.model + "\n");
	TMWriteFile(dev + "/state", d.state + "\n");
	DiskLink("../../../" + d.deviceDir.substr(d.deviceDir.rfind('/') + 1), block + "/device");
}

// A SATA disk at ATA port ata<port> (host<port - 1>) of the controller at
// pciDir, with the libata port number file, the SCSI host's driver name and
// a partition when part is above 0.
inline FixtureDisk SataDisk(const std::string &name, const std::string &pciDir, int port, int part = 0)
{
	int host = port - 1;
	std::string ata = pciDir + "/ata" + std::to_string(port);
	std::string hostDir = ata + "/host" + std::to_string(host);
	std::string scsi = std::to_string(host) + ":0:0:0";
	FixtureDisk d;
	d.name = name;
	d.deviceDir = hostDir + "/target" + std::to_string(host) + ":0:0/" + scsi;
	d.blockDir = d.deviceDir + "/block/" + name;
	TMWriteFile("/sys/devices/" + ata + "/ata_port/ata" + std::to_string(port) + "/port_no",
		    std::to_string(port) + "\n");
	TMWriteFile("/sys/devices/" + hostDir + "/scsi_host/host" + std::to_string(host) + "/proc_name", "ahci\n");
	if (part > 0) {
		std::string p = "/sys/devices/" + d.blockDir + "/" + name + std::to_string(part);
		TMWriteFile(p + "/partition", std::to_string(part) + "\n");
	}
	return d;
}

// A PCI function's identity files; config holds the bytes of its
// configuration space.
inline void LayPciDevice(const std::string &dir, const std::string &vendor, const std::string &device,
			 const std::string &subVendor, const std::string &subDevice, const std::string &config = "")
{
	std::string d = "/sys/devices/" + dir;
	TMMkdirP(d);
	TMWriteFile(d + "/vendor", vendor + "\n");
	TMWriteFile(d + "/device", device + "\n");
	TMWriteFile(d + "/subsystem_vendor", subVendor + "\n");
	TMWriteFile(d + "/subsystem_device", subDevice + "\n");
	TMWriteFile(d + "/config", config.empty() ? std::string(256, '\0') : config);
}

// A configuration space of 256 bytes whose byte 0x40 is revision.
inline std::string PciConfig(uint8_t revision)
{
	std::string c(256, '\0');
	c[0x40] = (char)revision;
	return c;
}

inline void LayOrvaInfo(const std::string &content)
{
	TMWriteFile("/etc.defaults/orvainfo.conf", content);
}

// The machine of most disk tests, a model "QX920+":
// - internal bays sda to sdd (mask 0xf): sda, sdb (SSD) and sdc with
//   partition 2 on the main board's AHCI controller;
// - eSATA sde and sdf (0x30), an expansion unit on sdf's port holding sdfa
//   and sdfb (SCSI host 9 of the unit's port multiplier);
// - USB sdq (0x30000); the boot device orvaboot; an SD card mmcblk0 with
//   partition 1; the system disk sysd0; a disk sdz that no mask claims;
// - M.2 SATA nvc1 on an M2D18 card in PCI slot 1 (ATA port 3), nvc3 on an
//   M2D17 card in slot 2 (the model does not support it), nvc2 on the main
//   board; NVMe nvme0n1 on an M2D20 card, nvme1n1 on an E10M20-T1 card with
//   the network interface eth2, eth0 on the main board.
inline void LayNas()
{
	LayOrvaInfo("usbportcfg=\"0x30000\"\nesataportcfg=\"0x30\"\ninternalportcfg=\"0xf\"\n"
		    "cacheportcfg=\"0x0\"\nupnpmodelname=\"QX920+\"\n");
	TMSetKernelEntry("orva_hw_version", "QX920+");
	TMWriteFile("/usr/orva/etc.defaults/adapter_cards.conf", "[M2D18_sup_sata]\nQX920+=yes\nQX1821+=no\n"
								 "[M2D17_sup_sata]\nQX1821+=yes\n"
								 "[M2D20_sup_nvme]\nQX920+=YES\n");
	TMWriteFile("/etc.defaults/extensionPorts", "[pci]\npci1=0000:00:01.0\npci2=0000:00:02.0\n");
	EBoxLayBios(1);

	const std::string ahci = "pci0000:00/0000:00:1f.2";
	LaySysDisk(SataDisk("sda", ahci, 1));
	FixtureDisk ssd = SataDisk("sdb", ahci, 2);
	ssd.rotational = "0";
	ssd.model = "ST1000EX";
	LaySysDisk(ssd);
	LaySysDisk(SataDisk("sdc", ahci, 3, 2));
	LaySysDisk(SataDisk("sde", ahci, 5));
	LaySysDisk(SataDisk("sdf", ahci, 6));
	LaySysDisk(SataDisk("sdz", ahci, 7));
	for (const char *name : {"sdfa", "sdfb"}) {
		FixtureDisk d = SataDisk(name, ahci, name[3] == 'a' ? 8 : 9);
		LaySysDisk(d);
	}
	EBoxChip unit;
	unit.host = 9;
	unit.unique = "RXD1213";
	unit.devices = "/dev/sdfa,/dev/sdfb";
	EBoxLayHost(unit);

	FixtureDisk usb;
	usb.name = "sdq";
	usb.deviceDir = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host10/target10:0:0/10:0:0:0";
	usb.blockDir = usb.deviceDir + "/block/sdq";
	LaySysDisk(usb);
	FixtureDisk boot;
	boot.name = "orvaboot";
	boot.deviceDir = "pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/host11/target11:0:0/11:0:0:0";
	boot.blockDir = boot.deviceDir + "/block/orvaboot";
	LaySysDisk(boot);
	LaySysDisk({"mmcblk0", "pci0000:00/0000:00:1a.0/mmc_host/mmc0/mmc0:0001/block/mmcblk0", ""});
	LaySysDisk({"sysd0", "virtual/block/sysd0", ""});

	// M.2 SATA on cards: the card's bridge, a switch port and the controller.
	LayPciDevice(kCardBridge, "0x1b21", "0x1184", "0x7053", "0x0018");
	LaySysDisk(SataDisk("nvc1", std::string(kCardBridge) + "/0000:02:01.0/0000:03:00.0", 3));
	const std::string bridge2 = "pci0000:00/0000:00:02.0/0000:04:00.0";
	LayPciDevice(bridge2, "0x1b21", "0x1184", "0x7053", "0x0017");
	LaySysDisk(SataDisk("nvc3", bridge2 + "/0000:05:01.0/0000:06:00.0", 4));
	LaySysDisk(SataDisk("nvc2", "pci0000:00/0000:00:17.0", 11));
	LayPciDevice("pci0000:00/0000:00:17.0", "0x8086", "0xa102", "0x8086", "0x7270");

	// NVMe cards: a PLX switch whose configuration byte 0x40 tells the card.
	const std::string plx0 = "pci0000:00/0000:00:03.0/0000:07:00.0";
	LayPciDevice(plx0, "0x10b5", "0x8608", "0x10b5", "0x8608", PciConfig(0x20));
	std::string nvme0 = plx0 + "/0000:08:01.0/0000:09:00.0/nvme/nvme0";
	LaySysDisk({"nvme0n1", nvme0 + "/nvme0n1", ""});
	const std::string plx1 = "pci0000:00/0000:00:04.0/0000:0a:00.0";
	LayPciDevice(plx1, "0x10b5", "0x8608", "0x10b5", "0x8608", PciConfig(0x21));
	LaySysDisk({"nvme1n1", plx1 + "/0000:0b:01.0/0000:0c:00.0/nvme/nvme1/nvme1n1", ""});
	std::string eth2 = plx1 + "/0000:0b:02.0/0000:0d:00.0";
	TMMkdirP("/sys/devices/" + eth2 + "/net/eth2");
	DiskLink("../../devices/" + eth2 + "/net/eth2", "/sys/class/net/eth2");
	DiskLink("../../../0000:0d:00.0", "/sys/devices/" + eth2 + "/net/eth2/device");
	std::string eth0 = "pci0000:00/0000:00:19.0";
	LayPciDevice(eth0, "0x8086", "0x15b8", "0x8086", "0x0000");
	TMMkdirP("/sys/devices/" + eth0 + "/net/eth0");
	DiskLink("../../devices/" + eth0 + "/net/eth0", "/sys/class/net/eth0");
	DiskLink("../../../0000:00:19.0", "/sys/devices/" + eth0 + "/net/eth0/device");
}

// One attribute of the storage tool's cache.
inline void LayCache(const std::string &disk, const std::string &attr, const std::string &content)
{
	TMWriteFile("/run/orvastorage/disks/" + disk + "/" + attr, content);
}

inline std::vector<std::string> ListItems(const SZLIST *l)
{
	std::vector<std::string> v;
	for (int i = 0; l != nullptr && i < l->count; i++)
		v.push_back(OLIBCSzListGet(l, i));
	return v;
}

#endif
