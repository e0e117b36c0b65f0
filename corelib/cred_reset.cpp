// Taking back root as the effective user and group, then switching to a
// user's identity. Possible only while the real or saved id is still root.
#include <syslog.h>

#include "olibc_cred.h"

#define CRED_LOG(fmt, ...) syslog(LOG_AUTH | LOG_ERR, "ERROR: " fmt, ##__VA_ARGS__)

extern "C" bool ResetCredentials(struct passwd pw, bool effectiveOnly)
{
	if (!SetEffectiveIds(0, 0)) {
		CRED_LOG("You shall not pass by ResetCredentials!");
		return false;
	}
	return ChangeCredentialsByPasswd(pw, effectiveOnly);
}

extern "C" bool ResetCredentialsByName(const char *name, bool effectiveOnly)
{
	if (!SetEffectiveIds(0, 0)) {
		CRED_LOG("You shall not pass by ResetCredentialsByName!");
		return false;
	}
	return ChangeCredentialsByName(name, effectiveOnly);
}

extern "C" bool ResetCredentialsByExecutable(const char *path, bool followSymlinks)
{
	if (!SetEffectiveIds(0, 0)) {
		CRED_LOG("You shall not pass by ResetCredentialsByExecutable!");
		return false;
	}
	return ChangeCredentialsByExecutable(path, followSymlinks);
}

bool ResetCredentialsByName(const std::string &name, bool effectiveOnly)
{
	return ResetCredentialsByName(name.c_str(), effectiveOnly);
}

bool ResetCredentialsByExecutable(const std::string &path, bool followSymlinks)
{
	return ResetCredentialsByExecutable(path.c_str(), followSymlinks);
}
