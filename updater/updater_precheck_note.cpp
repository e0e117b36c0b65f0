// The pre-check's notes: packages the update does not carry on with, room
// on the volumes for the update's packages, and the Tabulon package.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "olibc_file.h"
#include "olibc_fs.h"
#include "olibc_string.h"
#include "olibc_volume.h"
#include "updater_precheck.h"

// The two package lists of this release, in one table: the packages that
// are incompatible with the update, then those that the new system never
// supports.
typedef enum { PKG_INCOMPATIBLE = 0, PKG_NEVER_SUPPORTED = 1 } PKG_LIST;

// Each row's list value indexes the two-entry list array built in PrecheckPackageLists, so the
// enum values 0 and 1 must stay in step with that array.
typedef struct {
	PKG_LIST list;
	const char *id;   // the package's directory under /var/packages
	const char *name; // shown to the user
} PKG_ROW;

// Within each list, the rows' order here is the order in which the user sees the packages.
static const PKG_ROW kPackageRows[] = {
    {PKG_INCOMPATIBLE, "Quillnote", "Quillnote Server"},
    {PKG_INCOMPATIBLE, "Lanternfeed", "Lanternfeed Reader"},
    {PKG_NEVER_SUPPORTED, "Cobaltcast", "Cobaltcast Audio"},
    {PKG_NEVER_SUPPORTED, "Marrowchat", "Marrowchat"},
    {PKG_NEVER_SUPPORTED, "Tinpost", "Tinpost Mail Relay"},
    {PKG_NEVER_SUPPORTED, "Saltwire", "Saltwire Cloud Link"},
    {PKG_NEVER_SUPPORTED, "Emberdocs", "Emberdocs Office"},
};

static const char kTabulonInfo[] = "/var/packages/Tabulon/INFO";
static const char kDriftdockInfo[] = "/var/packages/Driftdock/INFO";
// The highest Tabulon major version that gets the note.
static const long kTabulonNoteMajor = 2;

// A package counts only when its "/var/packages/<id>/enabled" file exists. Its name is then
// pushed, wrapped as an HTML list item, onto the list its row names. A failed push is logged and
// the other rows are still walked.
static void CollectEnabled(SZLIST **lists)
{
	for (const PKG_ROW &row : kPackageRows) {
		char path[1024], item[1024];
		snprintf(path, sizeof(path), "/var/packages/%s/enabled", row.id);
		snprintf(item, sizeof(item), "<li style=\"list-style-position: inside;\">%s</li>", row.name);
		if (OLIBCFileExist(path) && OLIBCSzListPush(&lists[row.list], item) < 0)
			ULOG("Failed to append %s to list", item);
	}
}

static void Dump(const SZLIST *list, char *buf, size_t size, const char *failure)
{
	// The buffer is emptied before the dump and again on failure, so a failed dump leaves an empty
	// string rather than partial items.
	buf[0] = '\0';
	if (OLIBCSzListDump2Str(list, "", buf, (int)size) < 0) {
		buf[0] = '\0';
		ULOG("%s", failure);
	}
}

// Precondition: at least one list has an item. The last branch assumes that the never-supported
// list is the non-empty one.
static void ComposePackageNote(PRECHECK_RUN *run, SZLIST *const *lists)
{
	char incompatible[512], never[512];
	PrecheckText(run, "incompatible_desc", incompatible, sizeof(incompatible));
	PrecheckText(run, "never_support_desc", never, sizeof(never));
	char incompatibleItems[2048], neverItems[2048];
	Dump(lists[PKG_INCOMPATIBLE], incompatibleItems, sizeof(incompatibleItems),
	     "Failed to dump incompatible list to string");
	Dump(lists[PKG_NEVER_SUPPORTED], neverItems, sizeof(neverItems),
	     "Failed to dump never_support list to string");
	char *note = run->notePackages;
	size_t size = sizeof(run->notePackages);
	bool haveIncompatible = lists[PKG_INCOMPATIBLE]->count > 0;
	bool haveNever = lists[PKG_NEVER_SUPPORTED]->count > 0;
	// For example, with Quillnote and Tinpost enabled, the note is the incompatible text, its
	// Quillnote item and "<br>", then the never-supported text, its Tinpost item and "<br>".
	// snprintf cuts it at the size of notePackages.
	if (haveIncompatible && haveNever)
		snprintf(note, size, "%s%s<br>%s%s<br>", incompatible, incompatibleItems, never, neverItems);
	else if (haveIncompatible)
		snprintf(note, size, "%s%s<br>", incompatible, incompatibleItems);
	else
		snprintf(note, size, "%s%s<br>", never, neverItems);
}

