// The checksum list of a directory: its line format, the four-byte sample,
// the kinds of entries, strict and non-strict mode and the result numbers.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../lib/cksum/cksum_internal.h"
#include "olibc_cksum.h"
#include "olibc_error.h"
#include "testmachine.h"

namespace
{

const std::string kDir = "/tmp/boot";

// "CRC SIZE" as the checksum tool prints them for the file.
std::string ToolFields(const std::string &name)
{
	TMResult r = TMRun({"/usr/bin/cksum", "-o", "3", name}, kDir);
	EXPECT_EQ(r.status, 0) << r.err;
	std::string line = r.out;
	size_t second = line.find(' ', line.find(' ') + 1);
	return line.substr(0, second);
}

// The list line of a regular file sampled at offset (four bytes fit there).
std::string RegularLine(const std::string &name, size_t offset)
{
	std::string content = TMReadFile(kDir + "/" + name);
	int sum = 0;
	for (size_t i = offset; i < offset + 4 && i < content.size(); i++)
		sum += (unsigned char)content[i];
	return ToolFields(name) + " " + name + " " + std::to_string(offset + content.size()) + " " +
	       std::to_string(sum) + "\n";
}

struct Totals {
	uint32_t sizes = 0, offsets = 0, sums = 0;
};

// Totals of the lines, as the trailer carries them.
std::string Trailer(const std::string &lines, int64_t adjustSums = 0)
{
	Totals t;
	for (const auto &line : TMLines(lines)) {
		char crc[32], size[32], path[256];
		long long field4 = 0, field5 = 0;
		if (sscanf(line.c_str(), "%31s %31s %255s %lld %lld", crc, size, path, &field4, &field5) != 5)
			continue;
		t.sizes += (uint32_t)std::stoll(size);
		t.offsets += (uint32_t)field4;
		t.sums += (uint32_t)field5;
	}
	return "#Orvacksum " + std::to_string(t.sizes) + " " + std::to_string(t.offsets) + " " +
	       std::to_string(t.sums + adjustSums) + "\n";
}

// A boot directory with one entry of every kind, and its list.
std::string LayDownDirectory()
{
	TMWriteFile(kDir + "/zImage", "kernel image bytes 0123456789");
	TMWriteFile(kDir + "/sub/rd.gz", std::string("\x01\x02\xfe\xff ramdisk", 11));
	TMWriteFile(kDir + "/empty", "");
	TMWriteFile(kDir + "/two", "\x10\x20");
	EXPECT_EQ(symlink("zImage", (kDir + "/link").c_str()), 0);
	EXPECT_EQ(mkfifo((kDir + "/fifo").c_str(), 0644), 0);
	EXPECT_EQ(mknod((kDir + "/null").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
	EXPECT_EQ(mknod((kDir + "/loop").c_str(), S_IFBLK | 0600, makedev(7, 0)), 0);
	return RegularLine("zImage", 5) + "  \t" + RegularLine("sub/rd.gz", 0) + ToolFields("empty") +
	       " empty 12345 2767\n" + RegularLine("two", 0) +
	       // the link's target "zImage" has 6 bytes; its sum is its offset
	       "0 6 link 8 2\n" + "0 0 fifo 7 1824\n" + "0 0 null 0 1814\n" + "0 0 loop 99 2552\n";
}

void WriteList(const std::string &text)
{
	TMWriteFile(kDir + "/checksum.orva", text);
}

} // namespace

TEST(CksumCheckDir, EntryKindsAndModes)
{
	const std::string lines = LayDownDirectory();
	struct Case {
		const char *name;
		std::string list;
		int strict;
		int want;
	} cases[] = {
	    {"every kind", lines, 0, 0},
	    {"strict without trailer", lines, 1, ORVAERR_CKSUM_MISMATCH},
	    {"strict with trailer", lines + Trailer(lines), 1, 0},
	    {"trailer with blank", lines + "# Orvacksum" + Trailer(lines).substr(10), 1, 0},
	    {"lines after the trailer are not read", lines + Trailer(lines) + "garbage\n", 1, 0},
	    {"trailer off by one", lines + Trailer(lines, 1), 0, ORVAERR_CKSUM_MISMATCH},
	    {"trailer before any entry", Trailer("") + lines, 0, ORVAERR_CKSUM_MISMATCH},
	    {"other comment", "# made by hand\n" + lines, 0, ORVAERR_CKSUM_MISMATCH},
	    {"empty line", lines + "\n", 0, ORVAERR_CKSUM_MISMATCH},
	    {"blank line", lines + " \t\n", 0, ORVAERR_CKSUM_MISMATCH},
	    {"missing sum", RegularLine("zImage", 5).substr(0, RegularLine("zImage", 5).rfind(' ')) + "\n", 0,
	     ORVAERR_CKSUM_MISMATCH},
	    {"offset not a number", "0 0 fifo x 1824\n", 0, ORVAERR_CKSUM_MISMATCH},
	    {"wrong fixed sum", "0 0 fifo 7 1825\n", 0, ORVAERR_CKSUM_MISMATCH},
	    {"empty list", "", 0, ORVAERR_CKSUM_MISMATCH},
	    {"missing file", "0 0 gone 7 1824\n", 0, ORVAERR_CKSUM_MISMATCH},
	    {"outside the directory", "0 0 ../outside 7 1824\n", 0, ORVAERR_CKSUM_MISMATCH},
	    // "/tmp/bootx" begins with "/tmp/boot" but is not inside it.
	    {"sibling with a common prefix", "0 0 ../bootx/fifo 7 1824\n", 0, ORVAERR_CKSUM_MISMATCH},
	    {"the tool fails on a directory", "0 0 sub 7 1824\n", 0, ORVAERR_SYSCALL},
	    // a field longer than 15 characters runs into the next field
	    {"over-long field", "0000000000000000 0 fifo 7 1824\n", 0, ORVAERR_CKSUM_MISMATCH},
	};
	TMWriteFile("/tmp/outside", "x");
	TMMkdirP("/tmp/bootx");
	ASSERT_EQ(mkfifo("/tmp/bootx/fifo", 0644), 0);
	for (const auto &c : cases) {
		WriteList(c.list);
		EXPECT_EQ(ORVACksumCheckDirEx(kDir.c_str(), c.strict), c.want) << c.name;
	}
	EXPECT_NE(TMSyslog().find("Realpath is not compatible with input path"), std::string::npos);
	// The check leaves no temporary file behind.
	EXPECT_EQ(TMRun({"/bin/sh", "-c", "ls /tmp | grep -c orvacksum"}).out, "0\n");
}

TEST(CksumCheckDir, ChangedFiles)
{
	struct Case {
		const char *name;
		std::function<void()> change;
	} cases[] = {
	    {"byte inside the sample",
	     [] { TMWriteFile(kDir + "/zImage", "kernel_image bytes 0123456789"); }},
	    {"byte outside the sample",
	     [] { TMWriteFile(kDir + "/zImage", "kernel image bytes 0123456788"); }},
	    {"truncated", [] { TMWriteFile(kDir + "/zImage", "kernel image bytes"); }},
	    {"appended", [] { TMWriteFile(kDir + "/zImage", "kernel image bytes 0123456789!"); }},
	    {"removed", [] { unlink((kDir + "/zImage").c_str()); }},
	    {"link retargeted",
	     [] {
		     unlink((kDir + "/link").c_str());
		     ASSERT_EQ(symlink("two", (kDir + "/link").c_str()), 0);
	     }},
	};
	for (const auto &c : cases) {
		ASSERT_EQ(TMRun({"/bin/rm", "-rf", kDir}).status, 0);
		WriteList(LayDownDirectory());
		ASSERT_EQ(ORVACksumCheckDir(kDir.c_str()), 0) << c.name;
		c.change();
		EXPECT_EQ(ORVACksumCheckDir(kDir.c_str()), ORVAERR_CKSUM_MISMATCH) << c.name;
	}
}

TEST(CksumCheckDir, ListThatCannotBeRead)
{
	EXPECT_EQ(ORVACksumCheckDir(nullptr), ORVAERR_CKSUM_ARG);
	EXPECT_EQ(ORVACksumCheckDir(""), ORVAERR_CKSUM_ARG);
	TMMkdirP(kDir);
	EXPECT_EQ(ORVACksumCheckDir(kDir.c_str()), ORVAERR_OPEN);
	// A list that opens but fails to read is an error, not a verified
	// directory.
	TMMkdirP(kDir + "/checksum.orva");
	EXPECT_EQ(ORVACksumCheckDir(kDir.c_str()), ORVAERR_READ);
	// The check reports by its result only.
	OLIBCErrSet(0, nullptr, 0);
	ORVACksumCheckDir("/nonexistent");
	EXPECT_EQ(OLIBCErrGet(), 0);
}

TEST(CksumSampleGet, OffsetsAndSizes)
{
	TMWriteFile("/tmp/two", "\x10\x20");
	int32_t offset = -1, size = 0, sum = 0;
	// Four bytes do not fit: a two-byte file is sampled from its start.
	ASSERT_EQ(ORVACksumSampleGet("/tmp/two", &offset, &sum, &size), 0);
	EXPECT_EQ(offset, 0);
	EXPECT_EQ(sum, 0x30);
	EXPECT_EQ(size, 2);

	// A stored value below the size gives a negative offset.
	TMWriteFile("/tmp/ten", "0123456789");
	offset = 9;
	EXPECT_EQ(ORVACksumSampleGet("/tmp/ten", &offset, &sum, &size), ORVAERR_CKSUM_OFFSET);
	// The last byte as offset moves back by four.
	offset = 19;
	ASSERT_EQ(ORVACksumSampleGet("/tmp/ten", &offset, &sum, &size), 0);
	EXPECT_EQ(offset, 5);
	EXPECT_EQ(sum, '5' + '6' + '7' + '8');
	EXPECT_EQ(ORVACksumSampleGet("/tmp/none", &offset, &sum, &size), ORVAERR_STAT);
}

TEST(CksumSampleGet, LargeFiles)
{
	// The check's own sample has 64-bit offsets and sizes. 4 GiB: a size
	// whose low 32 bits are zero is sampled like any other.
	int fd = open("/tmp/big", O_WRONLY | O_CREAT, 0644);
	ASSERT_GE(fd, 0);
	const off_t big = (off_t)1 << 32;
	ASSERT_EQ(ftruncate(fd, big), 0);
	ASSERT_EQ(pwrite(fd, "\x01\x02\x03\x04", 4, big - 4), 4);
	off_t offset = -1, size = 0;
	int32_t sum = -1;
	ASSERT_EQ(CksumSampleGet("/tmp/big", &offset, &sum, &size), 0);
	EXPECT_EQ(size, big);
	EXPECT_GE(offset, 0);
	EXPECT_LT(offset, big);
	// The stored value (offset plus size, beyond 32 bits) gives the
	// position back.
	offset = big - 4 + big;
	ASSERT_EQ(CksumSampleGet("/tmp/big", &offset, &sum, &size), 0);
	EXPECT_EQ(offset, big - 4);
	EXPECT_EQ(sum, 10);

	// A size beyond the list's 15-digit field fails cleanly.
	ASSERT_EQ(ftruncate(fd, (off_t)1000000000000000LL), 0);
	close(fd);
	offset = -1;
	EXPECT_EQ(CksumSampleGet("/tmp/big", &offset, &sum, &size), ORVAERR_CKSUM_OFFSET);
}

// The exported forms (by name, and of an open descriptor) have 32-bit
// values: a file that fits is sampled as the check samples it; a larger one
// is refused and nothing is written, never sampled under its size cut to 32
// bits.
TEST(CksumSampleGet, ExportedFormRefusesFilesBeyond32Bits)
{
	const off_t kMax = INT32_MAX;
	// The stored value of the largest file that fits is its size (offset 0).
	struct Case {
		off_t size;
		int32_t in;
		int ret;
	} cases[] = {{kMax, INT32_MAX, 0},
	             {kMax + 1, -1, ORVAERR_CKSUM_OFFSET},
	             {((off_t)1 << 32) + 8, -1, ORVAERR_CKSUM_OFFSET}};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.size);
		int fd = open("/tmp/big", O_WRONLY | O_CREAT | O_TRUNC, 0644);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(ftruncate(fd, c.size), 0);
		ASSERT_EQ(pwrite(fd, "\x01\x02\x03\x04", 4, 0), 4);
		close(fd);
		for (bool byFd : {false, true}) {
			SCOPED_TRACE(byFd ? "descriptor" : "name");
			int32_t offset = c.in, sum = -1, size = -1;
			fd = open("/tmp/big", O_RDONLY);
			ASSERT_GE(fd, 0);
			ASSERT_EQ(byFd ? ORVACksumSampleGetFd(fd, &offset, &sum, &size)
			               : ORVACksumSampleGet("/tmp/big", &offset, &sum, &size),
			          c.ret);
			close(fd);
			if (c.ret == 0) {
				EXPECT_EQ(offset, 0);
				EXPECT_EQ(sum, 10);
				EXPECT_EQ(size, INT32_MAX);
			} else {
				EXPECT_EQ(offset, c.in);
				EXPECT_EQ(sum, -1);
				EXPECT_EQ(size, -1);
			}
		}
	}
}

