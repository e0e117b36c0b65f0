// The disk fixture: a modelled disk at "/dev/<name>" (a regular file) with its
// recorded pages, injected faults and request log in "/dev/<name>.disk/"
// (platform_disk.h, docs/architecture.md "The disk model"), and builders of
// the pages: IDENTIFY DEVICE, the identity answer, SMART data and thresholds,
// INQUIRY, VPD 0x80 and the temperature log page.
#ifndef TM_DISK_H
#define TM_DISK_H

#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform_disk.h"
#include "testmachine.h"

// ---- Paths ----

inline std::string TMDiskPath(const std::string &name)
{
	return "/dev/" + name;
}

inline std::string TMDiskDir(const std::string &name)
{
	return TMDiskPath(name) + PLATFORM_DISK_DIR_SUFFIX;
}

inline std::string TMDiskFile(const std::string &name, const std::string &file)
{
	return TMDiskDir(name) + "/" + file;
}

// ---- Byte helpers ----

// Lower-case hexadecimal of bytes, two digits each, no separator: the form
// of the request log.
inline std::string TMDiskHex(const std::string &bytes)
{
	static const char digits[] = "0123456789abcdef";
	std::string hex;
	for (unsigned char c : bytes) {
		hex += digits[c >> 4];
		hex += digits[c & 15];
	}
	return hex;
}

inline std::string TMDiskHex(const std::vector<uint8_t> &bytes)
{
	return TMDiskHex(std::string(bytes.begin(), bytes.end()));
}

// Makes byte 511 of a 512-byte sector the checksum: the sector then sums to
// 0 modulo 256.
inline void TMDiskSetChecksum(std::string &sector)
{
	sector.resize(512, '\0');
	unsigned sum = 0;
	for (size_t i = 0; i < 511; i++)
		sum += (unsigned char)sector[i];
	sector[511] = char((256 - sum % 256) % 256);
}

// A text field of IDENTIFY data: padded with blanks to len (even) and stored
// two characters per 16-bit word, the first in the high byte.
inline void TMDiskAtaString(std::string &sector, size_t offset, const std::string &text, size_t len)
{
	std::string padded = text.substr(0, len);
	padded.resize(len, ' ');
	for (size_t i = 0; i + 1 < len; i += 2) {
		sector[offset + i] = padded[i + 1];
		sector[offset + i + 1] = padded[i];
	}
}

inline void TMDiskPutWord(std::string &sector, size_t word, uint16_t value)
{
	sector[2 * word] = char(value & 0xFF);
	sector[2 * word + 1] = char(value >> 8);
}

// ---- ATA pages ----

struct TMIdentify {
	std::string model = "QXM Model Disk";
	std::string serial = "QXM0000001";
	std::string firmware = "1.0";
	bool packet = false;    // word 0 bit 15: a packet (ATAPI) device
	bool smart = true;      // words 82 and 85 bit 0: SMART supported and enabled
	bool sct = false;       // word 206 bit 0: SCT Command Transport supported
	bool integrity = true;  // word 255: signature 0xA5 and a valid checksum
};

// A 512-byte IDENTIFY DEVICE (or IDENTIFY PACKET DEVICE) answer: serial in
// words 10-19, firmware in 23-26, model in 27-46.
inline std::string TMDiskIdentify(const TMIdentify &id)
{
	std::string s(512, '\0');
	TMDiskPutWord(s, 0, id.packet ? 0x85C0 : 0x0040);
	TMDiskAtaString(s, 20, id.serial, 20);
	TMDiskAtaString(s, 46, id.firmware, 8);
	TMDiskAtaString(s, 54, id.model, 40);
	TMDiskPutWord(s, 49, 0x0200);  // LBA supported
	TMDiskPutWord(s, 80, 0x01F0);  // ATA8 to ATA/ATAPI-4
	TMDiskPutWord(s, 82, id.smart ? 0x0001 : 0);
	TMDiskPutWord(s, 83, 0x4000);
	TMDiskPutWord(s, 84, 0x4000);
	TMDiskPutWord(s, 85, id.smart ? 0x0001 : 0);
	TMDiskPutWord(s, 87, 0x4000);
	TMDiskPutWord(s, 206, id.sct ? 0x0001 : 0);
	if (id.integrity) {
		s[510] = char(0xA5);
		TMDiskSetChecksum(s);
	}
	return s;
}

