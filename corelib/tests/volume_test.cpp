// Volumes on real mounts of the test machine: the volume table, the sorted
// volume lists with free and total space, paths that are and are not
// volumes, nested mounts, the volume attribute and distributed-file-system
// bricks.
#include <stdlib.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "olibc_fs.h"
#include "olibc_volume.h"
#include "storage_test_util.h"

namespace
{

const uint64_t kMiB = 1024 * 1024;

// One line of the volume table for a mount point.
std::string Row(const std::string &mount, const char *location = "loc-internal",
                const char *status = "normal", const char *container = "cnr-internal")
{
	// Six blank-separated columns: device, mount, status, a task column of none, location and
	// container. The device is /dev/vg1/ plus the mount without its leading slash, so /volume1
	// gives /dev/vg1/volume1, which the sorted-list test compares with v->dev.
	return "/dev/vg1/" + mount.substr(1) + " " + mount + " " + status + " none " + location + " " +
	       container + "\n";
}

void WriteTable(const std::string &text)
{
	TMWriteFile(VOL_TAB_PATH, text);
}

// A list of volume records owned by the test.
struct Vols {
	// Head of the list chained through next; the destructor frees the whole list, so no test frees
	// a result by hand.
	VOL_INFO *p;
	explicit Vols(VOL_INFO *list) : p(list)
	{
	}
	~Vols()
	{
		ORVAVolInfoListFree(p);
	}
	// Collected in list order, so comparing with a Strings checks the order as well as the
	// members.
	Strings Mounts() const
	{
		Strings out;
		for (const VOL_INFO *v = p; v != nullptr; v = v->next)
			out.push_back(v->mount);
		return out;
	}
	const VOL_INFO *Find(const char *mount) const
	{
		// First record with that mount, or nullptr when none has it.
		for (const VOL_INFO *v = p; v != nullptr; v = v->next)
			if (strcmp(v->mount, mount) == 0)
				return v;
		return nullptr;
	}
};

void SetAttr(const char *path, const char *value)
{
	// Writes strlen + 1 bytes, so the stored value keeps its NUL. ASSERT_EQ here only returns from
	// this helper, so the calling test goes on after a failure.
	ASSERT_EQ(setxattr(path, VOL_ATTR_XATTR, value, strlen(value) + 1, 0), 0) << strerror(errno);
}

// This machine is a storage node of the distributed file system.
void JoinAsStorageNode()
{
	// Both files are needed: RoleAndId shows that without the runtime flag, or without an id in
	// the configuration, the role reads as 0.
	TMWriteFile("/etc/orvainfo.conf", "join_qxm_tambel=\"yes\"\n");
	TMWriteFile("/var/packages/Brickmesh/etc/orvagluster.conf", "gluster_id=\"c0ffee\"\nrole=\"3\"\n");
}

} // namespace