// The fresh checksum output that ORVACksumTmpMatch compares belongs to the
// check running in the calling thread, and only while it compares an entry:
// outside a check there is none, whatever the CRC and size asked for.
TEST(CksumTmpMatch, OnlyInsideTheThreadsCheck)
{
	TMWriteFile(kDir + "/zImage", "kernel image bytes 0123456789");
	WriteList(RegularLine("zImage", 5));
	std::string fields = ToolFields("zImage");
	std::string crc = fields.substr(0, fields.find(' ')), size = fields.substr(fields.find(' ') + 1);
	struct Case {
		const char *when;
		std::function<void()> before;
	} cases[] = {
	    {"before any check", [] {}},
	    {"after a check that verified", [] { ASSERT_EQ(ORVACksumCheckDir(kDir.c_str()), 0); }},
	    {"after a check that failed",
	     [] {
		     TMWriteFile(kDir + "/zImage", "kernel image bytes 0123456788");
		     ASSERT_EQ(ORVACksumCheckDir(kDir.c_str()), ORVAERR_CKSUM_MISMATCH);
	     }},
	};
	for (const auto &c : cases) {
		c.before();
		EXPECT_EQ(ORVACksumTmpMatch(crc.c_str(), size.c_str()), ORVAERR_OPEN) << c.when;
		EXPECT_EQ(ORVACksumTmpMatch("0", "0"), ORVAERR_OPEN) << c.when;
	}
	EXPECT_EQ(ORVACksumTmpMatch(nullptr, size.c_str()), ORVAERR_CKSUM_MISMATCH);
	EXPECT_EQ(ORVACksumTmpMatch(crc.c_str(), nullptr), ORVAERR_CKSUM_MISMATCH);
}