// The identity answer (HDIO_GET_IDENTITY) for IDENTIFY data: the same words
// with the text fields (serial, firmware, model) in reading order, as the
// kernel hands them out.
inline std::string TMDiskIdentity(const std::string &identify)
{
	std::string s = identify;
	s.resize(512, '\0');
	const size_t fields[][2] = {{20, 20}, {46, 8}, {54, 40}};
	for (const auto &f : fields)
		for (size_t i = f[0]; i + 1 < f[0] + f[1]; i += 2)
			std::swap(s[i], s[i + 1]);
	return s;
}

struct TMSmartAttr {
	uint8_t id;
	uint16_t flags;
	uint8_t value, worst;
	uint64_t raw;           // six bytes, least significant first
	uint8_t threshold = 0;  // for the thresholds sector
};

// SMART READ DATA answer: revision 0x0010, the attributes in order from byte
// 2 (12 bytes each), checksum in byte 511.
inline std::string TMDiskSmartData(const std::vector<TMSmartAttr> &attrs)
{
	std::string s(512, '\0');
	s[0] = 0x10;
	for (size_t k = 0; k < attrs.size() && k < 30; k++) {
		size_t o = 2 + 12 * k;
		s[o] = char(attrs[k].id);
		s[o + 1] = char(attrs[k].flags & 0xFF);
		s[o + 2] = char(attrs[k].flags >> 8);
		s[o + 3] = char(attrs[k].value);
		s[o + 4] = char(attrs[k].worst);
		for (int b = 0; b < 6; b++)
			s[o + 5 + b] = char((attrs[k].raw >> (8 * b)) & 0xFF);
	}
	s[362] = char(0x82);  // off-line data collection: completed
	s[367] = 0x7B;        // off-line collection capability
	s[368] = 0x03;        // SMART capability
	s[370] = 0x01;        // error logging supported
	TMDiskSetChecksum(s);
	return s;
}

// SMART READ THRESHOLDS answer: revision 0x0010, {id, threshold, 10 reserved
// bytes} per attribute from byte 2, checksum in byte 511.
inline std::string TMDiskSmartThresholds(const std::vector<TMSmartAttr> &attrs)
{
	std::string s(512, '\0');
	s[0] = 0x10;
	for (size_t k = 0; k < attrs.size() && k < 30; k++) {
		s[2 + 12 * k] = char(attrs[k].id);
		s[3 + 12 * k] = char(attrs[k].threshold);
	}
	TMDiskSetChecksum(s);
	return s;
}

// A SMART log sector (logs 0 and 6): revision 1 and a checksum.
inline std::string TMDiskSmartLog()
{
	std::string s(512, '\0');
	s[0] = 0x01;
	TMDiskSetChecksum(s);
	return s;
}

// ---- SCSI pages ----

// Standard INQUIRY data (36 bytes): direct-access device, SPC-4, vendor
// (8), product (16) and revision (4) blank-padded.
inline std::string TMDiskInquiry(const std::string &vendor, const std::string &product, const std::string &revision)
{
	std::string s(36, '\0');
	s[2] = 0x06;
	s[3] = 0x02;
	s[4] = 31;
	auto put = [&s](size_t off, const std::string &text, size_t len) {
		std::string t = text.substr(0, len);
		t.resize(len, ' ');
		s.replace(off, len, t);
	};
	put(8, vendor, 8);
	put(16, product, 16);
	put(32, revision, 4);
	return s;
}

// VPD page 0x80: the unit serial number.
inline std::string TMDiskVpd80(const std::string &serial)
{
	std::string s(4, '\0');
	s[1] = char(0x80);
	s[3] = char(serial.size());
	return s + serial;
}

// LOG SENSE page 0x0D: current temperature (parameter 0, byte 9) and
// reference temperature (parameter 1, byte 15).
inline std::string TMDiskLogTemperature(uint8_t current, uint8_t reference = 60)
{
	std::string s(16, '\0');
	s[0] = 0x0D;
	s[3] = 12;
	s[6] = 0x03;
	s[7] = 2;
	s[9] = char(current);
	s[11] = 1;
	s[12] = 0x03;
	s[13] = 2;
	s[15] = char(reference);
	return s;
}

