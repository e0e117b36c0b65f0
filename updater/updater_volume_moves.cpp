// The moves of the hand-over onto the volume: the run's private directory
// there, what an earlier run left set aside into it, the names held by
// placeholders, what moves made root's alone, and the moves and copies
// themselves.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "olibc_file.h"
#include "updater.h"
#include "updater_volume.h"

static const char kRm[] = "/bin/rm";

// What making the entries root's alone before their moves left for each
// (by its index among the volume's entries): whether it was done, and the
// errno of its failure (0: it is root's alone now).
typedef struct {
	bool done;
	int err;
} PREPARED;
static PREPARED gPrepared[UPDT_VOLUME_ENTRY_COUNT];

// The state of the run on the volume (updater_volume.h).
bool gPreparedAll;
bool gWrittenByThisRun[UPDT_VOLUME_ENTRY_COUNT];
bool gMovedThere[UPDT_VOLUME_ENTRY_COUNT];
bool gSetAside[UPDT_VOLUME_ENTRY_COUNT];
char gAsideDir[UPDT_VOLUME_PATH_SIZE];
bool gHandedOver;
bool gVouchNoted;
ARCHIVE_SOURCE gArchiveSource;

void VolumePath(char *path, size_t size, const char *name)
{
	snprintf(path, size, "%s/%s", gszVolumePath, name);
}

size_t EntryIndex(const char *name)
{
	size_t i = 0;
	while (i < UPDT_VOLUME_ENTRY_COUNT - 1 && strcmp(kVolumeEntries[i].name, name) != 0)
		i++;
	return i;
}

void RemovePath(const char *path, bool dir)
{
	if (dir) {
		if (OLIBCExec(kRm, "-rf", path, nullptr, nullptr) != 0)
			ULOG("remove %s fail [%m]", path);
	} else if (unlink(path) != 0 && errno != ENOENT) {
		ULOG("unlink %s fail [%m]", path);
	}
}

void RemoveVolumeEntry(const char *name, bool dir)
{
	char path[UPDT_VOLUME_PATH_SIZE];
	VolumePath(path, sizeof(path), name);
	if (OLIBCFileLookup(path, OLIBC_LOOKUP_NOFOLLOW, nullptr) != 0)
		RemovePath(path, dir);
}

// Notes that this run is about to write or move the volume's name: from
// now on what stands there is its own.
static void NoteWritten(const char *volumeName)
{
	gWrittenByThisRun[EntryIndex(volumeName)] = true;
}

// Makes the run's private directory on the volume, once: 0, or -1 (logged).
int MakeAsideDir(void)
{
	if (gAsideDir[0] != '\0')
		return 0;
	snprintf(gAsideDir, sizeof(gAsideDir), "%s/%sXXXXXX", gszVolumePath, kAsidePrefix);
	if (mkdtemp(gAsideDir) != nullptr)
		return 0;
	ULOG("mkdtemp %s fail [%m]", gAsideDir);
	gAsideDir[0] = '\0';
	return -1;
}

// The name of a placeholder in the private directory until it is put on
// the volume.
static const char kPlaceholder[] = ".placeholder";
// The name in the private directory of a copy from another file system
// until it is put at the volume's name.
static const char kCopy[] = ".copy";