TEST(VolumeEnum, SortedInternalThenExternalInTableOrder)
{
	TMMachine m;
	// Listed out of number order, and the table below is shuffled too, so any sorted result can
	// only come from the enumeration itself.
	m.volumes = {{"/volume3", 24 * kMiB},
	             {"/volume1", 8 * kMiB},
	             {"/volume2", 16 * kMiB},
	             {"/volumeUSB2/usbshare", 4 * kMiB},
	             {"/volumeUSB1/usbshare", 2 * kMiB}};
	TMApply(m);
	// Five MiB written on /volume2 is why its available space is expected as 16 - 5 = 11 MiB while
	// its total stays 16 MiB.
	TMWriteFile("/volume2/data", std::string(5 * kMiB, 'x'));
	// Table order is 3, USB2, 1, 2, USB1. The internal result comes back sorted by number, with
	// the loc-eunit /volume1 among them, while the USB volumes keep table order, USB2 before USB1.
	WriteTable(Row("/volume3") + Row("/volumeUSB2/usbshare", "loc-usb", "normal", "cnr-other") +
	           Row("/volume1", "loc-eunit", "normal", "cnr-eunit") + Row("/volume2") +
	           Row("/volumeUSB1/usbshare", "loc-usb", "normal", "cnr-other"));

	Vols all(ORVAVolumeMountVolAllEnum(0, VOL_LOC_INTERNAL | VOL_LOC_EUNIT | VOL_LOC_USB, 0));
	EXPECT_EQ(all.Mounts(), (Strings{"/volume1", "/volume2", "/volume3", "/volumeUSB2/usbshare",
	                                 "/volumeUSB1/usbshare"}));

	struct Want {
		const char *mount;
		int number, pathKind, container;
		uint64_t total, avail;
	} wants[] = {
	    {"/volume1", 1, VOL_PATH_KIND_VOLUME, VOL_CNR_EUNIT, 8 * kMiB, 8 * kMiB},
	    {"/volume2", 2, VOL_PATH_KIND_VOLUME, VOL_CNR_INTERNAL, 16 * kMiB, 11 * kMiB},
	    {"/volume3", 3, VOL_PATH_KIND_VOLUME, VOL_CNR_INTERNAL, 24 * kMiB, 24 * kMiB},
	    {"/volumeUSB2/usbshare", 2, VOL_PATH_KIND_USB, VOL_CNR_OTHER, 4 * kMiB, 4 * kMiB},
	};
	// The number for /volumeUSB2/usbshare is the 2 taken from its path; every record is expected
	// as mounted, ext3 and writable.
	for (const auto &w : wants) {
		const VOL_INFO *v = all.Find(w.mount);
		ASSERT_NE(v, nullptr) << w.mount;
		EXPECT_EQ(v->number, w.number) << w.mount;
		EXPECT_EQ(v->pathKind, w.pathKind) << w.mount;
		EXPECT_EQ(v->container, w.container) << w.mount;
		EXPECT_EQ(v->totalBytes, w.total) << w.mount;
		EXPECT_EQ(v->availBytes, w.avail) << w.mount;
		EXPECT_EQ(v->hasFsInfo, 1) << w.mount;
		EXPECT_EQ(v->fsKind, FS_KIND_EXT3) << w.mount;
		EXPECT_EQ(v->writable, 1) << w.mount;
		EXPECT_EQ("/dev/vg1/" + std::string(w.mount + 1), v->dev) << w.mount;
	}

	// The masks choose the locations; 0 means internal, which always
	// brings the expansion-unit volumes along.
	struct Case {
		// A nonzero firstOnly asks for one record instead of the whole list.
		int firstOnly, mask;
		Strings want;
	} cases[] = {
	    {0, 0, {"/volume1", "/volume2", "/volume3"}},
	    {0, VOL_LOC_EUNIT, {"/volume1", "/volume2", "/volume3"}},
	    {0, VOL_LOC_USB, {"/volumeUSB2/usbshare", "/volumeUSB1/usbshare"}},
	    {0, VOL_LOC_ESATA, {}},
	    {1, VOL_LOC_INTERNAL, {"/volume2"}}, // the last usable line of the table
	    {1, VOL_LOC_USB, {"/volumeUSB1/usbshare"}},
	};
	for (const auto &c : cases) {
		Vols got(ORVAVolumeMountVolAllEnum(c.firstOnly, c.mask, 0));
		EXPECT_EQ(got.Mounts(), c.want) << c.firstOnly << " " << c.mask;
	}
}

