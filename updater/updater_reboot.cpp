// The replacement reboot program, and its install and removal around a
// boot-loader write.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "olibc_proc.h"
#include "olibc_proc_util.h"
#include "orva_external.h"
#include "updater.h"

#define REBOOT_PATH "/sbin/reboot"
#define POWEROFF_PATH "/sbin/poweroff"
#define HALT_PATH "/sbin/halt"
#define UPDATER_FILE "updater" // in the current directory: the update's own
#define MONITOR_PID_FILE "/var/run/tolvand.pid"

#define MONITOR_WAITS 5         // one second each
#define MONITOR_KILL_WAIT 3     // seconds after SIGKILL
#define AHEAD_INSTALLED 2       // minutes, on an installed system
#define AHEAD_NETWORK_INSTALL 1 // minutes, in the network installer

typedef struct {
	int hour;
	int minute;
	int second;
} TIME_OF_DAY;

// 1 in the network installer (no "/initrd"), 0 on an installed system, -1
// when that cannot be told (logged): the installer's programs and the
// installed system's are never mistaken for each other.
static int InNetworkInstaller(void)
{
	int initrd = UPDTLookUp("/initrd");
	return initrd < 0 ? -1 : initrd == 0;
}

static void BackupPath(char *path, size_t size)
{
	snprintf(path, size, "%s.bak", REBOOT_PATH);
}

// Whether pid is a process of root's (real and effective user): a pid file
// naming anything else does not name the daemon.
static bool OwnedByRoot(pid_t pid)
{
	char path[64], line[256];
	snprintf(path, sizeof(path), "/proc/%d/status", (int)pid);
	FILE *fp = fopen(path, "r");
	if (fp == nullptr)
		return false;
	bool root = false;
	while (OLIBCProcFgets(line, sizeof(line), fp) != nullptr) {
		unsigned real, effective;
		if (sscanf(line, "Uid: %u %u", &real, &effective) == 2) {
			root = real == 0 && effective == 0;
			break;
		}
	}
	fclose(fp);
	return root;
}

pid_t UPDTMonitorDaemonPid(void)
{
	int pid = OLIBCProcReadPidFile(MONITOR_PID_FILE);
	return pid > 0 && OwnedByRoot(pid) ? pid : 0;
}

// The monitor daemon must have ended before the power goes: it gets five
// seconds, then SIGKILL.
static void EndMonitorDaemon(void)
{
	pid_t pid = UPDTMonitorDaemonPid();
	if (pid <= 0)
		return;
	for (int left = MONITOR_WAITS; left > 0; left--) {
		if (!OLIBCProcAlive(pid))
			return;
		ULOG("Waiting for tolvand terminatation --- %d", left);
		sleep(1);
	}
	// Looked at again: the pid may have ended and been reused meanwhile.
	if (!OwnedByRoot(pid))
		return;
	ULOG("Send SIGKILL to Tolvand");
	kill(pid, SIGKILL);
	sleep(MONITOR_KILL_WAIT);
}

static int LocalTimeOfDay(TIME_OF_DAY *now)
{
	time_t t = time(nullptr);
	struct tm local;
	if (t == (time_t)-1 || localtime_r(&t, &local) == nullptr)
		return -1;
	*now = TIME_OF_DAY{local.tm_hour, local.tm_min, local.tm_sec};
	return 0;
}

// The network installer takes the time of the BIOS clock.
static int BiosTimeOfDay(TIME_OF_DAY *now)
{
	int fd = ORVABiosDevOpen();
	if (fd < 0) {
		ULOG("Failed to get device.");
		return -1;
	}
	BIOS_CLOCK_RECORD clock;
	memset(&clock, 0, sizeof(clock));
	if (PlatformBiosIoctl(fd, PLATFORM_BIOS_READ_CLOCK, &clock) != 0) {
		ULOG("Failed to get current time.");
		close(fd);
		return -1;
	}
	close(fd);
	*now = TIME_OF_DAY{clock.hours, clock.minutes, clock.seconds};
	return 0;
}

void UPDTNextPowerOnTime(int hour, int minute, int second, int minutesAhead, uint8_t *nextHour,
                         uint8_t *nextMinute)
{
	minute += minutesAhead;
	if (second > 29)
		minute++;
	if (minute > 59) {
		minute -= 60;
		hour++;
	}
	if (hour > 23)
		hour -= 24;
	*nextHour = (uint8_t)hour;
	*nextMinute = (uint8_t)minute;
}

