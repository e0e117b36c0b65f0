// The per-thread table of named lock files, and what happens to it in a
// forked child.
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <syslog.h>

#include "olibc_error.h"
#include "olibc_lock.h"

#define ROW(name, bit) {nullptr, FILE_LOCK_DIR name, (bit), 0, 0}

// Every thread starts from this image. Row order is the order in which a
// lock id's locks are taken.
static thread_local FILE_LOCK_TABLE gFileLockTable = {{
	ROW("lock_orvainfo", FILE_LOCK_ORVAINFO),
	ROW("lock_pw", FILE_LOCK_PW),
	ROW("lock_gr", FILE_LOCK_GR),
	ROW("lock_rc", FILE_LOCK_RC),
	ROW("lock_host", FILE_LOCK_HOST),
	ROW("lock_smb", FILE_LOCK_SMB),
	ROW("lock_exports", FILE_LOCK_EXPORTS),
	ROW("lock_nw", FILE_LOCK_NW),
	ROW("lock_apple", FILE_LOCK_APPLE),
	ROW("lock_snmp", FILE_LOCK_SNMP),
	ROW("lock_win", FILE_LOCK_WIN),
	ROW("lock_tapebkp", FILE_LOCK_TAPEBKP),
	ROW("lock_connect", FILE_LOCK_CONNECT),
	ROW("lock_usbidmap", FILE_LOCK_USBIDMAP),
	ROW("lock_duseruid", FILE_LOCK_DUSERUID),
	ROW("lock_dusergid", FILE_LOCK_DUSERGID),
	ROW("lock_fstab", FILE_LOCK_FSTAB),
	ROW("lock_hotswap", FILE_LOCK_HOTSWAP),
	ROW("lock_space", FILE_LOCK_SPACE),
	ROW("lock_ttys1", FILE_LOCK_TTYS1),
	ROW("lock_srvmgr", FILE_LOCK_SRVMGR),
	ROW("lock_orvamount", FILE_LOCK_ORVAMOUNT),
	ROW("lock_lunbkptask", FILE_LOCK_LUNBKPTASK),
	ROW("lock_lunbkp_env", FILE_LOCK_LUNBKP_ENV),
	ROW("lock_pkg", FILE_LOCK_PKG),
	ROW("lock_ftp_currlog", FILE_LOCK_FTP_CURRLOG),
	ROW("lock_sshd_refernce", FILE_LOCK_SSHD_REFERNCE),
	ROW("lock_sftp_currlog", FILE_LOCK_SFTP_CURRLOG),
	{nullptr, "", 0, 0, 0},
}};

extern "C" FILE_LOCK_TABLE *OLIBCFileLockTableGet(void)
{
	return &gFileLockTable;
}

extern "C" int OLIBCFileLockTableClose(void)
{
	int ret = 0;
	for (FILE_LOCK_ENTRY *e = gFileLockTable.entries; e->bit != 0; e++) {
		e->refCount = 0;
		if (e->fp == nullptr)
			continue;
		if (fclose(e->fp) != 0) {
			OLIBC_ERR(ORVAERR_CLOSE);
			ret = -1;
		}
		e->fp = nullptr;
	}
	return ret;
}

// Runs in every forked child. Closing the child's copy of a lock file leaves
// the parent's flock in place: the child simply holds nothing.
extern "C" void OLIBCFileLockTableChildReset(void)
{
	for (FILE_LOCK_ENTRY *e = gFileLockTable.entries; e->bit != 0; e++) {
		if (e->fp != nullptr)
			fclose(e->fp);
		e->fp = nullptr;
		e->refCount = 0;
		e->mode = 0;
	}
}

extern "C" void OLIBCFileLockTableInit(void)
{
	int rc = pthread_atfork(nullptr, nullptr, OLIBCFileLockTableChildReset);
	if (rc != 0) {
		errno = rc; // pthread_atfork answers the error instead of setting errno
		syslog(LOG_ERR, "%s:%d Failed to register fork handler (%m)", __FILE_NAME__, __LINE__);
	}
}

__attribute__((constructor)) static void FileLockTableConstructor(void)
{
	OLIBCFileLockTableInit();
}
