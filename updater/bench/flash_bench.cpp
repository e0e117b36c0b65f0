// Times, inside the disposable test machine, the RedBoot flash update of a
// 4 MiB kernel and an 8 MiB ramdisk over the flash-chip model against a bare
// write and read-back compare of the same bytes into the same partition
// windows, and against the same durable work done plainly with the update's
// request sizes, and prints the ratios. The layout is that of the flash fixture
// (RedBoot, zImage, rd.gz, vendor, RedBoot Config, FIS directory) with
// 64 KiB erase blocks: the ramdisk needs one erase block more than its
// partition holds, so the kernel lends it and the ramdisk moves. Run by
// tools/bench-flash; never by CI.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "orva_mtd.h"
#include "platform_mtd.h"
#include "updater.h"
#include "updater_run.h"

static const char kVolume[] = "/volume1";
static const char kUpdate[] = "/volume1/upd@te";
static const char kChip[] = "/dev/" PLATFORM_MTD_CHIP_IMAGE;
static const char kChipFaults[] = "/dev/" PLATFORM_MTD_CHIP_FAULTS;
static const int kRounds = 5;

static const uint32_t E = 0x10000; // erase block
static const uint32_t kKernelBytes = 4u << 20, kRamdiskBytes = 8u << 20;

struct Part {
	const char *name, *device;
	uint32_t base, size;
	std::string content;
};

static bool InsideMachine()
{
	return access("/run/machine/inside", F_OK) == 0;
}

static void Check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "flash_bench: %s failed\n", what);
		exit(1);
	}
}

// Bytes of n that are never 0xFF and differ by seed.
static std::string Bytes(size_t n, int seed)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; i++)
		s[i] = char((i * 31 + (size_t)seed * 7) % 251);
	return s;
}

static void WriteFile(const std::string &path, const std::string &data)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
	Check(fd >= 0, path.c_str());
	size_t done = 0;
	while (done < data.size()) {
		ssize_t n = write(fd, data.data() + done, data.size() - done);
		Check(n > 0, path.c_str());
		done += (size_t)n;
	}
	Check(close(fd) == 0, path.c_str());
}

static std::string ReadFile(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY);
	Check(fd >= 0, path.c_str());
	std::string s;
	char buf[1 << 16];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, (size_t)n);
	Check(n == 0, path.c_str());
	close(fd);
	return s;
}

// The installed flash: the fixture's order, a kernel partition with room to
// spare and a ramdisk partition one block short of the new ramdisk.
static std::vector<Part> OldParts()
{
	return {{"RedBoot", "/dev/mtd0", 0, 4 * E, Bytes(3 * E + 5, 1)},
	        {"zImage", "/dev/mtd1", 4 * E, 72 * E, Bytes(56 * E + 11, 2)},
	        {"rd.gz", "/dev/mtd2", 76 * E, 127 * E, Bytes(120 * E + 13, 3)},
	        {"vendor", "/dev/mtd3", 203 * E, E, Bytes(100, 4)},
	        {"RedBoot Config", "/dev/mtd4", 204 * E, E, Bytes(200, 5)},
	        {"FIS directory", "/dev/mtd5", 205 * E, E, ""}};
}
static const uint32_t kChipSize = 206 * E;

// The windows after the update: the kernel lent the ramdisk one block.
static const MTD_PARTITION_PLACEMENT kNewKernel = {4 * E, 71 * E}, kNewRamdisk = {75 * E, 128 * E};

static std::string FisEntry(const Part &p)
{
	FIS_ENTRY e;
	memset(&e, 0, sizeof e);
	snprintf(e.name, sizeof e.name, "%s", p.name);
	e.flashBase = p.base;
	e.size = p.size;
	e.dataLength = (uint32_t)p.content.size();
	return std::string((const char *)&e, sizeof e);
}

static void SetPlacement(const char *device, uint32_t base, uint32_t size)
{
	PLATFORM_MTD_STATE s;
	memset(&s, 0, sizeof s);
	s.eraseSize = E;
	s.placement = {base, size};
	WriteFile(device, "");
	WriteFile(std::string(device) + ".state", std::string((const char *)&s, sizeof s));
}

