// The version records of the installed system and of the update, read from
// their version files, and the comparison of dotted version strings.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "olibc_file.h"
#include "updater.h"

// Texts of the keys as read; each buffer's size is the longest value
// accepted plus its NUL.
typedef struct {
	char unique[129];
	char osName[9];
	char major[5];
	char minor[5];
	char phase[17];
	char product[33];
	char build[9];
} SYS_TEXTS;

typedef struct {
	char unique[129];
	char major[5];
	char minor[5];
	char phase[17];
	char product[33];
	char build[9];
	char extract[128];
	char packageExtract[128];
	char indexdbExtract[128];
	char imgExtract[128];
} PATCH_TEXTS;

// 1 when the key has a non-empty value that fits the buffer, else 0 (absent,
// empty, too long or unreadable).
static int ReadValue(const char *file, const char *key, char *buf, int size)
{
	return OLIBCFileGetKeyValue(file, key, buf, size, 0) > 1 ? 1 : 0;
}

// productversion is optional: only a read error is worth a line in the log,
// and the field stays empty then.
static int ReadOptional(const char *file, const char *key, char *buf, int size)
{
	int ret = OLIBCFileGetKeyValue(file, key, buf, size, 0);
	if (ret <= 0)
		buf[0] = '\0';
	return ret < 0 ? -1 : 0;
}

// The leading decimal number of a text (the rest is ignored), kept within
// 32 bits so that both builds read the same value.
static int32_t Decimal32(const char *sz)
{
	long long value = strtoll(sz, nullptr, 10);
	if (value > INT32_MAX)
		return INT32_MAX;
	if (value < INT32_MIN)
		return INT32_MIN;
	return (int32_t)value;
}

static int32_t QxmVersion(int32_t major, int32_t minor)
{
	return (int32_t)((int64_t)major * 100 + minor % 100);
}

// A record is valid when it has a build number and a version of at least 1.0.
static bool ValidVersion(int32_t buildnumber, int32_t qxmversion)
{
	return buildnumber != 0 && qxmversion > 99;
}

static int Fail(int *err, int code)
{
	*err = code;
	return -1;
}

static int ReadSysTexts(const char *infoPath, const char *verPath, SYS_TEXTS *t, int *err)
{
	if (!ReadValue(infoPath, "unique", t->unique, sizeof(t->unique))) {
		ULOG("fail to read company in %s", infoPath);
		return Fail(err, UPDT_ERR_SYS_UNIQUE);
	}
	if (!ReadValue(infoPath, "os_name", t->osName, sizeof(t->osName)))
		snprintf(t->osName, sizeof(t->osName), "%s", "QXM");
	if (!ReadValue(verPath, "majorversion", t->major, sizeof(t->major))) {
		ULOG("fail to read major version in %s", verPath);
		return Fail(err, UPDT_ERR_SYS_VERSION);
	}
	if (!ReadValue(verPath, "minorversion", t->minor, sizeof(t->minor))) {
		ULOG("fail to read minor version in %s", verPath);
		return Fail(err, UPDT_ERR_SYS_VERSION);
	}
	if (!ReadValue(verPath, "buildphase", t->phase, sizeof(t->phase))) {
		ULOG("fail to read buildphase in %s", verPath);
		return Fail(err, UPDT_ERR_SYS_VERSION);
	}
	if (ReadOptional(verPath, "productversion", t->product, sizeof(t->product)) != 0)
		ULOG("fail to read porduct version in %s", verPath);
	if (!ReadValue(verPath, "buildnumber", t->build, sizeof(t->build))) {
		ULOG("fail to read buildnumber in %s", verPath);
		return Fail(err, UPDT_ERR_SYS_VERSION);
	}
	return 0;
}

static void FillSysInfo(const SYS_TEXTS *t, SYSINFO *sys)
{
	sys->major = Decimal32(t->major);
	sys->minor = Decimal32(t->minor);
	sys->qxmversion = QxmVersion(sys->major, sys->minor);
	sys->buildnumber = Decimal32(t->build);
	sys->buildphase = Decimal32(t->phase);
	snprintf(sys->productversion, sizeof(sys->productversion), "%s", t->product);
	snprintf(sys->unique, sizeof(sys->unique), "%s", t->unique);
	snprintf(sys->os_name, sizeof(sys->os_name), "%s", t->osName);
}

