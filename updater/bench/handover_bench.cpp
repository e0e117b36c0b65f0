// Times, inside the disposable test machine, the hand-over of a 200 MB
// system archive against the bare decompressor and the bare move, and the
// check of a directory of large files against the bare checksum tool over
// the same files, and prints the ratios. Run by tools/bench-handover; never
// by CI.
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

#include "olibc_cksum.h"
#include "updater.h"

static const char kVolume[] = "/volume1";
static const char kUpdate[] = "/volume1/upd@te";
static const char kVerifyDir[] = "/volume1/verify";
// With five rounds, MedianOf picks the third of the sorted times.
static const int kRounds = 5;
static const int kVerifyFiles = 4;

// The test machine marks itself with this file, and main refuses to run without it.
static bool InsideMachine()
{
	return access("/run/machine/inside", F_OK) == 0;
}

// argv is taken by value, so the terminating null is appended here and not in the caller's list;
// with outFd at -1, no output redirection is asked for.
static int Run(std::vector<const char *> argv, int outFd = -1)
{
	argv.push_back(nullptr);
	return UPDTExecuteToFd(argv.data(), outFd);
}

// Any failed step ends the whole benchmark with status 1, so no ratio is ever printed from a
// partial setup.
static void Check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "handover_bench: %s failed\n", what);
		exit(1);
	}
}

// prepare runs before the clock starts, so its cleanup and copying never count toward the measured
// time.
static double Seconds(const std::function<void()> &prepare, const std::function<void()> &body)
{
	prepare();
	auto start = std::chrono::steady_clock::now();
	body();
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

static double MedianOf(std::vector<double> times)
{
	std::sort(times.begin(), times.end());
	// For an even count this takes the upper of the two middle values.
	return times[times.size() / 2];
}

// The medians of kRounds runs of ours and of bare, taken in turns so that a
// change of the machine's load meets both alike; prepare runs untimed
// before each.
static void MedianPair(const std::function<void()> &prepare, const std::function<void()> &ours,
                       const std::function<void()> &bare, double *oursTime, double *bareTime)
{
	std::vector<double> o, b;
	for (int i = 0; i < kRounds; i++) {
		o.push_back(Seconds(prepare, ours));
		b.push_back(Seconds(prepare, bare));
	}
	*oursTime = MedianOf(o);
	*bareTime = MedianOf(b);
}

static double Median(const std::function<void()> &prepare, const std::function<void()> &body)
{
	std::vector<double> times;
	for (int i = 0; i < kRounds; i++)
		times.push_back(Seconds(prepare, body));
	return MedianOf(times);
}

// rm -rf succeeds on a missing path, so cleanup works before the first round too.
static void Remove(const std::string &path)
{
	Check(Run({"/bin/rm", "-rf", path.c_str()}) == 0, "rm");
}

// An archive of about 200 MB: base64 text of random bytes, which xz packs to
// about three quarters, so that decompressing it is real work.
static void MakeArchive()
{
	Check(Run({"/bin/mkdir", "-p", kUpdate}) == 0, "mkdir");
	Check(Run({"/bin/sh", "-c",
	           "head -c 200000000 /dev/urandom | base64 -w 76 > /volume1/content && "
	           "/usr/bin/xz -0 -T0 -c /volume1/content > /volume1/archive.xz"}) == 0,
	      "archive");
}

static void PlaceArchive()
{
	// Both the hand-over and the bare commands consume the archive at this name, so a fresh copy
	// is placed before every round.
	Check(Run({"/bin/cp", "/volume1/archive.xz", "/volume1/upd@te/hda1.tgz"}) == 0, "cp");
}

static void Report(const char *what, double ours, const char *bare, double bareTime)
{
	// A ratio above 1 means the updater took longer than the bare command.
	printf("%-34s %8.3f s   %-30s %8.3f s   ratio %6.2f\n", what, ours, bare, bareTime, ours / bareTime);
}

static void BenchHandOver(off_t archiveBytes)
{
	PATCHVERINFO decompress = {};
	// extractsize is in KB, as the tests use it: 300000 KB covers the roughly 270 MB of base64
	// text, 200 MB times 4/3 plus a newline every 76 characters.
	decompress.extractsize = 300000;
	PATCHVERINFO move = {}; // no sizes: the archive is moved
	// The updater reads its volume and update directory from these globals, so they must be set
	// before any hand-over call.
	snprintf(gszVolumePath, sizeof(gszVolumePath), "%s", kVolume);
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kUpdate);
	printf("archive: %lld bytes\n", (long long)archiveBytes);

	// Undoes the previous round's hand-over and removes both bare outputs, so each timed run
	// starts from the same state.
	auto clean = [] {
		UPDTRemoveUpgradeFiles();
		Remove("/volume1/bare.tar");
		Remove("/volume1/bare.tgz");
		PlaceArchive();
	};
	double ours, bare;
	MedianPair(
	    clean, [&] { Check(UPDTMoveUpgradeFiles(&decompress, 1) == 0, "hand-over -x"); },
	    [] {
		    int fd = open("/volume1/bare.tar", O_WRONLY | O_CREAT | O_TRUNC, 0644);
		    // If open fails, the short-circuit skips xz and Check stops the run.
		    Check(fd >= 0 && Run({"/usr/bin/xz", "-cd", "/volume1/upd@te/hda1.tgz"}, fd) == 0, "xz");
		    close(fd);
	    },
	    &ours, &bare);
	Report("hand-over, decompressed", ours, "xz -cd archive > file", bare);
	MedianPair(
	    clean, [&] { Check(UPDTMoveUpgradeFiles(&move, 0) == 0, "hand-over"); },
	    [] { Check(Run({"/bin/mv", "-f", "/volume1/upd@te/hda1.tgz", "/volume1/bare.tgz"}) == 0, "mv"); },
	    &ours, &bare);
	Report("hand-over, moved", ours, "mv archive", bare);
}

