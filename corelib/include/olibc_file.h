/* Key/value files (the one format the whole system shares: key=value lines,
 * ";" and "#" comment lines, optional [section] lines), and the file and
 * directory helpers.
 *
 * Readers open the file, read it from the start and close it again on every
 * call. Writers never change a file in place: they copy it into a temporary
 * file beside it, sync that and rename it over the old one, so a reader (or
 * a crash) sees either the old or the new file. */
#ifndef OLIBC_FILE_H
#define OLIBC_FILE_H

#include "olibc_export.h"

#include <stdio.h>
#include <sys/stat.h>

#include "olibc_error.h"
#include "olibc_szhash.h"
#include "olibc_szlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* OLIBCFileGetKeyValue flag: take the last line that gives the key a value
 * instead of the first matching line. */
#define OLIBC_FILE_KEY_LAST 0x1

/* OLIBCFileLineMatch flags (also taken by OLIBCFileEnumDir): the pattern is
 * a prefix, a suffix (before the line's last "\n"), or, with neither, a
 * substring; compare the Unicode upper-cased forms. */
#define OLIBC_FILE_MATCH_PREFIX 0x2
#define OLIBC_FILE_MATCH_SUFFIX 0x4
#define OLIBC_FILE_MATCH_UPPER 0x400

/* OLIBCFileEnumDir flags: list directories, regular files (neither: both). */
#define OLIBC_FILE_ENUM_DIR 0x40
#define OLIBC_FILE_ENUM_REG 0x80

/* The default print format of the writers. */
#define OLIBC_FILE_DEFAULT_FORMAT "%s=%s\n"

/* ---- Reader ---- */

/* Reads the value of szKey (first matching line; the last line with a value
 * under OLIBC_FILE_KEY_LAST). Returns the value's length plus one and copies
 * the value into szValue when it fits; a null szValue with cbValue 0 only
 * measures. 0 with ORVAERR_KEY_NOT_FOUND when the key has no value; -1 on
 * error (ORVAERR_BUFFER_TOO_SMALL leaves szValue as it was). */
QXM_EXPORT int OLIBCFileGetKeyValue(const char *szFile, const char *szKey, char *szValue, int cbValue,
                                    int flags);

/* 1 when the key's value equals szExpect ignoring ASCII case, 0 when it
 * differs or on error, defaultValue when the key has no value. */
QXM_EXPORT int OLIBCFileCheckKeyValue(const char *szFile, const char *szKey, const char *szExpect,
                                      int defaultValue);

/* Stores the pairs of the file (lines split at any byte of szSep) into
 * *ppHash: only the keys of pKeys (first occurrence) or, with a null or
 * empty list, every key (last occurrence). Returns the hash's entry count, or
 * -1. */
QXM_EXPORT int OLIBCFileGetKeys(const char *szFile, const SZLIST *pKeys, SZHASH **ppHash, const char *szSep);

/* Stores every key=value pair of the file into *ppHash; entry count, or -1. */
QXM_EXPORT int OLIBCFileGetPair(const char *szFile, SZHASH **ppHash);

/* Stores the pairs of the first section named szSection into *ppHash;
 * entry count (unchanged when the section is absent), or -1. */
QXM_EXPORT int OLIBCFileGetSection(const char *szFile, const char *szSection, SZHASH **ppHash);

/* Copies the value of szKey in section szSection into szValue (cut to
 * cbValue - 1 bytes): 0, or -1 (ORVAERR_SECTION_NOT_FOUND,
 * ORVAERR_KEY_NOT_FOUND, ...). */
QXM_EXPORT int OLIBCFileGetSectionValue(const char *szFile, const char *szSection, const char *szKey,
                                        char *szValue, int cbValue);

/* Pushes the name of every section line onto *ppList; item count, or -1. */
QXM_EXPORT int OLIBCFileEnumSection(const char *szFile, SZLIST **ppList);

