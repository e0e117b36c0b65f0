// A volume with free space to the byte, for the tests: a FUSE file system
// that shows a directory read-only and answers statfs with a block size of
// one byte and as many free and available blocks as a file says.
//
//   spacefs DIR AVAIL MOUNTPOINT
//
// DIR is the directory shown at MOUNTPOINT. AVAIL holds a decimal byte
// count, read again on every statfs, so that a test may change it at any
// time; the total size is that count plus one GiB. Writes are refused
// (EROFS). The caller goes on once the mount is served; unmounting it ends
// the program.
#define FUSE_USE_VERSION 35
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "../machine/fuse_serve.h"

static std::string gDir, gAvail;

static std::string Backing(const char *path)
{
	return gDir + path;
}

static int FsGetattr(const char *path, struct stat *st, struct fuse_file_info *)
{
	return lstat(Backing(path).c_str(), st) == 0 ? 0 : -errno;
}

static int FsReadlink(const char *path, char *buf, size_t size)
{
	ssize_t n = readlink(Backing(path).c_str(), buf, size - 1);
	if (n < 0)
		return -errno;
	buf[n] = '\0';
	return 0;
}

static int FsReaddir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info *,
                     enum fuse_readdir_flags)
{
	DIR *d = opendir(Backing(path).c_str());
	if (d == nullptr)
		return -errno;
	while (struct dirent *e = readdir(d))
		fill(buf, e->d_name, nullptr, 0, (enum fuse_fill_dir_flags)0);
	closedir(d);
	return 0;
}

static int FsOpen(const char *path, struct fuse_file_info *fi)
{
	if ((fi->flags & O_ACCMODE) != O_RDONLY)
		return -EROFS;
	int fd = open(Backing(path).c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	fi->fh = (uint64_t)fd;
	return 0;
}

static int FsRead(const char *, char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
	ssize_t n = pread((int)fi->fh, buf, size, off);
	return n < 0 ? -errno : (int)n;
}

static int FsRelease(const char *, struct fuse_file_info *fi)
{
	close((int)fi->fh);
	return 0;
}

static int FsStatfs(const char *, struct statvfs *st)
{
	unsigned long long avail = 0;
	std::ifstream in(gAvail);
	in >> avail;
	memset(st, 0, sizeof(*st));
	st->f_bsize = 1;
	st->f_frsize = 1;
	st->f_blocks = avail + (1ULL << 30);
	st->f_bfree = avail;
	st->f_bavail = avail;
	st->f_files = 1000;
	st->f_ffree = 900;
	st->f_favail = 900;
	st->f_namemax = 255;
	return 0;
}

int main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: spacefs DIR AVAIL MOUNTPOINT\n");
		return 2;
	}
	gDir = argv[1];
	gAvail = argv[2];
	static struct fuse_operations ops;
	ops.getattr = FsGetattr;
	ops.readlink = FsReadlink;
	ops.readdir = FsReaddir;
	ops.open = FsOpen;
	ops.read = FsRead;
	ops.release = FsRelease;
	ops.statfs = FsStatfs;
	return FuseServe(argv[0], "spacefs", &ops, argv[3]);
}
