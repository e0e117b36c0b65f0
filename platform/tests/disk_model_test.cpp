// The disk model: every transport's answers and request-log lines, absent
// pages rejected, the injected faults, and the real calls on a block device.
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <scsi/scsi_ioctl.h>
#include <scsi/sg.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_disk.h"
#include "testmachine.h"
#include "tm_disk.h"

namespace
{

// The SATA name is laid down with ATA pages and the SAS name with SCSI pages; every TMDisk* call
// and the request log are keyed by these names.
const char kSata[] = "sda", kSas[] = "sdb";
// These strings feed SataIdentity, and the fixture test reads them back out of the built pages,
// byte-swapped in IDENTIFY and plain in the identity form.
const char kSataSerial[] = "WD-SAT0001", kSataModel[] = "QXM SATA Disk 4TB", kSataFirmware[] = "82.00A82";

// Each row is id, flags, value, worst, raw, threshold, in the order the fixture test reads them
// back; the third row's raw value is stored as six little-endian bytes.
const std::vector<TMSmartAttr> kAttrs = {
	{1, 0x000F, 200, 200, 0, 51},
	{9, 0x0032, 90, 90, 12345, 0},
	{194, 0x0022, 113, 100, 0x002D000F0023ull, 0},
};

// Every expected IDENTIFY page is built from this same identity, so the laid-down page and the
// expected page stay equal; sct sets bit 0 of word 206.
TMIdentify SataIdentity()
{
	TMIdentify id;
	id.model = kSataModel;
	id.serial = kSataSerial;
	id.firmware = kSataFirmware;
	id.sct = true;
	return id;
}

// Tests call this first, and again in each loop pass where a case changes pages or faults, so each
// case starts from the same pages.
void LayDownSata()
{
	TMLayDownDisk(kSata, TMAtaDiskPages(SataIdentity(), kAttrs));
}

void LayDownSas()
{
	// The expected SCSI pages are rebuilt elsewhere with these exact arguments; change them
	// together or the comparisons drift.
	TMLayDownDisk(kSas, TMScsiDiskPages("SEAGATE", "ST4000NM0023", "0004", "Z1Z0ABCD", 38));
}

// The check is EXPECT rather than ASSERT because gtest's ASSERT needs a void function; a negative
// fd is still returned and later calls on it fail.
int Open(const char *name)
{
	int fd = PlatformDiskOpen(TMDiskPath(name).c_str(), O_RDONLY | O_NONBLOCK);
	EXPECT_GE(fd, 0) << strerror(errno);
	return fd;
}

// Builds from a pointer and length so NUL bytes inside binary pages survive the comparison.
std::string Str(const void *p, size_t n)
{
	return std::string((const char *)p, n);
}

// One SG_IO request and what came back.
struct SgResult {
	// rc stays -1 and the strings stay empty unless the ioctl returns 0; err keeps errno before
	// any later call can overwrite it.
	int rc = -1, err = 0;
	sg_io_hdr_t hdr;
	std::string sense; // sb_len_wr bytes
	std::string data;  // dxfer_len - resid bytes
};

SgResult SgIo(int fd, const std::vector<uint8_t> &cdb, int dir, unsigned len, std::string out = "",
	      unsigned timeout = 30000)
{
	SgResult r;
	// The 0xEE fill lets a test tell bytes the model never wrote from zeros it did write.
	std::vector<uint8_t> buf(len, 0xEE);
	// Only TO_DEV requests pass out; it is cut to len so the copy never overruns buf.
	if (!out.empty())
		memcpy(buf.data(), out.data(), std::min<size_t>(out.size(), len));
	uint8_t sense[32];
	// The sense buffer is prefilled too; only the sb_len_wr bytes the model reports are kept.
	memset(sense, 0xEE, sizeof sense);
	// Zeroing the header leaves every field not set below at zero, such as iovec_count and flags.
	memset(&r.hdr, 0, sizeof r.hdr);
	r.hdr.interface_id = 'S';
	r.hdr.dxfer_direction = dir;
	r.hdr.cmd_len = (unsigned char)cdb.size();
	r.hdr.cmdp = const_cast<uint8_t *>(cdb.data());
	// A 32-byte sense buffer, which SgLine writes into every expected log line as mx_sb_len=32.
	r.hdr.mx_sb_len = sizeof sense;
	r.hdr.sbp = sense;
	r.hdr.dxfer_len = len;
	// A null dxferp is used only when nothing is transferred; with a nonzero length the model
	// fails the call with EFAULT.
	r.hdr.dxferp = len ? buf.data() : nullptr;
	r.hdr.timeout = timeout;
	r.rc = PlatformDiskIoctl(fd, SG_IO, &r.hdr);
	r.err = errno;
	if (r.rc == 0) {
		r.sense = Str(sense, r.hdr.sb_len_wr);
		// The model reports a cut answer through resid: a 512-byte read with resid 412 keeps 100
		// bytes.
		r.data = Str(buf.data(), len - (size_t)r.hdr.resid);
	}
	return r;
}

// ATA PASS-THROUGH(16) as the SAT transport sends it.
std::vector<uint8_t> Sat16(uint8_t proto, uint8_t flags, uint8_t feature, uint8_t count, uint8_t lbaLow,
			   uint8_t command, bool smart)
{
	// Byte 1 is the SAT protocol shifted left by one (8 is PIO data-in, 6 non-data), byte 2 the
	// transfer flags, and bytes 10 and 12 carry the SMART signature 0x4F/0xC2 in LBA mid/high.
	// Tests read cdb[1] for the direction and cdb[6] for the count the model echoes.
	return {0x85, proto, flags, 0, feature, 0, count, 0, lbaLow, 0, uint8_t(smart ? 0x4F : 0), 0,
		uint8_t(smart ? 0xC2 : 0), 0, command, 0};
}

// Rebuilds the line the model logs for each SG_IO request, with the CDB and any outgoing data in
// hex; this must match the model's format character for character.
std::string SgLine(const char *dir, const std::vector<uint8_t> &cdb, unsigned len, unsigned timeout,
		   const std::string &out = "")
{
	return std::string("sg_io if=S dir=") + dir + " cmd_len=" + std::to_string(cdb.size()) +
	       " cmd=" + TMDiskHex(cdb) + " mx_sb_len=32 dxfer_len=" + std::to_string(len) +
	       " timeout=" + std::to_string(timeout) + (out.empty() ? "" : " out=" + TMDiskHex(out));
}

std::string Identify()
{
	return TMDiskIdentify(SataIdentity());
}

// ---- SAT ----

struct SatCase {
	const char *what;
	std::vector<uint8_t> cdb;
	// An empty page marks a non-data command, sent with SG_DXFER_NONE and a zero length.
	std::string page; // the page answered; "" for a command without data
};

TEST(DiskModelSat, DataAndNonDataCommandsAnswerTheirPages)
{
	LayDownSata();
	const SatCase cases[] = {
		{"identify", Sat16(8, 0x0E, 0, 1, 0, 0xEC, false), Identify()},
		{"smart data", Sat16(8, 0x0E, 0xD0, 1, 0, 0xB0, true), TMDiskSmartData(kAttrs)},
		{"thresholds", Sat16(8, 0x0E, 0xD1, 1, 1, 0xB0, true), TMDiskSmartThresholds(kAttrs)},
		{"log 6", Sat16(8, 0x0E, 0xD5, 1, 6, 0xB0, true), TMDiskSmartLog()},
		{"log 0", Sat16(8, 0x0E, 0xD5, 1, 0, 0xB0, true), TMDiskSmartLog()},
		{"smart enable", Sat16(6, 0x0C, 0xD8, 0, 1, 0xB0, true), ""},
		{"standby", Sat16(6, 0x0C, 0, 0, 0, 0xE0, false), ""},
	};
	int fd = Open(kSata);
	// The first log line is the open record, copied from the log itself because it carries the
	// process's effective ids and the open flags.
	std::vector<std::string> lines = {TMDiskRequests(kSata)[0]};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Data commands read 512 bytes, one sector; non-data commands transfer nothing.
		bool in = !c.page.empty();
		// The 20000 ms timeout is sent here and expected again in each log line.
		SgResult r = SgIo(fd, c.cdb, in ? SG_DXFER_FROM_DEV : SG_DXFER_NONE, in ? 512 : 0, "", 20000);
		ASSERT_EQ(r.rc, 0);
		EXPECT_EQ(r.hdr.status, 0);
		EXPECT_EQ(r.hdr.host_status | r.hdr.driver_status, 0);
		// SG_INFO_OK holds only when status, host and driver status are all zero.
		EXPECT_EQ(r.hdr.info, (unsigned)SG_INFO_OK);
		EXPECT_EQ(r.sense, "");
		EXPECT_EQ(r.data, c.page);
		lines.push_back(SgLine(in ? "from_dev" : "none", c.cdb, in ? 512 : 0, 20000));
	}
	PlatformDiskClose(fd);
	lines.push_back("close");
	// The log must hold the open line, one line per command in order, then close.
	EXPECT_EQ(TMDiskRequests(kSata), lines);
}

