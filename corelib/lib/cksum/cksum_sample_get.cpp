// The four-byte sample of a listed file: its position is kept in the list
// (as offset plus size), so that a later check reads the same bytes as long
// as the file's size is unchanged.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cksum_internal.h"
#include "olibc_cksum.h"
#include "olibc_error.h"

// Fixed samples of the files that have no bytes to read.
static const int32_t kBlockDevSum = 2552, kCharDevSum = 1814, kFifoSum = 1824, kEmptySum = 2767;
static const off_t kBlockDevOffset = 117, kCharDevOffset = 130, kFifoOffset = 51;

static int Fixed(off_t offset, int32_t sum, off_t *pOffset, int32_t *pSum, off_t *pSize)
{
	*pOffset = offset;
	*pSum = sum;
	*pSize = 0;
	return 0;
}

// A negative offset in picks a random position; otherwise the stored value
// minus the size gives the writer's position back.
static int ChooseOffset(off_t given, off_t size, off_t *offset)
{
	if (size > CKSUM_FIELD_MAX)
		return ORVAERR_CKSUM_OFFSET;
	off_t chosen = given < 0 ? (off_t)random() % size : given - size;
	if (chosen < 0 || chosen > CKSUM_FIELD_MAX - size)
		return ORVAERR_CKSUM_OFFSET;
	*offset = chosen;
	return 0;
}

// Moves the offset back so that four bytes fit before the end.
static off_t AdjustOffset(off_t offset, off_t size)
{
	if (offset + 3 < size)
		return offset;
	if (offset > 3)
		return offset - 4;
	return size > 3 ? size - 4 : 0;
}

// Reads the four bytes (fewer in a smaller file) at offset of the open fd.
static int ReadSumFd(int fd, off_t offset, off_t size, int32_t *pSum)
{
	unsigned char buf[4] = {0, 0, 0, 0};
	size_t want = size < 4 ? (size_t)size : sizeof(buf);
	int ret = 0;
	if (lseek(fd, offset, SEEK_SET) < 0)
		ret = ORVAERR_LSEEK;
	else if (read(fd, buf, want) != (ssize_t)want)
		ret = ORVAERR_READ;
	*pSum = (int32_t)buf[0] + buf[1] + buf[2] + buf[3];
	return ret;
}

// The sample of the file st describes: read from szPath when it is given,
// else from fd.
static int Sample(const struct stat *st, const char *szPath, int fd, off_t *pOffset, int32_t *pSum,
                  off_t *pSize)
{
	if (S_ISBLK(st->st_mode))
		return Fixed(kBlockDevOffset, kBlockDevSum, pOffset, pSum, pSize);
	if (S_ISCHR(st->st_mode))
		return Fixed(kCharDevOffset, kCharDevSum, pOffset, pSum, pSize);
	if (S_ISFIFO(st->st_mode))
		return Fixed(kFifoOffset, kFifoSum, pOffset, pSum, pSize);
	if (st->st_size == 0)
		return Fixed(0, kEmptySum, pOffset, pSum, pSize);

	off_t offset = 0;
	int ret = ChooseOffset(*pOffset, st->st_size, &offset);
	if (ret != 0)
		return ret;
	int32_t sum = 0;
	if (S_ISLNK(st->st_mode)) {
		sum = (int32_t)offset; // a link has no bytes of its own: its offset is the sum
	} else {
		offset = AdjustOffset(offset, st->st_size);
		int own = szPath != nullptr ? open(szPath, O_RDONLY | O_CLOEXEC) : fd;
		if (own < 0)
			return ORVAERR_OPEN;
		ret = ReadSumFd(own, offset, st->st_size, &sum);
		if (own != fd)
			close(own);
		if (ret != 0)
			return ret;
	}
	*pOffset = offset;
	*pSum = sum;
	*pSize = st->st_size;
	return 0;
}

int CksumSampleGet(const char *szPath, off_t *pOffset, int32_t *pSum, off_t *pSize)
{
	if (szPath == nullptr || pOffset == nullptr || pSum == nullptr || pSize == nullptr)
		return ORVAERR_CKSUM_ARG;
	struct stat st;
	if (lstat(szPath, &st) != 0)
		return ORVAERR_STAT;
	return Sample(&st, szPath, -1, pOffset, pSum, pSize);
}

// The 32-bit forms: a file whose size does not fit is refused rather than
// sampled under a cut size that no list entry would match.
static int To32(int ret, off_t offset, int32_t sum, off_t size, int32_t *pOffset, int32_t *pSum, int32_t *pSize)
{
	if (ret != 0)
		return ret;
	if (size > INT32_MAX)
		return ORVAERR_CKSUM_OFFSET;
	*pOffset = (int32_t)offset; // below the size
	*pSum = sum;
	*pSize = (int32_t)size;
	return 0;
}

extern "C" int ORVACksumSampleGet(const char *szPath, int32_t *pOffset, int32_t *pSum, int32_t *pSize)
{
	if (pOffset == nullptr || pSize == nullptr)
		return ORVAERR_CKSUM_ARG;
	off_t offset = *pOffset, size = 0;
	int32_t sum = 0;
	int ret = CksumSampleGet(szPath, &offset, &sum, &size);
	return To32(ret, offset, sum, size, pOffset, pSum, pSize);
}

extern "C" int ORVACksumSampleGetFd(int fd, int32_t *pOffset, int32_t *pSum, int32_t *pSize)
{
	if (fd < 0 || pOffset == nullptr || pSum == nullptr || pSize == nullptr)
		return ORVAERR_CKSUM_ARG;
	struct stat st;
	if (fstat(fd, &st) != 0)
		return ORVAERR_STAT;
	off_t offset = *pOffset, size = 0;
	int32_t sum = 0;
	int ret = Sample(&st, nullptr, fd, &offset, &sum, &size);
	return To32(ret, offset, sum, size, pOffset, pSum, pSize);
}
