// Free space of the file system that holds a path.
#include <sys/statfs.h>
#include <syslog.h>

#include "olibc_fs.h"

extern "C" uint64_t ORVAFSGetFSAvailSize(const char *path)
{
	if (path == nullptr) {
		syslog(LOG_ERR, "%s(%d)bad parameter", __FILE_NAME__, __LINE__);
		return 0;
	}
	struct statfs64 st;
	if (statfs64(path, &st) != 0)
		return 0;
	// The block size is a signed 32-bit number widened before the product,
	// so that the 32-bit build counts past 4 GiB.
	uint64_t bsize = (uint64_t)(int64_t)(int32_t)st.f_bsize;
	return (uint64_t)st.f_bavail * bsize;
}
