// Times, inside the disposable test machine, the RedBoot flash update of a
// 4 MiB kernel and an 8 MiB ramdisk over the flash-chip model against a bare
// write and read-back compare of the same bytes into the same partition
// windows, and against the same durable work done plainly with the requests
// and request sizes the update must make (the same chip requests, dumps,
// syncs and programs run), and prints the ratios with the medians' spread
// and the share of the two programs run for the backup directory. The layout is that of the flash fixture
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
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "olibc_proc.h"
#include "orva_mtd.h"
#include "platform_mtd.h"
#include "updater.h"
#include "updater_run.h"

static const char kVolume[] = "/volume1";
static const char kUpdate[] = "/volume1/upd@te";
static const char kChip[] = "/dev/" PLATFORM_MTD_CHIP_IMAGE;
static const char kChipFaults[] = "/dev/" PLATFORM_MTD_CHIP_FAULTS;
static const int kRounds = 9;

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

// The processor time of this process and of its waited-for children.
static double CpuSeconds()
{
	double t = 0;
	for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
		struct rusage u;
		Check(getrusage(who, &u) == 0, "getrusage");
		t += (double)u.ru_utime.tv_sec + (double)u.ru_stime.tv_sec +
		     ((double)u.ru_utime.tv_usec + (double)u.ru_stime.tv_usec) / 1e6;
	}
	return t;
}

struct Time {
	double wall, cpu;
};

// One timed run of body after an untimed one, each after prepare: the side
// measured right after another otherwise pays for what that one left
// behind (in the test machine, about 10 ms on the bare side). Its wall time
// and, less moved by the machine's other load, its processor time.
static Time Seconds(const std::function<void()> &prepare, const std::function<void()> &body,
                    const std::function<void()> &check)
{
	prepare();
	body();
	prepare();
	double cpu = CpuSeconds();
	auto start = std::chrono::steady_clock::now();
	body();
	Time t = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
	          CpuSeconds() - cpu};
	check();
	return t;
}

struct Side {
	std::function<void()> prepare, body, check;
};

// The wall and processor times of kRounds runs of each side, taken in turns
// so that a change of the machine's load meets all alike; prepare, the
// warm-up run and check run untimed.
static void Rounds(const std::vector<Side> &sides, std::vector<std::vector<double>> *wall,
                   std::vector<std::vector<double>> *cpu)
{
	wall->assign(sides.size(), {});
	cpu->assign(sides.size(), {});
	for (int r = 0; r < kRounds; r++)
		for (size_t s = 0; s < sides.size(); s++) {
			Time t = Seconds(sides[s].prepare, sides[s].body, sides[s].check);
			(*wall)[s].push_back(t.wall);
			(*cpu)[s].push_back(t.cpu);
		}
}

struct Spread {
	double median, low, high;
};

static Spread SpreadOf(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return {v[v.size() / 2], v.front(), v.back()};
}