// Builds "<root>/<file>"; false when it does not fit (it would name another
// file).
static bool BuildPath(char *path, size_t size, const char *root, const char *file)
{
	int cb = snprintf(path, size, "%s/%s", root, file);
	return cb >= 0 && (size_t)cb < size;
}

int UPDTGetSysInfo(const char *root, SYSINFO *sys, int *err)
{
	if (root == nullptr || sys == nullptr || err == nullptr) {
		ULOG("bad parameters");
		return -1;
	}
	char infoPath[128], verPath[128];
	if (!BuildPath(infoPath, sizeof(infoPath), root, UPDT_SYSINFO_FILE) ||
	    !BuildPath(verPath, sizeof(verPath), root, UPDT_SYSVERSION_FILE)) {
		ULOG("fail to read company in %s", infoPath);
		return Fail(err, UPDT_ERR_SYS_UNIQUE);
	}
	SYS_TEXTS t = {};
	if (ReadSysTexts(infoPath, verPath, &t, err) != 0)
		return -1;
	FillSysInfo(&t, sys);
	if (!ValidVersion(sys->buildnumber, sys->qxmversion)) {
		ULOG("bad buildnumber or version of system in [%s]: %s, %s, %s", root, t.build, t.major,
		     t.minor);
		return Fail(err, UPDT_ERR_SYS_VERSION);
	}
	return 0;
}

static int ReadPatchVersionTexts(const char *path, PATCH_TEXTS *t, int *err)
{
	if (!ReadValue(path, "unique", t->unique, sizeof(t->unique)))
		return Fail(err, UPDT_ERR_PATCH_UNIQUE);
	if (!ReadValue(path, "majorversion", t->major, sizeof(t->major))) {
		ULOG("Fail to read new major version");
		return Fail(err, UPDT_ERR_PATCH_VERSION);
	}
	if (!ReadValue(path, "minorversion", t->minor, sizeof(t->minor))) {
		ULOG("Fail to read new minor version");
		return Fail(err, UPDT_ERR_PATCH_VERSION);
	}
	if (!ReadValue(path, "buildphase", t->phase, sizeof(t->phase))) {
		ULOG("Fail to read new build phase");
		return Fail(err, UPDT_ERR_PATCH_VERSION);
	}
	if (ReadOptional(path, "productversion", t->product, sizeof(t->product)) != 0)
		ULOG("Fail to read new product version");
	if (!ReadValue(path, "buildnumber", t->build, sizeof(t->build))) {
		ULOG("Fail to read new build number");
		return Fail(err, UPDT_ERR_PATCH_VERSION);
	}
	return 0;
}

static int ReadPatchSizeTexts(const char *path, PATCH_TEXTS *t, int *err)
{
	if (!ReadValue(path, "extractsize", t->extract, sizeof(t->extract))) {
		ULOG("Fail to get patch size");
		return Fail(err, UPDT_ERR_PATCH_VERSION);
	}
	if (!ReadValue(path, "packageextractsize", t->packageExtract, sizeof(t->packageExtract))) {
		ULOG("Fail to get package size");
		return Fail(err, UPDT_ERR_PATCH_VERSION);
	}
	if (!ReadValue(path, "indexdbextractsize", t->indexdbExtract, sizeof(t->indexdbExtract))) {
		ULOG("Fail to get indexdb size");
		return Fail(err, UPDT_ERR_PATCH_VERSION);
	}
	if (!ReadValue(path, "orvahdpackimgextractsize", t->imgExtract, sizeof(t->imgExtract))) {
		ULOG("Fail to get orvahdpack size");
		return Fail(err, UPDT_ERR_PATCH_VERSION);
	}
	return 0;
}

// A size in KB, base 10, text after the digits ignored; a value beyond 64
// bits counts as negative so that the record is refused.
static int64_t Size64(const char *sz)
{
	errno = 0;
	long long value = strtoll(sz, nullptr, 10);
	return errno == ERANGE ? -1 : (int64_t)value;
}

static void FillPatchVerInfo(const PATCH_TEXTS *t, PATCHVERINFO *patch)
{
	snprintf(patch->unique, sizeof(patch->unique), "%s", t->unique);
	snprintf(patch->productversion, sizeof(patch->productversion), "%s", t->product);
	patch->major = Decimal32(t->major);
	patch->minor = Decimal32(t->minor);
	patch->buildphase = Decimal32(t->phase);
	patch->buildnumber = Decimal32(t->build);
	patch->qxmversion = QxmVersion(patch->major, patch->minor);
	patch->extractsize = Size64(t->extract);
	patch->packageextractsize = Size64(t->packageExtract);
	patch->indexdbextractsize = Size64(t->indexdbExtract);
	patch->orvahdpackimgextractsize = Size64(t->imgExtract);
}

