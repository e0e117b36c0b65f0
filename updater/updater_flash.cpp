// The RedBoot flash update: the plan of the new layout from the flash
// directory, the adjustment that lends erase blocks to a partition whose
// image no longer fits, the dumps of every partition before anything is
// written, the erase, write, read-back and re-registration of each
// partition, and the rollback from the dumps. Every device request goes
// through the hardware library and the platform layer.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "olibc_file.h"
#include "olibc_proc.h"
#include "olibc_proc_util.h"
#include "orva_external.h"
#include "updater.h"

// Messages that name the operation: "%s(%d)" with its line, "%s:" alone.
#define FLASH_LOG(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define FLASH_OP_LOG(fmt, ...) syslog(LOG_ERR, "%s: " fmt, __func__ __VA_OPT__(, ) __VA_ARGS__)
#define FLASH_FILE_LOG(fmt, ...) \
	syslog(LOG_ERR, "%s:%d(%s) " fmt, __FILE_NAME__, __LINE__, __func__ __VA_OPT__(, ) __VA_ARGS__)

static_assert(sizeof(FIS_ENTRY) == 256);
static_assert(sizeof(FIS_ENTRY_UPDATE) == 28);

// The flash layout's parts, their image files and their devices.
const PATCHINFO gFlashPatchTemplate[UPDT_FLASH_PART_COUNT] = {
    {"RedBoot", "RedBoot.msys", 0, 0, 0, 0, 0, 0, 1},
    {"zImage", "zImage", 0, 0, 0, 0, 0, 0, 1},
    {"rd.gz", "rd.bin", 0, 0, 0, 0, 0, 0, 1},
    {"vendor", "vendor", 0, 0, 0, 0, 0, 0, 1},
    {"RedBoot Config", "RedBoot Config", 0, 0, 0, 0, 0, 0, 1},
    {"FIS directory", "FIS directory", 0, 0, 0, 0, 0, 0, 1},
};

const MTD_DEVICE gMtdDeviceTemplate[UPDT_FLASH_PART_COUNT] = {
    {"RedBoot", "/dev/mtd0"}, {"zImage", "/dev/mtd1"},         {"rd.gz", "/dev/mtd2"},
    {"vendor", "/dev/mtd3"},  {"RedBoot Config", "/dev/mtd4"}, {"FIS directory", "/dev/mtd5"},
};

static const char kBootLoaderFile[] = "RedBoot.msys";
static const char kFisDirectory[] = "FIS directory";
static const char kBackupDir[] = "b@ckup";
static const char *const kFixedParts[] = {"vendor", "RedBoot Config", "FIS directory"};
// The one machine model that still takes boot-loader updates (its first
// nine characters are compared with the hardware model), up to this build.
static const char kBootLoaderModel[] = "ORVA-RB01";
static const int kBootLoaderModelLength = 9;
static const int kBootLoaderMaxBuild = 4479;

static const int kTries = 3;
static const uint32_t kEraseRange = 524288; // bytes erased per request
static const size_t kWriteChunk = 16384, kVerifyChunk = 8192, kDumpChunk = 16384;

uint32_t gEraseBlockSize;

// Whether a record's data comes from the update's file (else, when it is
// written at all, from its dump: it only moves).
static bool gFromUpdate[UPDT_PATCH_TABLE_SIZE];
// The directory entry name of each record, as on the flash: its dump's name.
static char gEntryName[UPDT_PATCH_TABLE_SIZE][sizeof(((FIS_ENTRY *)nullptr)->name)];
// What this run changed of each record's partition: its placement (a
// resize that took), an erase, a write, its directory entry. A request is
// noted before it is made, except the resize, which either takes or not.
// The rollback undoes only these.
enum { kChangedPlace = 1, kChangedErase = 2, kChangedWrite = 4, kChangedEntry = 8 };
static uint8_t gChanged[UPDT_PATCH_TABLE_SIZE];
// Whether the flash update changed anything on the flash: without that the
// rollback has nothing to undo.
static bool gFlashTouched;
// Whether this run dumped every partition: only its own dumps are sources.
static bool gDumpsMade;

// Flash progress: the total, the bytes done, and the erase already credited.
static uint64_t gProgressTotal, gProgressDone, gEraseCredit;
// The flash progress value this step last showed, -1 before its first. The
// value is asked for after every request of an erase, copy or read-back but
// changes only every fortieth of the stage, and between two requests of one
// step nothing but this step's own requests happens: only a new value goes
// to UPDTSetProgress (which still compares it with the file). Every step
// shows its first value afresh, so that a line written in between by anyone
// else is seen.
static int gShownProgress = -1;
// Whether UPDTDoPatch is writing: only its erases, copies and read-backs are
// the flash update's progress. A restore from the dumps (the rollback, a
// kept backup put back) uses the same copy and read-back but shows nothing:
// it would count on from where the update stopped, or from nothing.
static bool gPatching;

// read and write of plain files, retried when interrupted; a failure keeps
// the failing call's own errno for the message.
static ssize_t FileRead(int fd, void *buf, size_t len)
{
	ssize_t n;
	do
		n = read(fd, buf, len);
	while (n < 0 && errno == EINTR);
	return n;
}

static ssize_t FileWrite(int fd, const void *buf, size_t len)
{
	ssize_t n;
	do
		n = write(fd, buf, len);
	while (n < 0 && errno == EINTR);
	return n;
}

static void ShowFlashProgress(void)
{
	if (!gPatching)
		return;
	// With nothing to write there is nothing to count: the stage's start.
	int value = gProgressTotal == 0 ? 60 : (int)(60 + gProgressDone * 40 / gProgressTotal);
	if (value == gShownProgress)
		return;
	gShownProgress = UPDTSetProgress('P', value) == 0 ? value : -1;
}

