// The key/value file writers, checked on the exact bytes of the file
// afterwards.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "olibc_file.h"
#include "testmachine.h"

namespace
{

using Pairs = std::map<std::string, std::string>;

const char kFile[] = "/tmp/kv.conf";
// A directory that only root may change.
const char kPrivateDir[] = "/run/kv";
const char kPrivateFile[] = "/run/kv/kv.conf";
const char kMissing[] = "\x01missing"; // a table marker: the file does not exist

struct Hash {
	SZHASH *p = OLIBCSzHashAlloc(0);
	explicit Hash(const Pairs &pairs = {})
	{
		for (const auto &[k, v] : pairs)
			OLIBCSzHashSetValue(&p, k.c_str(), v.c_str());
	}
	~Hash()
	{
		OLIBCSzHashFree(p);
	}
	std::vector<std::string> Keys() const
	{
		std::vector<std::string> out;
		for (int i = 0; i < p->buckets; i++)
			if (p->bucket[i].key != nullptr)
				out.push_back(p->bucket[i].key);
		return out;
	}
};

// Temporary files ("<name>.XXXXXX") left beside a file.
std::vector<std::string> Leftovers(const std::string &file)
{
	size_t slash = file.rfind('/');
	std::string dir = file.substr(0, slash), prefix = file.substr(slash + 1) + ".";
	std::vector<std::string> out;
	DIR *d = opendir(dir.c_str());
	if (d == nullptr)
		return out;
	while (struct dirent *e = readdir(d))
		if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
			out.push_back(e->d_name);
	closedir(d);
	return out;
}

void Lay(const char *content)
{
	unlink(kFile);
	if (strcmp(content, kMissing) != 0)
		TMWriteFile(kFile, content);
}

} // namespace

TEST(KvSetKeyValue, ReplaceAppendAndDuplicates)
{
	struct Case {
		const char *before, *key, *value, *format, *after;
	} cases[] = {
	    {kMissing, "k", "v", nullptr, "k=v\n"},
	    {"", "k", "v", nullptr, "k=v\n"},
	    {"a=1", "k", "v", nullptr, "a=1\nk=v\n"},
	    {"a=1\n", "k", "v", nullptr, "a=1\nk=v\n"},
	    {"a=1\nk=old\nb=2\nk=old2\n", "k", "v", nullptr, "a=1\nk=v\nb=2\n"},
	    {" k = old\n", "k", "v", nullptr, " k =v\n"},
	    {"k\n", "k", "v", nullptr, "k=v\n"},
	    {"k\r\n", "k", "v", nullptr, "k=v\n"},
	    {"k", "k", "v", nullptr, "k=v\n"},
	    {"k=", "k", "v", nullptr, "k=v\n"},
	    {"a=1\r\nk=old\r\nb=2\r\n", "k", "v", nullptr, "a=1\r\nk=v\nb=2\r\n"},
	    {"#k=1\n;k=2\n\n  \n", "k", "v", nullptr, "#k=1\n;k=2\n\n  \nk=v\n"},
	    {"[s]\nk=1\n[t]\nk=2\n", "k", "v", nullptr, "[s]\nk=v\n[t]\n"},
	    {"K=1\n", "k", "v", nullptr, "K=1\nk=v\n"},
	    {"\"k\"=old\n", "k", "v", nullptr, "\"k\"=v\n"},
	    // Leading "=" signs belong to the key as the line spells it.
	    {"==k=old\n", "k", "v", nullptr, "==k=v\n"},
	    {"=k\n", "k", "v", nullptr, "=k=v\n"},
	    {kMissing, "k", "v", "%s=\"%s\"\n", "k=\"v\"\n"},
	    {"k=\"old\"\n", "k", "a b", "%s=\"%s\"\n", "k=\"a b\"\n"},
	    {"a=1\n", "k", "", nullptr, "a=1\nk=\n"},
	};
	for (const auto &c : cases) {
		Lay(c.before);
		EXPECT_EQ(OLIBCFileSetKeyValue(kFile, c.key, c.value, c.format), 1) << c.before;
		EXPECT_EQ(TMReadFile(kFile), c.after) << c.before;
	}
	EXPECT_TRUE(Leftovers(kFile).empty());
}