// The ATA status return descriptor: sense key, then the registers.
void ExpectAtaDescriptor(const std::string &sense, uint8_t key, uint8_t ascq, uint8_t status, uint8_t error,
			 uint8_t count)
{
	// Descriptor-format sense is an 8-byte header plus the 14-byte ATA status return descriptor
	// (code 0x09, length 0x0C); error, count and status sit at offsets 11, 13 and 21.
	ASSERT_EQ(sense.size(), 22u);
	EXPECT_EQ((uint8_t)sense[0], 0x72);
	EXPECT_EQ((uint8_t)sense[1], key);
	EXPECT_EQ((uint8_t)sense[3], ascq);
	EXPECT_EQ((uint8_t)sense[7], 14);
	EXPECT_EQ((uint8_t)sense[8], 0x09);
	EXPECT_EQ((uint8_t)sense[9], 0x0C);
	EXPECT_EQ((uint8_t)sense[11], error);
	EXPECT_EQ((uint8_t)sense[13], count);
	EXPECT_EQ((uint8_t)sense[21], status);
}

TEST(DiskModelSat, CheckPowerModeReturnsTheRegistersInSense)
{
	// Three modes cover a zero, a high-bit and an all-ones count byte; the disk is laid down again
	// each pass so the page set below is the only change.
	for (uint8_t mode : {0x00, 0x80, 0xFF}) {
		SCOPED_TRACE(mode);
		LayDownSata();
		TMDiskSetPage(kSata, PLATFORM_DISK_PAGE_POWER_MODE, std::string(1, (char)mode));
		int fd = Open(kSata);
		// Flags 0x2C add CK_COND to the non-data flags, so a successful command still returns
		// CHECK CONDITION with the registers in sense.
		SgResult r = SgIo(fd, Sat16(6, 0x2C, 0, 0, 0, 0xE5, false), SG_DXFER_NONE, 0, "", 20000);
		ASSERT_EQ(r.rc, 0);
		// Status 2 is CHECK CONDITION and driver status 0x08 marks sense as present; the key is
		// RECOVERED ERROR with ASCQ 0x1D, and the power mode comes back in the count register.
		EXPECT_EQ(r.hdr.status, 2);
		EXPECT_EQ(r.hdr.driver_status, 0x08);
		ExpectAtaDescriptor(r.sense, 0x01, 0x1D, 0x50, 0, mode);

		// ATA PASS-THROUGH(12) carries the same command.
		SgResult r12 = SgIo(fd, {0xA1, 6, 0x2C, 0, 0, 0, 0, 0, 0, 0xE5, 0, 0}, SG_DXFER_NONE, 0);
		ASSERT_EQ(r12.rc, 0);
		ExpectAtaDescriptor(r12.sense, 0x01, 0x1D, 0x50, 0, mode);
		PlatformDiskClose(fd);
	}
}

// Rejections are ABORTED COMMAND (key 0x0B) with status 0x51 and error 0x04, and the count echoed
// from the request, whether the page is missing or the request is malformed.
TEST(DiskModelSat, AbsentPagesAndWrongProtocolsAbortTheCommand)
{
	LayDownSata();
	// Removing only the thresholds page shows that one absent page aborts just its own command.
	TMDiskRemovePage(kSata, PLATFORM_DISK_PAGE_SMART_THRESHOLDS);
	const SatCase cases[] = {
		{"identify packet absent", Sat16(8, 0x0E, 0, 1, 0, 0xA1, false), ""},
		{"thresholds absent", Sat16(8, 0x0E, 0xD1, 1, 1, 0xB0, true), ""},
		{"log 2 absent", Sat16(8, 0x0E, 0xD5, 1, 2, 0xB0, true), ""},
		{"smart without signature", Sat16(8, 0x0E, 0xD0, 1, 0, 0xB0, false), ""},
		{"identify as non-data", Sat16(6, 0x0C, 0, 1, 0, 0xEC, false), ""},
		{"unknown command", Sat16(6, 0x0C, 0, 0, 0, 0x27, false), ""},
	};
	int fd = Open(kSata);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Every case is sent as a 512-byte data-in read, so resid 512 proves that nothing was
		// transferred, even for the non-data forms.
		SgResult r = SgIo(fd, c.cdb, SG_DXFER_FROM_DEV, 512, "", 20000);
		ASSERT_EQ(r.rc, 0);
		EXPECT_EQ(r.hdr.status, 2);
		EXPECT_EQ(r.hdr.info, (unsigned)SG_INFO_CHECK);
		EXPECT_EQ(r.hdr.resid, 512) << "no data comes with a rejected command";
		ExpectAtaDescriptor(r.sense, 0x0B, 0, 0x51, 0x04, c.cdb[6]);
	}
	PlatformDiskClose(fd);
}

