// The volume attribute kept in an extended attribute of the volume's mount
// point.
#include <errno.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <syslog.h>

#include "olibc_volume.h"

extern "C" int ORVAVolumeAttributeGet(const char *path, int *attr)
{
	if (path == nullptr || attr == nullptr) {
		syslog(LOG_ERR, "%s:%d Bad Parameter.", __FILE_NAME__, __LINE__);
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	VOL_PATH_VOLUME vol;
	// A path that matches no volume form fails here, before *attr is touched.
	if (ORVAVolumePathToVolume(path, &vol) != 0)
		return -1;
	*attr = 1;
	// From here on, *attr stays at its default of 1 unless a stored value is parsed. Any path kind
	// other than volume or volumeX returns 0 at this point.
	if (vol.pathKind != VOL_PATH_KIND_VOLUME && vol.pathKind != VOL_PATH_KIND_VOLUMEX) {
		syslog(LOG_INFO,
		       "%s:%d Device location[%d] of path[%s] is not internal, so it wouldn't check volume "
		       "attribute on it",
		       __FILE_NAME__, __LINE__, vol.pathKind, path);
		return 0;
	}
	char value[1024];
	ssize_t cb = getxattr(vol.volPath, VOL_ATTR_XATTR, value, sizeof(value));
	// Any read failure keeps the default and still succeeds. Only errors other than ENODATA are
	// logged.
	if (cb < 0) {
		if (errno != ENODATA)
			syslog(LOG_INFO, "%s:%d Failed to get xattr[%s] on path[%s], errno:[%d]",
			       __FILE_NAME__, __LINE__, VOL_ATTR_XATTR, vol.volPath, errno);
		return 0;
	}
	// An empty value also keeps the default of 1.
	if (cb == 0)
		return 0;
	// The value is stored with its terminating NUL.
	value[cb - 1] = '\0';
	// A value with no leading number returns -1, and *attr keeps 1. For example, "2" stored with
	// its NUL gives 2.
	if (sscanf(value, "%d", attr) != 1) {
		syslog(LOG_ERR, "%s:%d Failed to read formatted data from string, errno:[%d], szValue:[%s]",
		       __FILE_NAME__, __LINE__, errno, value);
		return -1;
	}
	return 0;
}
