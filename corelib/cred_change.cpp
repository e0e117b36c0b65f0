// Switching the process's identity to a user's: by password record, by user
// name, or to the owner of an executable file.
#include <errno.h>
#include <grp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "cred_internal.h"
#include "olibc_cred.h"

#define ERR_TEXT_SIZE 8192
#define PW_BUF_DEFAULT 16384 // lookup buffer when the system gives no limit

#define CRED_LOG(fmt, ...) syslog(LOG_AUTH | LOG_ERR, "ERROR: " fmt, ##__VA_ARGS__)

// Lookup buffer for getpwnam_r and getpwuid_r; null (logged) when out of memory.
static char *PwBufAlloc(size_t *size)
{
	// sysconf returns -1 when the system sets no limit, and the 16384-byte default is then used.
	long max = sysconf(_SC_GETPW_R_SIZE_MAX);
	*size = max > 0 ? (size_t)max : PW_BUF_DEFAULT;
	char *buf = (char *)malloc(*size);
	if (buf == nullptr) {
		char text[ERR_TEXT_SIZE];
		CRED_LOG("malloc(%ld) [%s]", (long)*size, strerror_r(errno, text, sizeof(text)));
	}
	return buf;
}

extern "C" bool InitSupplementaryGroups(const char *name, gid_t gid)
{
	// initgroups replaces the supplementary groups with name's groups plus gid; it needs
	// privilege, so it runs before any uid is given up.
	if (initgroups(name, gid) != 0) {
		char text[ERR_TEXT_SIZE];
		CRED_LOG("initgroups(%s, %d) [%s]", name, (int)gid, strerror_r(errno, text, sizeof(text)));
		return false;
	}
	return true;
}

extern "C" bool SetEffectiveIds(uid_t uid, gid_t gid)
{
	// The gid goes first because once the effective uid leaves root the gid change would be
	// refused. -1 keeps the real and saved ids, so root can be taken back later, as
	// ResetCredentials does. Ids that already match are skipped, and a failure is not logged here.
	if (getegid() != gid && setresgid((gid_t)-1, gid, (gid_t)-1) != 0)
		return false;
	if (geteuid() != uid && setresuid((uid_t)-1, uid, (uid_t)-1) != 0)
		return false;
	return true;
}

extern "C" bool IsEffectiveOnlyGroup(uid_t uid, gid_t gid)
{
	// True only for gid 1; uid plays no part.
	return gid == 1;
}

// Only the struct is copied: pw_name points into the caller's lookup buffer, which must stay
// allocated until this returns.
extern "C" bool ChangeCredentialsByPasswd(struct passwd pw, bool effectiveOnly)
{
	if (!InitSupplementaryGroups(pw.pw_name, pw.pw_gid))
		return false;
	if (effectiveOnly)
		return SetEffectiveIds(pw.pw_uid, pw.pw_gid);
	char text[ERR_TEXT_SIZE];
	// All three gids are set before the uids for the same reason as in SetEffectiveIds; with real,
	// effective and saved uid all changed, root cannot be taken back.
	if (setresgid(pw.pw_gid, pw.pw_gid, pw.pw_gid) != 0) {
		CRED_LOG("setresgid(%d) [%s]", (int)pw.pw_gid, strerror_r(errno, text, sizeof(text)));
		return false;
	}
	if (setresuid(pw.pw_uid, pw.pw_uid, pw.pw_uid) != 0) {
		CRED_LOG("setresuid(%d) [%s]", (int)pw.pw_uid, strerror_r(errno, text, sizeof(text)));
		return false;
	}
	return true;
}

extern "C" bool ChangeCredentialsByName(const char *name, bool effectiveOnly)
{
	size_t size;
	char *buf = PwBufAlloc(&size);
	if (buf == nullptr)
		return false;
	struct passwd pw, *found = nullptr;
	int rc = getpwnam_r(name, &pw, buf, size, &found);
	bool ok = false;
	if (found == nullptr) {
		char text[ERR_TEXT_SIZE];
		// With found null, rc 0 means no such user, and a nonzero rc is the error number.
		CRED_LOG("getpwnam(%s) [%s]", name, rc == 0 ? "Name not found" : strerror_r(rc, text, sizeof(text)));
	} else {
		ok = ChangeCredentialsByPasswd(pw, effectiveOnly);
	}
	// Freed only after the switch, because pw's strings live in buf.
	free(buf);
	return ok;
}

// Switches to the owner of the file: for good when complete is set, else
// effective-only when the file's group is 1.
static bool ChangeToFileOwner(const char *path, bool followSymlinks, bool complete)
{
	char text[ERR_TEXT_SIZE];
	if (path == nullptr) {
		CRED_LOG("path shall NOT be NULL");
		return false;
	}
	struct stat st;
	// Without following, lstat gives the owner of the link itself, not of its target.
	if ((followSymlinks ? stat(path, &st) : lstat(path, &st)) != 0) {
		CRED_LOG("stat(%s) [%s]", path, strerror_r(errno, text, sizeof(text)));
		return false;
	}
	size_t size;
	char *buf = PwBufAlloc(&size);
	if (buf == nullptr)
		return false;
	struct passwd pw, *found = nullptr;
	int rc = getpwuid_r(st.st_uid, &pw, buf, size, &found);
	bool ok = false;
	if (found == nullptr) {
		CRED_LOG("getpwuid(%d) [%s]", (int)st.st_uid,
			 rc == 0 ? "UID not found" : strerror_r(rc, text, sizeof(text)));
	} else {
		// With complete set, the group test is skipped and the switch is always total.
		bool effectiveOnly = !complete && IsEffectiveOnlyGroup(st.st_uid, st.st_gid);
		ok = ChangeCredentialsByPasswd(pw, effectiveOnly);
	}
	free(buf);
	return ok;
}

extern "C" bool ChangeCredentialsByExecutable(const char *path, bool followSymlinks)
{
	return ChangeToFileOwner(path, followSymlinks, false);
}

bool CredBecomeExecutableOwner(const char *path)
{
	return ChangeToFileOwner(path, true, true);
}

bool ChangeCredentialsByName(const std::string &name, bool effectiveOnly)
{
	return ChangeCredentialsByName(name.c_str(), effectiveOnly);
}

bool ChangeCredentialsByExecutable(const std::string &path, bool followSymlinks)
{
	return ChangeCredentialsByExecutable(path.c_str(), followSymlinks);
}