const char *SzUPDTGetDeviceByName(const char *name)
{
	if (name == nullptr) {
		FLASH_LOG("parameter error");
		return nullptr;
	}
	for (int i = 0; i < UPDT_MTD_DEVICE_TABLE_SIZE && gMtdDeviceTable[i].name != nullptr; i++)
		if (strcasecmp(gMtdDeviceTable[i].name, name) == 0)
			return gMtdDeviceTable[i].device;
	FLASH_LOG("unknown partition name [%s]", name);
	return nullptr;
}

int GetIdxByName(const char *name, const FIS_ENTRY *entries, int count)
{
	if (name == nullptr || entries == nullptr) {
		FLASH_LOG("parameter error");
		return -1;
	}
	for (int i = 0; i < count; i++)
		if (strncasecmp(entries[i].name, name, sizeof entries[i].name) == 0)
			return i;
	FLASH_LOG("unknown partition name [%s]", name);
	return -1;
}

int UPDTIsFixedPartition(const char *name)
{
	if (name == nullptr)
		return 0;
	for (const char *fixed : kFixedParts)
		if (strcasecmp(fixed, name) == 0)
			return 1;
	return 0;
}

// A name read from flash names a file or device only when it is 1 to 15
// letters, digits, blanks, dots, underscores or dashes.
static bool SafeEntryName(const FIS_ENTRY *e)
{
	size_t len = strnlen(e->name, sizeof e->name);
	if (len == 0 || len == sizeof e->name)
		return false;
	for (size_t i = 0; i < len; i++) {
		char c = e->name[i];
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
		      c == '.' || c == '_' || c == '-'))
			return false;
	}
	return true;
}

static bool IsBootLoader(const PATCHINFO *p)
{
	return strcmp(p->file, kBootLoaderFile) == 0;
}

// The boot loader is written only on the one model that still takes it, and
// only up to its build limit. A model or installed build that cannot be read
// leaves it unwritten (logged): that answer writes nothing, and the rest of
// the update goes on.
static bool BootLoaderAllowed(void)
{
	char model[64] = "";
	if (ORVAHWVersionGet(model, sizeof model) != 0) {
		ULOG("Failed to get model");
		return false;
	}
	char build[16] = "";
	if (OLIBCFileGetKeyValue(UPDT_SYSVERSION_FILE, "buildnumber", build, sizeof build, 0) < 0) {
		ULOG("Failed to get build number");
		return false;
	}
	return strncmp(model, kBootLoaderModel, kBootLoaderModelLength) == 0 &&
	       strtol(build, nullptr, 10) <= kBootLoaderMaxBuild;
}

static uint32_t Blocks(uint64_t bytes)
{
	return (uint32_t)((bytes + gEraseBlockSize - 1) / gEraseBlockSize);
}

static int ReadEraseBlockSize(void)
{
	const char *dev = SzUPDTGetDeviceByName(kFisDirectory);
	struct mtd_info_user info;
	if (dev == nullptr || ORVAMTDGetDeviceInfo(dev, &info, sizeof info) != 0) {
		FLASH_LOG("fail to get device info");
		return -1;
	}
	gEraseBlockSize = info.erasesize;
	if (gEraseBlockSize == 0) {
		FLASH_LOG("gEraseBlockSize == 0");
		return -1;
	}
	return 0;
}

// The flash's size from the directory: from the boot loader's start (0
// without one) to the directory's end. 0 when the directory makes no sense.
static uint64_t FlashSize(const FIS_ENTRY *entries, int count)
{
	int fis = GetIdxByName(kFisDirectory, entries, count);
	if (fis < 0)
		return 0;
	uint64_t f = entries[fis].flashBase, s = entries[fis].size, r = 0;
	for (int i = 0; i < count; i++)
		if (strncasecmp(entries[i].name, "RedBoot", sizeof entries[i].name) == 0)
			r = entries[i].flashBase;
	if (s == 0 || f <= r) {
		FLASH_LOG("ulAddrMtd7 = %llx, ulAddrMtd0 = %llx, ulSizeMtd7 = %llx", (unsigned long long)f,
		          (unsigned long long)r, (unsigned long long)s);
		FLASH_LOG("flashsize == 0");
		return 0;
	}
	return f + s - r;
}

static void PlanRecord(PATCHINFO *p, const FIS_ENTRY *e, bool write, uint64_t fileSize)
{
	p->start = e->flashBase;
	p->size = e->size;
	p->nadjust = 0;
	if (write) {
		p->datalen = (uint32_t)fileSize;
		p->balance = (int32_t)(p->size / gEraseBlockSize) - (int32_t)Blocks(fileSize);
		p->fneedupdate = 1;
	} else {
		p->datalen = e->dataLength;
		p->balance = (int32_t)(p->size / gEraseBlockSize) - (int32_t)Blocks(e->dataLength);
		p->fneedupdate = 0;
	}
}

// Whether the record's file is in the update and may be written: 1 (with
// its size), 0, or -1 when that cannot be told. Only a file that is not
// there, or is no regular file, is not in the update: a file whose look-up
// fails otherwise may well be, and leaving its partition old would leave
// the flash mixed.
static int WrittenFromUpdate(const PATCHINFO *p, uint64_t *size)
{
	struct stat st;
	bool found = stat(p->file, &st) == 0;
	if (!found && errno != ENOENT) {
		FLASH_LOG("fail to stat file [%s] of the patch package [%m]", p->file);
		return -1;
	}
	if (!found || !S_ISREG(st.st_mode)) {
		FLASH_LOG("file [%s] not included in the patch package ", p->file);
		return 0;
	}
	if (IsBootLoader(p) && !BootLoaderAllowed()) {
		ULOG("Skipping %s due to the checksum matches the given MTD or one of white list checksums",
		     p->file);
		return 0;
	}
	*size = (uint64_t)st.st_size;
	return 1;
}

