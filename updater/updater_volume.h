// What the hand-over's sources share, internal to the updater: the names
// the hand-over leaves on the volume and moves there, the state of the run
// on the volume that its undo works from, and the helpers each source lends
// the others.
#ifndef UPDATER_VOLUME_H
#define UPDATER_VOLUME_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "olibc_cksum.h"
#include "updater.h"

#define UPDT_VOLUME_PATH_SIZE 4096

static const char kArchive[] = "hda1.tgz";
static const char kTar[] = "OrvaUpgrade.tar";
static const char kTarGz[] = "OrvaUpgrade.tar.gz";
static const char kCp[] = "/bin/cp";
static const char kSasTool[] = "sas_fw_upgrade_tool";
// The private directory of a run on the volume that holds what it set
// aside: this prefix and the six characters mkdtemp puts in.
static const char kAsidePrefix[] = ".OrvaUpgradeEarlier.";
static const size_t kAsideRandom = 6;

// What the hand-over leaves on the volume, in the order of removal, and
// the name in the update directory that a move takes it from (none: it is
// written, not moved).
typedef struct {
	const char *name;
	const char *updaterName;
	bool dir;
} VOLUME_ENTRY;

static const VOLUME_ENTRY kVolumeEntries[] = {
    {kTar, nullptr, false},
    {kTarGz, kArchive, false},
    {"OrvaUpgradePackages", "packages", true},
    {"OrvaUpgradeIndexdb.txz", "indexdb.txz", false},
    {"OrvaUpgradeOrvahdpackImg.txz", "orvahdpack_img.txz", false},
    {kSasTool, kSasTool, true},
    {ORVA_CKSUM_LIST, nullptr, false},
};
#define UPDT_VOLUME_ENTRY_COUNT (sizeof(kVolumeEntries) / sizeof(kVolumeEntries[0]))

// What is moved from the update directory onto the volume after the archive.
typedef struct {
	const char *src;
	const char *dst;
	bool dir;
	bool moveLine; // a failure logs the move's own line after what failed
	bool required; // a failed move fails the hand-over
} VOLUME_MOVE;

// The packages and the two index archives are what the next boot installs
// with the system: a hand-over without them is not whole.
static const VOLUME_MOVE kMoves[] = {
    {"packages", "OrvaUpgradePackages", true, true, true},
    {"indexdb.txz", "OrvaUpgradeIndexdb.txz", false, true, true},
    {"orvahdpack_img.txz", "OrvaUpgradeOrvahdpackImg.txz", false, true, true},
    {"sas_fw_upgrade_tool", "sas_fw_upgrade_tool", true, false, false},
};
#define UPDT_MOVE_COUNT (sizeof(kMoves) / sizeof(kMoves[0]))

// Whether this hand-over's walk ran.
extern bool gPreparedAll;

// What this run did on the volume, for its undo: the entries it wrote or
// moved there (only those are ever removed or given back), and the
// entries of an earlier run that it set aside into a private directory of
// the volume before putting its own at their names (put back by the undo,
// removed once the run has completed).
extern bool gWrittenByThisRun[UPDT_VOLUME_ENTRY_COUNT];
// Of those, the ones whose move from the update directory completed: only
// they left the update directory, and go back there. Any other's source
// stays where it was (a move that failed, a copy of the SAS tool), and what
// the run put at its name on the volume is only removed.
extern bool gMovedThere[UPDT_VOLUME_ENTRY_COUNT];
extern bool gSetAside[UPDT_VOLUME_ENTRY_COUNT];
extern char gAsideDir[UPDT_VOLUME_PATH_SIZE];
// The hand-over of this run completed (and has not been undone).
extern bool gHandedOver;
// This run noted beside the marked backups that it vouches (the notes go
// with the vouch when it is withdrawn).
extern bool gVouchNoted;
// The archive in the update directory that this run handed over by its
// move: it keeps that name until the run has completed.
typedef struct {
	bool set;
	dev_t dev;
	ino_t ino;
} ARCHIVE_SOURCE;
extern ARCHIVE_SOURCE gArchiveSource;

