// Capability answers shared by all processes until the next boot through
// empty marker files in /tmp.
//
// /tmp is writable by everyone, so a marker counts only when root made it: a
// file root trusts. The library creates a marker only where nothing
// stands yet, never through a link.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "conf_internal.h"
#include "olibc_file.h"

static int MarkerTrusted(const char *szPath)
{
	int fd = OLIBCFileOpenTrusted(szPath, O_RDONLY);
	if (fd < 0)
		return 0;
	close(fd);
	return 1;
}

// 0 when the marker now exists as a trusted file, -1 otherwise.
static int MarkerCreate(const char *szPath)
{
	int fd = open(szPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
	if (fd >= 0) {
		close(fd);
		return 0;
	}
	// Another process may have made the same marker just now.
	return errno == EEXIST && MarkerTrusted(szPath) ? 0 : -1;
}

int ConfMarkerAnswer(const char *szYesMarker, const char *szNoMarker, const char *szFile, const char *szKey,
                     const char *szSrc, int line)
{
	if (MarkerTrusted(szYesMarker))
		return 1;
	if (MarkerTrusted(szNoMarker))
		return 0;
	int answer = OLIBCFileCheckKeyValue(szFile, szKey, "yes", 0);
	const char *marker = answer ? szYesMarker : szNoMarker;
	if (MarkerCreate(marker) != 0)
		syslog(LOG_ERR, "%s:%d Failed to touch '%s'", szSrc, line, marker);
	return answer;
}