TEST(VolumeEnum, BadRowsNoTableAndClearedCode)
{
	// A stale code is planted to show that a call returning nullptr for a missing table still
	// clears the code to 0, so a null result alone does not mean failure.
	OLIBCErrSet(ORVAERR_OPEN, "x", 1);
	EXPECT_EQ(ORVAVolumeMountVolInfoEnum(0, 0), nullptr);
	EXPECT_EQ(OLIBCErrGet(), 0);

	TMAddVolume("/volume1", kMiB);
	TMAddVolume("/volume2", kMiB);
	// Only the Row line is accepted. The five-column line and the unknown location are logged, and
	// the empty line and the line with leading blanks, a tab and a seventh column add nothing
	// either, though /volume2 is mounted.
	WriteTable("/dev/md2 /volume2 normal none loc-internal\n" + // five columns
	           Row("/volume1") + "/dev/md3 /volume2 normal none loc-cloud cnr-internal\n" + "\n" +
	           "  /dev/md4\t/volume2  normal none loc-internal cnr-internal extra\n");
	OLIBCErrSet(ORVAERR_OPEN, "x", 1);
	Vols got(ORVAVolumeMountVolInfoEnum(0, 0));
	EXPECT_EQ(got.Mounts(), Strings{"/volume1"});
	EXPECT_EQ(OLIBCErrGet(), 0);
	std::string log = TMSyslog();
	EXPECT_NE(log.find("Wrong volume table row format [/dev/md2 /volume2"), std::string::npos);
	EXPECT_NE(log.find("Invalid location [loc-cloud] in volumetab column"), std::string::npos);

	// The rows themselves, in reverse file order; the handler chooses.
	WriteTable(Row("/volume1") + Row("/volume2", "loc-eunit", "crashed", "cnr-cross") +
	           "/dev/md5 /volume5 not_support building loc-esata weird\n");
	// KeepAll returns 42, none of the named codes, yet all three rows are kept, so such a return
	// acts like keep.
	struct Handler {
		static int StopAtEunit(VOL_TAB_ROW *row, void *)
		{
			return row->location == VOL_LOC_EUNIT ? VOL_TAB_KEEP_STOP : VOL_TAB_KEEP;
		}
		static int Abort(VOL_TAB_ROW *row, void *)
		{
			return row->location == VOL_LOC_EUNIT ? VOL_TAB_ABORT : VOL_TAB_KEEP;
		}
		static int KeepAll(VOL_TAB_ROW *, void *)
		{
			return 42;
		}
	};
	VOL_TAB_HANDLER keep = {Handler::KeepAll, nullptr};
	VOL_TAB_ROW *rows = nullptr;
	ASSERT_EQ(ORVAVolumeTableEnum(&rows, &keep), 0);
	ASSERT_NE(rows, nullptr);
	// The last line, /volume5, comes first. Its unknown container word maps to VOL_CNR_OTHER
	// instead of dropping the row, unlike the unknown location above.
	EXPECT_STREQ(rows->mount, "/volume5");
	EXPECT_EQ(rows->status, VOL_TAB_STATUS_NOT_SUPPORT);
	EXPECT_EQ(rows->task, VOL_TAB_TASK_BUILDING);
	EXPECT_EQ(rows->container, VOL_CNR_OTHER);
	EXPECT_EQ(rows->location, VOL_LOC_ESATA);
	ASSERT_NE(rows->next, nullptr);
	EXPECT_EQ(rows->next->status, VOL_TAB_STATUS_CRASHED);
	EXPECT_EQ(rows->next->container, VOL_CNR_CROSS);
	ASSERT_NE(rows->next->next, nullptr);
	EXPECT_STREQ(rows->next->next->mount, "/volume1");
	EXPECT_EQ(rows->next->next->task, VOL_TAB_TASK_NONE);
	EXPECT_EQ(rows->next->next->next, nullptr);
	ORVAVolTabListFree(rows);

	VOL_TAB_HANDLER stop = {Handler::StopAtEunit, nullptr};
	rows = nullptr;
	// KEEP_STOP keeps the eunit row and ends the scan, so /volume5 is never read: two rows,
	// /volume2 ahead of /volume1.
	ASSERT_EQ(ORVAVolumeTableEnum(&rows, &stop), 0);
	ASSERT_NE(rows, nullptr);
	EXPECT_STREQ(rows->mount, "/volume2");
	ASSERT_NE(rows->next, nullptr);
	EXPECT_EQ(rows->next->next, nullptr);
	ORVAVolTabListFree(rows);

	VOL_TAB_HANDLER abort = {Handler::Abort, nullptr};
	rows = nullptr;
	// Abort returns -1 and leaves rows null even though /volume1 was already kept before the eunit
	// row.
	EXPECT_EQ(ORVAVolumeTableEnum(&rows, &abort), -1);
	EXPECT_EQ(rows, nullptr);
	EXPECT_EQ(ORVAVolumeTableEnum(nullptr, &keep), -1);
	// A null output pointer or a null handler is refused with -1.
	EXPECT_EQ(ORVAVolumeTableEnum(&rows, nullptr), -1);
}

