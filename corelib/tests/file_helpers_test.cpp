// File and directory helpers: what a path is, marker files, directory
// listings and reading a file into lines.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "list_test_util.h"
#include "olibc_file.h"
#include "testmachine.h"

namespace
{

struct List : OwnedList {
	// Each test gets a fresh list; p is what the calls fill, and Items and Sorted read it back.
	List() : OwnedList(0)
	{
	}
};

using Names = std::vector<std::string>;

} // namespace

TEST(FileExist, Table)
{
	TMWriteFile("/tmp/file", "x");
	TMMkdirP("/tmp/dir");
	ASSERT_EQ(symlink("/tmp/file", "/tmp/tofile"), 0);
	ASSERT_EQ(symlink("/tmp/none", "/tmp/dangling"), 0);
	ASSERT_EQ(mkfifo("/tmp/fifo", 0644), 0);
	struct Case {
		const char *path;
		int want;
	} cases[] = {{"/tmp/file", 1},     {"/tmp/tofile", 1}, {"/tmp/dir", 0},
	             {"/tmp/dangling", 0}, {"/tmp/none", 0},   {"/tmp/fifo", 0}};
	// Only a regular file, or a link to one, counts. A directory, a dangling link, a missing name
	// and a FIFO all give 0.
	for (const auto &c : cases)
		EXPECT_EQ(OLIBCFileExist(c.path), c.want) << c.path;
	OLIBCErrSet(0, nullptr, 0);
	// Null gives 0 without recording an error.
	EXPECT_EQ(OLIBCFileExist(nullptr), 0);
	EXPECT_EQ(OLIBCErrGet(), 0);
}

// Only a name that is not there is absent; any other failed look-up is an
// error the caller must not take for absence.
TEST(FileLookup, OnlyENOENTIsAbsence)
{
	TMWriteFile("/tmp/file", "x");
	ASSERT_EQ(symlink("/tmp/none", "/tmp/dangling"), 0);
	// A link to itself gives ELOOP when it is followed.
	ASSERT_EQ(symlink("/tmp/loop", "/tmp/loop"), 0);
	struct Case {
		const char *path;
		int flags, want, err; // err: errno after -1
	} cases[] = {
	    {"/tmp/file", 0, 1, 0},
	    {"/tmp/none", 0, 0, 0},
	    {"/tmp/dangling", 0, 0, 0},
	    {"/tmp/dangling", OLIBC_LOOKUP_NOFOLLOW, 1, 0},
	    {"/tmp/loop", 0, -1, ELOOP},
	    {"/tmp/file/x", 0, -1, ENOTDIR},
	    {"/tmp/file/x", OLIBC_LOOKUP_NOFOLLOW, -1, ENOTDIR},
	    {nullptr, 0, -1, EINVAL},
	};
	for (const auto &c : cases) {
		struct stat st = {};
		// Cleared so that an errno left over from an earlier call cannot satisfy the check.
		errno = 0;
		EXPECT_EQ(OLIBCFileLookup(c.path, c.flags, &st), c.want) << (c.path ? c.path : "null");
		if (c.want < 0) {
			EXPECT_EQ(errno, c.err) << c.path;
		}
		if (c.want == 1) {
			// On 1 the stat buffer is filled, so its mode is nonzero.
			EXPECT_NE(st.st_mode, 0u) << c.path;
		}
	}
	struct stat st;
	// With NOFOLLOW, the dangling link itself is found and described.
	ASSERT_EQ(OLIBCFileLookup("/tmp/dangling", OLIBC_LOOKUP_NOFOLLOW, &st), 1);
	EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(FileCheckDir, Table)
{
	TMWriteFile("/tmp/file", "x");
	TMMkdirP("/tmp/dir");
	ASSERT_EQ(symlink("/tmp/dir", "/tmp/todir"), 0);
	struct Case {
		const char *path;
		int want, code; // code recorded (0: none)
	} cases[] = {
	    {"/tmp/dir", 1, 0},
	    {"/tmp/todir", 1, 0},
	    {"/tmp/file", 0, 0},
	    {"/tmp/none", 0, 0},
	    {"/", 0, ORVAERR_BAD_PARAMETER},
	    {"tmp/dir", 0, ORVAERR_BAD_PARAMETER},
	    {"", 0, ORVAERR_BAD_PARAMETER},
	    {nullptr, 0, ORVAERR_BAD_PARAMETER},
	    {"/tmp/file/x", 0, ORVAERR_STAT},
	};
	// A missing name or a non-directory gives 0 with no error. "/", a relative path, "" and null
	// are bad parameters. A lookup that fails for another reason (ENOTDIR here) records
	// ORVAERR_STAT.
	for (const auto &c : cases) {
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCFileCheckDir(c.path), c.want) << (c.path ? c.path : "null");
		EXPECT_EQ(OLIBCErrGet(), c.code) << (c.path ? c.path : "null");
	}
}