// Returns -1 only when a list cannot be allocated. When no listed package is enabled, notePackages
// is left as it was.
int PrecheckPackageLists(PRECHECK_RUN *run)
{
	SZLIST *lists[2] = {OLIBCSzListAlloc(512), OLIBCSzListAlloc(512)};
	if (lists[0] == nullptr || lists[1] == nullptr) {
		OLIBCSzListFree(lists[0]);
		OLIBCSzListFree(lists[1]);
		ULOG("Failed to allocate list");
		return -1;
	}
	CollectEnabled(lists);
	if (lists[0]->count > 0 || lists[1]->count > 0)
		ComposePackageNote(run, lists);
	OLIBCSzListFree(lists[0]);
	OLIBCSzListFree(lists[1]);
	return 0;
}

// Walks the read-write volume mount points for an internal volume with more
// than need kilobytes available: 0 found, -1 not found or no list.
static int FindPackageRoom(uint64_t needKB)
{
	static const char kFunc[] = "CheckPackageSizeFullVolume";
	SZLIST *paths = OLIBCSzListAlloc(1024);
	if (paths == nullptr) {
		ULOG("Failed to allocate memory for list. " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
		return -1;
	}
	FS_PATH_FILTER filter = {"/volume", FS_PATH_RW};
	if (ORVAFSPathEnum(&filter, &paths) != 0) {
		ULOG("Failed to enumerate file system path, errno=%d \n", errno);
		OLIBCSzListFree(paths);
		return -1;
	}
	// ret stays -1 unless some internal volume has the room. "others" counts the paths that do not
	// parse as a volume.
	int others = 0, ret = -1;
	for (int i = 0; i < paths->count; i++) {
		const char *path = OLIBCSzListGet(paths, i);
		VOL_PATH_ID id = {};
		if (ORVAVolumePathParse(path, &id) != 1 || id.pathKind != VOL_PATH_KIND_VOLUME) {
			others++;
			continue;
		}
		// The shift divides the available size by 1024. The comparison is strictly greater, and
		// the first volume that passes ends the walk.
		if ((ORVAFSGetFSAvailSize(path) >> 10) > needKB) {
			ret = 0;
			break;
		}
	}
	if (paths->count != others)
		ULOG("[%s] Find [%d] internal volume, external volume count= [%d]", kFunc, paths->count, others);
	OLIBCSzListFree(paths);
	ULOG("%s, err=%d", kFunc, ret);
	return ret;
}

void PrecheckPackageRoom(PRECHECK_RUN *run)
{
	// For example, packageextractsize 3000 gives needKB 6000, so a volume with exactly 6000 KB
	// available still gets the note.
	uint64_t needKB = 2 * (uint64_t)run->patch.packageextractsize;
	if (FindPackageRoom(needKB) == 0)
		return;
	char text[512];
	PrecheckText(run, "full_volume_desc", text, sizeof(text));
	PrecheckConcat(run->noteVolume, sizeof(run->noteVolume), text, "<br>", nullptr);
}

// The Tabulon package's major version: 0 when it cannot be read.
static long TabulonMajor(void)
{
	char version[32] = "";
	if (OLIBCFileGetKeyValue(kTabulonInfo, "version", version, sizeof(version), 0) <= 0) {
		ULOG("Failed to get Deskwork version " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
		return 0;
	}
	SZLIST *tokens = OLIBCSzListAlloc(32);
	if (tokens == nullptr) {
		ULOG("Failed to allocate memory " OLIBC_ERR_FMT, OLIBC_ERR_ARGS);
		return 0;
	}
	long major = 0;
	// The major version is the first dot-separated token: "2.1.5" gives 2. A token without leading
	// digits makes strtol return 0, which counts as unreadable.
	int count = OLIBCStringTok(version, ".", &tokens);
	if (count < 0)
		ULOG("Failed to get Deskwork token from %s. " OLIBC_ERR_FMT, version, OLIBC_ERR_ARGS);
	else if (count == 0)
		ULOG("Failed to get Deskwork version from %s", version);
	else
		major = strtol(OLIBCSzListGet(tokens, 0), nullptr, 10);
	OLIBCSzListFree(tokens);
	return major;
}

void PrecheckTabulon(PRECHECK_RUN *run)
{
	if (access(kTabulonInfo, F_OK) != 0)
		return;
	long major = TabulonMajor();
	// Only majors 1 and 2 get the note: 0 means the version could not be read. The text's key
	// depends on whether the Driftdock package's INFO file exists.
	if (major == 0 || major > kTabulonNoteMajor)
		return;
	const char *key =
	    OLIBCFileExist(kDriftdockInfo) ? "update_to_deskwork3_and_replace_cloud" : "update_to_deskwork3";
	char text[512];
	PrecheckText(run, key, text, sizeof(text));
	PrecheckConcat(run->noteTabulon, sizeof(run->noteTabulon), text, "<br>", nullptr);
}