TEST(VolumeEnum, UnmountedCrashedAndReadOnlyVolumes)
{
	TMAddVolume("/volume1", 2 * kMiB);
	MountTmpfs("/volume2", "ro", kMiB, MS_RDONLY);
	TMAddVolume("/volume3", 2 * kMiB);
	TMMkdirP("/volume4"); // in the table, nothing mounted
	// /volume3 is mounted writable but marked crashed in the table, and is expected as not
	// writable. /volume4 has a row but no mount.
	WriteTable(Row("/volume1") + Row("/volume2") + Row("/volume3", "loc-internal", "crashed") +
	           Row("/volume4"));
	// Each table row is listed even when its file system cannot be read. Such a record carries
	// hasFsInfo 0, fsKind -1 and zero sizes, and the failure is only logged.
	Vols got(ORVAVolumeMountVolInfoEnum(0, 0));
	ASSERT_EQ(got.Mounts(), (Strings{"/volume1", "/volume2", "/volume3", "/volume4"}));
	struct Want {
		const char *mount;
		int hasFsInfo, fsKind, writable;
		uint64_t total;
	} wants[] = {
	    {"/volume1", 1, FS_KIND_EXT3, 1, 2 * kMiB},
	    {"/volume2", 1, FS_KIND_EXT3, 0, kMiB},
	    {"/volume3", 1, FS_KIND_EXT3, 0, 2 * kMiB},
	    {"/volume4", 0, -1, 0, 0},
	};
	for (const auto &w : wants) {
		const VOL_INFO *v = got.Find(w.mount);
		EXPECT_EQ(v->hasFsInfo, w.hasFsInfo) << w.mount;
		EXPECT_EQ(v->fsKind, w.fsKind) << w.mount;
		EXPECT_EQ(v->writable, w.writable) << w.mount;
		EXPECT_EQ(v->totalBytes, w.total) << w.mount;
	}
	EXPECT_NE(TMSyslog().find("Failed to get file system information: /volume4"), std::string::npos);
}

TEST(VolumeEnum, MountsThatAreNotVolumes)
{
	// A mount point that is no volume path: an internal row fails at its
	// attribute and is left out; an external row fails its whole part.
	TMAddVolume("/volume1", kMiB);
	TMAddVolume("/mnt/data", kMiB);
	TMAddVolume("/volumeUSB1/usbshare", kMiB);
	WriteTable(Row("/mnt/data") + Row("/volume1") + Row("/volumeUSB1/usbshare", "loc-usb") +
	           Row("/mnt/data", "loc-usb"));
	Vols internal(ORVAVolumeMountVolInfoEnum(0, 0));
	EXPECT_EQ(internal.Mounts(), Strings{"/volume1"});
	Vols all(ORVAVolumeMountVolAllEnum(0, VOL_LOC_INTERNAL | VOL_LOC_USB, 0));
	// Because the USB row for /mnt/data fails, the mounted /volumeUSB1/usbshare row is lost with
	// it, leaving only /volume1.
	EXPECT_EQ(all.Mounts(), Strings{"/volume1"});
	std::string log = TMSyslog();
	EXPECT_NE(log.find("Failed to get volume attribute over [/mnt/data]"), std::string::npos);
	EXPECT_NE(log.find("Failed to parse volume path: /mnt/data"), std::string::npos);
	EXPECT_NE(log.find("Fail to enum external volume"), std::string::npos);

	// The same rows handed over directly: the failure leaves the list as
	// it was.
	VOL_TAB_ROW row = {};
	snprintf(row.mount, sizeof(row.mount), "/mnt/data");
	row.location = VOL_LOC_USB;
	VOL_INFO *list = nullptr;
	// Returns -1 with list still null; a null destination pointer is refused the same way.
	EXPECT_EQ(ORVAVolInfoListGetByVolTabList(&list, &row, 0, 0), -1);
	EXPECT_EQ(list, nullptr);
	EXPECT_EQ(ORVAVolInfoListGetByVolTabList(nullptr, &row, 0, 0), -1);
}