// A LOG SENSE page of 8-byte counter parameters {code, value}: page code,
// then each parameter as code (2 bytes), control 0x02, length 4, value
// (4 bytes, big-endian).
inline std::string TMDiskLogCounters(uint8_t page, const std::vector<std::pair<uint16_t, uint32_t>> &params)
{
	std::string s(4, '\0');
	s[0] = char(page);
	for (const auto &p : params) {
		std::string q(8, '\0');
		q[0] = char(p.first >> 8);
		q[1] = char(p.first);
		q[2] = 0x02;
		q[3] = 4;
		for (int b = 0; b < 4; b++)
			q[4 + b] = char(p.second >> (24 - 8 * b));
		s += q;
	}
	s[2] = char((s.size() - 4) >> 8);
	s[3] = char(s.size() - 4);
	return s;
}

// A MODE SENSE(6) answer holding one mode page (page code in its byte 0).
inline std::string TMDiskModeSense(const std::string &page)
{
	std::string s(4, '\0');
	s[0] = char(3 + page.size());
	return s + page;
}

// ---- Laying the disk down ----

// The pages of a SATA disk with its IDENTIFY data and SMART attributes:
// identify, identity, smart_data, smart_thresholds, log0, log6, power_mode
// (0xFF: active or idle).
inline std::map<std::string, std::string> TMAtaDiskPages(const TMIdentify &id, const std::vector<TMSmartAttr> &attrs)
{
	std::string identify = TMDiskIdentify(id);
	std::map<std::string, std::string> pages = {
		{PLATFORM_DISK_PAGE_IDENTITY, TMDiskIdentity(identify)},
		{PLATFORM_DISK_PAGE_POWER_MODE, std::string(1, '\xFF')},
	};
	pages[id.packet ? PLATFORM_DISK_PAGE_IDENTIFY_PACKET : PLATFORM_DISK_PAGE_IDENTIFY] = identify;
	if (id.smart) {
		pages[PLATFORM_DISK_PAGE_SMART_DATA] = TMDiskSmartData(attrs);
		pages[PLATFORM_DISK_PAGE_SMART_THRESHOLDS] = TMDiskSmartThresholds(attrs);
		pages["log0"] = TMDiskSmartLog();
		pages["log6"] = TMDiskSmartLog();
	}
	return pages;
}