TEST(DiskModelSat, ADiskWithoutSmartAbortsSmartButAnswersIdentify)
{
	TMIdentify id = SataIdentity();
	id.smart = false;
	// With smart off and no attributes, both the SMART read and SMART ENABLE are aborted, while
	// IDENTIFY is still answered.
	TMLayDownDisk(kSata, TMAtaDiskPages(id, {}));
	int fd = Open(kSata);
	EXPECT_EQ(SgIo(fd, Sat16(8, 0x0E, 0xD0, 1, 0, 0xB0, true), SG_DXFER_FROM_DEV, 512).hdr.status, 2);
	EXPECT_EQ(SgIo(fd, Sat16(6, 0x0C, 0xD8, 0, 1, 0xB0, true), SG_DXFER_NONE, 0).hdr.status, 2);
	SgResult r = SgIo(fd, Sat16(8, 0x0E, 0, 1, 0, 0xEC, false), SG_DXFER_FROM_DEV, 512);
	EXPECT_EQ(r.hdr.status, 0);
	EXPECT_EQ(r.data, TMDiskIdentify(id));
	PlatformDiskClose(fd);
}

TEST(DiskModelSat, IdentifyIsAnsweredAsStoredEvenWithABadChecksum)
{
	LayDownSata();
	std::string bad = Identify();
	// Byte 511 is the checksum byte; flipping one bit breaks the sum, and the model must return
	// the stored bytes without repairing them.
	bad[511] ^= 0x01;
	TMDiskSetPage(kSata, PLATFORM_DISK_PAGE_IDENTIFY, bad);
	int fd = Open(kSata);
	EXPECT_EQ(SgIo(fd, Sat16(8, 0x0E, 0, 1, 0, 0xEC, false), SG_DXFER_FROM_DEV, 512).data, bad);
	PlatformDiskClose(fd);
}

// ---- SCSI ----

struct ScsiCase {
	const char *what;
	std::vector<uint8_t> cdb;
	unsigned len;
	// For rejections, expected holds two bytes: the sense key, then the ASC.
	std::string expected; // data; for rejections the sense key, ASC
	bool rejected;
};

TEST(DiskModelScsi, CommandsAnswerTheirPagesUpToTheAllocationLength)
{
	LayDownSas();
	// The same arguments as LayDownSas, so these pages are exactly what the disk holds.
	auto pages = TMScsiDiskPages("SEAGATE", "ST4000NM0023", "0004", "Z1Z0ABCD", 38);
	std::vector<uint8_t> pad(4, 0);
	// Answers are cut to the CDB's allocation length: the INQUIRY "cut" case asks for 8 of a
	// 36-byte buffer. LOG SENSE takes its length from bytes 7–8 (0x0194 is 404), 0x40 in a page
	// byte selects current cumulative values, and mode page 0x5C selects changeable values.
	// Rejections use ILLEGAL REQUEST (05) with ASC 0x24 (invalid field in CDB) or 0x20 (invalid
	// opcode).
	const ScsiCase cases[] = {
		{"inquiry", {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0}, 36, pages["inquiry"], false},
		{"inquiry cut", {0x12, 0, 0, 0, 8, 0, 0, 0, 0, 0}, 36, pages["inquiry"].substr(0, 8), false},
		{"vpd 80", {0x12, 1, 0x80, 0, 252, 0, 0, 0, 0, 0}, 252, pages["vpd80"], false},
		{"log 03", {0x4D, 0, 0x43, 0, 0, 0, 0, 0, 64, 0}, 512, pages["logsense_03"], false},
		{"log 02", {0x4D, 0, 0x42, 0, 0, 0, 0, 0, 56, 0}, 512, pages["logsense_02"], false},
		{"log 05", {0x4D, 0, 0x45, 0, 0, 0, 0, 0, 64, 0}, 512, pages["logsense_05"], false},
		{"log 0d", {0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 16, 0}, 512, pages["logsense_0d"], false},
		{"log 15", {0x4D, 0, 0x55, 0, 0, 0, 0, 0, 20, 0}, 512, pages["logsense_15"], false},
		{"log 10", {0x4D, 0, 0x50, 0, 0, 0, 0, 0x01, 0x94, 0}, 512, pages["logsense_10"], false},
		{"mode 1c", {0x1A, 0, 0x1C, 0, 64, 0, 0, 0, 0, 0}, 512, pages["modesense_1c"], false},
		{"mode 1c changeable", {0x1A, 0, 0x5C, 0, 64, 0, 0, 0, 0, 0}, 512, pages["modesense_1c_changeable"], false},
		{"mode 0a", {0x1A, 0, 0x0A, 0, 64, 0, 0, 0, 0, 0}, 512, pages["modesense_0a"], false},
		{"request sense", {0x03, 0, 0, 0, 18, 0, 0, 0, 0, 0}, 512, pages["request_sense"], false},
		{"vpd 83 absent", {0x12, 1, 0x83, 0, 252, 0, 0, 0, 0, 0}, 252, "\x05\x24", true},
		{"log 2f absent", {0x4D, 0, 0x6F, 0, 0, 0, 0, 0, 64, 0}, 512, "\x05\x24", true},
		{"mode 08 absent", {0x1A, 0, 0x08, 0, 64, 0, 0, 0, 0, 0}, 512, "\x05\x24", true},
		{"unknown opcode", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 512, "\x05\x20", true},
		{"ata pass-through on a sas disk", Sat16(8, 0x0E, 0, 1, 0, 0xEC, false), 512, "\x05\x20", true},
	};
	int fd = Open(kSas);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The buffer size is c.len, separate from the allocation length in the CDB.
		SgResult r = SgIo(fd, c.cdb, SG_DXFER_FROM_DEV, c.len);
		ASSERT_EQ(r.rc, 0);
		if (!c.rejected) {
			EXPECT_EQ(r.hdr.status, 0);
			EXPECT_EQ(r.data, c.expected);
			continue;
		}
		EXPECT_EQ(r.hdr.status, 2);
		EXPECT_EQ(r.hdr.driver_status, 0x08);
		EXPECT_EQ(r.data, "");
		// SCSI rejections use 18-byte fixed-format sense (0x70), with the key at byte 2 and the
		// ASC at byte 12.
		ASSERT_EQ(r.sense.size(), 18u);
		EXPECT_EQ((uint8_t)r.sense[0], 0x70);
		EXPECT_EQ(r.sense[2], c.expected[0]);
		EXPECT_EQ(r.sense[12], c.expected[1]);
	}
	PlatformDiskClose(fd);
}