TEST(VolumeEnum, NestedMounts)
{
	TMAddVolume("/volume1", 32 * kMiB);
	TMAddVolume("/volume1/@docker", 4 * kMiB);
	TMAddVolume("/volumeUSB1", kMiB);
	TMAddVolume("/volumeUSB1/usbshare", 2 * kMiB);
	TMWriteFile("/volume1/@docker/blob", std::string(kMiB, 'x'));
	WriteTable(Row("/volume1") + Row("/volumeUSB1/usbshare", "loc-usb"));

	Vols all(ORVAVolumeMountVolAllEnum(0, VOL_LOC_INTERNAL | VOL_LOC_USB, 0));
	ASSERT_EQ(all.Mounts(), (Strings{"/volume1", "/volumeUSB1/usbshare"}));
	// /volume1 reports its own 32 MiB; the megabyte written on the docker mount beneath it does
	// not count.
	EXPECT_EQ(all.p->totalBytes, 32 * kMiB);
	EXPECT_EQ(all.p->availBytes, 32 * kMiB);
	EXPECT_EQ(all.p->next->totalBytes, 2 * kMiB);
	// A path inside the nested mount gets that mount's free space: 4 - 1 = 3 MiB.
	EXPECT_EQ(ORVAFSGetFSAvailSize("/volume1/@docker/blob"), 3 * kMiB);
	EXPECT_EQ(ORVAFSGetFSAvailSize("/volume1"), 32 * kMiB);

	// Path enumeration lists every mount under the prefix, /volumeUSB1 and the nested docker mount
	// included, whether or not it has a table row.
	FS_PATH_FILTER filter = {"/volume", FS_PATH_RW};
	TestList list;
	ASSERT_EQ(ORVAFSPathEnum(&filter, &list.p), 0);
	EXPECT_EQ(list.Items(),
	          (Strings{"/volume1", "/volume1/@docker", "/volumeUSB1", "/volumeUSB1/usbshare"}));
}

TEST(VolumeEnum, AttributeHidesAVolume)
{
	TMAddVolume("/volume1", kMiB);
	TMAddVolume("/volume2", kMiB);
	TMAddVolume("/volume3", kMiB);
	TMAddVolume("/volume4", kMiB);
	SetAttr("/volume1", "3");
	SetAttr("/volume2", "1");
	SetAttr("/volume4", "abc");
	WriteTable(Row("/volume1") + Row("/volume2") + Row("/volume3") + Row("/volume4"));

	// Attribute value 3 hides /volume1 unless VOL_ENUM_WITH_HIDDEN is passed. /volume4, whose
	// value abc does not parse, stays out either way, and /volume3 without any attribute is
	// listed.
	Vols shown(ORVAVolumeMountVolAllEnum(0, 3, 0));
	EXPECT_EQ(shown.Mounts(), (Strings{"/volume2", "/volume3"}));
	Vols hidden(ORVAVolumeMountVolAllEnum(0, 3, VOL_ENUM_WITH_HIDDEN));
	EXPECT_EQ(hidden.Mounts(), (Strings{"/volume1", "/volume2", "/volume3"}));

	struct Case {
		const char *path;
		int ret, attr;
	} cases[] = {
	    {"/volume1", 0, 3},  {"/volume1/share/x", 0, 3},     {"/volume3", 0, 1},
	    {"/volume4", -1, 0}, {"/volumeUSB1/usbshare", 0, 1}, // not internal: not asked
	    {"/mnt", -1, 0},
	};
	// A missing attribute reads as 1, a path inside a volume reads its volume's value, and a USB
	// path gets 1 without a lookup. An unparseable value or a path outside any volume returns -1.
	for (const auto &c : cases) {
		int attr = 0;
		EXPECT_EQ(ORVAVolumeAttributeGet(c.path, &attr), c.ret) << c.path;
		if (c.ret == 0) {
			EXPECT_EQ(attr, c.attr) << c.path;
		}
	}
	EXPECT_EQ(ORVAVolumeAttributeGet(nullptr, nullptr), -1);
}

