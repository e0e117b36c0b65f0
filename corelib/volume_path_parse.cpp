// Volume mount paths: the number and kind of a volume path, and the volume
// that holds a path.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "olibc_volume.h"

// Prefixes in the order they are tried: the longer ones before "/volume".
static const struct {
	const char *prefix;
	int kind;
	bool digitsOnly; // only digits may follow, up to the end or a "/"
} kPrefixes[] = {
    {"/volumeX", VOL_PATH_KIND_VOLUMEX, true},  {"/volumeUSB", VOL_PATH_KIND_USB, false},
    {"/volumeSATA", VOL_PATH_KIND_SATA, false}, {"/volumeGluster", VOL_PATH_KIND_GLUSTER, false},
    {"/volume", VOL_PATH_KIND_VOLUME, true},
};

static bool DigitsToSlash(const char *sz)
{
	for (; *sz != '\0' && *sz != '/'; sz++)
		if (*sz < '0' || *sz > '9')
			return false;
	return true;
}

extern "C" int ORVAVolumePathParse(const char *path, VOL_PATH_ID *out)
{
	if (path == nullptr || out == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	for (const auto &row : kPrefixes) {
		size_t len = strlen(row.prefix);
		if (strncmp(path, row.prefix, len) != 0)
			continue;
		if (row.digitsOnly && !DigitsToSlash(path + len))
			break;
		out->number = atoi(path + len);
		out->pathKind = row.kind;
		return 1;
	}
	syslog(LOG_DEBUG, "%s:%d NOT supported volume path: %s", __FILE_NAME__, __LINE__, path);
	return 0;
}

// Reads "<number>/<component>" at sz: true when both were read and the
// component (at most 4095 bytes) ends at a "/" or the end of the path.
static bool NumberAndComponent(const char *sz, int *pNumber, char *szComp)
{
	int end = 0;
	if (sscanf(sz, "%d/%4095[^/]%n", pNumber, szComp, &end) != 2)
		return false;
	return sz[end] == '\0' || sz[end] == '/';
}

static bool BeginsWith(const char *sz, const char *szPrefix)
{
	return strncmp(sz, szPrefix, strlen(szPrefix)) == 0;
}

// Writes the volume's path (cut to 127 characters) and kind; true.
__attribute__((format(printf, 3, 4))) static bool SetVolume(VOL_PATH_VOLUME *out, int kind,
                                                            const char *szFormat, ...)
{
	va_list ap;
	va_start(ap, szFormat);
	vsnprintf(out->volPath, sizeof(out->volPath), szFormat, ap);
	va_end(ap);
	out->pathKind = kind;
	return true;
}

// Tries the forms in order; true with out filled when one matches. A form
// matches when all its numbers (and component) were read, whatever follows.
static bool MatchForms(const char *path, VOL_PATH_VOLUME *out)
{
	int n = 0, a = 0, b = 0;
	char comp[4096];
	if (sscanf(path, "/volume%d.snap_%d/", &n, &a) == 2)
		return SetVolume(out, VOL_PATH_KIND_VOLUME, "%s%d.snap_%d", "/volume", n, a);
	if (sscanf(path, "/volume%d/", &n) == 1)
		return SetVolume(out, VOL_PATH_KIND_VOLUME, "%s%d", "/volume", n);
	if (sscanf(path, "/volumeGluster%d/", &n) == 1)
		return SetVolume(out, VOL_PATH_KIND_GLUSTER, "%s%d", "/volumeGluster", n);
	if (sscanf(path, "/volumeX%d/", &n) == 1)
		return SetVolume(out, VOL_PATH_KIND_VOLUMEX, "%s%d", "/volumeX", n);
	if (sscanf(path, "/volumeUSB%d/usbshare%d-%d/", &n, &a, &b) == 3)
		return SetVolume(out, VOL_PATH_KIND_USB, "%s%d/%s%d-%d", "/volumeUSB", n, "usbshare", a, b);
	if (BeginsWith(path, "/volumeUSB") && NumberAndComponent(path + 10, &n, comp) &&
	    BeginsWith(comp, "usbshare"))
		return SetVolume(out, VOL_PATH_KIND_USB, "%s%d/%s", "/volumeUSB", n, comp);
	if (sscanf(path, "/volumeSATA%d/satashare%d-%d/", &n, &a, &b) == 3)
		return SetVolume(out, VOL_PATH_KIND_SATA, "%s%d/%s%d-%d", "/volumeSATA", n, "satashare", a,
		                 b);
	if (BeginsWith(path, "/volumeSATA") && NumberAndComponent(path + 11, &n, comp) &&
	    strcmp(comp, "satashare") == 0)
		return SetVolume(out, VOL_PATH_KIND_SATA, "%s%d/%s", "/volumeSATA", n, "satashare");
	if (!BeginsWith(path, "/volumeSATA/satashare"))
		return false;
	if (sscanf(path, "/volumeSATA/satashare%d-%d/", &a, &b) == 2)
		return SetVolume(out, VOL_PATH_KIND_SATA, "%s/%s%d-%d", "/volumeSATA", "satashare", a, b);
	return SetVolume(out, VOL_PATH_KIND_SATA, "%s/%s", "/volumeSATA", "satashare");
}

extern "C" int ORVAVolumePathToVolume(const char *path, VOL_PATH_VOLUME *out)
{
	if (path == nullptr || out == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	return MatchForms(path, out) ? 0 : -1;
}