// What the update's own checksum list says of the archive open as fd.
typedef enum {
	UPDT_LIST_CANNOT_TELL = -1, // the list or the archive cannot be read (logged)
	UPDT_LIST_SILENT = 0, // the list has no "hda1.tgz" line
	UPDT_LIST_VOUCHES = 1, // its CRC and size are those the tool reads from fd
	UPDT_LIST_DENIES = 2, // the list names another archive
} UPDT_LIST_WORD;

// The moves onto the volume (updater_volume_moves.cpp).
void VolumePath(char *path, size_t size, const char *name);
size_t EntryIndex(const char *name);
void RemovePath(const char *path, bool dir);
void RemoveVolumeEntry(const char *name, bool dir);
int MakeAsideDir(void);
int HoldName(const char *name, bool dir);
int SetAside(const char *name);
void PrepareMoves(bool archiveMoves);
// Removes from the private directories of runs killed during their
// hand-over what no undo ever puts back (a copy across mounts not yet
// placed, whole or in part, and a placeholder not yet placed), so that it
// never takes the room a copy of this run needs.
void ClearLeftCopies(void);
int Move(const char *archive, const char *target);
// Whether the volume's name already holds the archive the update directory
// holds, handed over by an earlier run of the update that did not complete
// (the update directory keeps its name until then): the same file, or root's
// own copy of it with the same bytes. Such an archive is taken as it stands,
// never set aside and copied again (a volume may have room for one copy
// only), and stays when the run is undone, as what the run found there. 1
// (noted as the archive this run hands over), or 0.
int KeepHandedOverArchive(const char *archive);
int MoveOnto(const VOLUME_MOVE *m);

// The undo (updater_volume_undo.cpp).
void DropAsideDir(void);
// Calls fn with the path of each private directory that runs killed during
// their hand-over left on the volume: only real directories of root's that
// nobody else may write (as mkdtemp makes them) directly on the volume;
// anything else of such a name is left alone.
void ForEachEarlierAsideDir(void (*fn)(const char *path));

// A line of the volume's checksum list before it is written: the checksum
// tool's line, the sample, and the archive it is of (for the log).
typedef struct {
	char toolLine[1024];
	int32_t offset, size, sum;
	char what[UPDT_VOLUME_PATH_SIZE];
} LIST_LINE;

// The checksum list (updater_archive_list.cpp).
bool FitsTheChecksumList(const char *what, long long bytes);
bool UnpackedFitsTheChecksumList(const PATCHVERINFO *patch);
// The line of the archive at its path, the tool run in its directory: 0, or
// -1 (logged).
int ArchiveListLine(const char *archive, LIST_LINE *l);
// The line of the volume's archive open as fd, with the tool's line the
// update's list vouches for, sampled through the descriptor: 0, or -1.
int OpenArchiveListLine(int fd, const char *toolLine, LIST_LINE *l);
// Holds the list's name for this run: an earlier list (or anything else
// another user put there) goes aside for the undo and root's empty
// placeholder takes the name, the volume's directory synced; a directory
// of root's there is no list, stays, and fails. 0, or -1 (logged).
int HoldList(void);
// Writes the line into the held list, synced: 0, or -1 (logged).
int WriteList(const LIST_LINE *l);
// The first line of the checksum list at listPath that names name: its CRC
// and size fields. 1; 0 when there is no list or no such line; -1 (logged)
// when the list cannot be read.
int ListedCrcAndSize(const char *listPath, const char *name, char *crc, char *size);
// Whether the volume's checksum list has a line for its archive and
// verifies: it counts only as root's own file that nobody else may write
// (the volume's root is writable by every user; a link, FIFO or another's
// file there is never opened or read).
bool VolumeListVerifies(void);
UPDT_LIST_WORD UpdateListWordOn(int fd, char *line, size_t cbLine);

#endif