// The pages of a SAS disk: inquiry, vpd80, logsense_0d and the counter pages
// 02, 03, 05 (empty of parameters), 10 and 15, modesense_1c (current and
// changeable), modesense_0a, request_sense (no sense).
inline std::map<std::string, std::string> TMScsiDiskPages(const std::string &vendor, const std::string &product,
							  const std::string &revision, const std::string &serial,
							  uint8_t temperature)
{
	std::string iec = {0x1C, 0x0A, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
	std::string iecChangeable = {0x1C, 0x0A, (char)0x8C, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
	std::string control(12, '\0');
	control[0] = 0x0A;
	control[1] = 0x0A;
	std::string sense(18, '\0');
	sense[0] = 0x70;
	sense[7] = 10;
	return {
		{PLATFORM_DISK_PAGE_INQUIRY, TMDiskInquiry(vendor, product, revision)},
		{"vpd80", TMDiskVpd80(serial)},
		{"logsense_0d", TMDiskLogTemperature(temperature)},
		{"logsense_02", TMDiskLogCounters(0x02, {{0, 0}, {6, 0}})},
		{"logsense_03", TMDiskLogCounters(0x03, {{0, 0}, {6, 0}})},
		{"logsense_05", TMDiskLogCounters(0x05, {{0, 0}, {6, 0}})},
		{"logsense_10", TMDiskLogCounters(0x10, {})},
		{"logsense_15", TMDiskLogCounters(0x15, {})},
		{"modesense_1c", TMDiskModeSense(iec)},
		{"modesense_1c_changeable", TMDiskModeSense(iecChangeable)},
		{"modesense_0a", TMDiskModeSense(control)},
		{PLATFORM_DISK_PAGE_REQUEST_SENSE, sense},
	};
}

// Lays the disk down at "/dev/<name>": the empty device file, its pages (any
// earlier ones removed), no faults and an empty request log. The log and
// the directory are writable by everyone, so a process without root's
// effective ids still records its requests.
inline void TMLayDownDisk(const std::string &name, const std::map<std::string, std::string> &pages)
{
	if (DIR *d = opendir(TMDiskDir(name).c_str())) {
		while (struct dirent *e = readdir(d))
			if (e->d_name[0] != '.')
				unlink(TMDiskFile(name, e->d_name).c_str());
		closedir(d);
	}
	TMWriteFile(TMDiskPath(name), "", 0666);
	TMMkdirP(TMDiskDir(name), 0755);
	for (const auto &p : pages)
		TMWriteFile(TMDiskFile(name, p.first), p.second);
	TMWriteFile(TMDiskFile(name, PLATFORM_DISK_FAULTS), "");
	TMWriteFile(TMDiskFile(name, PLATFORM_DISK_REQUESTS), "", 0666);
}

inline void TMDiskSetPage(const std::string &name, const std::string &page, const std::string &bytes)
{
	TMWriteFile(TMDiskFile(name, page), bytes);
}

inline void TMDiskRemovePage(const std::string &name, const std::string &page)
{
	unlink(TMDiskFile(name, page).c_str());
}

// ---- Faults ----
//
// One line per fault: "<match> <action>", the first matching line wins.
// match: "open", "sg_io", "drive_cmd", "identity", "send_command" (every
// request of that transport); "scsi <op> [<page>]" (an SG_IO command by its
// opcode, and the page of INQUIRY VPD, LOG SENSE or MODE SENSE);
// "ata <cmd> [<feature>]" (an ATA command on any transport: SAT, IDE
// command or vendor request). Numbers in hexadecimal.
// action: "errno <n>" (decimal); "check fixed|desc [key=.. asc=.. ascq=..
// status=.. error=.. count=..]" (hexadecimal, defaults ABORTED COMMAND and
// ATA status 0x51, error 0x04); "host <n>", "driver <n>" (hexadecimal).

inline void TMDiskInjectFault(const std::string &name, const std::string &line)
{
	std::string path = TMDiskFile(name, PLATFORM_DISK_FAULTS);
	std::string old = TMExists(path) ? TMReadFile(path) : "";
	TMWriteFile(path, old + line + "\n");
}

inline void TMDiskFailErrno(const std::string &name, const std::string &match, int err)
{
	TMDiskInjectFault(name, match + " errno " + std::to_string(err));
}

// A CHECK CONDITION whose sense (fixed 0x70 or descriptor 0x72) carries
// the ATA status return registers.
inline void TMDiskFailCheck(const std::string &name, const std::string &match, bool descriptor,
			    const std::string &fields = "")
{
	TMDiskInjectFault(name, match + (descriptor ? " check desc" : " check fixed") +
					(fields.empty() ? "" : " " + fields));
}

inline void TMDiskFailHost(const std::string &name, const std::string &match, int host)
{
	char hex[16];
	snprintf(hex, sizeof hex, "%x", host);
	TMDiskInjectFault(name, match + " host " + hex);
}

inline void TMDiskFailDriver(const std::string &name, const std::string &match, int driver)
{
	char hex[16];
	snprintf(hex, sizeof hex, "%x", driver);
	TMDiskInjectFault(name, match + " driver " + hex);
}

inline void TMDiskClearFaults(const std::string &name)
{
	TMWriteFile(TMDiskFile(name, PLATFORM_DISK_FAULTS), "");
}

// ---- Request log ----
//
// One line per request, in order:
//   open euid=<n> egid=<n> flags=<octal>
//   sg_io if=<c> dir=<none|to_dev|from_dev|to_from_dev|unknown> cmd_len=<n>
//         cmd=<hex> mx_sb_len=<n> dxfer_len=<n> timeout=<n>[ out=<hex>]
//   drive_cmd args=<hex of the 4 header bytes>   (drive_cmd args=null)
//   get_identity
//   send_command inlen=<n> outlen=<n> cmd=<hex of the first 16 command bytes>
//                                                 (send_command null)
//   ioctl <hex request>                           (any other request)
//   close
// (one line each; "out" is the data sent, for MODE SELECT).

inline std::vector<std::string> TMDiskRequests(const std::string &name)
{
	std::string path = TMDiskFile(name, PLATFORM_DISK_REQUESTS);
	return TMExists(path) ? TMLines(TMReadFile(path)) : std::vector<std::string>();
}

inline void TMDiskClearRequests(const std::string &name)
{
	TMWriteFile(TMDiskFile(name, PLATFORM_DISK_REQUESTS), "", 0666);
}

#endif
