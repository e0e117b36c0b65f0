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

TEST(KvSetKeyValue, KeepsOwnerAndModeAndReplacesALink)
{
	TMWriteFile(kFile, "k=1\n", 0600);
	ASSERT_EQ(chown(kFile, 1234, 5678), 0);
	ASSERT_EQ(OLIBCFileSetKeyValue(kFile, "k", "2", nullptr), 1);
	struct stat st;
	ASSERT_EQ(lstat(kFile, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
	EXPECT_EQ(st.st_uid, 1234u);
	EXPECT_EQ(st.st_gid, 5678u);

	// The rename puts a regular file where the link was; the link's target
	// keeps its content.
	TMWriteFile("/tmp/target", "k=1\na=b\n", 0640);
	unlink(kFile);
	ASSERT_EQ(symlink("/tmp/target", kFile), 0);
	ASSERT_EQ(OLIBCFileSetKeyValue(kFile, "k", "2", nullptr), 1);
	ASSERT_EQ(lstat(kFile, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0640u);
	EXPECT_EQ(TMReadFile(kFile), "k=2\na=b\n");
	EXPECT_EQ(TMReadFile("/tmp/target"), "k=1\na=b\n");
}

TEST(KvSetKeyValue, NewFileMode)
{
	mode_t old = umask(022);
	ASSERT_EQ(OLIBCFileSetKeyValue(kFile, "k", "v", nullptr), 1);
	umask(old);
	struct stat st;
	ASSERT_EQ(stat(kFile, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(KvSetKeyValue, NeverCreatesThroughALink)
{
	// A dangling link planted at the name must not make the writer create
	// the file it points at.
	ASSERT_EQ(symlink("/etc/planted", kFile), 0);
	EXPECT_EQ(OLIBCFileSetKeyValue(kFile, "k", "v", nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
	EXPECT_FALSE(TMExists("/etc/planted"));
}

TEST(KvWriters, RefuseWhatIsNotARegularFile)
{
	// A FIFO (even one with a writer that never writes) or a device at the
	// name is neither read nor replaced: nothing blocks or runs forever.
	ASSERT_EQ(mkfifo(kFile, 0644), 0);
	int writer = open(kFile, O_RDWR);
	ASSERT_GE(writer, 0);
	ASSERT_EQ(symlink("/dev/zero", "/tmp/zero.conf"), 0);
	Hash set(Pairs{{"k", "v"}});
	for (const char *file : {kFile, "/tmp/zero.conf"}) {
		EXPECT_EQ(OLIBCFileSetKeyValue(file, "k", "v", nullptr), -1) << file;
		EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN) << file;
		EXPECT_EQ(OLIBCFileSetKeys(file, set.p, nullptr, nullptr), -1) << file;
		EXPECT_EQ(OLIBCFileSetPair(file, set.p, nullptr), -1) << file;
		EXPECT_TRUE(Leftovers(file).empty()) << file;
	}
	close(writer);
	struct stat st;
	ASSERT_EQ(lstat(kFile, &st), 0);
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
	ASSERT_EQ(symlink("/etc/planted", "/tmp/link"), 0);
	EXPECT_EQ(OLIBCFileSetPair("/tmp/link", one.p, nullptr), -1);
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
