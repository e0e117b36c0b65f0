// The MSys flash layout: the partition table read from the kernel, the plan
// of the update, the re-partitioning when an image no longer fits, the
// writes of the partitions with their read-back, and the rollback from the
// dumps. Every device request goes through the platform layer; partitions
// are written in-process, never by a program run on the device.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "olibc_proc_util.h"
#include "platform_mtd.h"
#include "updater.h"
#include "updater_msys.h"

// Messages that name the operation: "%s(%d)" with its line.
#define MSYS_LOG(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

static_assert(UPDT_MSYS_UNIT_SIZE == PLATFORM_MTD_MSYS_UNIT);
static_assert(UPDT_MSYS_PART_COUNT == MSYS_PARTITION_COUNT);
static_assert(sizeof(MSYS_PARTITION_TABLE) == 64);

static const char kControlDevice[] = "/dev/mtd0";
static const char kBackupDir[] = "b@ckup";
static const size_t kWriteChunk = 16384, kVerifyChunk = 8192;

// Whether record k is written from the update's file (else from its dump).
static bool gFromUpdate[UPDT_PATCH_TABLE_SIZE];
// Whether the update may have changed partition k, and how many of its
// first bytes it wrote: the rollback puts back only these.
static bool gTouched[UPDT_PATCH_TABLE_SIZE];
static uint64_t gWritten[UPDT_PATCH_TABLE_SIZE];

static uint32_t Units(uint64_t bytes)
{
	return (uint32_t)((bytes + UPDT_MSYS_UNIT_SIZE - 1) / UPDT_MSYS_UNIT_SIZE);
}

static void DevicePath(char *path, size_t size, int k)
{
	snprintf(path, size, "/dev/mtd%d", k);
}

static void DumpPath(char *path, size_t size, const FIS_ENTRY *e)
{
	snprintf(path, size, "%s/%s/mtd_%.15s", gszUpdaterDir, kBackupDir, e->name);
}

int UPDTMSysGetPartitionInfo(FIS_ENTRY *entries)
{
	if (entries == nullptr || gPatchInfoCount < UPDT_MSYS_PART_COUNT) {
		MSYS_LOG("parameter error");
		return -1;
	}
	int fd = open(kControlDevice, O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		MSYS_LOG("fail to open /dev/mtd0, errno = %d", errno);
		return -1;
	}
	MSYS_PARTITION_TABLE table;
	memset(&table, 0, sizeof table);
	if (PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_READ_TABLE, &table) != 0) {
		MSYS_LOG("fail to get partition information, errno = %d", errno);
		close(fd);
		return -1;
	}
	uint64_t base = 0;
	for (int k = 0; k < UPDT_MSYS_PART_COUNT; k++) {
		FIS_ENTRY *e = &entries[k];
		const char *name = gPatchInfoTable[k].part;
		memset(e->name, 0, sizeof e->name);
		memcpy(e->name, name, strnlen(name, sizeof e->name - 1));
		e->flashBase = (uint32_t)base;
		e->size = table.parts[k].size;
		e->dataLength = table.parts[k].dataLength;
		base += table.parts[k].size;
	}
	close(fd);
	return UPDT_MSYS_PART_COUNT;
}

// The kernel's table must describe the flash: whole units, data within
// each partition, all of it within the flash. Otherwise nothing planned
// from it can be trusted.
static bool TableMakesSense(const FIS_ENTRY *entries, int count)
{
	uint64_t units = 0;
	for (int k = 0; k < count; k++) {
		const FIS_ENTRY *e = &entries[k];
		if (e->size % UPDT_MSYS_UNIT_SIZE != 0 || e->dataLength > e->size) {
			MSYS_LOG("partition %d: size 0x%08X, data length 0x%08X", k, e->size, e->dataLength);
			return false;
		}
		units += e->size / UPDT_MSYS_UNIT_SIZE;
	}
	if (units > UPDT_MSYS_UNITS) {
		MSYS_LOG("the partitions hold %llu units of %d", (unsigned long long)units, UPDT_MSYS_UNITS);
		return false;
	}
	return true;
}

