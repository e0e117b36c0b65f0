/* Credentials: switching the process's user and group identity to a user's,
 * by password record, by user name or to the owner of an executable file.
 * The change functions switch from whatever the process is now; the reset
 * functions first take back root as the effective user and group. Failures
 * go to syslog (LOG_AUTH|LOG_ERR); every function answers 1 (done) or 0. */
#ifndef OLIBC_CRED_H
#define OLIBC_CRED_H

#include "olibc_export.h"

#include <pwd.h>
#include <stdbool.h>
#include <sys/types.h>

#ifdef __cplusplus
#include <string>

extern "C" {
#endif

QXM_EXPORT bool InitSupplementaryGroups(const char *name, gid_t gid);
/* Sets the effective gid, then the effective uid, each only when it differs. */
QXM_EXPORT bool SetEffectiveIds(uid_t uid, gid_t gid);
/* 1 when gid is 1: a change to such an owner is effective-only. */
QXM_EXPORT bool IsEffectiveOnlyGroup(uid_t uid, gid_t gid);

/* effectiveOnly 1 changes the effective ids only (the process can switch
 * back); 0 sets real, effective and saved ids alike. The supplementary
 * groups are always replaced by the user's. */
QXM_EXPORT bool ChangeCredentialsByPasswd(struct passwd pw, bool effectiveOnly);
QXM_EXPORT bool ChangeCredentialsByName(const char *name, bool effectiveOnly);
QXM_EXPORT bool ChangeCredentialsByExecutable(const char *path, bool followSymlinks);

QXM_EXPORT bool ResetCredentials(struct passwd pw, bool effectiveOnly);
QXM_EXPORT bool ResetCredentialsByName(const char *name, bool effectiveOnly);
QXM_EXPORT bool ResetCredentialsByExecutable(const char *path, bool followSymlinks);

#ifdef __cplusplus
}

QXM_EXPORT bool ChangeCredentialsByName(const std::string &name, bool effectiveOnly);
QXM_EXPORT bool ChangeCredentialsByExecutable(const std::string &path, bool followSymlinks);
QXM_EXPORT bool ResetCredentialsByName(const std::string &name, bool effectiveOnly);
QXM_EXPORT bool ResetCredentialsByExecutable(const std::string &path, bool followSymlinks);
#endif

#endif