TEST(KvSetKeyValue, RoundTrip)
{
	const char *before[] = {kMissing, "", "a=1", "==k=1\n", "=k\n", " k = 1 \r\n", "k\nk=2\n", "x=1\nk"};
	for (const char *b : before) {
		Lay(b);
		ASSERT_EQ(OLIBCFileSetKeyValue(kFile, "k", "new", nullptr), 1) << b;
		char buf[16] = "";
		EXPECT_EQ(OLIBCFileGetKeyValue(kFile, "k", buf, sizeof(buf), 0), 4) << b;
		EXPECT_STREQ(buf, "new") << b;
	}
}

TEST(KvSetKeyValue, LongLinesAndOddBytesAreCopiedAsRead)
{
	std::string before =
	    "a=" + std::string(70000, 'x') + "\n" + std::string("z=1\0 2\n", 7) + "\xff\xfe=\t\n";
	TMWriteFile(kFile, before);
	ASSERT_EQ(OLIBCFileSetKeyValue(kFile, "k", "v", nullptr), 1);
	EXPECT_EQ(TMReadFile(kFile), before + "k=v\n");
}

// In a directory that only root may change, the rewrite keeps the old
// file's owner, group and mode, and reads a link's target.
TEST(KvSetKeyValue, KeepsOwnerAndModeAndReplacesALink)
{
	TMMkdirP(kPrivateDir);
	TMWriteFile(kPrivateFile, "k=1\n", 0600);
	ASSERT_EQ(chown(kPrivateFile, 1234, 5678), 0);
	ASSERT_EQ(OLIBCFileSetKeyValue(kPrivateFile, "k", "2", nullptr), 1);
	struct stat st;
	ASSERT_EQ(lstat(kPrivateFile, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	EXPECT_EQ(st.st_uid, 1234u);
	EXPECT_EQ(st.st_gid, 5678u);

	// The rename puts a regular file where the link was; the link's target
	// keeps its content.
	const std::string target = std::string(kPrivateDir) + "/target";
	TMWriteFile(target, "k=1\na=b\n", 0640);
	unlink(kPrivateFile);
	ASSERT_EQ(symlink(target.c_str(), kPrivateFile), 0);
	ASSERT_EQ(OLIBCFileSetKeyValue(kPrivateFile, "k", "2", nullptr), 1);
	ASSERT_EQ(lstat(kPrivateFile, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	EXPECT_EQ(TMReadFile(kPrivateFile), "k=2\na=b\n");
	EXPECT_EQ(TMReadFile(target), "k=1\na=b\n");
}

// In a directory that others may change (world-writable /tmp, one writable
// by its group, one of another user), only a regular file of the caller's
// own (root here) with a single name that nobody else may write is read and
// keeps its attributes. Anything else at the name is replaced, unread, by a
// new root-owned file holding only what was written, and whatever a link
// there points at is left alone.
TEST(KvWriters, SharedDirectoryTrustsOnlyOwnFiles)
{
	struct Dir {
		const char *path;
		mode_t mode;
		uid_t owner;
	} dirs[] = {{"/tmp", 01777, 0}, {"/run/group", 0770, 0}, {"/run/user", 0755, 1000}};
	struct Planted {
		const char *name;
		void (*plant)(const std::string &file);
		bool own; // kept: read, with its mode
	} planted[] = {
	    {"nothing", [](const std::string &) {}, false},
	    {"link to root's file",
	     [](const std::string &file) { ASSERT_EQ(symlink("/etc/precious", file.c_str()), 0); }, false},
	    {"dangling link",
	     [](const std::string &file) { ASSERT_EQ(symlink("/etc/planted", file.c_str()), 0); }, false},
	    {"another user's file",
	     [](const std::string &file) {
		     TMWriteFile(file, "foreign=1\n", 0600);
		     ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
	     },
	     false},
	    {"hard link to root's file",
	     [](const std::string &file) {
		     std::string other = file.substr(0, file.rfind('/')) + "/precious";
		     TMWriteFile(other, "secret=1\n", 0600);
		     ASSERT_EQ(link(other.c_str(), file.c_str()), 0);
	     },
	     false},
	    {"root's file that others may write",
	     [](const std::string &file) { TMWriteFile(file, "foreign=1\n", 0666); }, false},
	    {"root's file that its group may write",
	     [](const std::string &file) { TMWriteFile(file, "foreign=1\n", 0660); }, false},
	    {"FIFO", [](const std::string &file) { ASSERT_EQ(mkfifo(file.c_str(), 0666), 0); }, false},
	    {"root's own file", [](const std::string &file) { TMWriteFile(file, "a=1\n", 0600); }, true},
	};
	struct Writer {
		const char *name;
		int (*write)(const char *file);
		int ret;
		const char *ownAfter; // after the rewrite of root's own "a=1"
	} writers[] = {
	    {"set key value", [](const char *file) { return OLIBCFileSetKeyValue(file, "k", "v", nullptr); },
	     1, "a=1\nk=v\n"},
	    {"set keys",
	     [](const char *file) {
		     Hash set(Pairs{{"k", "v"}});
		     return OLIBCFileSetKeys(file, set.p, nullptr, nullptr);
	     },
	     1, "a=1\nk=v\n"},
	    {"set pair",
	     [](const char *file) {
		     Hash set(Pairs{{"k", "v"}});
		     return OLIBCFileSetPair(file, set.p, nullptr);
	     },
	     0, "k=v\n"},
	};
	TMWriteFile("/etc/precious", "secret=1\n", 0600);
	mode_t oldMask = umask(022);
	for (const auto &d : dirs) {
		TMMkdirP(d.path);
		ASSERT_EQ(chmod(d.path, d.mode), 0);
		ASSERT_EQ(chown(d.path, d.owner, 0), 0);
		const std::string file = std::string(d.path) + "/kv.conf";
		const std::string precious = std::string(d.path) + "/precious";
		for (const auto &p : planted) {
			for (const auto &w : writers) {
				SCOPED_TRACE(std::string(d.path) + ", " + p.name + ", " + w.name);
				unlink(file.c_str());
				unlink(precious.c_str());
				p.plant(file);
				EXPECT_EQ(w.write(file.c_str()), w.ret);

				struct stat st;
				ASSERT_EQ(lstat(file.c_str(), &st), 0);
				if (!S_ISREG(st.st_mode)) {
					ADD_FAILURE() << "not a regular file"; // a FIFO would block the read
					continue;
				}
				EXPECT_EQ(st.st_uid, 0u);
				EXPECT_EQ(st.st_nlink, 1u);
				EXPECT_EQ(st.st_mode & 07777, p.own ? 0600u : 0644u);
				EXPECT_EQ(TMReadFile(file), p.own ? w.ownAfter : "k=v\n");
				EXPECT_EQ(TMReadFile("/etc/precious"), "secret=1\n");
				EXPECT_FALSE(TMExists("/etc/planted"));
				if (TMExists(precious)) {
					EXPECT_EQ(TMReadFile(precious), "secret=1\n");
				}
				EXPECT_TRUE(Leftovers(file).empty());
			}
		}
	}
	umask(oldMask);
}

// A new file is writable by its owner alone, in a shared directory or one
// only root may change, whatever the umask (a daemon may be started with
// 0); a stricter umask stays stricter.
TEST(KvSetKeyValue, NewFileMode)
{
	const struct {
		const char *name;
		const char *file;
		mode_t mask;
		bool pair; // OLIBCFileSetPair, else OLIBCFileSetKeyValue
		mode_t mode;
	} cases[] = {
	    {"shared directory, umask 022", kFile, 022, false, 0644},
	    {"root's directory, umask 0", kPrivateFile, 0, false, 0644},
	    {"root's directory, umask 0, the whole hash", kPrivateFile, 0, true, 0644},
	    {"root's directory, umask 027", kPrivateFile, 027, false, 0640},
	};
	TMMkdirP(kPrivateDir);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unlink(c.file);
		Hash one(Pairs{{"k", "v"}});
		mode_t old = umask(c.mask);
		int ret = c.pair ? OLIBCFileSetPair(c.file, one.p, nullptr)
		                 : OLIBCFileSetKeyValue(c.file, "k", "v", nullptr);
		umask(old);
		EXPECT_EQ(ret, c.pair ? 0 : 1);
		EXPECT_EQ(TMReadFile(c.file), "k=v\n");
		struct stat st;
		ASSERT_EQ(stat(c.file, &st), 0);
		EXPECT_EQ(st.st_mode & 07777, c.mode);
	}
}

TEST(KvSetKeyValue, NeverCreatesThroughALink)
{
	// A dangling link at the name must not make the writer create the file
	// it points at. (In a shared directory it is replaced instead.)
	TMMkdirP(kPrivateDir);
	ASSERT_EQ(symlink("/etc/planted", kPrivateFile), 0);
	EXPECT_EQ(OLIBCFileSetKeyValue(kPrivateFile, "k", "v", nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
	EXPECT_FALSE(TMExists("/etc/planted"));
}

TEST(KvWriters, RefuseWhatIsNotARegularFile)
{
	// In a directory only root may change, a FIFO (even one with a writer
	// that never writes) or a device at the name is neither read nor
	// replaced: nothing blocks or runs forever. (In a shared directory they
	// are replaced unread.)
	TMMkdirP(kPrivateDir);
	ASSERT_EQ(mkfifo(kPrivateFile, 0644), 0);
	int writer = open(kPrivateFile, O_RDWR);
	ASSERT_GE(writer, 0);
	const std::string zero = std::string(kPrivateDir) + "/zero.conf";
	ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
	Hash set(Pairs{{"k", "v"}});
	for (const char *file : {kPrivateFile, zero.c_str()}) {
		EXPECT_EQ(OLIBCFileSetKeyValue(file, "k", "v", nullptr), -1) << file;
		EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN) << file;
		EXPECT_EQ(OLIBCFileSetKeys(file, set.p, nullptr, nullptr), -1) << file;
		EXPECT_EQ(OLIBCFileSetPair(file, set.p, nullptr), -1) << file;
		EXPECT_TRUE(Leftovers(file).empty()) << file;
	}
	close(writer);
	struct stat st;
	ASSERT_EQ(lstat(kPrivateFile, &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(KvSetKeyValue, FailuresLeaveTheFileAsItWas)
{
	TMMkdirP("/tmp/adir");
	EXPECT_EQ(OLIBCFileSetKeyValue("/tmp/adir", "k", "v", nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
	EXPECT_EQ(OLIBCFileSetKeyValue(nullptr, "k", "v", nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(OLIBCFileSetKeyValue(kFile, "k", nullptr, nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(OLIBCFileSetKeyValue("/tmp/nodir/f", "k", "v", nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
}

TEST(KvSetKeyValue, FullDiskIsAWriteError)
{
	// A small volume: the old file fits, the rewrite with a large value does
	// not. The failure must show (flush, sync and close are checked) and the
	// old file must stay as it was.
	TMAddVolume("/volume9", 64 * 1024);
	const char *file = "/volume9/kv.conf";
	TMWriteFile(file, "a=1\nk=old\n");
	std::string big(200 * 1024, 'v');
	EXPECT_EQ(OLIBCFileSetKeyValue(file, "k", big.c_str(), nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_WRITE);
	EXPECT_EQ(TMReadFile(file), "a=1\nk=old\n");
	EXPECT_TRUE(Leftovers(file).empty());

	// The same for a file that did not exist: none is left behind.
	const char *fresh = "/volume9/fresh.conf";
	EXPECT_EQ(OLIBCFileSetKeyValue(fresh, "k", big.c_str(), nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_WRITE);
	EXPECT_FALSE(TMExists(fresh));
}

TEST(KvSetKeys, SetRemoveAndAppend)
{
	TMWriteFile(kFile, "a=1\nb=2\n#x\na=5\n");
	Hash set(Pairs{{"a", "9"}, {"c", "3"}});
	Hash remove(Pairs{{"b", ""}});
	EXPECT_EQ(OLIBCFileSetKeys(kFile, set.p, remove.p, nullptr), 3);
	EXPECT_EQ(TMReadFile(kFile), "a=9\n#x\na=5\nc=3\n");
	EXPECT_EQ(set.Keys(), std::vector<std::string>{"c"});
	EXPECT_TRUE(remove.Keys().empty());
}

TEST(KvSetKeys, Table)
{
	struct Case {
		const char *before;
		std::map<std::string, std::string> set, remove;
		int ret;
		const char *after;
	} cases[] = {
	    // A key in both hashes: its line goes, the key is appended.
	    {"k=1\na=2\n", {{"k", "9"}}, {{"k", ""}}, 2, "a=2\nk=9\n"},
	    // A missing final newline comes before the appended keys.
	    {"a=1", {{"k", "v"}}, {}, 1, "a=1\nk=v\n"},
	    // Keys as this writer sees them: the line trimmed as a whole first.
	    {" \"k = 1\" \n", {{"k", "2"}}, {}, 1, "k=2\n"},
	    {"  =k\n", {{"k", "2"}}, {}, 1, "k=2\n"},
	    {" #k=1\n", {{"k", "2"}}, {}, 1, " #k=1\nk=2\n"},
	    {"\n\nk\n", {}, {{"k", ""}}, 1, "\n\n"},
	    {"x=1\n", {}, {{"k", ""}}, 0, "x=1\n"},
	    {"k=1\r\nk=2\r\n", {{"k", "v"}}, {}, 1, "k=v\nk=2\r\n"},
	    {"", {{"", "v"}}, {}, 0, ""}, // an empty key is never written
	};
	for (const auto &c : cases) {
		TMWriteFile(kFile, c.before);
		Hash set(c.set), remove(c.remove);
		EXPECT_EQ(OLIBCFileSetKeys(kFile, set.p, remove.p, nullptr), c.ret) << c.before;
		EXPECT_EQ(TMReadFile(kFile), c.after) << c.before;
	}
}

TEST(KvSetKeys, MissingFileAndFormat)
{
	mode_t old = umask(077);
	Hash set(Pairs{{"a", "1"}, {"b", "x y"}});
	EXPECT_EQ(OLIBCFileSetKeys(kFile, set.p, nullptr, "%s=\"%s\"\n"), 2);
	umask(old);
	std::string content = TMReadFile(kFile);
	EXPECT_TRUE(content == "a=\"1\"\nb=\"x y\"\n" || content == "b=\"x y\"\na=\"1\"\n") << content;
	struct stat st;
	ASSERT_EQ(stat(kFile, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);

	EXPECT_EQ(OLIBCFileSetKeys(kFile, nullptr, nullptr, nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	TMMkdirP("/tmp/adir");
	EXPECT_EQ(OLIBCFileSetKeys("/tmp/adir", set.p, nullptr, nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
}

TEST(KvSetPair, WritesTheWholeHash)
{
	Hash empty;
	TMWriteFile(kFile, "old=1\n");
	EXPECT_EQ(OLIBCFileSetPair(kFile, empty.p, nullptr), 0);
	EXPECT_EQ(TMReadFile(kFile), "");

	Hash one(Pairs{{"a", "1"}});
	unlink(kFile);
	mode_t old = umask(027);
	EXPECT_EQ(OLIBCFileSetPair(kFile, one.p, "%s=\"%s\"\n"), 0);
	umask(old);
	EXPECT_EQ(TMReadFile(kFile), "a=\"1\"\n");
	struct stat st;
	ASSERT_EQ(stat(kFile, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	EXPECT_TRUE(Leftovers(kFile).empty());
}

TEST(KvSetPair, BadFormatLeavesTheOldContent)
{
	Hash one(Pairs{{"a", "1"}});
	TMWriteFile(kFile, "old=1\n");
	EXPECT_EQ(OLIBCFileSetPair(kFile, one.p, "%s %s\n"), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(TMReadFile(kFile), "old=1\n");
	EXPECT_EQ(OLIBCFileSetPair(kFile, nullptr, nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(TMReadFile(kFile), "old=1\n");

	// Nor is a file created through a dangling link.
	TMMkdirP(kPrivateDir);
	ASSERT_EQ(symlink("/etc/planted", kPrivateFile), 0);
	EXPECT_EQ(OLIBCFileSetPair(kPrivateFile, one.p, nullptr), -1);
	EXPECT_FALSE(TMExists("/etc/planted"));
}

TEST(KvSetPair, FullDisk)
{
	TMAddVolume("/volume9", 64 * 1024);
	const char *file = "/volume9/kv.conf";
	TMWriteFile(file, "old=1\n");
	std::string big(200 * 1024, 'v');
	Hash h(Pairs{{"a", big}});
	EXPECT_EQ(OLIBCFileSetPair(file, h.p, nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_WRITE);
	EXPECT_EQ(TMReadFile(file), "old=1\n");
	EXPECT_EQ(OLIBCFileSetPair("/volume9/new.conf", h.p, nullptr), -1);
	EXPECT_FALSE(TMExists("/volume9/new.conf"));
	EXPECT_TRUE(Leftovers(file).empty());
	EXPECT_TRUE(Leftovers("/volume9/new.conf").empty());
}

TEST(KvHash2File, SectionAndPairs)
{
	Hash h(Pairs{{"a", "1"}});
	FILE *fp = fopen(kFile, "w");
	ASSERT_NE(fp, nullptr);
	EXPECT_EQ(OLIBIHash2File(fp, "sec", h.p, nullptr), 0);
	EXPECT_EQ(OLIBIHash2File(fp, "empty", nullptr, nullptr), 0);
	EXPECT_EQ(OLIBIHash2File(fp, nullptr, h.p, "%s=%d\n"), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	fclose(fp);
	EXPECT_EQ(TMReadFile(kFile), "[sec]\na=1\n[empty]\n");
}

TEST(KvCheckFormat, Table)
{
	struct Case {
		const char *format;
		int ok;
	} cases[] = {
	    {nullptr, 1},     {"%s=%s\n", 1}, {"%s=\"%s\"\n", 1}, {"%s = %s\r\n", 1}, {"%%%s=%s\n", 1},
	    {"=%s=%s\n", 1},  {"%s %s\n", 0}, {"%s=%s", 0},       {"=%s%s\n", 0},     {"%s\n=%s", 0},
	    {"%s=%s\n%s", 0}, {"%s=%d\n", 0}, {"%s=%s\n%n", 0},   {"%s=%s\n%", 0},    {"", 0},
	};
	for (const auto &c : cases) {
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCFileCheckFormat(c.format), c.ok) << (c.format ? c.format : "null");
		EXPECT_EQ(OLIBCErrGet(), c.ok ? 0 : ORVAERR_BAD_FORMAT) << (c.format ? c.format : "null");
	}
}