int UPDTInitPatchInfo(FIS_ENTRY *entries, int count)
{
	if (entries == nullptr || count <= 0) {
		FLASH_LOG("parameter error ");
		return -1;
	}
	for (int i = 0; i < count; i++) {
		if (!SafeEntryName(&entries[i])) {
			FLASH_LOG("unusable partition name in entry %d", i);
			return -1;
		}
	}
	gFlashTouched = gDumpsMade = false;
	memset(gChanged, 0, sizeof gChanged);
	if (ReadEraseBlockSize() != 0)
		return -1;
	uint64_t flashSize = FlashSize(entries, count);
	if (flashSize == 0) {
		FLASH_LOG("flashsize == 0");
		return -1;
	}
	ULOG("flashsize = 0x%08llX, eraseblock = 0x%08X", (unsigned long long)flashSize, gEraseBlockSize);
	uint64_t totalBlocks = 0;
	for (int i = 0; i < gPatchInfoCount; i++) {
		PATCHINFO *p = &gPatchInfoTable[i];
		int idx = GetIdxByName(p->part, entries, count);
		if (idx < 0) {
			FLASH_LOG("get idx of partition %d [%s] fail", i, p->part);
			return -1;
		}
		memcpy(gEntryName[i], entries[idx].name, sizeof gEntryName[i]);
		uint64_t size = 0;
		int fromUpdate = WrittenFromUpdate(p, &size);
		if (fromUpdate < 0)
			return -1;
		gFromUpdate[i] = fromUpdate == 1;
		// An image beyond 4 GiB cannot be registered in the directory.
		if (gFromUpdate[i] && size > UINT32_MAX) {
			FLASH_LOG("file [%s] too large", p->file);
			return -1;
		}
		PlanRecord(p, &entries[idx], gFromUpdate[i], size);
		if (gFromUpdate[i])
			totalBlocks += Blocks(size);
		ULOG("PATCHINFO: part[%s] file[%s] start = [0x%08X] size[0x%d] datalen=[0x%08lX] nblock[%d] "
		     "balance[%d] fneedupdate[%d]",
		     p->part, p->file, p->start, p->size, (unsigned long)p->datalen,
		     gFromUpdate[i] ? (int)Blocks(size) : 0, p->balance, p->fneedupdate);
	}
	if (totalBlocks > flashSize / gEraseBlockSize) {
		FLASH_LOG("the binary size exceeds flash size limit(total = %d)", (int)totalBlocks);
		return -1;
	}
	return 0;
}

// A donor gives blocks: never a fixed partition, and never the boot loader
// unless the update writes it. Read from the planned record itself (the
// plan marks exactly the records written from the update), whichever
// layout planned it.
static bool MayDonate(const PATCHINFO *p)
{
	if (UPDTIsFixedPartition(p->part))
		return false;
	return !IsBootLoader(p) || p->fneedupdate == 1;
}

int ErrUPDTAdjustPartitionSize(PATCHINFO *table, int count)
{
	if (table == nullptr || count <= 0) {
		FLASH_LOG("parameter error ");
		return -1;
	}
	for (int i = 0; i < count; i++) {
		while (table[i].balance < 0) {
			int best = -1;
			for (int j = 0; j < count; j++)
				if (j != i && MayDonate(&table[j]) &&
				    (best < 0 || table[j].balance > table[best].balance))
					best = j;
			if (best < 0 || table[best].balance <= 0) {
				FLASH_LOG("negative balance");
				return -1;
			}
			table[best].nadjust--;
			table[best].balance--;
			table[i].nadjust++;
			table[i].balance++;
		}
	}
	int32_t shift = 0;
	for (int i = 0; i < count && table[i].part != nullptr; i++) {
		PATCHINFO *p = &table[i];
		if (UPDTIsFixedPartition(p->part) || (shift == 0 && p->nadjust == 0))
			continue;
		p->fneedupdate = 1;
		p->start += (uint32_t)(shift * (int32_t)gEraseBlockSize);
		shift += p->nadjust;
		p->size += (uint32_t)(p->nadjust * (int32_t)gEraseBlockSize);
	}
	return 0;
}

static void DumpPath(char *path, size_t size, const char *name)
{
	snprintf(path, size, "%s/%s/mtd_%s", gszUpdaterDir, kBackupDir, name);
}

// Whether the record's source is at hand: the update's file, or for a
// partition that only moves, its dump.
static bool SourceAtHand(int i)
{
	const PATCHINFO *p = &gPatchInfoTable[i];
	char path[512];
	if (gFromUpdate[i])
		snprintf(path, sizeof path, "%s/%s", gszUpdaterDir, p->file);
	else
		DumpPath(path, sizeof path, gEntryName[i]);
	struct stat st;
	if ((!gFromUpdate[i] && !gDumpsMade) || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) {
		FLASH_LOG("no source [%s] for partition [%s]", path, p->part);
		return false;
	}
	return true;
}

// Reads the directory entries of a directory partition's image (a file):
// the entries up to the one whose first byte is 0xFF, each with a usable
// name. The number of entries, or -1 (no end within the file, an unusable
// name, an unreadable file). *entries is malloc'ed.
static int ReadDirectoryImage(const char *path, FIS_ENTRY **entries)
{
	*entries = nullptr;
	int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
	    st.st_size > (off_t)UINT32_MAX) {
		FLASH_LOG("no directory image [%s]: (%d) %s", path, errno, strerror(errno));
		if (fd >= 0)
			close(fd);
		return -1;
	}
	size_t size = (size_t)st.st_size;
	char *buf = (char *)malloc(size);
	size_t done = 0;
	while (buf != nullptr && done < size) {
		ssize_t n = FileRead(fd, buf + done, size - done);
		if (n <= 0) {
			FLASH_LOG("read directory image [%s] error: (%d) %s", path, n < 0 ? errno : 0,
			          n < 0 ? strerror(errno) : "short");
			break;
		}
		done += (size_t)n;
	}
	close(fd);
	int count = -1;
	for (size_t at = 0; buf != nullptr && done == size && at + sizeof(FIS_ENTRY) <= size;
	     at += sizeof(FIS_ENTRY)) {
		const FIS_ENTRY *e = (const FIS_ENTRY *)(buf + at);
		if ((unsigned char)e->name[0] == 0xFF) {
			count = (int)(at / sizeof(FIS_ENTRY));
			break;
		}
		if (!SafeEntryName(e)) {
			FLASH_LOG("unusable partition name in entry %d of [%s]",
			          (int)(at / sizeof(FIS_ENTRY)), path);
			break;
		}
	}
	if (count < 0) {
		FLASH_LOG("no usable directory in [%s]", path);
		free(buf);
		return -1;
	}
	*entries = (FIS_ENTRY *)buf;
	return count;
}