TEST(VolumeEnum, BricksOfTheDistributedFileSystem)
{
	TMAddVolume("/volume1", kMiB);
	TMAddVolume("/volume2", kMiB);
	// The brick directory ends with the same id string that JoinAsStorageNode writes.
	TMMkdirP("/volume1/@brick.c0ffee");
	WriteTable(Row("/volume1") + Row("/volume2"));

	// Not joined: bricks do not count.
	EXPECT_EQ(ORVAVolumeIsUsedByGlusterfs("/volume1"), 0);
	Vols before(ORVAVolumeMountVolInfoEnum(0, 0));
	EXPECT_EQ(before.Mounts(), (Strings{"/volume1", "/volume2"}));

	JoinAsStorageNode();
	EXPECT_EQ(ORVAVolumeIsUsedByGlusterfs("/volume1"), 1);
	EXPECT_EQ(ORVAVolumeIsUsedByGlusterfs("/volume2"), 0);
	EXPECT_EQ(ORVAVolumeIsUsedByGlusterfs("/volumeUSB1/usbshare"), 0);
	EXPECT_EQ(ORVAVolumeIsUsedByGlusterfs(nullptr), -1);
	// Once joined, a volume holding a brick drops out of the enumeration unless
	// VOL_ENUM_WITH_BRICKS is passed.
	Vols without(ORVAVolumeMountVolInfoEnum(0, 0));
	EXPECT_EQ(without.Mounts(), Strings{"/volume2"});
	Vols with(ORVAVolumeMountVolInfoEnum(0, VOL_ENUM_WITH_BRICKS));
	EXPECT_EQ(with.Mounts(), (Strings{"/volume1", "/volume2"}));
}

TEST(Gluster, RoleAndId)
{
	struct Case {
		const char *runtime; // /etc/orvainfo.conf, NULL: none
		const char *conf;    // orvagluster.conf, NULL: none
		// The flag must be exactly yes; without it, or without gluster_id, all three read 0. Role
		// 6 is reported but is no storage node, role 16 and x read as 0, and an overlong number
		// gives -1 for all three.
		int nodeRole, storage, idRet;
	} cases[] = {
	    {nullptr, "gluster_id=a\nrole=1\n", 0, 0, 0},
	    {"join_qxm_tambel=no\n", "gluster_id=a\nrole=1\n", 0, 0, 0},
	    {"join_qxm_tambel=YES\n", nullptr, 0, 0, 0},
	    {"join_qxm_tambel=yes\n", "role=1\n", 0, 0, 0},
	    {"join_qxm_tambel=yes\n", "gluster_id=abc\nrole=1\n", 1, 1, 4},
	    {"join_qxm_tambel=yes\n", "gluster_id=abc\nrole=6\n", 6, 0, 4},
	    {"join_qxm_tambel=yes\n", "gluster_id=abc\nrole=16\n", 0, 0, 0},
	    {"join_qxm_tambel=yes\n", "gluster_id=abc\nrole=x\n", 0, 0, 0},
	    {"join_qxm_tambel=yes\n", "gluster_id=abc\nrole=123456789\n", -1, -1, -1},
	};
	for (const auto &c : cases) {
		// Both files are removed first so no case sees files left by the one before.
		unlink("/etc/orvainfo.conf");
		unlink("/var/packages/Brickmesh/etc/orvagluster.conf");
		if (c.runtime != nullptr)
			TMWriteFile("/etc/orvainfo.conf", c.runtime);
		if (c.conf != nullptr)
			TMWriteFile("/var/packages/Brickmesh/etc/orvagluster.conf", c.conf);
		std::string what = std::string(c.runtime ? c.runtime : "-") + (c.conf ? c.conf : "-");
		EXPECT_EQ(ORVAGlusterNodeRoleGet(), c.nodeRole) << what;
		EXPECT_EQ(ORVAGlusterIsStorageNode(), c.storage) << what;
		char id[64] = "";
		EXPECT_EQ(ORVAGlusterIdGet(id, sizeof(id)), c.idRet) << what;
		if (c.idRet > 0) {
			EXPECT_STREQ(id, "abc") << what;
		}
	}
	char small[8];
	EXPECT_EQ(ORVAGlusterIdGet(small, sizeof(small)), -1);
	// A null key is refused with -1 even with a valid buffer.
	EXPECT_EQ(ORVAGlusterConfGet(nullptr, small, sizeof(small)), -1);
}