int UPDTMSysInitPatchInfo(FIS_ENTRY *entries, int count)
{
	if (entries == nullptr || count <= 0) {
		MSYS_LOG("parameter error ");
		return -1;
	}
	gEraseBlockSize = UPDT_MSYS_UNIT_SIZE;
	ULOG("Available flash units = %d blocks, eraseblock = %d bytes", UPDT_MSYS_UNITS, UPDT_MSYS_UNIT_SIZE);
	if (gPatchInfoCount > count) {
		MSYS_LOG("%d partitions for %d records", count, gPatchInfoCount);
		return -1;
	}
	if (!TableMakesSense(entries, count))
		return -1;
	uint64_t total = 0;
	for (int k = 0; k < gPatchInfoCount; k++) {
		PATCHINFO *p = &gPatchInfoTable[k];
		const FIS_ENTRY *e = &entries[k];
		struct stat st;
		gFromUpdate[k] = stat(p->file, &st) == 0 && S_ISREG(st.st_mode);
		gTouched[k] = false;
		gWritten[k] = 0;
		uint32_t nblock;
		p->start = e->flashBase;
		p->size = e->size;
		p->nadjust = 0;
		if (gFromUpdate[k]) {
			if ((uint64_t)st.st_size > UINT32_MAX) {
				MSYS_LOG("file [%s] too large", p->file);
				return -1;
			}
			p->datalen = (uint32_t)st.st_size;
			nblock = Units((uint64_t)st.st_size);
			p->fneedupdate = 1;
		} else {
			MSYS_LOG("file [%s] not included in the patch package ", p->file);
			p->datalen = e->dataLength;
			nblock = Units(e->dataLength);
			p->fneedupdate = 0;
		}
		p->balance = (int32_t)(p->size / UPDT_MSYS_UNIT_SIZE) - (int32_t)nblock;
		total += nblock;
		ULOG("PATCHINFO: partition[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
		     "balance[%d] fneedupdate[%d]",
		     p->part, p->file, p->start, p->size, (unsigned long)p->datalen, (int)nblock, p->balance,
		     p->fneedupdate);
	}
	if (total > UPDT_MSYS_UNITS) {
		MSYS_LOG("the binary size exceeds flash size limit(total = %d blocks)", (int)total);
		return -1;
	}
	return 0;
}

int UPDTMSysFormat(uint32_t *sizes, int count)
{
	if (sizes == nullptr || count != UPDT_MSYS_PART_COUNT) {
		MSYS_LOG("parameter error");
		return -1;
	}
	int fd = open(kControlDevice, O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		MSYS_LOG("failed to open /dev/mtd0, errno = %d", errno);
		return -1;
	}
	int ret = 0;
	// The format request takes the unit count itself, not a pointer to it.
	if (PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_FORMAT, (void *)(uintptr_t)UPDT_MSYS_UNITS) != 0) {
		MSYS_LOG("failed to format, errno = %d", errno);
		ret = -1;
	} else if (PlatformMtdIoctl(fd, PLATFORM_MTD_MSYS_PARTITION, sizes) != 0) {
		MSYS_LOG("failed to partition, errno = %d", errno);
		ret = -1;
	}
	close(fd);
	return ret;
}

// Reads len bytes at off, fewer only at the end of the file: the count, or
// -1 with errno.
static ssize_t ReadExactly(int fd, char *buf, size_t len, off_t off)
{
	return OLIBCProcReadFull(fd, buf, len, off, nullptr);
}

// Logs a transfer of want bytes that gave n: with the failing call's own
// errno (err) when it failed, else with the count it stopped at, as a short
// transfer sets no errno.
static void LogTransfer(const char *op, const char *what, const char *path, ssize_t n, size_t want, int err)
{
	if (n < 0)
		syslog(LOG_ERR, "%s: %s [%s] error: (%d) %s.", op, what, path, err, strerror(err));
	else
		syslog(LOG_ERR, "%s: %s [%s] error: %zd of %zu bytes.", op, what, path, n, want);
}

// Reads n bytes of the source file src at at: 0, or -1 after the message.
static int ReadSource(int in, char *buf, size_t n, uint64_t at, const char *src, const char *op)
{
	ssize_t got = ReadExactly(in, buf, n, (off_t)at);
	int err = errno;
	if (got == (ssize_t)n)
		return 0;
	LogTransfer(op, "read file", src, got, n, err);
	return -1;
}