// The sizes are usable only when none is negative and every sum the
// updater makes of them stays within 64 bits: the total of the four with
// the reserve the system partition and the volume keep free, and twice the
// packages (the volume room they need).
static bool ValidSizes(const PATCHVERINFO *patch)
{
	const int64_t sizes[] = {patch->extractsize, patch->packageextractsize, patch->indexdbextractsize,
	                         patch->orvahdpackimgextractsize};
	int64_t total = UPDT_SIZE_RESERVE_KB;
	for (int64_t size : sizes)
		if (size < 0 || __builtin_add_overflow(total, size, &total))
			return false;
	int64_t twice = 0;
	return !__builtin_mul_overflow(patch->packageextractsize, (int64_t)2, &twice);
}

int UPDTLookUp(const char *path)
{
	int ret = OLIBCFileLookup(path, 0, nullptr);
	if (ret < 0)
		ULOG("cannot tell whether %s is there [%m]", path);
	return ret;
}

// The update's VERSION must be a non-empty regular file that its owner may
// read.
static bool VersionFileUsable(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 && st.st_size > 0 && (st.st_mode & 0xF100) == 0x8100;
}

int UPDTGetPatchVerInfo(const char *dir, PATCHVERINFO *patch, int *err)
{
	if (dir == nullptr || patch == nullptr || err == nullptr) {
		ULOG("bad parameters");
		return -1;
	}
	char path[512];
	if (!BuildPath(path, sizeof(path), dir, "VERSION") || !VersionFileUsable(path)) {
		ULOG("the file [%s]", path);
		return Fail(err, UPDT_ERR_PATCH_VERSION);
	}
	PATCH_TEXTS t = {};
	if (ReadPatchVersionTexts(path, &t, err) != 0 || ReadPatchSizeTexts(path, &t, err) != 0)
		return -1;
	FillPatchVerInfo(&t, patch);
	if (!ValidVersion(patch->buildnumber, patch->qxmversion)) {
		ULOG("bad buildnumber or version of patch in [%s]: %s, %s, %s", path, t.build, t.major,
		     t.minor);
		return Fail(err, UPDT_ERR_PATCH_VERSION);
	}
	if (!ValidSizes(patch)) {
		ULOG("bad sizes of patch in [%s]: %s, %s, %s, %s", path, t.extract, t.packageExtract,
		     t.indexdbExtract, t.imgExtract);
		return Fail(err, UPDT_ERR_PATCH_VERSION);
	}
	return 0;
}

// The value of one version component: its decimal number, or for a
// component without one the rank of a pre-release word.
static int ComponentValue(const char *sz)
{
	int value = (int)strtol(sz, nullptr, 10);
	if (value != 0)
		return value;
	if (strcasecmp(sz, "alpha") == 0)
		return -30;
	if (strcasecmp(sz, "beta") == 0)
		return -20;
	if (strcasecmp(sz, "rc") == 0)
		return -10;
	return 0;
}

int UPDTCompareVersionString(const char *a, const char *b)
{
	if (a == nullptr || b == nullptr)
		return 0;
	if (a[0] == '\0' && b[0] != '\0')
		return -1;
	if (a[0] != '\0' && b[0] == '\0')
		return 1;
	char copyA[32], copyB[32];
	snprintf(copyA, sizeof(copyA), "%s", a);
	snprintf(copyB, sizeof(copyB), "%s", b);
	char *restA = nullptr, *restB = nullptr;
	char *partA = strtok_r(copyA, ".", &restA);
	char *partB = strtok_r(copyB, ".", &restB);
	while (partA != nullptr && partB != nullptr) {
		int valueA = ComponentValue(partA), valueB = ComponentValue(partB);
		if (valueA != valueB)
			return valueA > valueB ? 1 : -1;
		partA = strtok_r(nullptr, ".", &restA);
		partB = strtok_r(nullptr, ".", &restB);
	}
	if (partA != nullptr)
		return 1;
	if (partB != nullptr)
		return -1;
	return 0;
}