// Checks of different directories in several threads at once each compare
// their own fresh output: every directory verifies, every time.
TEST(CksumTmpMatch, ChecksInSeveralThreads)
{
	if (TMUnderEmulator())
		GTEST_SKIP() << "qemu's user-mode emulation cannot fork reliably while other threads run";
	alarm(120);
	const int threads = 4, files = 12, rounds = 4;
	std::vector<std::string> dirs;
	for (int t = 0; t < threads; t++) {
		std::string dir = "/tmp/boot" + std::to_string(t);
		std::string list;
		for (int f = 0; f < files; f++) {
			std::string name = "f" + std::to_string(f);
			TMWriteFile(dir + "/" + name, "thread " + std::to_string(t) + " file " + name);
			TMResult r = TMRun({"/usr/bin/cksum", "-o", "3", name}, dir);
			ASSERT_EQ(r.status, 0) << r.err;
			std::string content = TMReadFile(dir + "/" + name);
			int sum = 0;
			for (size_t i = 0; i < 4; i++)
				sum += (unsigned char)content[i];
			list += r.out.substr(0, r.out.size() - 1) + " " + std::to_string(content.size()) +
			        " " + std::to_string(sum) + "\n";
		}
		TMWriteFile(dir + "/checksum.orva", list);
		ASSERT_EQ(ORVACksumCheckDirEx(dir.c_str(), 0), 0) << dir;
		dirs.push_back(dir);
	}
	std::vector<int> failures(threads, 0);
	std::vector<std::thread> workers;
	for (int t = 0; t < threads; t++)
		workers.emplace_back([&, t] {
			for (int i = 0; i < rounds; i++)
				if (ORVACksumCheckDirEx(dirs[t].c_str(), 0) != 0)
					failures[t]++;
		});
	for (auto &w : workers)
		w.join();
	alarm(0);
	for (int t = 0; t < threads; t++)
		EXPECT_EQ(failures[t], 0) << dirs[t];
}