// Lays the chip down: erased, each partition's content at its base, the
// directory at the start of "FIS directory"; the windows as in parts.
static void LayDownChip(const std::vector<Part> &parts)
{
	std::string chip(kChipSize, '\xFF'), dir;
	for (const Part &p : parts)
		dir += FisEntry(p);
	dir += std::string(256, '\xFF');
	for (const Part &p : parts) {
		chip.replace(p.base, p.content.size(), p.content);
		if (strcmp(p.name, "FIS directory") == 0)
			chip.replace(p.base, dir.size(), dir);
		SetPlacement(p.device, p.base, p.size);
	}
	WriteFile(kChip, chip);
	WriteFile(kChipFaults, "");
}

// One timed run of body after an untimed one, each after prepare: the side
// measured right after another otherwise pays for what that one left
// behind (in the test machine, about 10 ms on the bare side).
static double Seconds(const std::function<void()> &prepare, const std::function<void()> &body,
                      const std::function<void()> &check)
{
	prepare();
	body();
	prepare();
	auto start = std::chrono::steady_clock::now();
	body();
	double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	check();
	return t;
}

static double MedianOf(std::vector<double> times)
{
	std::sort(times.begin(), times.end());
	return times[times.size() / 2];
}

struct Side {
	std::function<void()> prepare, body, check;
};

// The medians of kRounds runs of each side, taken in turns so that a change
// of the machine's load meets all alike; prepare, the warm-up run and check
// run untimed.
static std::vector<double> Medians(const std::vector<Side> &sides)
{
	std::vector<std::vector<double>> times(sides.size());
	for (int r = 0; r < kRounds; r++)
		for (size_t s = 0; s < sides.size(); s++)
			times[s].push_back(Seconds(sides[s].prepare, sides[s].body, sides[s].check));
	std::vector<double> medians;
	for (const auto &t : times)
		medians.push_back(MedianOf(t));
	return medians;
}

static void Report(const char *what, double ours, const char *bare, double bareTime)
{
	printf("%-30s %8.3f s   %-34s %8.3f s   ratio %6.2f\n", what, ours, bare, bareTime, ours / bareTime);
}

// The number of partitions of the installed flash, counted once outside
// the timed runs: building the old partitions' bytes is the fixture's work.
static size_t gOldPartCount;

// The whole flash update as the run does it: the directory, the plan, the
// dumps of every partition, the writes with their read-backs and entries.
static void FlashUpdate()
{
	snprintf(gszDevMtdPartition, sizeof gszDevMtdPartition, "%s", "/dev/mtd5");
	gPatchInfoCount = UPDT_FLASH_PART_COUNT;
	memcpy(gPatchInfoTable, gFlashPatchTemplate, sizeof gFlashPatchTemplate);
	memcpy(gMtdDeviceTable, gMtdDeviceTemplate, sizeof gMtdDeviceTemplate);
	int bytes = 0;
	Check(ORVAMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &bytes) >= 0, "directory size");
	std::vector<FIS_ENTRY> fis((size_t)bytes / sizeof(FIS_ENTRY));
	int count = ORVAMTDGetPartitionInfo(gszDevMtdPartition, fis.data(), bytes, &bytes);
	Check(count == (int)gOldPartCount, "directory");
	Check(UPDTInitPatchInfo(fis.data(), count) == 0, "UPDTInitPatchInfo");
	Check(UPDTBackupOldPartition(fis.data(), count) == 0, "UPDTBackupOldPartition");
	Check(UPDTDoPatch(fis.data(), count) == 0, "UPDTDoPatch");
}