TEST(VolumePath, Parse)
{
	struct Case {
		const char *path;
		int ret, number, kind;
	} cases[] = {
	    {"/volume12/share", 1, 12, VOL_PATH_KIND_VOLUME},
	    {"/volume1", 1, 1, VOL_PATH_KIND_VOLUME},
	    {"/volume", 1, 0, VOL_PATH_KIND_VOLUME},
	    {"/volume1a", 0, 0, 0},
	    {"/volumes", 0, 0, 0},
	    {"/volumeX3/a", 1, 3, VOL_PATH_KIND_VOLUMEX},
	    {"/volumeXa", 0, 0, 0},
	    {"/volumeUSB2/usbshare", 1, 2, VOL_PATH_KIND_USB},
	    {"/volumeSATA1/satashare", 1, 1, VOL_PATH_KIND_SATA},
	    {"/volumeGluster7", 1, 7, VOL_PATH_KIND_GLUSTER},
	    {"/mnt/volume1", 0, 0, 0},
	    {"", 0, 0, 0},
	};
	for (const auto &c : cases) {
		// Preset to -1 so a match that writes nothing would show. /volume without digits matches
		// with number 0, while trailing letters after the digits or the prefix return 0.
		VOL_PATH_ID id = {-1, -1};
		EXPECT_EQ(ORVAVolumePathParse(c.path, &id), c.ret) << c.path;
		if (c.ret == 1) {
			EXPECT_EQ(id.number, c.number) << c.path;
			EXPECT_EQ(id.pathKind, c.kind) << c.path;
		}
	}
	VOL_PATH_ID id;
	EXPECT_EQ(ORVAVolumePathParse(nullptr, &id), -1);
	EXPECT_EQ(ORVAVolumePathParse("/volume1", nullptr), -1);
}