/* 1 when the cbLine bytes of szLine are a section line, else 0. */
QXM_EXPORT int OLIBCFileIsSection(const char *szLine, int cbLine);
/* Copies the section name of the line into szName when it fits: 1, else 0. */
QXM_EXPORT int OLIBCFileGetSectionName(const char *szLine, int cbLine, char *szName, int cbName);
/* 1 when the line opens section szSection, 0 when not, -1 for a null
 * argument. */
QXM_EXPORT int OLIBCFileMatchSection(const char *szLine, int cbLine, const char *szSection);

/* 1 when the key of szLine equals szKey, else 0. Cuts szLine at the "="
 * that ends its key: pass a copy. */
QXM_EXPORT int OLIBCFileLineKeyMatch(char *szLine, const char *szKey);

/* 1 when szPattern matches szLine under the flags, 0 when not or on error. */
QXM_EXPORT int OLIBCFileLineMatch(const char *szLine, const char *szPattern, int flags);

/* ---- Writer ---- */

/* Sets szKey to szValue (print format szFormat, null: the default): 1, or
 * -1. */
QXM_EXPORT int OLIBCFileSetKeyValue(const char *szFile, const char *szKey, const char *szValue,
                                    const char *szFormat);

/* Sets the keys of pSet and drops the lines of the keys of pRemove (may be
 * null). Returns the number of lines replaced or dropped plus keys appended,
 * or -1. Afterwards pSet holds the keys that were appended, pRemove the keys
 * that were not in the file. */
QXM_EXPORT int OLIBCFileSetKeys(const char *szFile, SZHASH *pSet, SZHASH *pRemove, const char *szFormat);

/* Replaces the file by the pairs of pHash: 0, or -1 (a refused format leaves
 * the file as it was). */
QXM_EXPORT int OLIBCFileSetPair(const char *szFile, const SZHASH *pHash, const char *szFormat);

/* Writes "[szSection]" (when given) and the pairs of pHash (may be null) to
 * fp: 0, or -1. */
QXM_EXPORT int OLIBIHash2File(FILE *fp, const char *szSection, const SZHASH *pHash, const char *szFormat);

/* 1 when szFormat (null counts as valid) is a key=value print format: "%s",
 * "=", "%s", "\n" in that order and no other conversion; else 0 with
 * ORVAERR_BAD_FORMAT. */
QXM_EXPORT int OLIBCFileCheckFormat(const char *szFormat);

/* ---- File and directory helpers ---- */

/* 1 when szPath is a regular file (links followed), else 0; records
 * nothing. */
QXM_EXPORT int OLIBCFileExist(const char *szPath);

/* OLIBCFileLookup flag: look at the name itself, not where a link leads. */
#define OLIBC_LOOKUP_NOFOLLOW 0x1

/* Looks szPath up (stat, or lstat with OLIBC_LOOKUP_NOFOLLOW), filling *pst
 * when it is given: 1 when something is at the name, 0 only when nothing is
 * (ENOENT), -1 on every other failure (an I/O error, no descriptor left, a
 * link loop, a component that is no directory...), errno kept. An error is
 * never an absence: callers that decide on presence stop on -1. Records
 * nothing. */
QXM_EXPORT int OLIBCFileLookup(const char *szPath, int flags, struct stat *pst);

/* 1 when the absolute szPath is a directory (links followed), else 0. */
QXM_EXPORT int OLIBCFileCheckDir(const char *szPath);

/* Creates the empty regular file szPath unless it is one already: 0, or -1. */
QXM_EXPORT int OLIBCFileTouch(const char *szPath);

/* Pushes the names of the directories and/or regular files in szDir that
 * match szPattern (may be null) onto *ppList. Returns the list's item count,
 * or -1. */
QXM_EXPORT int OLIBCFileEnumDir(const char *szDir, const char *szPattern, SZLIST **ppList, int flags);

/* Pushes the file's lines (pieces of at most 1023 bytes, newlines kept) onto
 * *ppList: 0 at the end of the file, or -1. */
QXM_EXPORT int OLIBCFileReadLines(const char *szFile, SZLIST **ppList);