// Writes the first len bytes of src into the partition device dev, then
// reads them back and compares: 0 when the partition holds them, else -1.
static int WriteAndVerify(const char *src, const char *dev, uint64_t len, const char *op)
{
	int in = open(src, O_RDONLY | O_CLOEXEC);
	if (in < 0) {
		int err = errno;
		syslog(LOG_ERR, "%s: open [%s] error: (%d) %s.", op, src, err, strerror(err));
		return -1;
	}
	int out = ORVAMTDOpenPartition(dev, O_RDWR | O_CLOEXEC);
	if (out < 0) {
		close(in);
		return -1;
	}
	static char data[kWriteChunk], back[kWriteChunk];
	int ret = 0;
	for (uint64_t at = 0; ret == 0 && at < len; at += kWriteChunk) {
		size_t n = len - at < kWriteChunk ? (size_t)(len - at) : kWriteChunk;
		if (ReadSource(in, data, n, at, src, op) != 0) {
			ret = -1;
			break;
		}
		ssize_t got = PlatformMtdWrite(out, data, n, (off_t)at);
		int err = errno;
		if (got != (ssize_t)n) {
			LogTransfer(op, "write file", dev, got, n, err);
			ret = -1;
		}
	}
	// Every byte written is read back from the device and compared.
	for (uint64_t at = 0; ret == 0 && at < len; at += kVerifyChunk) {
		size_t n = len - at < kVerifyChunk ? (size_t)(len - at) : kVerifyChunk;
		if (ReadSource(in, data, n, at, src, op) != 0) {
			ret = -1;
			break;
		}
		ssize_t got = PlatformMtdRead(out, back, n, (off_t)at);
		int err = errno;
		if (got != (ssize_t)n) {
			LogTransfer(op, "read back", dev, got, n, err);
			ret = -1;
		} else if (memcmp(data, back, n) != 0) {
			syslog(LOG_ERR, "%s: compare file [%s] vs [%s] error at offset 0x%llu", op, src, dev,
			       (unsigned long long)at);
			ret = -1;
		}
	}
	close(out);
	close(in);
	return ret;
}

// The bytes of a dump that hold data: its data length, or up to its last
// byte that is not erased flash when that lies beyond. -1 when the dump is
// not the whole partition of size bytes or cannot be read.
static int64_t DumpDataLength(const char *path, uint32_t size, uint32_t dataLength)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size != size) {
		MSYS_LOG("no whole dump [%s]", path);
		if (fd >= 0)
			close(fd);
		return -1;
	}
	static char buf[kWriteChunk];
	uint64_t used = 0;
	for (uint64_t at = 0; at < size; at += kWriteChunk) {
		size_t n = size - at < kWriteChunk ? (size_t)(size - at) : kWriteChunk;
		ssize_t got = ReadExactly(fd, buf, n, (off_t)at);
		int err = errno;
		if (got != (ssize_t)n) {
			LogTransfer(__func__, "read file", path, got, n, err);
			close(fd);
			return -1;
		}
		for (size_t i = n; i > 0; i--)
			if ((unsigned char)buf[i - 1] != 0xFF) {
				used = at + i;
				break;
			}
	}
	close(fd);
	return (int64_t)(used > dataLength ? used : dataLength);
}

// The source of record k and the bytes to write from it: the update's
// whole file, or the data of the partition's dump made for this update.
static int SourceOf(int k, const FIS_ENTRY *entries, char *path, size_t size, uint64_t *len)
{
	const PATCHINFO *p = &gPatchInfoTable[k];
	if (gFromUpdate[k]) {
		snprintf(path, size, "%s/%s", gszUpdaterDir, p->file);
		struct stat st;
		if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size != p->datalen) {
			MSYS_LOG("file [%s] is not the one planned", path);
			return -1;
		}
		*len = p->datalen;
		return 0;
	}
	DumpPath(path, size, &entries[k]);
	int64_t used = gGroupUpdate ? -1 : DumpDataLength(path, entries[k].size, entries[k].dataLength);
	if (used < 0) {
		MSYS_LOG("no source for partition [%s]", p->part);
		return -1;
	}
	*len = (uint64_t)used;
	return 0;
}