// Makes the placeholder in the private directory open as aside: an empty
// file or directory of root's that only root may use. 0, or -1.
static int MakePlaceholder(int aside, bool dir)
{
	if (dir)
		return mkdirat(aside, kPlaceholder, 0700);
	int fd = openat(aside, kPlaceholder, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	return fd >= 0 ? close(fd) : -1;
}

// Holds the volume's name for what is about to move there or be written
// there, once what stood there is set aside: a placeholder of root's (an
// empty file or directory, which the move replaces or the writer fills) is
// put at it in one step, so that no other user can take the name before
// (the volume's root is sticky: only an entry's owner may remove it). Whatever another user planted there
// meanwhile goes into the private directory, never followed (removed with
// it once the run completes). From now on what stands at the name is this
// run's. 0, or -1 (logged).
int HoldName(const char *name, bool dir)
{
	if (MakeAsideDir() != 0)
		return -1;
	int aside = open(gAsideDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	int vol = open(gszVolumePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	int placed = -1;
	if (aside >= 0 && vol >= 0 && MakePlaceholder(aside, dir) == 0) {
		char planted[64];
		snprintf(planted, sizeof(planted), "%s.planted", name);
		NoteWritten(name);
		placed = OLIBCFilePlaceAt(aside, kPlaceholder, vol, name, planted);
		if (placed < 0) {
			int err = errno;
			unlinkat(aside, kPlaceholder, dir ? AT_REMOVEDIR : 0);
			errno = err;
		}
	}
	if (placed < 0)
		ULOG("Failed to hold %s/%s for this run [%m]", gszVolumePath, name);
	else if (placed == 1)
		ULOG("%s/%s was planted meanwhile: moved into %s", gszVolumePath, name, gAsideDir);
	if (aside >= 0)
		close(aside);
	if (vol >= 0)
		close(vol);
	return placed < 0 ? -1 : 0;
}

// Moves what an earlier run left at the volume's name (when anything)
// into the private directory, so that this run's own can take the name and
// the undo can put the earlier one back: 0, or -1 (logged) when it cannot
// be looked at or moved.
int SetAside(const char *name)
{
	char path[UPDT_VOLUME_PATH_SIZE], aside[UPDT_VOLUME_PATH_SIZE + 64];
	size_t i = EntryIndex(name);
	VolumePath(path, sizeof(path), name);
	int present = OLIBCFileLookup(path, OLIBC_LOOKUP_NOFOLLOW, nullptr);
	if (present <= 0) {
		if (present < 0)
			ULOG("Failed to look up %s [%m]", path);
		return present;
	}
	if (MakeAsideDir() != 0)
		return -1;
	snprintf(aside, sizeof(aside), "%s/%s", gAsideDir, name);
	if (rename(path, aside) != 0) {
		ULOG("rename %s to %s fail [%m]", path, aside);
		return -1;
	}
	gSetAside[i] = true;
	return 0;
}

// What a killed run left in its private directory that no undo puts back.
static void ClearLeftCopy(const char *dir)
{
	char path[UPDT_VOLUME_PATH_SIZE + 64];
	// The copy's own walk may have left its directory beside it.
	const char *left[][2] = {{kCopy, ""}, {kCopy, OLIBC_NOT_ITS_OWN_SUFFIX}, {kPlaceholder, ""}};
	for (const auto &name : left) {
		snprintf(path, sizeof(path), "%s/%s%s", dir, name[0], name[1]);
		if (OLIBCFileLookup(path, OLIBC_LOOKUP_NOFOLLOW, nullptr) != 0) {
			ULOG("remove %s, left by an earlier run", path);
			RemovePath(path, true);
		}
	}
}

void ClearLeftCopies(void)
{
	ForEachEarlierAsideDir(ClearLeftCopy);
}

// What moves onto the volume, where others may reach it, is made root's
// alone before it goes: the update directory may hold it under its
// builder's owner, or with a mode others may write (unpacked under a umask
// of 0), and the next boot installs it as root. Made so, it reaches the
// volume root's (a rename keeps it so, a copy is made by root), so that
// neither a run killed after the move nor its former owner in the moment
// after it leaves anything of theirs there. All of it is made so in one
// walk before the first move (the archive when it moves, the packages, the
// index archives, the SAS tool: those the update carries), so that a file
// the update's own tar made one of two of its entries is theirs in both.
void PrepareMoves(bool archiveMoves)
{
	char paths[UPDT_MOVE_COUNT + 1][UPDT_VOLUME_PATH_SIZE];
	const char *names[UPDT_MOVE_COUNT + 1];
	size_t entries[UPDT_MOVE_COUNT + 1];
	int errs[UPDT_MOVE_COUNT + 1], count = 0;
	memset(gPrepared, 0, sizeof(gPrepared));
	gPreparedAll = true;
	for (size_t i = 0; i <= UPDT_MOVE_COUNT; i++) {
		const char *src = i == 0 ? kArchive : kMoves[i - 1].src;
		if (i == 0 && !archiveMoves)
			continue;
		snprintf(paths[count], sizeof(paths[count]), "%s/%s", gszUpdaterDir, src);
		// What the update lacks is left to its move, which tells. What
		// cannot be looked up is walked all the same: its walk fails, and
		// the others' know that names of theirs may lie in it.
		if (OLIBCFileLookup(paths[count], OLIBC_LOOKUP_NOFOLLOW, nullptr) == 0)
			continue;
		names[count] = paths[count];
		entries[count] = EntryIndex(i == 0 ? kTarGz : kMoves[i - 1].dst);
		count++;
	}
	if (count > 0)
		OLIBCFileMakeRootsAloneAll(names, count, errs);
	for (int i = 0; i < count; i++) {
		PREPARED *p = &gPrepared[entries[i]];
		struct stat st;
		p->done = true;
		p->err = errs[i];
		if (errs[i] != 0)
			ULOG("Making %s root's alone failed [%s]", names[i], strerror(errs[i]));
		if (errs[i] == 0 && (lstat(names[i], &st) != 0 || st.st_uid != 0))
			p->err = EPERM;
	}
}

// Whether what moves from src to the volume's name is root's alone now
// (*pSecured). An update directory on another file system may not keep
// owners at all (a FAT stick): there it is only tried, and what arrives is
// made root's alone after the move. 0, or -1 (logged): a hand-over that
// cannot make it so fails as a failed move does.
static int PrepareMove(const char *src, const char *name, bool *pSecured)
{
	struct stat vol, st;
	const PREPARED *p = &gPrepared[EntryIndex(name)];
	if (stat(gszVolumePath, &vol) != 0 || lstat(src, &st) != 0) {
		ULOG("Failed to stat %s or %s [%m]", gszVolumePath, src);
		return -1;
	}
	*pSecured = p->done && p->err == 0;
	if (*pSecured)
		return 0;
	errno = p->done ? p->err : ENOENT;
	if (st.st_dev == vol.st_dev) {
		ULOG("Failed to make %s root's alone [%m]", src);
		return -1;
	}
	ULOG("%s on another file system could not be made root's alone [%m]: its copy will be", src);
	return 0;
}

// After the move: what stands at dst is what was moved (root's, when it
// was root's before), and it is made root's alone. 0, or -1 (logged).
static int CheckMoved(const char *dst, bool secured)
{
	struct stat st;
	if (lstat(dst, &st) != 0) {
		ULOG("Failed to stat %s [%m]", dst);
		return -1;
	}
	if (secured && st.st_uid != 0) {
		ULOG("%s is not what was moved there", dst);
		return -1;
	}
	if (OLIBCFileMakeRootsAlone(dst) != 0) {
		ULOG("Failed to make %s root's alone [%m]", dst);
		return -1;
	}
	return 0;
}

// Puts the finished copy at the volume's name in place of the placeholder
// that holds it, in one step; the placeholder goes. 0, or -1 with errno set.
static int PlaceCopy(const char *name, bool dir)
{
	int aside = open(gAsideDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
	int vol = open(gszVolumePath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	char held[64];
	snprintf(held, sizeof(held), "%s.held", name);
	int placed = aside >= 0 && vol >= 0 ? OLIBCFilePlaceAt(aside, kCopy, vol, name, held) : -1;
	int err = errno;
	if (placed == 1 && unlinkat(aside, held, dir ? AT_REMOVEDIR : 0) != 0)
		ULOG("remove %s/%s fail [%m]", gAsideDir, held);
	if (aside >= 0)
		close(aside);
	if (vol >= 0)
		close(vol);
	errno = err;
	return placed < 0 ? -1 : 0;
}

// The name a source copied across takes in its own directory once its
// copy stands at the volume's name, until it is removed: a run killed
// while it is removed leaves no part of it at the source's name for the
// next run to take for the whole.
static const char kHandedOver[] = ".handed-over";

// Whether a link cannot give the volume's name the file (another mount, or
// a file system or file that takes no more links): a copy is made instead.
static bool LinkNeedsACopy(int err)
{
	return err == EXDEV || err == EPERM || err == EMLINK || err == EOPNOTSUPP || err == ENOTSUP;
}

// Makes what is to stand at the volume's name at copy, in the private
// directory, never at the name itself, which another user could take
// whenever it stood empty: with link, a second name of src where the two
// share a mount (nothing is copied, and src keeps its name), else a copy
// ("cp -a"). It must be of the source's kind and, when the source was made
// root's (secured), root's, else the source was swapped meanwhile. 0, or -1
// with what failed in text (nothing left at copy).
static int MakeCopy(const char *src, const char *copy, bool dir, bool secured, bool link, char *text,
                    size_t cbText)
{
	RemovePath(copy, true);
	const char *argv[] = {kCp, "-a", "-T", "--", src, copy, nullptr};
	const bool linked = link && ::link(src, copy) == 0;
	if (link && !linked && !LinkNeedsACopy(errno)) {
		snprintf(text, cbText, "link of %s to %s [%s]", src, copy, strerror(errno));
		return -1;
	}
	if (!linked && UPDTExecute(argv) != 0) {
		UPDTCommandText(argv, text, cbText);
		RemovePath(copy, true);
		return -1;
	}
	struct stat st;
	int ret = lstat(copy, &st);
	if (ret == 0 && (S_ISDIR(st.st_mode) != dir || (secured && st.st_uid != 0))) {
		errno = S_ISDIR(st.st_mode) != dir ? (dir ? ENOTDIR : EISDIR) : EPERM;
		ret = -1;
	}
	if (ret != 0) {
		snprintf(text, cbText, "copy of %s to %s [%s]", src, copy, strerror(errno));
		RemovePath(copy, true);
	}
	return ret;
}

// Gives the volume's name, which holds the placeholder, src's content in
// one step: the copy (see MakeCopy) is made root's alone in the private
// directory and put at the name; src stays where it is. 0, or -1 with what
// failed in text (nothing of it left at the name).
static int CopyOnto(const char *src, const char *name, bool dir, bool secured, bool link, char *text,
                    size_t cbText)
{
	char copy[UPDT_VOLUME_PATH_SIZE + 16];
	snprintf(copy, sizeof(copy), "%s/%s", gAsideDir, kCopy);
	if (MakeCopy(src, copy, dir, secured, link, text, cbText) != 0)
		return -1;
	if (OLIBCFileMakeRootsAlone(copy) == 0 && PlaceCopy(name, dir) == 0)
		return 0;
	snprintf(text, cbText, "copy of %s onto %s/%s [%s]", src, gszVolumePath, name, strerror(errno));
	RemovePath(copy, true);
	return -1;
}

// A move across mounts, which no rename makes: the copy is put at the
// volume's name (see CopyOnto), and only then does the source go, as a
// move's does. 0, or -1 with what failed in text.
static int CopyAcross(const char *src, const char *name, bool dir, bool secured, char *text, size_t cbText)
{
	char gone[UPDT_VOLUME_PATH_SIZE + 16];
	if (CopyOnto(src, name, dir, secured, false, text, cbText) != 0)
		return -1;
	// The copy, and its name on the volume, are on the disk before the
	// source is renamed or removed: a power cut never leaves the source
	// gone and the copy short.
	int ret = UPDTSyncFs(gszVolumePath);
	snprintf(gone, sizeof(gone), "%s%s", src, kHandedOver);
	if (ret == 0) {
		RemovePath(gone, true);
		ret = rename(src, gone);
	}
	if (ret != 0) {
		snprintf(text, cbText, "copy of %s onto %s/%s [%s]", src, gszVolumePath, name, strerror(errno));
		// The source stays whole where it was: the copy placed on the
		// volume goes, so that the undo never takes one for the other.
		RemoveVolumeEntry(name, dir);
		return -1;
	}
	RemovePath(gone, dir);
	// The source is gone: so goes the directory of root's that making it
	// root's alone left beside it (the note of its owner, what was moved
	// out of it), which a later tree of that name must not inherit.
	char beside[UPDT_VOLUME_PATH_SIZE + 16];
	snprintf(beside, sizeof(beside), "%s%s", src, OLIBC_NOT_ITS_OWN_SUFFIX);
	if (dir && OLIBCFileIsTrustedDir(beside))
		RemovePath(beside, true);
	return 0;
}

// A move onto the volume's name, which holds the placeholder: one rename,
// which replaces the placeholder and never moves into a directory. Where
// the rename cannot be made (EXDEV: the update on another file system, or
// reached through another mount of the volume, whatever the device numbers
// say) the copy is made and put at the name in one step, and only then does
// the source go, so that no run killed meanwhile leaves a part of it at
// either name for the next run to take for the whole. 0, or -1 with what
// failed in text.
static int MoveTo(const char *src, const char *name, bool dir, bool secured, char *text, size_t cbText)
{
	char dst[UPDT_VOLUME_PATH_SIZE];
	VolumePath(dst, sizeof(dst), name);
	int ret = rename(src, dst);
	if (ret != 0 && errno == EXDEV)
		ret = CopyAcross(src, name, dir, secured, text, cbText);
	else if (ret != 0)
		snprintf(text, cbText, "rename %s to %s [%s]", src, dst, strerror(errno));
	if (ret == 0)
		gMovedThere[EntryIndex(name)] = true;
	return ret;
}

// The archive handed over by its move keeps its name in the update
// directory until the run has completed: a run cut anywhere before (in the
// vouch, after it, or in a rollback that withdraws it) leaves the update
// whole, and the next run hands it over again, whatever the update's own
// checksum list says of it. The volume's name gets a second name of the
// file (a copy where the two do not share a mount); the run's finish
// removes the update directory's name.
int Move(const char *archive, const char *target)
{
	bool secured = false;
	ULOG("Move hda1.tgz to %s", kTarGz);
	if (PrepareMove(archive, kTarGz, &secured) != 0 || HoldName(kTarGz, false) != 0)
		return -1;
	NoteWritten(kTarGz);
	char text[2 * PATH_MAX];
	struct stat st;
	if (lstat(archive, &st) != 0 || !S_ISREG(st.st_mode)) {
		ULOG("Failed to stat %s [%m]", archive);
		return -1;
	}
	if (CopyOnto(archive, kTarGz, false, secured, true, text, sizeof(text)) != 0) {
		ULOG("%s fail.", text);
		return -1;
	}
	gArchiveSource = {true, st.st_dev, st.st_ino};
	return CheckMoved(target, secured);
}

// Whether what stands at the volume's name is this archive already: the
// same file (its second name there), or root's own copy of it with a
// single name (where the two do not share a mount) and the same bytes.
static bool HoldsTheArchive(const char *target, const char *archive, const struct stat *src)
{
	struct stat vol;
	if (lstat(target, &vol) != 0 || !S_ISREG(vol.st_mode))
		return false;
	if (vol.st_dev == src->st_dev && vol.st_ino == src->st_ino)
		return vol.st_uid == 0 && (vol.st_mode & (S_IWGRP | S_IWOTH)) == 0;
	int copy = OLIBCFileOpenTrusted(target, O_RDONLY);
	if (copy < 0)
		return false;
	// Never waiting on what another user may have put at the update's name
	// meanwhile (a FIFO): only the file seen is compared.
	int orig = open(archive, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
	struct stat a, b;
	bool same = orig >= 0 && fstat(copy, &a) == 0 && fstat(orig, &b) == 0 && b.st_dev == src->st_dev &&
	            b.st_ino == src->st_ino && a.st_size == b.st_size && UPDTSameBytes(copy, orig);
	close(copy);
	if (orig >= 0)
		close(orig);
	return same;
}

int KeepHandedOverArchive(const char *archive)
{
	char target[UPDT_VOLUME_PATH_SIZE];
	struct stat src;
	VolumePath(target, sizeof(target), kTarGz);
	if (lstat(archive, &src) != 0 || !S_ISREG(src.st_mode) || !HoldsTheArchive(target, archive, &src))
		return 0;
	ULOG("%s already holds %s, handed over by an earlier run: kept", target, archive);
	gArchiveSource = {true, src.st_dev, src.st_ino};
	return 1;
}

// Moves one name onto the volume in place of what that name held before:
// 0, also when the update does not carry it; -1 when a move the hand-over
// needs failed or what it needs cannot be made root's alone (one it can go
// without is only logged and stays in the update directory), when it cannot
// be told whether the update carries it, or when what was moved onto the
// volume cannot be made root's alone (left where others could change it, it
// would be installed as it then is).
int MoveOnto(const VOLUME_MOVE *m)
{
	char src[UPDT_VOLUME_PATH_SIZE], dst[UPDT_VOLUME_PATH_SIZE];
	int fail = m->required ? -1 : 0;
	snprintf(src, sizeof(src), "%s/%s", gszUpdaterDir, m->src);
	int present = OLIBCFileLookup(src, 0, nullptr);
	if (present <= 0) {
		if (present == 0)
			return 0;
		// An error is no absence: whether the update carries it is unknown.
		ULOG("Failed to look up %s [%m]", src);
		return -1;
	}
	// One the hand-over goes without (the SAS tool) that cannot be made
	// root's alone, or whose name cannot be held, stays in the update
	// directory, only logged, as a failed move of it does.
	bool secured = false;
	if (SetAside(m->dst) != 0 || PrepareMove(src, m->dst, &secured) != 0 || HoldName(m->dst, m->dir) != 0)
		return fail;
	VolumePath(dst, sizeof(dst), m->dst);
	NoteWritten(m->dst);
	char text[3 * UPDT_VOLUME_PATH_SIZE];
	if (MoveTo(src, m->dst, m->dir, secured, text, sizeof(text)) == 0)
		return CheckMoved(dst, secured);
	ULOG("%s fail.", text);
	if (m->moveLine)
		ULOG("mv %s to %s/%s fail.", m->src, gszVolumePath, m->dst);
	// A move the hand-over goes without (the SAS tool's directory) leaves
	// no empty placeholder for the next boot to take for the tool.
	if (fail == 0 && m->dir && rmdir(dst) != 0 && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
		ULOG("remove %s fail [%m]", dst);
	return fail;
}

// Puts the private directory tmp in place of the volume's name: a name
// planted there meanwhile is removed (never followed) and the rename tried
// once more.
static int PlaceOnVolume(const char *tmp, const char *name)
{
	char dst[UPDT_VOLUME_PATH_SIZE];
	VolumePath(dst, sizeof(dst), name);
	for (int attempt = 0; attempt < 2; attempt++) {
		if (rename(tmp, dst) == 0)
			return 0;
		if (errno != ENOTDIR && errno != EEXIST && errno != ENOTEMPTY && errno != EISDIR)
			break;
		RemoveVolumeEntry(name, true);
	}
	ULOG("rename %s to %s fail [%m]", tmp, dst);
	return -1;
}

// The update's SAS tool replaces the volume's by a copy. The copy is made in
// a private directory of the volume and renamed into place, so that the
// volume's name, which others may write to (the volume can be /tmp), is
// never followed.
int UPDTCopySasTool(void)
{
	char src[UPDT_VOLUME_PATH_SIZE], tmp[UPDT_VOLUME_PATH_SIZE], copy[UPDT_VOLUME_PATH_SIZE + 32];
	snprintf(src, sizeof(src), "%s/%s", gszUpdaterDir, kSasTool);
	int present = UPDTLookUp(src);
	if (present <= 0)
		return present < 0 ? UPDT_SAS_TOOL_UNKNOWN : 0;
	RemoveVolumeEntry(kSasTool, true);
	NoteWritten(kSasTool);
	snprintf(tmp, sizeof(tmp), "%s/.%s.XXXXXX", gszVolumePath, kSasTool);
	if (mkdtemp(tmp) == nullptr) {
		ULOG("mkdtemp %s fail [%m]", tmp);
		return -1;
	}
	snprintf(copy, sizeof(copy), "%s/%s", tmp, kSasTool);
	const char *argv[] = {kCp, "-rf", "--", src, copy, nullptr};
	int ret = UPDTExecute(argv);
	if (ret != 0) {
		char text[3 * UPDT_VOLUME_PATH_SIZE];
		UPDTCommandText(argv, text, sizeof(text));
		ULOG("%s fail.", text);
	} else {
		ret = PlaceOnVolume(copy, kSasTool);
	}
	// What the run handed over is on the disk before it says so.
	if (ret == 0 && UPDTSyncFs(gszVolumePath) != 0) {
		ULOG("Failed to sync %s [%m]", gszVolumePath);
		ret = -1;
	}
	if (OLIBCExec(kRm, "-rf", tmp, nullptr, nullptr) != 0)
		ULOG("remove %s fail [%m]", tmp);
	return ret;
}