int UPDTScheduleNextPowerOn(void)
{
	EndMonitorDaemon();

	TIME_OF_DAY now;
	int ahead = AHEAD_INSTALLED;
	int installer = InNetworkInstaller();
	if (installer < 0)
		return -1;
	if (installer) {
		ahead = AHEAD_NETWORK_INSTALL;
		if (BiosTimeOfDay(&now) != 0)
			return -1;
	} else if (LocalTimeOfDay(&now) != 0) {
		return -1;
	}

	// One power-on, every day of the week, in local time.
	AUTO_POWER_ON_SCHEDULE schedule;
	memset(&schedule, 0, sizeof(schedule));
	schedule.count = 1;
	schedule.enable = 1;
	UPDTNextPowerOnTime(now.hour, now.minute, now.second, ahead, &schedule.entries[0].hour,
	                    &schedule.entries[0].minute);
	schedule.entries[0].weekdays = 0x7f;
	if (ORVAAutoPowerOnHWSet(&schedule) < 0) {
		ULOG("Failed to set next power-on. please do it manually.");
		return -1;
	}
	return 0;
}

int UPDTRunAsReboot(const char *argv0)
{
	if (argv0 == nullptr) {
		ULOG("Invalid parameter.");
		return -1;
	}
	const char *slash = strrchr(argv0, '/');
	const char *base = slash != nullptr ? slash + 1 : argv0;
	if (strcmp(base, "reboot") != 0)
		return 1;
	// Without a power-on to come the machine stays up: the log asks for
	// a manual setting.
	if (UPDTScheduleNextPowerOn() == 0)
		OLIBCExecl(POWEROFF_PATH, 0, (const char *)nullptr);
	return 0;
}

// "/bin/cp -af src dst" from the current directory: its exit status, or -1.
static int CopyFile(const char *src, const char *dst)
{
	return OLIBCExecl("/bin/cp", 0, "-af", src, dst, (const char *)nullptr);
}

int UPDTInstallRebootReplacement(void)
{
	char backup[4096];
	BackupPath(backup, sizeof(backup));
	int installer = InNetworkInstaller();
	if (installer < 0)
		return -1;
	if (rename(REBOOT_PATH, backup) != 0) {
		ULOG("failed to backup reboot binary.");
		return -1;
	}
	int ret;
	if (!installer) {
		if (unlink(POWEROFF_PATH) != 0) {
			ULOG("failed to remove original poweroff.");
			return -1;
		}
		if (unlink(HALT_PATH) != 0) {
			ULOG("failed to remove original halt.");
			return -1;
		}
		if ((ret = CopyFile(backup, POWEROFF_PATH)) != 0) {
			ULOG("failed to create new poweroff.");
			return ret;
		}
		if ((ret = CopyFile(backup, HALT_PATH)) != 0) {
			ULOG("failed to create new halt.");
			return ret;
		}
	}
	if ((ret = CopyFile(UPDATER_FILE, REBOOT_PATH)) != 0) {
		ULOG("failed to create new reboot.");
		return ret;
	}
	return 0;
}

// A program that is already gone needs no removal: the restore also repairs
// an install that failed half-way.
static int RemoveProgram(const char *path)
{
	return unlink(path) == 0 || errno == ENOENT ? 0 : -1;
}

// "/bin/ln -s /sbin/reboot path": its exit status, or -1.
static int LinkToReboot(const char *path)
{
	return OLIBCExecl("/bin/ln", 0, "-s", REBOOT_PATH, path, (const char *)nullptr);
}

int UPDTRestoreRebootBinaries(void)
{
	char backup[4096];
	BackupPath(backup, sizeof(backup));
	int installer = InNetworkInstaller();
	int present = UPDTLookUp(backup);
	if (installer < 0 || present < 0)
		return -1;
	if (present == 0) {
		ULOG("backup file does not exist.");
		return -1;
	}
	if (RemoveProgram(REBOOT_PATH) != 0) {
		ULOG("failed to remove replaced reboot.");
		return -1;
	}
	if (rename(backup, REBOOT_PATH) != 0) {
		ULOG("failed to restore reboot binary.");
		return -1;
	}
	if (installer)
		return 0;
	if (RemoveProgram(POWEROFF_PATH) != 0) {
		ULOG("failed to remove replaced poweroff.");
		return -1;
	}
	if (RemoveProgram(HALT_PATH) != 0) {
		ULOG("failed to remove replaced halt.");
		return -1;
	}
	int ret;
	if ((ret = LinkToReboot(POWEROFF_PATH)) != 0) {
		ULOG("failed to restore poweroff.");
		return ret;
	}
	if ((ret = LinkToReboot(HALT_PATH)) != 0) {
		ULOG("failed to restore halt.");
		return ret;
	}
	return 0;
}