TEST(FileTouch, CreatesOrLeavesAlone)
{
	TMWriteFile("/tmp/marker", "keep");
	struct timespec old[2] = {{1000, 0}, {1000, 0}};
	// The times are set back to 1000 so that a touch which updated them would show.
	ASSERT_EQ(utimensat(AT_FDCWD, "/tmp/marker", old, 0), 0);
	EXPECT_EQ(OLIBCFileTouch("/tmp/marker"), 0);
	EXPECT_EQ(TMReadFile("/tmp/marker"), "keep");
	struct stat st;
	ASSERT_EQ(stat("/tmp/marker", &st), 0);
	EXPECT_EQ(st.st_mtime, 1000); // its times are not changed

	// Made under a umask of 0 all the same as a marker the trust rule of
	// its readers counts: nobody but its owner may write it.
	mode_t mask = umask(0);
	// Even under umask 0, the new file is mode 0644.
	EXPECT_EQ(OLIBCFileTouch("/tmp/new"), 0);
	// Restored so that later tests keep the usual mask.
	umask(mask);
	ASSERT_EQ(lstat("/tmp/new", &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_size, 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(FileTouch, Refusals)
{
	TMMkdirP("/tmp/dir");
	ASSERT_EQ(mkfifo("/tmp/fifo", 0644), 0);
	ASSERT_EQ(symlink("/etc/planted", "/tmp/dangling"), 0);
	// A FIFO without a reader, one with a reader (this test holds it open),
	// a directory, a missing directory, a dangling link: all refused, none
	// blocks, and nothing is created through the link.
	int reader = open("/tmp/fifo", O_RDONLY | O_NONBLOCK);
	// A nonblocking open returns at once even with no writer, so holding it cannot stall the test.
	ASSERT_GE(reader, 0);
	const char *paths[] = {"/tmp/fifo", "/tmp/dir", "/tmp/nodir/marker", "/tmp/dangling"};
	for (const char *p : paths) {
		EXPECT_EQ(OLIBCFileTouch(p), -1) << p;
		// Each refusal logs the path followed by ", errno=".
		EXPECT_NE(TMSyslog().find(std::string("file exist: ") + p + ", errno="), std::string::npos)
		    << p;
	}
	close(reader);
	// With the reader gone, the FIFO is still refused.
	EXPECT_EQ(OLIBCFileTouch("/tmp/fifo"), -1);
	// The dangling link's target was not created.
	EXPECT_FALSE(TMExists("/etc/planted"));
	EXPECT_EQ(OLIBCFileTouch(nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_NE(TMSyslog().find("Bad parameters"), std::string::npos);
}

TEST(FileEnumDir, KindsAndPatterns)
{
	TMMkdirP("/tmp/d/sda");
	TMMkdirP("/tmp/d/usbsd");
	TMWriteFile("/tmp/d/sdb", "");
	TMWriteFile("/tmp/d/disksd", "");
	TMWriteFile("/tmp/d/#sdc", "");
	TMWriteFile("/tmp/d/SDX", "");
	ASSERT_EQ(mkfifo("/tmp/d/sdfifo", 0644), 0);
	ASSERT_EQ(symlink("/tmp/d/sdb", "/tmp/d/sdlink"), 0);
	ASSERT_EQ(symlink("/tmp/none", "/tmp/d/sddangling"), 0);
	// The bound socket leaves an entry named sdsock. It, the FIFO and the dangling link appear in
	// none of the listings below.
	int sock = socket(AF_UNIX, SOCK_STREAM, 0);
	struct sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, "/tmp/d/sdsock");
	ASSERT_EQ(bind(sock, (struct sockaddr *)&addr, sizeof(addr)), 0);

	struct Case {
		const char *pattern;
		int flags;
		Names want;
	} cases[] = {
	    {nullptr, 0, {"#sdc", "SDX", "disksd", "sda", "sdb", "sdlink", "usbsd"}},
	    {nullptr, OLIBC_FILE_ENUM_DIR, {"sda", "usbsd"}},
	    {nullptr, OLIBC_FILE_ENUM_REG, {"#sdc", "SDX", "disksd", "sdb", "sdlink"}},
	    {"sd", OLIBC_FILE_MATCH_PREFIX, {"sda", "sdb", "sdlink"}},
	    {"sd", OLIBC_FILE_MATCH_SUFFIX, {"disksd", "usbsd"}},
	    {"sd", 0, {"disksd", "sda", "sdb", "sdlink", "usbsd"}},
	    {"sd", OLIBC_FILE_MATCH_PREFIX | OLIBC_FILE_MATCH_UPPER, {"SDX", "sda", "sdb", "sdlink"}},
	    {"sd", OLIBC_FILE_MATCH_PREFIX | OLIBC_FILE_ENUM_DIR, {"sda"}},
	};
	// The return value equals the number of names listed. "#sdc" appears only when no pattern is
	// given. A pattern without PREFIX or SUFFIX matches anywhere in the name, and UPPER adds "SDX"
	// to the prefix matches.
	for (const auto &c : cases) {
		List l;
		EXPECT_EQ(OLIBCFileEnumDir("/tmp/d", c.pattern, &l.p, c.flags), (int)c.want.size())
		    << c.flags;
		EXPECT_EQ(l.Sorted(), c.want) << c.flags;
	}
	close(sock);

	List l;
	OLIBCSzListPush(&l.p, "before");
	// The list is not cleared, and the count covers the whole list: one existing item plus one
	// match gives 2.
	EXPECT_EQ(OLIBCFileEnumDir("/tmp/d", "sda", &l.p, OLIBC_FILE_MATCH_PREFIX), 2);
	EXPECT_EQ(l.Items(), (Names{"before", "sda"}));
	EXPECT_EQ(OLIBCFileEnumDir("/tmp/none", nullptr, &l.p, 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
	// Flags of -1 are rejected as a bad parameter.
	EXPECT_EQ(OLIBCFileEnumDir("/tmp/d", nullptr, &l.p, -1), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(FileReadLines, Table)
{
	std::string longLine(2000, 'x');
	struct Case {
		std::string content;
		Names want;
	} cases[] = {
	    {"", {}},
	    {"a\nb", {"a\n", "b"}},
	    {"a\n\nb\n", {"a\n", "\n", "b\n"}},
	    {longLine + "\n", {std::string(1023, 'x'), std::string(977, 'x') + "\n"}},
	    {std::string(1022, 'y') + "\n", {std::string(1022, 'y') + "\n"}},
	    {std::string(1023, 'y') + "\n", {std::string(1023, 'y'), "\n"}},
	};
	// Lines are split into pieces of at most 1023 characters, each keeping its newline. 1022 'y'
	// plus "\n" (1023 characters) stays whole, 1023 'y' plus "\n" splits into 1023 and "\n", and
	// 2000 'x' splits into 1023 and 977 plus "\n". An empty file gives no items, and a last line
	// without a newline is kept.
	for (const auto &c : cases) {
		TMWriteFile("/tmp/lines", c.content);
		List l;
		EXPECT_EQ(OLIBCFileReadLines("/tmp/lines", &l.p), 0);
		EXPECT_EQ(l.Items(), c.want) << c.content.size();
	}
	List l;
	EXPECT_EQ(OLIBCFileReadLines("/tmp/none", &l.p), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
	TMMkdirP("/tmp/dir");
	// A directory cannot be read as lines and fails with -1.
	EXPECT_EQ(OLIBCFileReadLines("/tmp/dir", &l.p), -1);
	EXPECT_EQ(OLIBCFileReadLines(nullptr, &l.p), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}