// Before anything changes: every partition to write has its source, and
// that fits the partition's size after the update.
static int CheckSources(const FIS_ENTRY *entries, bool all, const uint32_t *sizes, uint64_t *lengths)
{
	for (int k = 0; k < gPatchInfoCount; k++) {
		const PATCHINFO *p = &gPatchInfoTable[k];
		if (!all && p->fneedupdate == 0)
			continue;
		char path[512];
		if (SourceOf(k, entries, path, sizeof path, &lengths[k]) != 0)
			return -1;
		uint64_t room = sizes != nullptr && k < UPDT_MSYS_PART_COUNT ? (uint64_t)sizes[k] * UPDT_MSYS_UNIT_SIZE
		                                                            : p->size;
		if (lengths[k] > room) {
			MSYS_LOG("%llu bytes for partition [%s] of %llu", (unsigned long long)lengths[k], p->part,
			         (unsigned long long)room);
			return -1;
		}
	}
	return 0;
}

// Plans the new partitioning: blocks lent to the records whose images do
// not fit, one size per partition. 0, or -1 with the flash untouched.
static int PlanRepartition(uint32_t *sizes)
{
	if (gGroupUpdate)
		for (int k = 0; k < gPatchInfoCount; k++)
			if (!gFromUpdate[k]) {
				MSYS_LOG("failed to update. [%s] does not exist", gPatchInfoTable[k].file);
				return -1;
			}
	if (ErrUPDTAdjustPartitionSize(gPatchInfoTable, gPatchInfoCount) != 0) {
		MSYS_LOG("fail to resize");
		return -1;
	}
	uint64_t units = 0;
	for (int k = 0; k < UPDT_MSYS_PART_COUNT; k++) {
		sizes[k] = Units(gPatchInfoTable[k].size);
		units += sizes[k];
	}
	if (units > UPDT_MSYS_UNITS) {
		MSYS_LOG("fail to resize");
		return -1;
	}
	return 0;
}

int UPDTMSysDoPatch(FIS_ENTRY *entries, int count, int *repartitioned)
{
	if (entries == nullptr || count <= 0 || repartitioned == nullptr) {
		MSYS_LOG("parameter error ");
		return -1;
	}
	if (gPatchInfoCount == 0)
		return 0;
	// Every one of the eight partitions needs its record: a re-partitioning
	// sizes and rewrites them all, and one without a record would be laid
	// out empty.
	if (gPatchInfoCount < UPDT_MSYS_PART_COUNT || gPatchInfoCount > count || count < UPDT_MSYS_PART_COUNT) {
		MSYS_LOG("%d partitions for %d records", count, gPatchInfoCount);
		return -1;
	}
	bool negative = false;
	for (int k = 0; k < gPatchInfoCount; k++)
		negative = negative || gPatchInfoTable[k].balance < 0;
	uint32_t sizes[UPDT_MSYS_PART_COUNT] = {0};
	if (negative) {
		MSYS_LOG("NEED RE-PARTITION!!");
		if (PlanRepartition(sizes) != 0)
			return -1;
	}
	const bool all = negative || *repartitioned == 1;
	uint64_t lengths[UPDT_PATCH_TABLE_SIZE] = {0};
	if (CheckSources(entries, all, negative ? sizes : nullptr, lengths) != 0)
		return -1;
	if (negative) {
		// From the format on the old table is gone, even when a request
		// fails: the rollback must lay it out again.
		*repartitioned = 1;
		for (int k = 0; k < gPatchInfoCount; k++)
			gTouched[k] = true;
		if (UPDTMSysFormat(sizes, UPDT_MSYS_PART_COUNT) != 0) {
			MSYS_LOG("fail to resize");
			return -1;
		}
	}
	for (int k = 0; k < gPatchInfoCount; k++) {
		const PATCHINFO *p = &gPatchInfoTable[k];
		if (!all && p->fneedupdate == 0) {
			syslog(LOG_ERR, "%s: skip updating [%s]", __func__, p->part);
			continue;
		}
		char src[512], dev[32];
		if (SourceOf(k, entries, src, sizeof src, &lengths[k]) != 0)
			return -1;
		DevicePath(dev, sizeof dev, k);
		syslog(LOG_ERR, "szCmd=[write %llu bytes of %s into %s]", (unsigned long long)lengths[k], src, dev);
		gTouched[k] = true;
		gWritten[k] = lengths[k];
		if (WriteAndVerify(src, dev, lengths[k], __func__) != 0)
			return -1;
		UPDTSetProgress('P', 65 + 5 * k);
		syslog(LOG_ERR, "%s: Finish updating [%s]", __func__, p->part);
	}
	return 0;
}