/* Opens szPath only when it is a file root may trust in a directory any user
 * may write (such as /tmp): a regular file owned by root, with a single name,
 * that neither group nor others may write. The name is checked without
 * following a link, and the descriptor opened must be that same file (a FIFO
 * planted in between cannot block the open). flags: O_RDONLY, O_WRONLY or
 * O_RDWR. Returns the descriptor (close-on-exec, blocking), or -1 with errno
 * ENOENT when nothing is at the name, EPERM when something not trusted is
 * there, another value on any other failure. Records nothing. */
QXM_EXPORT int OLIBCFileOpenTrusted(const char *szPath, int flags);

/* Opens szPath only when it is a directory root may trust where others may
 * write beside it (such as /tmp, or a volume's root of mode 1777): a real
 * directory (not a link) owned by root that neither group nor others may
 * write. The name is checked without following a link, and the descriptor
 * opened must be that same directory; a path ending in "/" is refused
 * (EINVAL), since the slash would follow a link. Returns the descriptor
 * (read-only, close-on-exec), to reach the files in it through the *at
 * calls, or -1 with errno ENOENT when nothing is at the name, EPERM when
 * something not trusted is there, another value on any other failure.
 * Records nothing. */
QXM_EXPORT int OLIBCFileOpenTrustedDir(const char *szPath);

/* 1 when OLIBCFileOpenTrustedDir would open szPath, else 0 with its errno.
 * A check only: a caller that then uses the directory opens it instead. */
QXM_EXPORT int OLIBCFileIsTrustedDir(const char *szPath);

/* OLIBCFileOpenTrustedDir for a directory the caller keeps for itself and
 * whose content it may lose (one a program made under a umask of 0): a real
 * directory of root's that fails the rule only because group or others may
 * write it, and that is no mount point (it lies on the file system of the
 * directory that holds it), is taken back instead of refused. Through its
 * descriptor it is made root's alone in a mode the rule still refuses
 * (group 0, mode 0770), so that a caller stopped meanwhile finds it to take
 * back again, and is emptied: every entry removed, never through a link nor
 * on another file system, each subdirectory first made root's alone (mode
 * 0700) so that nobody adds to it meanwhile, one nested too deep moved up
 * into it and emptied from there. Only then does it get mode (without group
 * or other write). One whose emptying cannot complete (a file system
 * mounted below it, an I/O error, more than 4096 entries to remove: others
 * keep adding below what it reached) is moved aside into a new directory of
 * root's beside it that only root may enter ("<szPath>.XXXXXX", logged),
 * and a new directory of that mode is made at the name. Group and others
 * never get write back. *pTaken (may be NULL) is 1 when it was taken back,
 * else 0. Anything else answers as OLIBCFileOpenTrustedDir does, untouched.
 * The caller passes only a directory that is its own to discard. */
QXM_EXPORT int OLIBCFileOpenTrustedDirTakeBack(const char *szPath, mode_t mode, int *pTaken);

/* What OLIBCFileOpenTrustedDirClaim found at its name (*pTaken of
 * OLIBCFileOpenTrustedDirTakeBack is one of the first two). */
#define OLIBC_DIR_TRUSTED 0     /* a directory the rule trusts, kept as it was */
#define OLIBC_DIR_TAKEN_BACK 1  /* root's own that others could write: taken back */
#define OLIBC_DIR_MOVED_ASIDE 2 /* anything else: moved aside, a new one made */
#define OLIBC_DIR_MADE 3        /* nothing: a new one made */

/* OLIBCFileOpenTrustedDirTakeBack for a directory that is the caller's own
 * at its name (a mount point of root's in /tmp), which no other user may
 * hold: root's own directory is opened or taken back as there, a missing one
 * is made with mode (never through a link), and anything else that stands
 * at the name (another user's directory or file, a link, a FIFO, a socket)
 * is moved aside, without following it, into a new directory of root's
 * beside it that only root may enter ("<szPath>.XXXXXX", logged, left
 * there), a new directory of that mode taking its place in the same step
 * (two renames where the kernel cannot exchange names; what others plant
 * at the name in between is looked at again, a few times). A file system
 * mounted on root's directory is refused as by the take-back (EPERM), and a
 * mount point that cannot be moved fails (EBUSY). *pHow (may be NULL) is one
 * of OLIBC_DIR_*. Returns the descriptor (read-only, close-on-exec), or -1
 * with errno set. */