// The medians of both sides with their lowest and highest times, and the
// ratio of the medians with the range of the ratios of the single rounds.
static void Report(const char *what, const std::vector<double> &ours, const char *bare,
                   const std::vector<double> &bareTimes)
{
	std::vector<double> ratios;
	for (size_t r = 0; r < ours.size(); r++)
		ratios.push_back(ours[r] / bareTimes[r]);
	Spread a = SpreadOf(ours), b = SpreadOf(bareTimes), q = SpreadOf(ratios);
	printf("%-12s %6.3f s (%.3f-%.3f)   %-32s %6.3f s (%.3f-%.3f)   ratio %6.2f (rounds %.2f-%.2f)\n",
	       what, a.median, a.low, a.high, bare, b.median, b.low, b.high, a.median / b.median, q.low,
	       q.high);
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

// The request sizes and ranges the update uses: dumps read in 16 KiB, images
// written in 16 KiB and read back in 8 KiB pieces, erases in 512 KiB ranges.
static const size_t kDumpPiece = 16384, kWritePiece = 16384, kComparePiece = 8192;
static const uint32_t kEraseRange = 524288;

// Reads the directory of /dev/mtd5 entry by entry up to its end mark, as
// the update's reading of the directory does.
static void ReadDirectory()
{
	int fd = open("/dev/mtd5", O_RDONLY | O_CLOEXEC);
	Check(fd >= 0, "/dev/mtd5");
	FIS_ENTRY e;
	for (off_t at = 0;; at += (off_t)sizeof e) {
		Check(PlatformMtdRead(fd, &e, sizeof e, at) == (ssize_t)sizeof e, "directory");
		if ((unsigned char)e.name[0] == 0xFF)
			break;
	}
	close(fd);
}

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

// Opens device, makes one request on it and closes it again, as the
// hardware library's whole-device requests do.
static void Request(const char *device, unsigned long request, void *arg, const char *what)
{
	int fd = open(device, O_RDWR | O_CLOEXEC);
	Check(fd >= 0 && PlatformMtdIoctl(fd, request, arg) == 0, what);
	close(fd);
}

// The geometry of the partition behind device.
static struct mtd_info_user Geometry(const char *device)
{
	struct mtd_info_user info;
	Request(device, MEMGETINFO, &info, "MEMGETINFO");
	return info;
}

// Unlocks the whole partition behind device: its geometry, then the unlock
// of all its bytes.
static void Unlock(const char *device)
{
	int fd = open(device, O_RDWR | O_CLOEXEC);
	struct mtd_info_user info;
	Check(fd >= 0 && PlatformMtdIoctl(fd, MEMGETINFO, &info) == 0, "MEMGETINFO");
	struct erase_info_user all = {0, info.size};
	Check(PlatformMtdIoctl(fd, MEMUNLOCK, &all) == 0, "MEMUNLOCK");
	close(fd);
}

// Erases the whole partition behind device in ranges of kEraseRange, then
// whole blocks, each range after the geometry check the range erase makes.
static void Erase(const char *device)
{
	uint32_t size = Geometry(device).size;
	int fd = open(device, O_RDWR | O_CLOEXEC);
	Check(fd >= 0, device);
	for (uint32_t done = 0; done < size;) {
		uint32_t len = size - done >= kEraseRange ? kEraseRange : E;
		struct mtd_info_user info;
		Check(PlatformMtdIoctl(fd, MEMGETINFO, &info) == 0, "MEMGETINFO");
		struct erase_info_user range = {done, len};
		Check(PlatformMtdIoctl(fd, MEMERASE, &range) == 0, "MEMERASE");
		done += len;
	}
	close(fd);
}

// Writes the file at path into the partition behind device from its start
// in pieces of kWritePiece; its length.
static uint32_t Write(const char *device, const std::string &path)
{
	int fd = open(device, O_WRONLY | O_CLOEXEC), in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	Check(fd >= 0 && in >= 0, device);
	char buf[kWritePiece];
	uint32_t done = 0;
	ssize_t n;
	while ((n = read(in, buf, sizeof buf)) > 0) {
		Check(PlatformMtdWrite(fd, buf, (size_t)n, done) == n, "write");
		done += (uint32_t)n;
	}
	Check(n == 0, "read");
	close(in);
	close(fd);
	return done;
}

// Reads the partition behind device back in pieces of kComparePiece and
// compares each with the same piece of the file at path.
static void Compare(const char *device, const std::string &path)
{
	int fd = open(device, O_RDONLY | O_CLOEXEC), in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	Check(fd >= 0 && in >= 0, device);
	char want[kComparePiece], back[kComparePiece];
	off_t done = 0;
	ssize_t n;
	while ((n = read(in, want, sizeof want)) > 0) {
		Check(PlatformMtdRead(fd, back, (size_t)n, done) == n, "read back");
		Check(memcmp(back, want, (size_t)n) == 0, "compare");
		done += n;
	}
	Check(n == 0, "read");
	close(in);
	close(fd);
}

// Puts the file at path into the partition behind device at its new place
// as the update must: the window moved, the partition unlocked and erased
// whole, the file written, read back and compared, and the directory entry
// name given its new place and length.
static void Program(const char *device, const std::string &path, const char *name, MTD_PARTITION_PLACEMENT at)
{
	Request(device, PLATFORM_MTD_RESIZE_PARTITION, &at, "resize");
	Unlock(device);
	Erase(device);
	uint32_t len = Write(device, path);
	Compare(device, path);
	FIS_ENTRY_UPDATE e;
	memset(&e, 0, sizeof e);
	snprintf(e.name, sizeof e.name, "%s", name);
	e.flashBase = at.offset;
	e.size = at.size;
	e.dataLength = len;
	Request("/dev/mtd5", PLATFORM_MTD_CHANGE_FIS_ENTRY, &e, "directory entry");
}

// Makes the backup directory afresh by running the two programs the update
// runs for it.
static void MakeBackupDir()
{
	const std::string backup = std::string(kUpdate) + "/b@ckup";
	Check(OLIBCExec("/bin/rm", "-rf", backup.c_str(), nullptr, nullptr) == 0 &&
	          OLIBCExec("/bin/mkdir", "-p", backup.c_str(), nullptr, nullptr) == 0,
	      "b@ckup made afresh");
}

// The update's durable work done plainly, with the requests the update
// must make: the directory read (its size, then its entries) and its erase
// block size, the backup
// directory made afresh by the two programs the update runs for it, every
// partition dumped and synced, and each new image programmed at its new
// place.
static void PlainUpdate(const std::vector<Part> &parts)
{
	ReadDirectory();
	ReadDirectory();
	Geometry("/dev/mtd5");
	MakeBackupDir();
	const std::string backup = std::string(kUpdate) + "/b@ckup";
	for (const Part &p : parts)
		Dump(p.device, backup + "/mtd_" + p.name);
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
	Side programs = {[&] { Check(system("rm -rf /volume1/upd@te/b@ckup") == 0, "rm b@ckup"); },
	                 MakeBackupDir, [] {}};
	std::vector<std::vector<double>> t, cpu;
	Rounds({ours, bare, bareErase, plain, programs}, &t, &cpu);
	printf("chip %u KiB, erase block %u KiB, kernel %u KiB, ramdisk %u KiB\n", kChipSize >> 10, E >> 10,
	       kKernelBytes >> 10, kRamdiskBytes >> 10);
	printf("median (lowest-highest) of %d rounds each, in the test machine (flash-chip model on /dev, "
	       "tmpfs volume)\n",
	       kRounds);
	Report("flash update", t[0], "write + compare (erased windows)", t[1]);
	Report("flash update", t[0], "erase + write + compare", t[2]);
	Report("flash update", t[0], "the same work done plainly", t[3]);
	Report("  in CPU", cpu[0], "  in CPU", cpu[3]);
	Spread p = SpreadOf(t[4]), q = SpreadOf(cpu[4]);
	printf("of which both sides spend %.3f s (%.3f-%.3f), %.3f s (%.3f-%.3f) in CPU, in the two programs "
	       "that make b@ckup afresh\n",
	       p.median, p.low, p.high, q.median, q.low, q.high);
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
