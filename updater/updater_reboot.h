// The replacement reboot program: after an update that rewrote the boot
// loader, "/sbin/reboot" is the updater itself, which powers the machine off
// and has it power on again a few minutes later.
#ifndef UPDATER_REBOOT_H
#define UPDATER_REBOOT_H

#include <stdint.h>
#include <sys/types.h>

// The BIOS clock is read through the platform layer.
#include "platform_bios.h"

// Acts as the reboot program when argv0's base name is "reboot": 0 when it
// did (powered off, or left the machine running when no power-on could be
// scheduled), 1 when the name is another, -1 for a null argv0.
int UPDTRunAsReboot(const char *argv0);

// Waits for the monitor daemon to end (killing it after five seconds) and
// sets the automatic power-on a few minutes ahead: 0, or -1.
int UPDTScheduleNextPowerOn(void);

// The power-on time minutesAhead after hour:minute:second, one minute later
// from second 30 on, wrapped into the day.
void UPDTNextPowerOnTime(int hour, int minute, int second, int minutesAhead, uint8_t *nextHour,
                         uint8_t *nextMinute);

// The monitor daemon's pid from its pid file, when that names a live
// process of root's; 0 otherwise (a pid file naming anything else does not
// name the daemon, and nothing is signalled).
pid_t UPDTMonitorDaemonPid(void);
// Installs the updater "updater" of the current directory as "/sbin/reboot",
// keeping the old program as "/sbin/reboot.bak" (and, on an installed
// system, as "/sbin/poweroff" and "/sbin/halt"): 0; -1, or the exit status
// of a failing copy.
int UPDTInstallRebootReplacement(void);

// Puts the old reboot program back (on an installed system "/sbin/poweroff"
// and "/sbin/halt" become links to it): 0; -1, or the exit status of a
// failing link.
int UPDTRestoreRebootBinaries(void);

#endif