QXM_EXPORT int OLIBCFileOpenTrustedDirClaim(const char *szPath, mode_t mode, int *pHow);

/* Puts what stands at fromName of the directory open as fromDir (one only
 * root may write) at toName of toDir, whatever stands there, in one step: a
 * rename that replaces nothing, or an exchange of the two names, after
 * which what stood at toName is renamed to asideName of fromDir (a name
 * nothing stands at; when that fails it stays at fromName). Nothing is ever
 * followed, and no other user can take toName in between. Where the kernel
 * cannot exchange names (EINVAL, ENOSYS) it is two renames: what stands at
 * toName to asideName, then the object in, which replaces a file or an
 * empty directory planted in between and fails with EEXIST otherwise. What
 * goes from toName meanwhile is looked at again, a few times (EAGAIN).
 * Returns 1 when something stood at toName (now at asideName), 0 when
 * nothing did, or -1 with errno set. */
QXM_EXPORT int OLIBCFilePlaceAt(int fromDir, const char *fromName, int toDir, const char *toName,
                                const char *asideName);

/* Makes what root moved to szPath, where others may reach it, root's alone:
 * neither group nor others may write it (this goes first), then owner and
 * group 0 (the kernel then clears a file's set-user-ID and set-group-ID
 * bits, which stay cleared); nothing else of a mode changes. Never through a
 * link: szPath must be a regular file or a directory (else EPERM), and a
 * link inside a directory is made root's itself, never followed. A
 * directory is walked twice: first each directory is made root's alone
 * before its entries are read, so that nobody else adds to it or swaps a
 * name in it meanwhile, and the names of each file with more than one are
 * counted; then the rest is made root's alone. A file whose every name lies
 * inside the tree is its own, whoever owns it; one already root's alone is
 * taken as it is. Any other (a file, link, FIFO, socket or device with a
 * name outside the tree that is not root's alone: another user may have
 * linked their file, or one of root's, into it) is never changed: its names
 * in the tree get one copy of root's (the content with its holes, the kind,
 * the mode without group or other write, set-user-ID or set-group-ID),
 * written and synced in a directory of root's alone beside szPath
 * ("<szPath>.not-its-own", claimed as OLIBCFileOpenTrustedDirClaim does,
 * removed once empty), then put at each name in one step, logged. A file
 * given as szPath is judged the same way. A copy that cannot be made (no
 * room, a read error) fails the walk with its errno, logged with the name,
 * which keeps the file; a lease another process holds on the file is
 * waited for a bounded time. An entry on another file system than the
 * directory that holds szPath fails (EXDEV), as does a tree more than 128
 * levels deep (ELOOP). 0, or -1 with errno set (what was done stays done;
 * a walk run again takes what it finds). */
QXM_EXPORT int OLIBCFileMakeRootsAlone(const char *szPath);

/* The suffix of the directory beside a tree that OLIBCFileMakeRootsAlone
 * keeps ("<szPath>.not-its-own"). */
#define OLIBC_NOT_ITS_OWN_SUFFIX ".not-its-own"

/* The same for count names at once, whose names of one file all count as
 * inside: a file the trees share (the update's own tar made one file of two
 * of its entries) is theirs, and one that is not gets one copy for all its
 * names in them. Each name's first pass comes before any second one.
 * aErr[i] gets 0, or the errno of apszPaths[i]'s failure. 0 when every name
 * succeeded, else -1 (EINVAL for no names). */
QXM_EXPORT int OLIBCFileMakeRootsAloneAll(const char *const apszPaths[], int count, int aErr[]);

#ifdef __cplusplus
}
#endif

#endif