TEST(DiskModelScsi, NonDataCommandsAndTheUnitReadyStatus)
{
	LayDownSas();
	int fd = Open(kSas);
	// START STOP UNIT with IMMED and START, and SYNCHRONIZE CACHE(10); each non-data command is
	// expected to return GOOD.
	const std::vector<uint8_t> tur(10, 0), start = {0x1B, 1, 0, 0, 1, 0, 0, 0, 0, 0},
					     sync = {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	for (const auto &cdb : {tur, start, sync})
		EXPECT_EQ(SgIo(fd, cdb, SG_DXFER_NONE, 0).hdr.status, 0);

	// The one-byte TUR status page sets the status TEST UNIT READY returns; 0x08 is BUSY.
	TMDiskSetPage(kSas, PLATFORM_DISK_PAGE_TUR_STATUS, std::string(1, '\x08'));
	EXPECT_EQ(SgIo(fd, tur, SG_DXFER_NONE, 0).hdr.status, 0x08);
	// Fixed sense for NOT READY, ASC/ASCQ 04/01; with TUR status 2 the model returns the
	// REQUEST_SENSE page as the sense bytes.
	std::string notReady(18, '\0');
	notReady[0] = 0x70;
	notReady[2] = 0x02;
	notReady[7] = 10;
	notReady[12] = 0x04;
	notReady[13] = 0x01;
	TMDiskSetPage(kSas, PLATFORM_DISK_PAGE_TUR_STATUS, std::string(1, '\x02'));
	TMDiskSetPage(kSas, PLATFORM_DISK_PAGE_REQUEST_SENSE, notReady);
	SgResult r = SgIo(fd, tur, SG_DXFER_NONE, 0);
	EXPECT_EQ(r.hdr.status, 2);
	EXPECT_EQ(r.sense, notReady);
	PlatformDiskClose(fd);
}

TEST(DiskModelScsi, ModeSelectIsLoggedWithItsDataAndChecksThePage)
{
	LayDownSas();
	int fd = Open(kSas);
	// A 4-byte mode parameter header and then page 0x1C of length 0x0A; other differs only in the
	// page code, which gets the select rejected with ASC 0x26 (invalid field in parameter list).
	std::string iec = {0, 0, 0, 0, 0x1C, 0x0A, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
	std::string other = iec;
	other[4] = 0x19;
	// MODE SELECT(6) with PF and SP set and a 24-byte parameter list.
	const std::vector<uint8_t> cdb = {0x15, 0x11, 0, 0, 24, 0, 0, 0, 0, 0};
	EXPECT_EQ(SgIo(fd, cdb, SG_DXFER_TO_DEV, 24, iec).hdr.status, 0);
	SgResult r = SgIo(fd, cdb, SG_DXFER_TO_DEV, 24, other);
	EXPECT_EQ(r.hdr.status, 2);
	EXPECT_EQ(r.sense[12], 0x26);
	PlatformDiskClose(fd);
	std::vector<std::string> log = TMDiskRequests(kSas);
	// Four lines: open, both selects (the rejected one is logged too), close.
	ASSERT_EQ(log.size(), 4u);
	// Neither call passes a timeout, so SgIo's default of 30000 is what gets logged.
	EXPECT_EQ(log[1], SgLine("to_dev", cdb, 24, 30000, iec));
	EXPECT_EQ(log[2], SgLine("to_dev", cdb, 24, 30000, other));
}

TEST(DiskModelScsi, MalformedRequestsFailAsTheKernelFailsThem)
{
	LayDownSas();
	int fd = Open(kSas);
	const std::vector<uint8_t> cdb = {0x12, 0, 0, 0, 36, 0};
	uint8_t buf[36];
	sg_io_hdr_t h;
	// Before each malformed variant, reset rebuilds a valid header so each variant differs in one
	// field; mx_sb_len and timeout stay 0, as the log line shows.
	auto reset = [&] {
		memset(&h, 0, sizeof h);
		h.interface_id = 'S';
		h.dxfer_direction = SG_DXFER_FROM_DEV;
		h.cmd_len = 6;
		h.cmdp = const_cast<uint8_t *>(cdb.data());
		h.dxfer_len = sizeof buf;
		h.dxferp = buf;
	};
	reset();
	h.interface_id = 'Q';
	EXPECT_EQ(PlatformDiskIoctl(fd, SG_IO, &h), -1);
	EXPECT_EQ(errno, EINVAL);
	reset();
	// A CDB longer than 16 bytes is refused with EINVAL.
	h.cmd_len = 17;
	EXPECT_EQ(PlatformDiskIoctl(fd, SG_IO, &h), -1);
	EXPECT_EQ(errno, EINVAL);
	reset();
	h.dxferp = nullptr;
	EXPECT_EQ(PlatformDiskIoctl(fd, SG_IO, &h), -1);
	EXPECT_EQ(errno, EFAULT);
	EXPECT_EQ(PlatformDiskIoctl(fd, SG_IO, nullptr), -1);
	EXPECT_EQ(errno, EFAULT);
	// The model takes no block-device ioctls; BLKGETSIZE64 fails with ENOTTY.
	EXPECT_EQ(PlatformDiskIoctl(fd, BLKGETSIZE64, buf), -1);
	EXPECT_EQ(errno, ENOTTY);
	PlatformDiskClose(fd);
	std::vector<std::string> log = TMDiskRequests(kSas);
	// Seven lines: open, each of the four SG_IO attempts (the null header as "sg_io null"), the
	// foreign ioctl logged by its number, and close.
	ASSERT_EQ(log.size(), 7u);
	EXPECT_EQ(log[1], "sg_io if=Q dir=from_dev cmd_len=6 cmd=120000002400 mx_sb_len=0 dxfer_len=36 timeout=0");
	EXPECT_EQ(log[4], "sg_io null");
	EXPECT_EQ(log[5].rfind("ioctl 0x", 0), 0u);
}

// ---- IDE command ioctls ----

TEST(DiskModelDriveCmd, AnswersDataRegistersAndRejections)
{
	LayDownSata();
	// A power mode of 0x80 comes back in the third register after CHECK POWER MODE.
	TMDiskSetPage(kSata, PLATFORM_DISK_PAGE_POWER_MODE, std::string(1, '\x80'));
	int fd = Open(kSata);
	struct {
		const char *what;
		// HDIO_DRIVE_CMD arguments: command, sector, feature, count, followed by room for one
		// sector.
		uint8_t header[4];
		int rc;
		std::string data;      // bytes from 4 (data commands)
		// Data commands leave the first three header bytes as sent; non-data commands get status,
		// error and count written there, and rejections get 0x51, 0x04, 0.
		uint8_t registers[3];  // header after a command without data
	} cases[] = {
		{"identify", {0xEC, 0, 0, 1}, 0, Identify(), {0xEC, 0, 0}},
		{"smart data", {0xB0, 0, 0xD0, 1}, 0, TMDiskSmartData(kAttrs), {0xB0, 0, 0xD0}},
		{"thresholds", {0xB0, 1, 0xD1, 1}, 0, TMDiskSmartThresholds(kAttrs), {0xB0, 1, 0xD1}},
		{"log 6", {0xB0, 6, 0xD5, 1}, 0, TMDiskSmartLog(), {0xB0, 6, 0xD5}},
		{"smart enable", {0xB0, 1, 0xD8, 0}, 0, "", {0x50, 0, 0}},
		{"check power mode", {0xE5, 0, 0, 0}, 0, "", {0x50, 0, 0x80}},
		{"identify packet absent", {0xA1, 0, 0, 1}, -1, "", {0x51, 0x04, 0}},
		{"identify without its sector", {0xEC, 0, 0, 0}, -1, "", {0x51, 0x04, 0}},
	};
	std::vector<std::string> lines = {TMDiskRequests(kSata)[0]};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Prefilled with 0xEE so the test can check that non-data and rejected commands leave the
		// sector area untouched.
		std::vector<uint8_t> buf(4 + 512, 0xEE);
		memcpy(buf.data(), c.header, 4);
		// errno is cleared so that the EIO check on failing cases reflects this call.
		errno = 0;
		EXPECT_EQ(PlatformDiskIoctl(fd, HDIO_DRIVE_CMD, buf.data()), c.rc);
		if (c.rc != 0) {
			EXPECT_EQ(errno, EIO);
		}
		EXPECT_EQ(Str(buf.data() + 4, 512), c.data.empty() ? std::string(512, '\xEE') : c.data);
		EXPECT_EQ(Str(buf.data(), 3), Str(c.registers, 3));
		// The log records the header as sent, not as answered.
		lines.push_back("drive_cmd args=" + TMDiskHex(Str(c.header, 4)));
	}
	// The probe without data.
	EXPECT_EQ(PlatformDiskIoctl(fd, HDIO_DRIVE_CMD, nullptr), -1);
	// A null argument is the probe form; it fails with EINVAL and is logged as args=null.
	EXPECT_EQ(errno, EINVAL);
	lines.push_back("drive_cmd args=null");
	EXPECT_EQ(TMDiskRequests(kSata), lines);
	PlatformDiskClose(fd);
}

TEST(DiskModelDriveCmd, IdentityAnswersTheRecordedPage)
{
	LayDownSata();
	int fd = Open(kSata);
	uint8_t identity[512];
	ASSERT_EQ(PlatformDiskIoctl(fd, HDIO_GET_IDENTITY, identity), 0);
	// HDIO_GET_IDENTITY answers the identity form of the IDENTIFY page; the serial appears
	// unswapped at offset 20.
	EXPECT_EQ(Str(identity, 512), TMDiskIdentity(Identify()));
	EXPECT_EQ(Str(identity + 20, 10), kSataSerial);
	TMDiskRemovePage(kSata, PLATFORM_DISK_PAGE_IDENTITY);
	// Once the identity page is gone, the call fails with ENOTTY, as for a disk without the ioctl.
	EXPECT_EQ(PlatformDiskIoctl(fd, HDIO_GET_IDENTITY, identity), -1);
	EXPECT_EQ(errno, ENOTTY);
	PlatformDiskClose(fd);
	EXPECT_EQ(TMDiskRequests(kSata)[1], "get_identity");
}

TEST(DiskModelDriveCmd, AScsiDiskHasNoIdeCommands)
{
	LayDownSas();
	int fd = Open(kSas);
	// 4 + 512 bytes: a header asking for IDENTIFY with room for its sector.
	uint8_t buf[516] = {0xEC, 0, 0, 1};
	EXPECT_EQ(PlatformDiskIoctl(fd, HDIO_DRIVE_CMD, buf), -1);
	EXPECT_EQ(errno, ENOTTY);
	EXPECT_EQ(PlatformDiskIoctl(fd, HDIO_GET_IDENTITY, buf), -1);
	EXPECT_EQ(errno, ENOTTY);
	PlatformDiskClose(fd);
}

// ---- The vendor request ----

struct VendorRequest {
	// Two 32-bit lengths followed by the command area, the layout SCSI_IOCTL_SEND_COMMAND takes;
	// both lengths are sent as 540.
	uint32_t inlen = 540, outlen = 540;
	uint8_t cmd[540];
};

// Only bytes 0, 4 and 6–9 are set: command, sector, feature and count in 6 to 9. A data answer
// overwrites the area from byte 6, and a register answer lands in byte 9.
VendorRequest Vendor(uint8_t command, uint8_t sector, uint8_t feature, uint8_t count)
{
	VendorRequest v;
	memset(v.cmd, 0, sizeof v.cmd);
	v.cmd[0] = 0x0C;
	v.cmd[4] = 6;
	v.cmd[6] = command;
	v.cmd[7] = sector;
	v.cmd[8] = feature;
	v.cmd[9] = count;
	return v;
}

TEST(DiskModelVendor, RunsTheAtaCommandOfTheRequest)
{
	LayDownSata();
	TMDiskSetPage(kSata, PLATFORM_DISK_PAGE_POWER_MODE, std::string(1, '\x40'));
	int fd = Open(kSata);

	VendorRequest data = Vendor(0xB0, 0, 0xD0, 1);
	ASSERT_EQ(PlatformDiskIoctl(fd, SCSI_IOCTL_SEND_COMMAND, &data), 0);
	EXPECT_EQ(Str(data.cmd + 6, 512), TMDiskSmartData(kAttrs));

	VendorRequest power = Vendor(0xE5, 0, 0, 0);
	ASSERT_EQ(PlatformDiskIoctl(fd, SCSI_IOCTL_SEND_COMMAND, &power), 0);
	// CHECK POWER MODE returns the mode page's byte in the count position.
	EXPECT_EQ(power.cmd[9], 0x40);

	VendorRequest idle = Vendor(0xE3, 0, 0, 12);
	EXPECT_EQ(PlatformDiskIoctl(fd, SCSI_IOCTL_SEND_COMMAND, &idle), 0);

	VendorRequest absent = Vendor(0xA1, 0, 0, 1);
	VendorRequest other = Vendor(0xEC, 0, 0, 1);
	// Changing byte 0 makes the request unrecognised, so it fails with EIO like an absent page.
	other.cmd[0] = 0x12;
	for (VendorRequest *v : {&absent, &other}) {
		uint8_t before[540];
		memcpy(before, v->cmd, sizeof before);
		EXPECT_EQ(PlatformDiskIoctl(fd, SCSI_IOCTL_SEND_COMMAND, v), -1);
		EXPECT_EQ(errno, EIO);
		// A failed request must leave every byte of the command area as it was.
		EXPECT_EQ(Str(v->cmd, 540), Str(before, 540));
	}
	EXPECT_EQ(PlatformDiskIoctl(fd, SCSI_IOCTL_SEND_COMMAND, nullptr), -1);
	EXPECT_EQ(errno, EINVAL);
	PlatformDiskClose(fd);

	std::vector<std::string> log = TMDiskRequests(kSata);
	// Eight lines: open, the five requests (the null one as "send_command null"), close, and the
	// absent IDENTIFY PACKET; each line shows the first 16 bytes of the area.
	ASSERT_EQ(log.size(), 8u);
	EXPECT_EQ(log[1], "send_command inlen=540 outlen=540 cmd=0c0000000600b000d001000000000000");
	EXPECT_EQ(log[2], "send_command inlen=540 outlen=540 cmd=0c0000000600e5000000000000000000");
	EXPECT_EQ(log[3], "send_command inlen=540 outlen=540 cmd=" + TMDiskHex(Str(Vendor(0xE3, 0, 0, 12).cmd, 16)));
	EXPECT_EQ(log[6], "send_command null");
}

// ---- Open, close and injected faults ----

TEST(DiskModelOpen, OpenLogsTheEffectiveIdsAndCloseIsLogged)
{
	LayDownSata();
	// The gid is changed while euid is still 0, because a process at euid 1000 could no longer set
	// it; the uid is restored first for the same reason.
	ASSERT_EQ(setresgid(-1, 100, -1), 0);
	ASSERT_EQ(setresuid(-1, 1000, -1), 0);
	int fd = Open(kSata);
	ASSERT_EQ(setresuid(-1, 0, -1), 0);
	ASSERT_EQ(setresgid(-1, 0, -1), 0);
	PlatformDiskClose(fd);
	fd = PlatformDiskOpen(TMDiskPath(kSata).c_str(), O_RDWR);
	PlatformDiskClose(fd);
	// Flags are logged in octal: 04000 is O_NONBLOCK with O_RDONLY, 02 is O_RDWR.
	EXPECT_EQ(TMDiskRequests(kSata),
		  (std::vector<std::string>{"open euid=1000 egid=100 flags=04000", "close",
					    "open euid=0 egid=0 flags=02", "close"}));
}

TEST(DiskModelOpen, AnInjectedOpenFailureClosesTheFile)
{
	LayDownSata();
	TMDiskFailErrno(kSata, "open", EACCES);
	EXPECT_EQ(PlatformDiskOpen(TMDiskPath(kSata).c_str(), O_RDONLY), -1);
	EXPECT_EQ(errno, EACCES);
	// Only the open line is logged: the injected failure leaves no close line.
	EXPECT_EQ(TMDiskRequests(kSata).size(), 1u);
	// A plain regular file without pages is no disk: no log, no answers.
	TMWriteFile("/dev/sdc", "");
	int fd = PlatformDiskOpen("/dev/sdc", O_RDONLY);
	ASSERT_GE(fd, 0);
	uint8_t buf[516] = {0xEC, 0, 0, 1};
	EXPECT_EQ(PlatformDiskIoctl(fd, HDIO_DRIVE_CMD, buf), -1);
	EXPECT_EQ(PlatformDiskClose(fd), 0);
	EXPECT_FALSE(TMExists("/dev/sdc.disk"));
}

struct FaultCase {
	const char *what;
	std::string fault;       // the fault line
	std::vector<uint8_t> cdb; // the SAT command sent
	// With err nonzero, the ioctl must return -1 with that errno and the other fields are not
	// checked.
	int err;                 // errno of a failed ioctl; 0: it completes
	uint8_t status;
	uint16_t host, driver;
	std::string sense;       // expected sense bytes ("" none)
};

// SAT fixed-format sense: bytes 3 to 6 carry error, status, device and count; the ASCQ goes in
// byte 13 and the ASC byte stays zero.
std::string FixedAtaSense(uint8_t key, uint8_t ascq, uint8_t error, uint8_t status, uint8_t count)
{
	std::string s(18, '\0');
	s[0] = 0x70;
	s[2] = (char)key;
	s[3] = (char)error;
	s[4] = (char)status;
	s[6] = (char)count;
	s[7] = 10;
	s[13] = (char)ascq;
	return s;
}

// The descriptor form also returns LBA low and the SMART signature in LBA mid/high, which the
// fault answer copies from the request.
std::string DescAtaSense(uint8_t key, uint8_t ascq, uint8_t error, uint8_t status, uint8_t count, uint8_t lbaLow,
			 bool smart)
{
	std::string s(22, '\0');
	s[0] = 0x72;
	s[1] = (char)key;
	s[3] = (char)ascq;
	s[7] = 14;
	s[8] = 0x09;
	s[9] = 0x0C;
	s[11] = (char)error;
	s[13] = (char)count;
	s[15] = (char)lbaLow;
	s[17] = smart ? 0x4F : 0;
	s[19] = smart ? (char)0xC2 : 0;
	s[21] = (char)status;
	return s;
}

TEST(DiskModelFaults, EachFormFailsOnlyTheMatchingCommand)
{
	const auto identify = Sat16(8, 0x0E, 0, 1, 0, 0xEC, false);
	const auto data = Sat16(8, 0x0E, 0xD0, 1, 0, 0xB0, true);
	const auto power = Sat16(6, 0x2C, 0, 0, 0, 0xE5, false);
	// A fault line names a transport or an ATA command (optionally with a feature) or a SCSI
	// opcode, then the outcome: errno N, check fixed/desc with optional register overrides, host
	// N, driver N or short N. The last two cases show that lines naming a different feature or
	// opcode leave the command answered.
	const FaultCase cases[] = {
		{"errno", "ata ec errno 5", identify, EIO, 0, 0, 0, ""},
		{"errno of the transport", "sg_io errno 16", data, EBUSY, 0, 0, 0, ""},
		{"scsi opcode", "scsi 85 errno 22", identify, EINVAL, 0, 0, 0, ""},
		{"fixed sense", "ata ec check fixed", identify, 0, 2, 0, 0x08, FixedAtaSense(0x0B, 0, 0x04, 0x51, 1)},
		{"descriptor sense", "ata b0 d0 check desc", data, 0, 2, 0, 0x08,
		 DescAtaSense(0x0B, 0, 0x04, 0x51, 1, 0, true)},
		{"power mode in fixed sense", "ata e5 check fixed key=01 ascq=1d status=50 error=00 count=ff", power, 0,
		 2, 0, 0x08, FixedAtaSense(0x01, 0x1D, 0, 0x50, 0xFF)},
		{"host status", "ata ec host 7", identify, 0, 0, 7, 0, ""},
		{"driver status", "ata ec driver 6", identify, 0, 0, 0, 6, ""},
		{"another feature does not match", "ata b0 d1 errno 5", data, 0, 0, 0, 0, ""},
		{"another command does not match", "scsi 12 errno 5", identify, 0, 0, 0, 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		LayDownSata();
		TMDiskInjectFault(kSata, c.fault);
		int fd = Open(kSata);
		// Protocol byte 8 marks a data-in command, read as 512 bytes; the others are sent without
		// data.
		SgResult r = SgIo(fd, c.cdb, c.cdb[1] == 8 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE, c.cdb[1] == 8 ? 512 : 0);
		PlatformDiskClose(fd);
		// Whatever the fault, the log holds open, the one request and close.
		EXPECT_EQ(TMDiskRequests(kSata).size(), 3u);
		if (c.err != 0) {
			EXPECT_EQ(r.rc, -1);
			EXPECT_EQ(r.err, c.err);
			continue;
		}
		ASSERT_EQ(r.rc, 0);
		EXPECT_EQ(r.hdr.status, c.status);
		EXPECT_EQ(r.hdr.host_status, c.host);
		EXPECT_EQ(r.hdr.driver_status, c.driver);
		EXPECT_EQ(r.sense, c.sense);
		// Any nonzero status, host or driver status must turn info into SG_INFO_CHECK.
		bool failed = c.status != 0 || c.host != 0 || c.driver != 0;
		EXPECT_EQ(r.hdr.info, failed ? (unsigned)SG_INFO_CHECK : (unsigned)SG_INFO_OK);
		if (failed && c.cdb[1] == 8) {
			EXPECT_EQ(r.data, "") << "a failed command brings no data";
		}
	}
}

TEST(DiskModelFaults, OtherTransportsFailWithTheirErrno)
{
	LayDownSata();
	// ENOTTY (25) for the identity call, a descriptor CHECK with set registers for the SMART read,
	// and a host status for CHECK POWER MODE; the line "ata b0 errno 5" also matches the read but
	// comes after.
	TMDiskInjectFault(kSata, "identity errno 25");
	TMDiskInjectFault(kSata, "ata b0 d0 check desc status=41 error=10 count=03");
	TMDiskInjectFault(kSata, "ata b0 errno 5");
	TMDiskInjectFault(kSata, "ata e5 host 1");
	int fd = Open(kSata);
	uint8_t identity[512];
	EXPECT_EQ(PlatformDiskIoctl(fd, HDIO_GET_IDENTITY, identity), -1);
	EXPECT_EQ(errno, ENOTTY);
	// The first matching line wins: the data read gets the set registers.
	uint8_t buf[516] = {0xB0, 0, 0xD0, 1};
	// Over HDIO_DRIVE_CMD a CHECK fault fails with EIO and still writes the overridden status,
	// error and count into the header.
	EXPECT_EQ(PlatformDiskIoctl(fd, HDIO_DRIVE_CMD, buf), -1);
	EXPECT_EQ(errno, EIO);
	EXPECT_EQ(Str(buf, 3), Str("\x41\x10\x03", 3));
	uint8_t power[4] = {0xE5, 0, 0, 0};
	// A host-status fault fails with EIO over both the IDE and the vendor request.
	EXPECT_EQ(PlatformDiskIoctl(fd, HDIO_DRIVE_CMD, power), -1);
	EXPECT_EQ(errno, EIO);
	VendorRequest v = Vendor(0xE5, 0, 0, 0);
	EXPECT_EQ(PlatformDiskIoctl(fd, SCSI_IOCTL_SEND_COMMAND, &v), -1);
	EXPECT_EQ(errno, EIO);
	// The disk answers what no fault names.
	uint8_t id[516] = {0xEC, 0, 0, 1};
	EXPECT_EQ(PlatformDiskIoctl(fd, HDIO_DRIVE_CMD, id), 0);
	PlatformDiskClose(fd);
}

// A short answer: GOOD status, the data cut after the given bytes and the
// rest counted as residual; without SCSI status it fails as other faults do.
TEST(DiskModelFaults, ShortAnswersCutTheTransfer)
{
	LayDownSata();
	// The identify answer is cut after 100 bytes.
	TMDiskInjectFault(kSata, "ata ec short 100");
	int fd = Open(kSata);
	SgResult r = SgIo(fd, Sat16(8, 0x0E, 0, 1, 0, 0xEC, false), SG_DXFER_FROM_DEV, 512);
	ASSERT_EQ(r.rc, 0);
	EXPECT_EQ(r.hdr.status, 0);
	EXPECT_EQ(r.hdr.driver_status, 0);
	EXPECT_EQ(r.hdr.resid, 412);
	EXPECT_EQ(r.data, Identify().substr(0, 100));
	uint8_t id[516] = {0xEC, 0, 0, 1};
	// HDIO_DRIVE_CMD carries no SCSI status, so the same short fault fails it with EIO.
	EXPECT_EQ(PlatformDiskIoctl(fd, HDIO_DRIVE_CMD, id), -1);
	EXPECT_EQ(errno, EIO);
	PlatformDiskClose(fd);

	LayDownSas();
	// The more specific line for VPD page 0x80 comes first, because the first matching line wins;
	// plain INQUIRY falls through to the 30-byte cut.
	TMDiskInjectFault(kSas, "scsi 12 80 short 0");
	TMDiskInjectFault(kSas, "scsi 12 short 30");
	auto pages = TMScsiDiskPages("SEAGATE", "ST4000NM0023", "0004", "Z1Z0ABCD", 38);
	fd = Open(kSas);
	r = SgIo(fd, {0x12, 1, 0x80, 0, 252, 0, 0, 0, 0, 0}, SG_DXFER_FROM_DEV, 252);
	EXPECT_EQ(r.hdr.status, 0);
	EXPECT_EQ(r.data, "");
	r = SgIo(fd, {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0}, SG_DXFER_FROM_DEV, 36);
	EXPECT_EQ(r.hdr.status, 0);
	EXPECT_EQ(r.data, pages["inquiry"].substr(0, 30));
	// Shorter than the cut: the page as it is.
	r = SgIo(fd, {0x12, 0, 0, 0, 8, 0, 0, 0, 0, 0}, SG_DXFER_FROM_DEV, 36);
	EXPECT_EQ(r.data, pages["inquiry"].substr(0, 8));
	PlatformDiskClose(fd);
}

// ---- The fixture's pages ----

unsigned Sum(const std::string &sector)
{
	// A checksummed sector is valid when all its bytes sum to 0 modulo 256.
	unsigned sum = 0;
	for (unsigned char c : sector)
		sum += c;
	return sum % 256;
}

TEST(DiskModelFixture, PagesCarryTheirFieldsAndChecksums)
{
	TMIdentify id = SataIdentity();
	std::string identify = TMDiskIdentify(id);
	ASSERT_EQ(identify.size(), 512u);
	EXPECT_EQ(Sum(identify), 0u);
	// Byte 510 holds the 0xA5 signature and byte 511 the checksum that makes the sector sum to
	// zero.
	EXPECT_EQ((uint8_t)identify[510], 0xA5);
	// ATA strings put two characters in each word with the first in the high byte, so "WD-S" is
	// stored as "DWS-" and the firmware string as "280.A028".
	EXPECT_EQ(identify.substr(20, 4), "DWS-") << "two characters a word, the first in the high byte";
	EXPECT_EQ(identify.substr(46, 8), "280.A028");
	// Byte 412 is the low byte of word 206.
	EXPECT_EQ(identify[412] & 1, 1) << "word 206: SCT";
	id.sct = false;
	id.integrity = false;
	identify = TMDiskIdentify(id);
	EXPECT_EQ(identify[412] & 1, 0);
	// With sct and integrity off, bytes 510 and 511 are both zero: no signature and no checksum.
	EXPECT_EQ(identify.substr(510), std::string(2, '\0'));
	std::string identity = TMDiskIdentity(identify);
	// The identity form holds the serial unswapped and space-padded to 20 bytes, with the model at
	// offset 54.
	EXPECT_EQ(identity.substr(20, 20), std::string(kSataSerial) + std::string(10, ' '));
	EXPECT_EQ(identity.substr(54, 17), kSataModel);

	std::string values = TMDiskSmartData(kAttrs), thresholds = TMDiskSmartThresholds(kAttrs);
	EXPECT_EQ(Sum(values), 0u);
	EXPECT_EQ(Sum(thresholds), 0u);
	// Entry 3 (194): id, flags, value, worst, six raw bytes.
	EXPECT_EQ(values.substr(26, 11), Str("\xC2\x22\x00\x71\x64\x23\x00\x0F\x00\x2D\x00", 11));
	// The first threshold entry: id 1, threshold 0x33 (51).
	EXPECT_EQ(thresholds.substr(2, 2), Str("\x01\x33", 2));

	std::string temperature = TMDiskLogTemperature(35);
	EXPECT_EQ(temperature[0], 0x0D);
	EXPECT_EQ(temperature[9], 35);
	std::string inquiry = TMDiskInquiry("SEAGATE", "ST4000NM0023", "0004");
	// Vendor, product and revision are space-padded to 8, 16 and 4 bytes from offset 8.
	EXPECT_EQ(inquiry.substr(8, 28), "SEAGATE ST4000NM0023    0004");
	// The VPD header is page code 0x80 and a length, followed by the serial itself.
	EXPECT_EQ(TMDiskVpd80("Z1Z0"), Str("\x00\x80\x00\x04Z1Z0", 8));
}

// ---- Real devices ----

TEST(DiskModelRealDevice, ABlockDeviceTakesTheRealCalls)
{
	// A 1 MiB image, attached as a loop device at the disk's name so the open goes to a real block
	// device.
	TMWriteFile("/tmp/disk.img", std::string(1 << 20, '\0'));
	ASSERT_NE(TMAttachLoop("/tmp/disk.img", "/dev/sdz"), "");
	// Pages beside a real device change nothing.
	TMDiskSetPage("sdz", PLATFORM_DISK_PAGE_IDENTIFY, Identify());
	TMDiskSetPage("sdz", PLATFORM_DISK_PAGE_IDENTITY, TMDiskIdentity(Identify()));
	// An empty, world-writable request log beside the device; it must stay empty, showing that no
	// call was taken by the model.
	TMWriteFile("/dev/sdz.disk/requests", "", 0666);
	int fd = PlatformDiskOpen("/dev/sdz", O_RDONLY | O_NONBLOCK);
	ASSERT_GE(fd, 0) << strerror(errno);
	uint64_t size = 0;
	// BLKGETSIZE64 reaches the real device and reports the image size.
	ASSERT_EQ(PlatformDiskIoctl(fd, BLKGETSIZE64, &size), 0) << strerror(errno);
	EXPECT_EQ(size, 1u << 20);
	uint8_t buf[516] = {0xEC, 0, 0, 1};
	EXPECT_EQ(PlatformDiskIoctl(fd, HDIO_DRIVE_CMD, buf), -1) << "a loop device has no ATA commands";
	EXPECT_EQ(PlatformDiskClose(fd), 0);
	EXPECT_EQ(TMReadFile("/dev/sdz.disk/requests"), "");
}

} // namespace