// The placement this run leaves for the directory's entry k: the planned
// base, size and data length of its record, or the entry as it is.
static void PlannedEntry(const FIS_ENTRY *old, uint32_t v[3])
{
	v[0] = old->flashBase;
	v[1] = old->size;
	v[2] = old->dataLength;
	for (int i = 0; i < gPatchInfoCount; i++) {
		const PATCHINFO *p = &gPatchInfoTable[i];
		if (strncasecmp(p->part, old->name, sizeof old->name) == 0) {
			v[0] = p->start;
			v[1] = p->size;
			v[2] = p->datalen;
			return;
		}
	}
}

// An update's directory image replaces the directory that this run's entry
// changes write into: it is written only when every one of its entries says
// what this run leaves (the same partitions, each with its base, size and
// data length), so that after a success the directory describes the flash.
static bool DirectoryImageAgrees(const char *path, const FIS_ENTRY *entries, int count)
{
	FIS_ENTRY *image = nullptr;
	int n = ReadDirectoryImage(path, &image);
	bool agrees = n == count;
	if (n >= 0 && n != count)
		FLASH_LOG("the directory image holds %d entries, the flash %d", n, count);
	for (int k = 0; agrees && k < count; k++) {
		int idx = GetIdxByName(entries[k].name, image, n);
		uint32_t want[3];
		PlannedEntry(&entries[k], want);
		if (idx < 0 || image[idx].flashBase != want[0] || image[idx].size != want[1] ||
		    image[idx].dataLength != want[2]) {
			FLASH_LOG(
			    "the directory image disagrees on [%.16s]: this run leaves 0x%08X 0x%08X 0x%08X",
			    entries[k].name, want[0], want[1], want[2]);
			agrees = false;
		}
	}
	free(image);
	return agrees;
}

// Before the first erase: the new layout lies within the flash without
// overlaps, a fixed partition or the boot loader moves only when the update
// writes it, a fixed partition's image fits, every partition to write has
// its source, and an update's directory image says what this run leaves.
static int CheckPlan(const FIS_ENTRY *entries, int entryCount, int count)
{
	for (int i = 0; i < count; i++) {
		const PATCHINFO *p = &gPatchInfoTable[i];
		if (p->fneedupdate == 1 && gFromUpdate[i] && strcasecmp(p->part, kFisDirectory) == 0) {
			char path[512];
			snprintf(path, sizeof path, "%s/%s", gszUpdaterDir, p->file);
			if (!DirectoryImageAgrees(path, entries, entryCount)) {
				FLASH_LOG("the update's [%s] does not describe the partitions as this run "
				          "leaves them",
				          p->part);
				return -1;
			}
		}
	}
	for (int i = 0; i < count; i++) {
		const PATCHINFO *p = &gPatchInfoTable[i];
		if (UPDTIsFixedPartition(p->part) && p->balance < 0) {
			FLASH_LOG("image of fixed partition [%s] does not fit", p->part);
			return -1;
		}
		if (p->fneedupdate != 1)
			continue;
		if (IsBootLoader(p) && !gFromUpdate[i]) {
			FLASH_LOG("the boot loader would move without being written");
			return -1;
		}
		if (!SourceAtHand(i))
			return -1;
		if (p->size == 0 || p->size % gEraseBlockSize != 0) {
			FLASH_LOG("partition [%s] of 0x%08X bytes", p->part, p->size);
			return -1;
		}
	}
	for (int i = 0; i < count; i++)
		for (int j = i + 1; j < count; j++) {
			const PATCHINFO *a = &gPatchInfoTable[i], *b = &gPatchInfoTable[j];
			if ((uint64_t)a->start < (uint64_t)b->start + b->size &&
			    (uint64_t)b->start < (uint64_t)a->start + a->size) {
				FLASH_LOG("partitions [%s] and [%s] would overlap", a->part, b->part);
				return -1;
			}
		}
	return 0;
}

