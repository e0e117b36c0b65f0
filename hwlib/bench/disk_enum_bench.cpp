// Times, inside the disposable test machine, the enumeration of 24 internal
// SATA disks: directly (sysfs and a SMART temperature read of each modelled
// disk) and from the monitor daemon's cache while its stand-in runs, and
// prints the time per disk, and the cost of the search for the daemon with
// and without it running among 0 and 300 extra processes. Run by
// tools/bench-disk-enum; never by CI.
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
static const int kExtraProcesses = 300;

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

// The median time of one search for the daemon, in seconds.
static double SearchTime()
{
	std::vector<double> times;
	for (int r = 0; r < kRounds; r++) {
		auto start = std::chrono::steady_clock::now();
		OLIBCProcIsProcAlive("tolvand");
		times.push_back(
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
	}
	std::sort(times.begin(), times.end());
	return times[times.size() / 2];
}

static pid_t StartDaemon()
{
	pid_t daemon = fork();
	if (daemon == 0) {
		execl("/usr/sbin/tolvand", "/usr/sbin/tolvand", (char *)nullptr);
		_exit(127);
	}
	for (int i = 0; i < 500 && !OLIBCProcIsProcAlive("tolvand"); i++)
		usleep(10000);
	Check(OLIBCProcIsProcAlive("tolvand") == 1, "daemon stand-in start");
	return daemon;
}

static void Stop(const std::vector<pid_t> &pids)
{
	for (pid_t pid : pids)
		kill(pid, SIGKILL);
	for (pid_t pid : pids)
		waitpid(pid, nullptr, 0);
}

// The search's cost with the daemon absent and running (started after the
// extra processes, so that the search meets them first), among 0 and
// kExtraProcesses extra processes of root's that sleep.
static void SearchCosts()
{
	std::vector<pid_t> extra;
	for (int n : {0, kExtraProcesses}) {
		while ((int)extra.size() < n) {
			pid_t pid = fork();
			if (pid == 0) {
				pause();
				_exit(0);
			}
			Check(pid > 0, "fork");
			extra.push_back(pid);
		}
		double absent = SearchTime();
		pid_t daemon = StartDaemon();
		double running = SearchTime();
		Stop({daemon});
		printf("daemon search, %3d extra processes: %7.3f ms without the daemon, %7.3f ms with it\n",
		       n, absent * 1e3, running * 1e3);
	}
	Stop(extra);
}

int main()
{
	Check(access("/run/machine/inside", F_OK) == 0, "running inside the test machine");
	LayDisks();
	CheckTemperatures(DiskInfoEnum);
	double direct = Median([](DISK_LIST **out) { return DiskInfoEnum(nullptr, out); });

	Check(ORVADiskEnumDetailListSave(nullptr) == 0, "cache save");
	TMInstallStandin("tolvand", "/usr/sbin/tolvand");
	pid_t daemon = StartDaemon();
	CheckTemperatures(ORVADiskInfoEnum);
	double cached = Median([](DISK_LIST **out) { return ORVADiskInfoEnum(nullptr, out); });
	// The daemon's search alone, which the cached road pays on every call.
	auto start = std::chrono::steady_clock::now();
	for (int r = 0; r < kRounds; r++)
		OLIBCProcIsProcAlive("tolvand");
	double search =
	    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
	Stop({daemon});

	printf("disks: %d, rounds: %d (median)\n", kDisks, kRounds);
	printf("direct enumeration:     %9.1f us per disk (%8.2f ms in all)\n", direct * 1e6 / kDisks,
	       direct * 1e3);
	printf("from the cache:         %9.1f us per disk (%8.2f ms in all)\n", cached * 1e6 / kDisks,
	       cached * 1e3);
	printf("  of which daemon search: %7.2f ms per enumeration\n", search * 1e3);
	printf("direct / cache:         %9.1f\n", direct / cached);
	SearchCosts();
	return 0;
}
