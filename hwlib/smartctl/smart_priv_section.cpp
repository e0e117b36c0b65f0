// The privilege section: root effective ids for the duration of a device
// access, the caller's effective ids put back afterwards. The C library
// applies the changes to every thread of the process.
#include <errno.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "orva_smart.h"
#include "smart_internal.h"

#define KEEP ((unsigned)-1)

// One setresuid or setresgid call changing only the effective id: 0, or -1
// (logged, errno EPERM). A change to 0 is logged as a warning.
static int EffectiveIdSet(int uid, unsigned id, int line)
{
	const char *which = uid ? "resuid" : "resgid";
	int rc = uid ? setresuid(KEEP, id, KEEP) : setresgid(KEEP, id, KEEP);
	if (rc != 0) {
		syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: set%s(%d, %d, %d) [%s]", __FILE_NAME__, line, which,
		       -1, (int)id, -1, strerror(errno));
		errno = EPERM;
		return -1;
	}
	if (id == 0)
		syslog(LOG_AUTH | LOG_INFO, "%s:%d WARNING: set%s(%d, %d, %d)", __FILE_NAME__, line, which,
		       -1, 0, -1);
	return 0;
}

static int EnterIds(gid_t egid, uid_t euid)
{
	if (egid != 0 && EffectiveIdSet(0, 0, __LINE__) != 0)
		return -1;
	if (euid != 0 && EffectiveIdSet(1, 0, __LINE__) != 0)
		return -1;
	return 0;
}

extern "C" void ENTERCriticalSection(PRIV_SECTION *pSection)
{
	// Without a place to note the caller's ids they could not be put back.
	if (pSection == nullptr) {
		DISKLOG("bad parameter");
		return;
	}
	pSection->euid = geteuid();
	pSection->egid = getegid();
	if (EnterIds(pSection->egid, pSection->euid) != 0) {
		syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: ENTERCriticalSection", __FILE_NAME__, __LINE__);
		return;
	}
	errno = 0;
}

static int LeaveIds(const PRIV_SECTION *pSection)
{
	int uidDiffers = geteuid() != pSection->euid;
	// Changing the group needs root's effective uid.
	if (uidDiffers && geteuid() != 0 && EffectiveIdSet(1, 0, __LINE__) != 0)
		return -1;
	if (getegid() != pSection->egid && EffectiveIdSet(0, pSection->egid, __LINE__) != 0)
		return -1;
	if (uidDiffers && EffectiveIdSet(1, pSection->euid, __LINE__) != 0)
		return -1;
	return 0;
}

extern "C" void LEAVECriticalSection(const PRIV_SECTION *pSection)
{
	if (pSection == nullptr)
		return;
	if (LeaveIds(pSection) != 0) {
		syslog(LOG_AUTH | LOG_ERR, "%s:%d ERROR: LEAVECriticalSection", __FILE_NAME__, __LINE__);
		return;
	}
	errno = 0;
}