// Large files and their checksum list.
static void MakeVerifyDir()
{
	Check(Run({"/bin/mkdir", "-p", kVerifyDir}) == 0, "mkdir");
	std::string list;
	for (int i = 0; i < kVerifyFiles; i++) {
		std::string name = "image" + std::to_string(i);
		std::string path = std::string(kVerifyDir) + "/" + name;
		int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		// 67108864 bytes is 64 MiB per file.
		Check(fd >= 0 && Run({"/usr/bin/head", "-c", "67108864", "/dev/urandom"}, fd) == 0, "head");
		close(fd);
		char line[512];
		// The tool runs inside the directory so that its output line names the file by its bare
		// name, as the list needs.
		Check(chdir(kVerifyDir) == 0, "chdir");
		FILE *fp = OLIBCPopen(ORVA_CKSUM_TOOL, "r", "-o", "3", name.c_str(), (const char *)nullptr);
		Check(fp != nullptr, "popen");
		int32_t offset = -1, size = 0, sum = 0;
		Check(fgets(line, sizeof(line), fp) != nullptr, "cksum");
		OLIBCPclose(fp);
		Check(ORVACksumSampleGet(name.c_str(), &offset, &sum, &size) == 0, "sample");
		line[strcspn(line, "\n")] = '\0';
		// offset and size are widened before adding so that their sum cannot overflow int32.
		list += std::string(line) + " " + std::to_string((long long)offset + size) + " " + std::to_string(sum) +
		        "\n";
	}
	// Returns to the root directory so later relative paths do not resolve inside the verify
	// directory.
	Check(chdir("/") == 0, "chdir");
	FILE *fp = fopen("/volume1/verify/checksum.orva", "w");
	Check(fp != nullptr && fputs(list.c_str(), fp) >= 0 && fclose(fp) == 0, "list");
}

static void BenchVerify()
{
	MakeVerifyDir();
	printf("verification: %d files of 64 MiB\n", kVerifyFiles);
	// The files are not changed by either check, so no preparation is needed between rounds.
	auto none = [] {};
	double ours = Median(none, [] { Check(ORVACksumCheckDir(kVerifyDir) == 0, "check"); });
	double bare = Median(none, [] {
		for (int i = 0; i < kVerifyFiles; i++) {
			std::string path = std::string(kVerifyDir) + "/image" + std::to_string(i);
			int fd = open("/dev/null", O_WRONLY);
			// The tool's output goes to /dev/null, so only the checksum work is timed.
			Check(Run({ORVA_CKSUM_TOOL, "-o", "3", path.c_str()}, fd) == 0, "cksum");
			close(fd);
		}
	});
	Report("directory check", ours, "cksum -o 3 over the files", bare);
}

int main()
{
	if (!InsideMachine()) {
		fprintf(stderr, "handover_bench: runs only inside the test machine (tools/bench-handover)\n");
		return 125;
	}
	// An existing mount point is accepted, so the benchmark can run again in the same machine.
	Check(mkdir(kVolume, 0755) == 0 || errno == EEXIST, "mkdir volume");
	Check(mount("volume", kVolume, "tmpfs", 0, "size=3g,mode=755") == 0, "mount volume");
	MakeArchive();
	struct stat st;
	// The archive's size is read before the plain content is removed to free space on the 3 GB
	// tmpfs.
	Check(stat("/volume1/archive.xz", &st) == 0, "stat");
	Remove("/volume1/content");
	printf("median of %d rounds each, in the test machine (tmpfs volume)\n", kRounds);
	BenchHandOver(st.st_size);
	BenchVerify();
	return 0;
}
