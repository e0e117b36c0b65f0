// The FUSE set-up of the machine's file-system tools (the expansion-unit
// register simulator, the free-space volume): host programs built from one
// source each, which include this after defining FUSE_USE_VERSION.
#ifndef FUSE_SERVE_H
#define FUSE_SERVE_H

#include <fuse.h>

#include <string>

// Mounts the operations at szMountpoint as the file system szFsName, goes
// into the background once the mount is served (the tool's caller goes on
// then) and serves it until it is unmounted. The tool's exit status: 0
// served until unmounted, 1 otherwise.
inline int FuseServe(const char *argv0, const char *szFsName, const struct fuse_operations *ops,
                     const char *szMountpoint)
{
	std::string fsname = std::string("fsname=") + szFsName;
	char *fargv[] = {(char *)argv0, (char *)"-o", fsname.data(), nullptr};
	struct fuse_args args = FUSE_ARGS_INIT(3, fargv);
	struct fuse *fuse = fuse_new(&args, ops, sizeof(*ops), nullptr);
	if (fuse == nullptr)
		return 1;
	if (fuse_mount(fuse, szMountpoint) != 0) {
		fuse_destroy(fuse);
		return 1;
	}
	if (fuse_daemonize(0) != 0)
		return 1;
	int ret = fuse_loop(fuse);
	fuse_unmount(fuse);
	fuse_destroy(fuse);
	return ret == 0 ? 0 : 1;
}

#endif