// Writes data at the start of the partition device and reads it back and
// compares; with erase, erases the whole partition first.
static void BareWrite(const char *device, const std::string &data, bool erase)
{
	int fd = open(device, O_RDWR | O_CLOEXEC);
	Check(fd >= 0, device);
	if (erase) {
		struct mtd_info_user info;
		Check(PlatformMtdIoctl(fd, MEMGETINFO, &info) == 0, "MEMGETINFO");
		struct erase_info_user range = {0, info.size};
		Check(PlatformMtdIoctl(fd, MEMERASE, &range) == 0, "MEMERASE");
	}
	Check(PlatformMtdWrite(fd, data.data(), data.size(), 0) == (ssize_t)data.size(), "write");
	std::string back(data.size(), '\0');
	Check(PlatformMtdRead(fd, &back[0], back.size(), 0) == (ssize_t)back.size(), "read");
	Check(memcmp(back.data(), data.data(), data.size()) == 0, "compare");
	close(fd);
}

static const size_t kDumpPiece = 16384, kWritePiece = 16384, kComparePiece = 8192;

// Dumps the partition behind device into path in pieces of kDumpPiece and
// syncs the dump.
static void Dump(const char *device, const std::string &path)
{
	int in = open(device, O_RDONLY | O_CLOEXEC);
	int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	Check(in >= 0 && out >= 0, "dump open");
	char buf[kDumpPiece];
	for (off_t at = 0;; at += (off_t)sizeof buf) {
		ssize_t n = PlatformMtdRead(in, buf, sizeof buf, at);
		Check(n >= 0 && write(out, buf, (size_t)n) == n, "dump");
		if (n < (ssize_t)sizeof buf)
			break;
	}
	Check(fsync(out) == 0 && close(out) == 0, "dump sync");
	close(in);
}

// Writes the file at path into the partition behind device from its start:
// erases the blocks it needs, writes it in pieces of kWritePiece as it is
// read, reads it back in pieces of kComparePiece and compares, then gives
// the directory entry name its new place and length.
static void Program(const char *device, const std::string &path, const char *name,
                    const MTD_PARTITION_PLACEMENT &at)
{
	int fd = open(device, O_RDWR | O_CLOEXEC), in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	Check(fd >= 0 && in >= 0, device);
	struct stat st;
	Check(fstat(in, &st) == 0, path.c_str());
	uint32_t len = (uint32_t)st.st_size;
	struct erase_info_user range = {0, (len + E - 1) / E * E};
	Check(PlatformMtdIoctl(fd, MEMERASE, &range) == 0, "MEMERASE");
	char buf[kWritePiece], back[kComparePiece];
	for (uint32_t done = 0; done < len;) {
		ssize_t n = read(in, buf, sizeof buf);
		Check(n > 0 && PlatformMtdWrite(fd, buf, (size_t)n, done) == n, "write");
		done += (uint32_t)n;
	}
	std::string image = ReadFile(path);
	for (uint32_t done = 0; done < len; done += (uint32_t)kComparePiece) {
		size_t n = std::min<size_t>(kComparePiece, len - done);
		Check(PlatformMtdRead(fd, back, n, done) == (ssize_t)n, "read");
		Check(memcmp(back, image.data() + done, n) == 0, "compare");
	}
	close(in);
	close(fd);
	int dir = open("/dev/mtd5", O_RDWR | O_CLOEXEC);
	Check(dir >= 0, "/dev/mtd5");
	FIS_ENTRY_UPDATE e;
	memset(&e, 0, sizeof e);
	snprintf(e.name, sizeof e.name, "%s", name);
	e.flashBase = at.offset;
	e.size = at.size;
	e.dataLength = len;
	Check(PlatformMtdIoctl(dir, PLATFORM_MTD_CHANGE_FIS_ENTRY, &e) == 0, "directory entry");
	close(dir);
}

static void Place(const char *device, MTD_PARTITION_PLACEMENT at)
{
	int fd = open(device, O_RDWR | O_CLOEXEC);
	Check(fd >= 0 && PlatformMtdIoctl(fd, PLATFORM_MTD_RESIZE_PARTITION, &at) == 0, "resize");
	close(fd);
}

