// The drive-compatibility database files that the update carries: the
// archive is unpacked into a private directory of the update directory, and
// every database whose version number grows replaces the installed one.
// Also the file move that installs them.
#include <errno.h>
#include <ftw.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "olibc_proc.h"
#include "updater_precheck.h"

static const char kDatabaseTar[] = "DiskCompatibilityDB.tar";
static const char kDatabaseDir[] = "/var/lib/disk-compatibility/";
static const char kVersionEnding[] = ".version";

// The files of one database: the update's and the installed ones.
typedef struct {
	char newVersion[1024];
	char newDb[1024];
	char oldVersion[1024];
	char oldDb[1024];
} DB_FILES;

int UPDTMoveFile(const char *src, const char *dst)
{
	if (OLIBCExecl("/bin/mv", PROC_FORK_FLAGS_DEFAULT, "-f", src, dst, nullptr) == 0)
		return 0;
	ULOG("mv %s %s failed\n", src, dst);
	return -1;
}

static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *)
{
	if (remove(path) != 0)
		ULOG("Failed to remove %s, err=%m", path);
	return 0;
}

static void RemoveTree(const char *dir)
{
	nftw(dir, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A member name the database walk takes: letters, digits, "_", "-", ".".
static bool PlainName(const char *name)
{
	if (name[0] == '\0')
		return false;
	for (const char *p = name; *p != '\0'; p++) {
		char c = *p;
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
		          c == '_' || c == '-' || c == '.';
		if (!ok)
			return false;
	}
	return true;
}

// A regular file itself, not a link to one nor anything else.
static bool RegularFile(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The version number of a version file: 0 read, -1 logged.
static int ReadVersion(const char *path, int *version)
{
	FILE *fp = fopen(path, "re");
	if (fp == nullptr) {
		ULOG("%s not exist", path);
		return -1;
	}
	int ret = fscanf(fp, "%d", version) == 1 ? 0 : -1;
	if (ret != 0)
		ULOG("Fail to fscanf from %s", path);
	fclose(fp);
	return ret;
}

// Whether the update's database replaces the installed one: always when
// none is installed, else when its version number is greater.
static bool Newer(const DB_FILES *f)
{
	struct stat st;
	if (stat(f->oldVersion, &st) != 0 && errno == ENOENT)
		return true;
	int oldVersion = 0, newVersion = 0;
	if (ReadVersion(f->oldVersion, &oldVersion) != 0 || ReadVersion(f->newVersion, &newVersion) != 0)
		return false;
	return oldVersion < newVersion;
}

// The database goes first and its version file last: when the database
// cannot be moved the installed version number stays, and the next check
// tries again.
static void Install(const DB_FILES *f)
{
	if (UPDTMoveFile(f->newDb, f->oldDb) != 0) {
		ULOG("Fail to update %s with %s", f->oldDb, f->newDb);
		return;
	}
	if (UPDTMoveFile(f->newVersion, f->oldVersion) != 0)
		ULOG("Fail to update %s with %s", f->oldVersion, f->newVersion);
}

static bool Fits(int cb, size_t size)
{
	return cb >= 0 && (size_t)cb < size;
}

// Fills the four paths of the version file match; 1 done, 0 the match is
// not taken, -1 the walk ends.
static int DatabaseFiles(const char *match, DB_FILES *f)
{
	const char *slash = strrchr(match, '/');
	const char *name = slash != nullptr ? slash + 1 : match;
	size_t cbDir = (size_t)(name - match);
	char stem[128];
	if (strlen(name) >= sizeof(stem) || !PlainName(name) || !RegularFile(match)) {
		ULOG("Skip %s: not a plain file of the database", match);
		return 0;
	}
	const char *ending = strstr(name, kVersionEnding);
	if (ending == nullptr) {
		ULOG("Failed to strstr");
		return -1;
	}
	snprintf(stem, sizeof(stem), "%.*s", (int)(ending - name), name);
	bool fits = Fits(snprintf(f->newVersion, sizeof(f->newVersion), "%s", match), sizeof(f->newVersion));
	fits &= Fits(snprintf(f->newDb, sizeof(f->newDb), "%.*s%s%s", (int)cbDir, match, stem, ".db"),
	             sizeof(f->newDb));
	fits &= Fits(snprintf(f->oldDb, sizeof(f->oldDb), "%s%s%s", kDatabaseDir, stem, ".db"), sizeof(f->oldDb));
	fits &= Fits(snprintf(f->oldVersion, sizeof(f->oldVersion), "%s%s%s", kDatabaseDir, stem, kVersionEnding),
	             sizeof(f->oldVersion));
	if (!fits || !RegularFile(f->newDb)) {
		ULOG("Skip %s: not a plain file of the database", f->newDb);
		return 0;
	}
	return 1;
}

static void WalkDatabases(const char *unpacked)
{
	// The archive's own directory only: a link in its place could lead the
	// walk to files elsewhere on the machine and move them away.
	char dir[1024];
	struct stat st;
	int n = snprintf(dir, sizeof(dir), "%s/%s", unpacked, "disk-compatibility");
	if (n < 0 || (size_t)n >= sizeof(dir)) {
		ULOG("Skip the databases: path too long under %s", unpacked);
		return;
	}
	if (lstat(dir, &st) == 0 && !S_ISDIR(st.st_mode)) {
		ULOG("Skip %s: not a directory of the archive", dir);
		return;
	}
	char pattern[1024];
	n = snprintf(pattern, sizeof(pattern), "%s/%s", unpacked, "disk-compatibility/*.version");
	if (n < 0 || (size_t)n >= sizeof(pattern))
		return;
	glob_t g = {};
	if (glob(pattern, GLOB_NOSORT, nullptr, &g) != 0) {
		ULOG("fail to glob %s", pattern);
		globfree(&g);
		return;
	}
	for (size_t i = 0; i < g.gl_pathc; i++) {
		DB_FILES f;
		int taken = DatabaseFiles(g.gl_pathv[i], &f);
		if (taken < 0)
			break;
		if (taken == 1 && Newer(&f))
			Install(&f);
	}
	globfree(&g);
}

int PrecheckRefreshDatabase(const PRECHECK_RUN *run)
{
	char tarPath[1024], unpacked[1024];
	int cb = snprintf(tarPath, sizeof(tarPath), "%s/%s", run->updateDir, kDatabaseTar);
	if (cb < 0 || (size_t)cb >= sizeof(tarPath) || access(tarPath, F_OK) != 0) {
		ULOG("%s does not exist", tarPath);
		return -1;
	}
	// A directory of its own, which nobody else can reach, so that nothing
	// in the update directory is written over and no other file can be
	// slipped in among the database files.
	cb = snprintf(unpacked, sizeof(unpacked), "%s/.diskcompat.XXXXXX", run->updateDir);
	if (cb < 0 || (size_t)cb >= sizeof(unpacked) || mkdtemp(unpacked) == nullptr) {
		ULOG("Failed to make a directory to unpack %s, err=%m", tarPath);
		return -1;
	}
	int status = OLIBCExec("/bin/tar", "-xf", tarPath, "-C", unpacked);
	if (status != 0) {
		ULOG("untar fail: %d", status);
		RemoveTree(unpacked);
		return -1;
	}
	WalkDatabases(unpacked);
	RemoveTree(unpacked);
	return 0;
}
