// Times, inside the disposable test machine, the enumeration of 24 internal
// SATA disks: directly (sysfs and a SMART temperature read of each modelled
// disk) and from the monitor daemon's cache while its stand-in runs, and
// prints the time per disk. Run by tools/bench-disk-enum; never by CI.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "disk_fixture.h"
#include "olibc_proc_util.h"
#include "orva_disk.h"
#include "tm_disk.h"

static const int kDisks = 24;
static const int kRounds = 20;

static void Check(bool ok, const char *what)
{
	if (!ok) {
		fprintf(stderr, "disk_enum_bench: %s failed; the machine's log:\n%s", what,
		        TMSyslog().c_str());
		exit(1);
	}
}

// sda .. sdx on one AHCI controller, each a modelled disk with its own
// temperature.
static void LayDisks()
{
	LayOrvaInfo("internalportcfg=\"0xffffff\"\nesataportcfg=\"0x0\"\nusbportcfg=\"0x3000000\"\n");
	const std::string ahci = "pci0000:00/0000:00:1f.2";
	for (int i = 0; i < kDisks; i++) {
		std::string name = std::string("sd") + char('a' + i);
		LaySysDisk(SataDisk(name, ahci, i + 1));
		TMIdentify id;
		id.serial = "QXMBENCH" + std::to_string(i);
		TMLayDownDisk(name, TMAtaDiskPages(id, {{194, 0x22, 100, 100, (uint64_t)(30 + i)}}));
	}
}

// The median of the rounds' times of one enumeration, in seconds.
static double Median(const std::function<int32_t(DISK_LIST **)> &enumerate)
{
	std::vector<double> times;
	for (int r = 0; r < kRounds; r++) {
		DISK_LIST *list = nullptr;
		auto start = std::chrono::steady_clock::now();
		int32_t n = enumerate(&list);
		double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		Check(n == kDisks, "enumeration");
		ORVADiskListFree(list);
		times.push_back(t);
	}
	std::sort(times.begin(), times.end());
	return times[times.size() / 2];
}

// Both roads give every disk with the temperature of its model.
static void CheckTemperatures(int32_t (*enumerate)(const DISK_ENUM_FILTER *, DISK_LIST **))
{
	DISK_LIST *list = nullptr;
	Check(enumerate(nullptr, &list) == kDisks, "enumeration");
	int i = 0;
	for (const DISK_LIST *n = list; n != nullptr; n = n->next, i++)
		Check(n->info->temperature == 30 + i, "temperature of a modelled disk");
	ORVADiskListFree(list);
}

int main()
{
	Check(access("/run/machine/inside", F_OK) == 0, "running inside the test machine");
	LayDisks();
	CheckTemperatures(DiskInfoEnum);
	double direct = Median([](DISK_LIST **out) { return DiskInfoEnum(nullptr, out); });

	Check(ORVADiskEnumDetailListSave(nullptr) == 0, "cache save");
	TMInstallStandin("tolvand", "/usr/sbin/tolvand");
	pid_t daemon = fork();
	if (daemon == 0) {
		execl("/usr/sbin/tolvand", "/usr/sbin/tolvand", (char *)nullptr);
		_exit(127);
	}
	for (int i = 0; i < 500 && !OLIBCProcIsProcAlive("tolvand"); i++)
		usleep(10000);
	Check(OLIBCProcIsProcAlive("tolvand") == 1, "daemon stand-in start");
	CheckTemperatures(ORVADiskInfoEnum);
	double cached = Median([](DISK_LIST **out) { return ORVADiskInfoEnum(nullptr, out); });
	// The daemon's search alone, which the cached road pays on every call.
	auto start = std::chrono::steady_clock::now();
	for (int r = 0; r < kRounds; r++)
		OLIBCProcIsProcAlive("tolvand");
	double search =
	    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
	kill(daemon, SIGKILL);
	waitpid(daemon, nullptr, 0);

	printf("disks: %d, rounds: %d (median)\n", kDisks, kRounds);
	printf("direct enumeration:     %9.1f us per disk (%8.2f ms in all)\n", direct * 1e6 / kDisks,
	       direct * 1e3);
	printf("from the cache:         %9.1f us per disk (%8.2f ms in all)\n", cached * 1e6 / kDisks,
	       cached * 1e3);
	printf("  of which daemon search: %7.2f ms per enumeration\n", search * 1e3);
	printf("direct / cache:         %9.1f\n", direct / cached);
	return 0;
}