// Writes the first len bytes of partition k's dump back into it. 0, or -1.
static int RollBackPartition(int k, const FIS_ENTRY *e, uint64_t len)
{
	char dump[512], dev[32];
	DumpPath(dump, sizeof dump, e);
	DevicePath(dev, sizeof dev, k);
	MSYS_LOG("command=[write %llu bytes of %s into %s]", (unsigned long long)len, dump, dev);
	if (WriteAndVerify(dump, dev, len, "UPDTMSysRollBack") != 0)
		return -1;
	UPDTSetProgress('P', 65 + 5 * k);
	syslog(LOG_ERR, "%s: Finish updating [%s]", "UPDTMSysRollBack", gPatchInfoTable[k].part);
	return 0;
}

// A write raises its partition's data length to the write's end, and only a
// fresh table lowers it again. Whether the update may have written beyond
// the old data length of a partition, so that the table is no longer the
// old one even without a re-partitioning.
static bool WroteBeyondDataLength(const FIS_ENTRY *entries, int count)
{
	for (int k = 0; k < gPatchInfoCount && k < count; k++)
		if (gTouched[k] && gWritten[k] > entries[k].dataLength)
			return true;
	return false;
}

// The bytes of every dump that go back (its data, see DumpDataLength): 0,
// or -1 when a dump is missing or not whole.
static int DumpLengths(const FIS_ENTRY *entries, int count, uint64_t *lengths)
{
	int ret = 0;
	for (int k = 0; k < gPatchInfoCount && k < count; k++) {
		char dump[512];
		DumpPath(dump, sizeof dump, &entries[k]);
		int64_t used = DumpDataLength(dump, entries[k].size, entries[k].dataLength);
		if (used < 0)
			ret = -1;
		lengths[k] = used < 0 ? 0 : (uint64_t)used;
	}
	return ret;
}

// Lays the old table out again and writes every partition back from its
// dump, so that sizes and data lengths are the old ones. Without every dump
// whole the old table is laid out only when the update's own format already
// changed it. Tries every partition; 0, or -1.
static int RollBackThroughOldTable(FIS_ENTRY *entries, int count, int repartitioned)
{
	if (count < UPDT_MSYS_PART_COUNT) {
		MSYS_LOG("parameter error ");
		return -1;
	}
	uint64_t lengths[UPDT_PATCH_TABLE_SIZE] = {0};
	bool dumps = DumpLengths(entries, count, lengths) == 0;
	if (!dumps && repartitioned != 1) {
		// A format would erase partitions that cannot be put back.
		MSYS_LOG("no whole dump of every partition: the old table is not laid out again");
		return -1;
	}
	// The old partitioning first: the dumps go back into their own places.
	uint32_t sizes[UPDT_MSYS_PART_COUNT];
	for (int k = 0; k < UPDT_MSYS_PART_COUNT; k++)
		sizes[k] = Units(entries[k].size);
	if (UPDTMSysFormat(sizes, UPDT_MSYS_PART_COUNT) != 0) {
		MSYS_LOG("fail to resize");
		return -1;
	}
	int ret = dumps ? 0 : -1;
	for (int k = 0; k < gPatchInfoCount && k < count; k++)
		if (lengths[k] != 0 && RollBackPartition(k, &entries[k], lengths[k]) != 0)
			ret = -1;
	return ret;
}

int UPDTMSysRollBack(FIS_ENTRY *entries, int count, int repartitioned)
{
	if (entries == nullptr || count <= 0) {
		MSYS_LOG("parameter error ");
		return -1;
	}
	bool touched = repartitioned == 1;
	for (int k = 0; k < gPatchInfoCount; k++)
		touched = touched || gTouched[k];
	if (!touched) {
		MSYS_LOG("the flash was not changed: nothing to restore");
		return 0;
	}
	if (repartitioned == 1 || WroteBeyondDataLength(entries, count))
		return RollBackThroughOldTable(entries, count, repartitioned);
	// The table is the old one: every touched partition takes its dump back
	// up to its old data length, which covers every byte the update wrote.
	int ret = 0;
	for (int k = 0; k < gPatchInfoCount && k < count; k++) {
		if (!gTouched[k])
			continue;
		char dump[512];
		DumpPath(dump, sizeof dump, &entries[k]);
		if (DumpDataLength(dump, entries[k].size, entries[k].dataLength) < 0 ||
		    RollBackPartition(k, &entries[k], entries[k].dataLength) != 0)
			ret = -1;
	}
	return ret;
}