// Copies or compares the first expected bytes of the source with the
// device. A whole-file source must hold exactly expected bytes; a dump at
// least that many. 0, or -1.
static int Transfer(const char *src, const char *dev, uint64_t expected, size_t chunk, bool verify,
                    bool wholeFile, const char *op)
{
	if (src == nullptr || dev == nullptr || expected == 0 || chunk == 0)
		return -1;
	gShownProgress = -1;
	int in = open(src, O_RDONLY | O_CLOEXEC);
	if (in <= 0) {
		syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, op, src, errno,
		       strerror(errno));
		if (in == 0)
			close(in);
		return -1;
	}
	int out = ORVAMTDOpenPartition(dev, (verify ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
	if (out <= 0) {
		syslog(LOG_ERR, "%s:%d(%s) open [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, op, dev, errno,
		       strerror(errno));
		if (out == 0)
			close(out);
		close(in);
		return -1;
	}
	char *buf = (char *)malloc(chunk * 2);
	int ret = buf == nullptr ? -1 : 0;
	if (buf == nullptr)
		syslog(LOG_ERR, "%s:%d(%s) malloc [%zd] fail: (%d) %s.", __FILE_NAME__, __LINE__, op, chunk * 2,
		       errno, strerror(errno));
	uint64_t done = 0;
	while (ret == 0) {
		size_t want = chunk;
		if (!wholeFile && expected - done < want)
			want = (size_t)(expected - done);
		if (want == 0)
			break;
		ssize_t n = FileRead(in, buf, want);
		if (n < 0) {
			syslog(LOG_ERR, "%s:%d(%s) read file [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, op, src,
			       errno, strerror(errno));
			ret = -1;
			break;
		}
		if (n == 0)
			break;
		// Nothing beyond the expected length reaches the partition.
		if (done + (uint64_t)n > expected) {
			done += (uint64_t)n;
			break;
		}
		ssize_t m = verify ? PlatformMtdRead(out, buf + chunk, (size_t)n, (off_t)done)
		                   : PlatformMtdWrite(out, buf, (size_t)n, (off_t)done);
		if (m != n) {
			syslog(LOG_ERR, "%s:%d(%s) %s file [%s] error: (%d) %s.", __FILE_NAME__, __LINE__, op,
			       verify ? "read" : "write", dev, m < 0 ? errno : 0, m < 0 ? strerror(errno) : "short");
			ret = -1;
			break;
		}
		if (verify && memcmp(buf, buf + chunk, (size_t)n) != 0) {
			syslog(LOG_ERR, "%s:%d(%s) compare file [%s] vs [%s] error at offset 0x%lld", __FILE_NAME__,
			       __LINE__, op, src, dev, (long long)done);
			ret = -1;
			break;
		}
		done += (uint64_t)n;
		gProgressDone += (uint64_t)n;
		ShowFlashProgress();
	}
	// A length other than the expected one is a failed try, not success.
	if (ret == 0 && done != expected) {
		syslog(LOG_ERR, "%s:%d(%s) read file [%s] only %lld bytes, %lld bytes needed: (%d) %s.",
		       __FILE_NAME__, __LINE__, op, src, (long long)done, (long long)expected, 0, "length differs");
		ret = -1;
	}
	free(buf);
	close(out);
	close(in);
	return ret;
}

int UPDTCopyFile(const char *src, const char *dev, uint64_t expected, size_t chunk)
{
	return Transfer(src, dev, expected, chunk, false, true, __func__);
}

int UPDTVerifyFile(const char *src, const char *dev, uint64_t expected, size_t chunk)
{
	return Transfer(src, dev, expected, chunk, true, true, __func__);
}

// Dumps the whole partition of dev into the file name of the backup
// directory dirFd (path: its whole path; created afresh without following a
// link, synced to disk): 0, or -1.
static int DumpPartition(const char *dev, int dirFd, const char *name, const char *path)
{
	int in = ORVAMTDOpenPartition(dev, O_RDONLY | O_CLOEXEC);
	if (in < 0)
		return -1;
	int out = UPDTBackupDirCreate(dirFd, name, 0600);
	if (out < 0) {
		ULOG("fail to create %s [%m]", path);
		close(in);
		return -1;
	}
	char buf[kDumpChunk];
	int ret = 0;
	for (off_t at = 0;; at += (off_t)kDumpChunk) {
		ssize_t n = PlatformMtdRead(in, buf, sizeof buf, at);
		if (n < 0 || (n > 0 && FileWrite(out, buf, (size_t)n) != n)) {
			ULOG("fail to dump %s into %s [%m]", dev, path);
			ret = -1;
			break;
		}
		if (n < (ssize_t)sizeof buf)
			break;
	}
	if (ret == 0 && fsync(out) != 0) {
		ULOG("fail to sync %s [%m]", path);
		ret = -1;
	}
	if (close(out) != 0)
		ret = -1;
	close(in);
	return ret;
}

void UPDTFlashBackupDir(char *dir, size_t size)
{
	snprintf(dir, size, "%s/%s", gszUpdaterDir, kBackupDir);
}

int UPDTBackupOldPartition(FIS_ENTRY *entries, int count)
{
	if (entries == nullptr || count <= 0) {
		FLASH_LOG("parameter error ");
		return -1;
	}
	char dir[512];
	UPDTFlashBackupDir(dir, sizeof dir);
	// A backup kept by a failed restore is never removed before the flash
	// was put back from it, nor one that may be kept.
	if (UPDTKeptBackupState(dir) != UPDT_KEPT_NONE) {
		FLASH_LOG("%s may be a kept backup: not replaced", dir);
		return -1;
	}
	// A backup directory that stands there and is none root trusts (a
	// link, one another user owns or may write) is refused before anything
	// of it is removed; one of root's that only its mode fails is taken
	// back first.
	int dirFd = UPDTBackupDirMake(dir);
	if (dirFd < 0)
		return -1;
	close(dirFd);
	ULOG("szCmd=[/bin/rm -rf %s; /bin/mkdir %s]", dir, dir);
	if (OLIBCExec("/bin/rm", "-rf", dir, nullptr, nullptr) != 0)
		return -1;
	dirFd = UPDTBackupDirMake(dir);
	if (dirFd < 0)
		return -1;
	int ret = 0;
	for (int i = 0; i < count && ret == 0; i++) {
		const char *dev = SzUPDTGetDeviceByName(entries[i].name);
		if (dev == nullptr) {
			FLASH_LOG("fail to get device path");
			ret = -1;
			break;
		}
		char path[512], name[64];
		DumpPath(path, sizeof path, entries[i].name);
		snprintf(name, sizeof name, "mtd_%.16s", entries[i].name);
		FLASH_LOG("command=[dump %s into %s]", dev, path);
		// A partial backup must not stand in for a whole one later.
		if (DumpPartition(dev, dirFd, name, path) != 0) {
			if (OLIBCExec("/bin/rm", "-rf", dir, nullptr, nullptr) != 0)
				ULOG("fail to remove %s", dir);
			ret = -1;
			break;
		}
		UPDTSetProgress('P', 30 + 5 * i);
	}
	close(dirFd);
	gDumpsMade = ret == 0;
	return ret;
}

// Erases the whole partition of dev in ranges: 0, 1 when the try fails,
// -1 when the update fails at once.
static int ErasePartition(const PATCHINFO *p, const char *dev, int tryNo)
{
	struct mtd_info_user info;
	if (ORVAMTDGetDeviceInfo(dev, &info, sizeof info) != 0) {
		syslog(LOG_ERR, "Failed to get information of the device [%s]!!\n", dev);
		FLASH_FILE_LOG("Try to Update [%s] %d counts failed ...", dev, kTries);
		return -1;
	}
	if (info.erasesize > kEraseRange || info.erasesize == 0) {
		FLASH_FILE_LOG("ERROR!! Erase Size Per Cycle Smaller Than Flash Minimal Erase Size!!");
		FLASH_FILE_LOG("Try to Update [%s] %d counts failed ...", dev, kTries);
		return -1;
	}
	// The partition must have taken its planned size.
	if (info.size % info.erasesize != 0 || info.size != p->size) {
		syslog(LOG_ERR, "%s: ORVAMTDErasePartition() fail, Erase MTD rest of size fail !!", "UPDTDoPatch");
		return 1;
	}
	int fd = ORVAMTDOpenPartition(dev, O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return -1;
	gChanged[p - gPatchInfoTable] |= kChangedErase;
	uint64_t covered = 0;
	bool failed = false;
	while (covered + kEraseRange <= info.size || covered < info.size) {
		uint32_t len = covered + kEraseRange <= info.size ? kEraseRange : info.erasesize;
		if (ORVAMTDErasePartitionRange(fd, dev, (uint32_t)covered, len) != 0) {
			syslog(LOG_ERR, "%s: ORVAMTDErasePartitionRange() %llu - %llu fail", "UPDTDoPatch",
			       (unsigned long long)covered, (unsigned long long)(covered + len));
			failed = true;
		}
		covered += len;
		gProgressDone += 5ull * len;
		ShowFlashProgress();
	}
	close(fd);
	(void)tryNo;
	// The read-back compares only the image's bytes: a range left unerased
	// past them would keep old bytes in the partition, so it fails the try.
	if (covered != info.size || failed) {
		syslog(LOG_ERR, "%s: ORVAMTDErasePartition() fail", "UPDTDoPatch");
		return 1;
	}
	gEraseCredit += 5ull * info.size;
	return 0;
}

// The source of record i: the update's file, or its dump.
static void SourcePath(int i, char *path, size_t size)
{
	const PATCHINFO *p = &gPatchInfoTable[i];
	if (gFromUpdate[i])
		snprintf(path, size, "%s/%s", gszUpdaterDir, p->file);
	else
		DumpPath(path, size, gEntryName[i]);
}

// One try of erase, write and read-back: 0, 1 for a failed try, -1 for a
// failure of the update.
static int TryWrite(int i, const char *dev, uint64_t earlier, int tryNo)
{
	const PATCHINFO *p = &gPatchInfoTable[i];
	gProgressDone = gEraseCredit + 2 * earlier;
	gShownProgress = -1;
	ShowFlashProgress();
	if (ORVAMTDUnlock(dev) != 0) {
		syslog(LOG_ERR, "%s: unlock [%s] fail", "UPDTDoPatch", dev);
		return 1;
	}
	FLASH_FILE_LOG("Try to Erase MTD Partition(%s), [%d/%d]...", dev, tryNo, kTries);
	int ret = ErasePartition(p, dev, tryNo);
	if (ret != 0)
		return ret;
	// A partition that only moves and held no data is moved erased: there
	// is nothing to copy, and an empty copy would fail every try.
	if (!gFromUpdate[i] && p->datalen == 0)
		return 0;
	char src[512];
	SourcePath(i, src, sizeof src);
	FLASH_FILE_LOG("Try to Write MTD Partition(%s), [%d/%d]...", dev, tryNo, kTries);
	gChanged[i] |= kChangedWrite;
	// The update's file is written whole; a partition that only moves takes
	// the first data-length bytes of its dump.
	int copied = gFromUpdate[i]
	                 ? UPDTCopyFile(src, dev, p->datalen, kWriteChunk)
	                 : Transfer(src, dev, p->datalen, kWriteChunk, false, false, "UPDTCopyFile");
	if (copied != 0)
		return 1;
	FLASH_FILE_LOG("Try to Verify MTD Partition(%s), [%d/%d]...", dev, tryNo, kTries);
	int same = gFromUpdate[i]
	               ? UPDTVerifyFile(src, dev, p->datalen, kVerifyChunk)
	               : Transfer(src, dev, p->datalen, kVerifyChunk, true, false, "UPDTVerifyFile");
	if (same != 0)
		return 1;
	return 0;
}

static void FisUpdate(FIS_ENTRY_UPDATE *req, const char *name, uint32_t base, uint32_t size, uint32_t datalen)
{
	memset(req, 0, sizeof *req);
	// At most 15 characters; the rest of the zeroed name ends it.
	memcpy(req->name, name, strnlen(name, sizeof req->name - 1));
	req->flashBase = base;
	req->size = size;
	req->dataLength = datalen;
}

static int WritePartition(int i, uint64_t earlier)
{
	PATCHINFO *p = &gPatchInfoTable[i];
	const char *dev = SzUPDTGetDeviceByName(p->part);
	if (dev == nullptr) {
		FLASH_LOG("fail to get device path");
		return -1;
	}
	// From here on the rollback looks at what this run changed.
	gFlashTouched = true;
	if (ORVAMTDModifyPartitionSize(dev, p->start, p->size) != 0) {
		syslog(LOG_ERR, "%s: ORVAMTDModifyPartitionSize() fail", "UPDTDoPatch");
		return -1;
	}
	gChanged[i] |= kChangedPlace;
	int tryNo = 0;
	for (; tryNo < kTries; tryNo++) {
		int ret = TryWrite(i, dev, earlier, tryNo);
		if (ret < 0)
			return -1;
		if (ret == 0)
			break;
	}
	if (tryNo == kTries) {
		FLASH_FILE_LOG("Try to Update [%s] %d counts failed ...", dev, kTries);
		return -1;
	}
	FIS_ENTRY_UPDATE req;
	FisUpdate(&req, p->part, p->start, p->size, p->datalen);
	gChanged[i] |= kChangedEntry;
	if (ORVAMTDModifyFISEntry(gszDevMtdPartition, &req) != 0) {
		syslog(LOG_ERR, "%s: ORVAMTDModifyFISEntry() fail", "UPDTDoPatch");
		return -1;
	}
	syslog(LOG_ERR, "%s: Finish updating [%s]", "UPDTDoPatch", p->part);
	return 0;
}

int UPDTDoPatch(FIS_ENTRY *entries, int count)
{
	if (entries == nullptr || count <= 0) {
		FLASH_LOG("parameter error ");
		return -1;
	}
	bool negative = false;
	for (int i = 0; i < gPatchInfoCount; i++)
		negative = negative || gPatchInfoTable[i].balance < 0;
	if (negative) {
		FLASH_LOG("NEED RESIZE THE PARTITION");
		// A fixed partition cannot grow: its image must fit as it is.
		for (int i = 0; i < gPatchInfoCount; i++)
			if (UPDTIsFixedPartition(gPatchInfoTable[i].part) && gPatchInfoTable[i].balance < 0) {
				FLASH_LOG("image of fixed partition [%s] does not fit", gPatchInfoTable[i].part);
				return -1;
			}
		if (ErrUPDTAdjustPartitionSize(gPatchInfoTable, gPatchInfoCount) != 0) {
			FLASH_LOG("fail to resize");
			return -1;
		}
	}
	if (CheckPlan(entries, count, gPatchInfoCount) != 0)
		return -1;
	uint64_t toWrite = 0;
	for (int i = 0; i < gPatchInfoCount; i++)
		if (gPatchInfoTable[i].fneedupdate == 1)
			toWrite += gPatchInfoTable[i].datalen;
	gProgressTotal = toWrite * 77 / 10;
	gProgressDone = gEraseCredit = 0;
	gPatching = true;
	int ret = 0;
	uint64_t earlier = 0;
	for (int i = 0; i < gPatchInfoCount && ret == 0; i++) {
		const PATCHINFO *p = &gPatchInfoTable[i];
		if (p->fneedupdate != 1) {
			syslog(LOG_ERR, "%s: skip updating [%s]", __func__, p->part);
			continue;
		}
		if (WritePartition(i, earlier) != 0)
			ret = -1;
		earlier += p->datalen;
	}
	gPatching = false;
	return ret;
}

// Bytes per request of the rollback's reads and writes.
static const size_t kRestoreChunk = 131072;

// Whether the dump at path is whole for a partition of size bytes: a
// regular file (not a link) of that size whose every byte reads. Checked
// before the partition is erased, so that a partition never ends erased for
// want of its dump.
static bool DumpUsable(const char *path, uint32_t size)
{
	int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (uint64_t)st.st_size != size) {
		FLASH_LOG("no whole dump [%s] of 0x%08X bytes: (%d) %s", path, size, errno, strerror(errno));
		if (fd >= 0)
			close(fd);
		return false;
	}
	char *buf = (char *)malloc(kRestoreChunk);
	uint64_t done = 0;
	while (buf != nullptr && done < size) {
		ssize_t n = FileRead(fd, buf, kRestoreChunk);
		if (n <= 0) {
			FLASH_LOG("read dump [%s] error: (%d) %s", path, n < 0 ? errno : 0,
			          n < 0 ? strerror(errno) : "short");
			break;
		}
		done += (uint64_t)n;
	}
	free(buf);
	close(fd);
	return done == size;
}

static bool SizeIs(const char *dev, uint32_t size)
{
	struct mtd_info_user info;
	return ORVAMTDGetDeviceInfo(dev, &info, sizeof info) == 0 && info.size == size;
}

// Puts one partition of the old directory back: its old place and size
// when place is set, and when content is set its dump, written only when
// the partition differs from it (erase, write and read-back, up to three
// tries). 0 when the partition is as its dump says at the end, else -1.
static int RestorePartition(const FIS_ENTRY *e, bool place, bool content)
{
	const char *dev = SzUPDTGetDeviceByName(e->name);
	if (dev == nullptr) {
		FLASH_LOG("fail to get device path");
		return -1;
	}
	bool placed = !place || ORVAMTDModifyPartitionSize(dev, e->flashBase, e->size) == 0;
	if (!placed)
		syslog(LOG_ERR, "%s: ORVAMTDModifyPartitionSize() fail", "UPDTRollBack");
	if (!content)
		return placed ? 0 : -1;
	char dump[512];
	DumpPath(dump, sizeof dump, e->name);
	if (!DumpUsable(dump, e->size) || !SizeIs(dev, e->size))
		return -1;
	for (int tryNo = 0; tryNo < kTries; tryNo++) {
		if (UPDTVerifyFile(dump, dev, e->size, kRestoreChunk) == 0)
			return 0;
		// A window that did not go back is never erased: it may lie elsewhere.
		if (!placed)
			return -1;
		if (ORVAMTDUnlock(dev) != 0) {
			syslog(LOG_ERR, "%s: unlock [%s] fail", "UPDTRollBack", dev);
			continue;
		}
		FLASH_FILE_LOG("ORVAMTDErasePartition(%s)...", dev);
		if (ORVAMTDErasePartition(dev) != 0) {
			syslog(LOG_ERR, "%s: ORVAMTDErasePartition() fail", "UPDTRollBack");
			continue;
		}
		FLASH_LOG("command=[write %s into %s]", dump, dev);
		// The whole dump goes back, so the partition is as it was byte for byte.
		UPDTCopyFile(dump, dev, e->size, kRestoreChunk);
	}
	return UPDTVerifyFile(dump, dev, e->size, kRestoreChunk);
}

// Puts the partitions of the old directory entries back from their dumps:
// place[k] puts entry k's place and size back, content[k] its bytes. The
// directory partition goes first, so that the entries of the others are the
// old ones again before anything else is written; a partition that fails
// does not stop the others. 0, or -1 when a partition is not as its dump.
static int RestorePartitions(const FIS_ENTRY *entries, int count, const bool *place, const bool *content)
{
	int dir = GetIdxByName(kFisDirectory, entries, count);
	if (dir < 0)
		return -1;
	// Nothing goes back from dumps that are not in a directory root trusts.
	char backupDir[512];
	UPDTFlashBackupDir(backupDir, sizeof backupDir);
	int dirFd = UPDTBackupDirOpen(backupDir);
	if (dirFd < 0)
		return -1;
	close(dirFd);
	int ret = 0;
	for (int n = -1; n < count; n++) {
		int k = n < 0 ? dir : n;
		if ((n >= 0 && k == dir) || (!place[k] && !content[k]))
			continue;
		if (RestorePartition(&entries[k], place[k], content[k]) != 0) {
			FLASH_LOG("partition [%.16s] is not as its dump", entries[k].name);
			ret = -1;
		}
	}
	return ret;
}

static bool Overlap(uint64_t a, uint64_t aSize, uint64_t b, uint64_t bSize)
{
	return a < b + bSize && b < a + aSize;
}

int UPDTRollBack(FIS_ENTRY *entries, int count)
{
	if (entries == nullptr || count <= 0) {
		FLASH_LOG("parameter error ");
		return -1;
	}
	if (!gFlashTouched) {
		FLASH_LOG("the flash was not changed: nothing to restore");
		return 0;
	}
	bool *place = (bool *)calloc((size_t)count, sizeof(bool)),
	     *content = (bool *)calloc((size_t)count, sizeof(bool));
	if (place == nullptr || content == nullptr) {
		free(place);
		free(content);
		FLASH_LOG("malloc fail");
		return -1;
	}
	bool entryChanged = false;
	for (int i = 0; i < gPatchInfoCount; i++)
		entryChanged = entryChanged || (gChanged[i] & kChangedEntry) != 0;
	// Only what this run changed goes back: a partition it placed, erased or
	// wrote, one whose old bytes lie where it erased or wrote, and the
	// directory when an entry was changed.
	for (int k = 0; k < count; k++) {
		const FIS_ENTRY *e = &entries[k];
		for (int i = 0; i < gPatchInfoCount; i++) {
			const PATCHINFO *p = &gPatchInfoTable[i];
			bool same = strncasecmp(p->part, e->name, sizeof e->name) == 0;
			if (same && (gChanged[i] & kChangedPlace))
				place[k] = true;
			if ((gChanged[i] & (kChangedErase | kChangedWrite)) &&
			    (same || Overlap(e->flashBase, e->size, p->start, p->size)))
				content[k] = true;
		}
		if (entryChanged && strncasecmp(e->name, kFisDirectory, sizeof e->name) == 0)
			content[k] = true;
	}
	for (int k = 0; k < count; k++)
		if (!place[k] && !content[k])
			syslog(LOG_ERR, "%s: skip recoverying [%.16s]", __func__, entries[k].name);
	int ret = RestorePartitions(entries, count, place, content);
	free(place);
	free(content);
	return ret;
}

// The old directory as the kept backup holds it: the entries of the dump of
// the directory partition, each naming a partition this layout knows.
// The number of entries, or -1. *entries is malloc'ed.
static int ReadKeptDirectory(FIS_ENTRY **entries)
{
	char path[512];
	DumpPath(path, sizeof path, kFisDirectory);
	int count = ReadDirectoryImage(path, entries);
	if (count <= 0 || GetIdxByName(kFisDirectory, *entries, count) < 0) {
		FLASH_LOG("no usable directory in the kept dump [%s]", path);
		free(*entries);
		*entries = nullptr;
		return -1;
	}
	for (int k = 0; k < count; k++)
		if (SzUPDTGetDeviceByName((*entries)[k].name) == nullptr) {
			free(*entries);
			*entries = nullptr;
			return -1;
		}
	return count;
}

UPDT_KEPT_FLASH UPDTRestoreKeptFlashBackup(void)
{
	char dir[512];
	UPDTFlashBackupDir(dir, sizeof dir);
	UPDT_KEPT state = UPDTKeptBackupState(dir);
	if (state != UPDT_KEPT_MARKED)
		return state == UPDT_KEPT_NONE ? UPDT_KEPT_FLASH_NONE : UPDT_KEPT_FLASH_UNKNOWN;
	ULOG("%s holds the old flash partitions of a failed restore: restore them first", dir);
	// Dumps another user could have replaced never reach the flash.
	if (UPDTKeptBackupRefused(dir))
		return UPDT_KEPT_FLASH_REFUSED;
	int dirFd = UPDTBackupDirOpen(dir);
	if (dirFd < 0)
		return UPDT_KEPT_FLASH_FAILED;
	close(dirFd);
	FIS_ENTRY *entries = nullptr;
	int count = ReadKeptDirectory(&entries);
	if (count < 0)
		return UPDT_KEPT_FLASH_FAILED;
	// The system that the run which marked it vouched for on the volume
	// goes with the flash it wrote: withdrawn before the old is back.
	if (UPDTKeptBackupWithdrawVouch(dir) != 0) {
		free(entries);
		return UPDT_KEPT_FLASH_FAILED;
	}
	// Every partition goes back to the place, size and bytes of its dump;
	// what already matches is left alone.
	bool *all = (bool *)malloc((size_t)count * sizeof(bool));
	int ret = -1;
	if (all != nullptr) {
		for (int k = 0; k < count; k++)
			all[k] = true;
		ret = RestorePartitions(entries, count, all, all);
	}
	free(all);
	free(entries);
	if (ret != 0)
		return UPDT_KEPT_FLASH_FAILED;
	// A group update takes no dumps of its own: the kept ones stay marked
	// until its writing has succeeded, so that a failure leaves them to the
	// next run.
	if (!gGroupUpdate && UPDTKeptBackupUnmark(dir) != 0)
		return UPDT_KEPT_FLASH_FAILED;
	return UPDT_KEPT_FLASH_RESTORED;
}