TEST(VolumePath, ToVolume)
{
	// A 5000-character component after the share name makes the call fail.
	std::string longComp = "/volumeUSB1/usbshare" + std::string(5000, 'x') + "/f";
	struct Case {
		std::string path;
		int ret;
		const char *volPath;
		int kind;
	} cases[] = {
	    {"/volume1.snap_3/a", 0, "/volume1.snap_3", VOL_PATH_KIND_VOLUME},
	    {"/volume1/share/file", 0, "/volume1", VOL_PATH_KIND_VOLUME},
	    {"/volume2", 0, "/volume2", VOL_PATH_KIND_VOLUME},
	    {"/volumeGluster4/b", 0, "/volumeGluster4", VOL_PATH_KIND_GLUSTER},
	    {"/volumeX2/a", 0, "/volumeX2", VOL_PATH_KIND_VOLUMEX},
	    {"/volumeUSB1/usbshare1-2/x", 0, "/volumeUSB1/usbshare1-2", VOL_PATH_KIND_USB},
	    {"/volumeUSB1/usbshare/x", 0, "/volumeUSB1/usbshare", VOL_PATH_KIND_USB},
	    {"/volumeUSB1/usbshareA", 0, "/volumeUSB1/usbshareA", VOL_PATH_KIND_USB},
	    {"/volumeUSB1/other/x", -1, "", 0},
	    {"/volumeUSB1", -1, "", 0},
	    {longComp, -1, "", 0},
	    {"/volumeSATA1/satashare2-3/x", 0, "/volumeSATA1/satashare2-3", VOL_PATH_KIND_SATA},
	    {"/volumeSATA1/satashare/x", 0, "/volumeSATA1/satashare", VOL_PATH_KIND_SATA},
	    {"/volumeSATA1/satashareZ/x", -1, "", 0},
	    {"/volumeSATA/satashare1-2/x", 0, "/volumeSATA/satashare1-2", VOL_PATH_KIND_SATA},
	    {"/volumeSATA/satashare/x", 0, "/volumeSATA/satashare", VOL_PATH_KIND_SATA},
	    {"/mnt/x", -1, "", 0},
	    {"/volume", -1, "", 0},
	};
	for (const auto &c : cases) {
		// The expectations show usbshare accepts any suffix, while satashare takes only digits and
		// dashes, the .snap_3 suffix stays in the volume path, and /volumeSATA needs no number. A
		// bare /volume is refused here though Parse accepts it.
		VOL_PATH_VOLUME vol = {};
		EXPECT_EQ(ORVAVolumePathToVolume(c.path.c_str(), &vol), c.ret) << c.path;
		if (c.ret == 0) {
			EXPECT_STREQ(vol.volPath, c.volPath) << c.path;
			EXPECT_EQ(vol.pathKind, c.kind) << c.path;
		}
	}
	// The result is cut to the record's 127 characters.
	std::string comp = "usbshare" + std::string(200, 'y');
	VOL_PATH_VOLUME vol;
	// Unlike longComp this call succeeds: twelve prefix characters plus a 208-character component
	// make 220, cut to the first 127.
	ASSERT_EQ(ORVAVolumePathToVolume(("/volumeUSB1/" + comp + "/f").c_str(), &vol), 0);
	EXPECT_EQ(std::string(vol.volPath), ("/volumeUSB1/" + comp).substr(0, 127));
}

TEST(VolumeSort, ExchangesByNumber)
{
	// Equal numbers are never compared with each other: their order comes
	// from the exchanges alone.
	struct Case {
		std::vector<std::pair<int, const char *>> in;
		Strings want;
	} cases[] = {
	    {{{3, "a"}, {1, "b"}, {2, "c"}}, {"b", "c", "a"}},
	    {{{2, "A"}, {1, "B"}, {2, "C"}, {1, "D"}}, {"B", "D", "C", "A"}},
	    {{{1, "x"}}, {"x"}},
	};
	for (const auto &c : cases) {
		// tail always points at the next pointer to fill, so records append in input order with no
		// head special case; calloc leaves each next null.
		VOL_INFO *list = nullptr, **tail = &list;
		for (const auto &[number, name] : c.in) {
			*tail = static_cast<VOL_INFO *>(calloc(1, sizeof(VOL_INFO)));
			(*tail)->number = number;
			snprintf((*tail)->mount, sizeof((*tail)->mount), "%s", name);
			tail = &(*tail)->next;
		}
		Vols sorted(ORVAVolInfoListSort(list));
		// In the second case the two 2s come out as C then A, reversed from the input, while the
		// 1s keep B before D, so the sort does not preserve input order.
		EXPECT_EQ(sorted.Mounts(), c.want);
	}
	// An empty list comes back as nullptr.
	EXPECT_EQ(ORVAVolInfoListSort(nullptr), nullptr);
}