// The update's durable work done plainly: every partition dumped and
// synced, the windows moved, the new images erased in, written, read back
// and compared, and their directory entries changed.
static void PlainUpdate(const std::vector<Part> &parts)
{
	const std::string backup = std::string(kUpdate) + "/b@ckup";
	Check(mkdir(backup.c_str(), 0755) == 0, "mkdir b@ckup");
	for (const Part &p : parts)
		Dump(p.device, backup + "/mtd_" + p.name);
	Place("/dev/mtd1", kNewKernel);
	Place("/dev/mtd2", kNewRamdisk);
	Program("/dev/mtd1", std::string(kUpdate) + "/zImage", "zImage", kNewKernel);
	Program("/dev/mtd2", std::string(kUpdate) + "/rd.bin", "rd.gz", kNewRamdisk);
}

static void Bench()
{
	const std::string kernel = Bytes(kKernelBytes, 12), ramdisk = Bytes(kRamdiskBytes, 13);
	Check(mkdir(kUpdate, 0755) == 0 || errno == EEXIST, "mkdir update");
	WriteFile(std::string(kUpdate) + "/zImage", kernel);
	WriteFile(std::string(kUpdate) + "/rd.bin", ramdisk);
	snprintf(gszUpdaterDir, sizeof gszUpdaterDir, "%s", kUpdate);
	gGroupUpdate = 0;
	Check(chdir(kUpdate) == 0, "chdir");

	const std::vector<Part> old = OldParts();
	gOldPartCount = old.size();
	// Both bare sides write into the windows the update leaves.
	std::vector<Part> moved = old;
	moved[1].base = kNewKernel.offset;
	moved[1].size = kNewKernel.size;
	moved[2].base = kNewRamdisk.offset;
	moved[2].size = kNewRamdisk.size;
	std::vector<Part> movedErased = moved;
	movedErased[1].content.clear();
	movedErased[2].content.clear();

	auto checkChip = [&] {
		std::string chip = ReadFile(kChip);
		Check(chip.compare(kNewKernel.offset, kernel.size(), kernel) == 0, "kernel on the chip");
		Check(chip.compare(kNewRamdisk.offset, ramdisk.size(), ramdisk) == 0, "ramdisk on the chip");
	};
	Side ours = {[&] {
		             Check(system("rm -rf /volume1/upd@te/b@ckup") == 0, "rm b@ckup");
		             LayDownChip(old);
	             },
	             FlashUpdate,
	             [&] {
		             checkChip();
		             PLATFORM_MTD_FAULTS f;
		             memset(&f, 0, sizeof f);
		             std::string s = ReadFile(kChipFaults);
		             memcpy(&f, s.data(), std::min(s.size(), sizeof f));
		             Check(f.count[PLATFORM_MTD_KIND_RESIZE] >= 2, "the ramdisk moved");
	             }};
	Side bare = {[&] { LayDownChip(movedErased); },
	             [&] {
		             BareWrite("/dev/mtd1", kernel, false);
		             BareWrite("/dev/mtd2", ramdisk, false);
	             },
	             checkChip};
	Side bareErase = {[&] { LayDownChip(moved); },
	                  [&] {
		                  BareWrite("/dev/mtd1", kernel, true);
		                  BareWrite("/dev/mtd2", ramdisk, true);
	                  },
	                  checkChip};
	Side plain = {ours.prepare, [&] { PlainUpdate(old); }, ours.check};
	std::vector<double> m = Medians({ours, bare, bareErase, plain});
	printf("chip %u KiB, erase block %u KiB, kernel %u KiB, ramdisk %u KiB\n", kChipSize >> 10, E >> 10,
	       kKernelBytes >> 10, kRamdiskBytes >> 10);
	printf("median of %d rounds each, in the test machine (flash-chip model on /dev, tmpfs volume)\n",
	       kRounds);
	Report("flash update", m[0], "write + compare (erased windows)", m[1]);
	Report("flash update", m[0], "erase + write + compare", m[2]);
	Report("flash update", m[0], "the same work done plainly", m[3]);
}

int main()
{
	if (!InsideMachine()) {
		fprintf(stderr, "flash_bench: runs only inside the test machine (tools/bench-flash)\n");
		return 125;
	}
	Check(mkdir(kVolume, 0755) == 0 || errno == EEXIST, "mkdir volume");
	Check(mount("volume", kVolume, "tmpfs", 0, "size=256m,mode=755") == 0, "mount volume");
	Bench();
	return 0;
}
