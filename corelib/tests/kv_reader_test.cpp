// The key/value file readers: formats, return conventions and errors.
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "list_test_util.h"
#include "olibc_file.h"
#include "testmachine.h"

namespace
{

// Every test rewrites this one path with TMWriteFile before reading it, so no case sees the
// content of an earlier one.
const char kFile[] = "/tmp/kv.conf";

// Owns an SZHASH for one test and frees it at scope end; the readers get &p, so the destructor
// frees whatever pointer they leave there.
struct Hash {
	SZHASH *p = OLIBCSzHashAlloc(0);
	~Hash()
	{
		OLIBCSzHashFree(p);
	}
	std::map<std::string, std::string> Map() const
	{
		std::map<std::string, std::string> out;
		// Buckets with a null key count as empty; copying the rest into a std::map lets tests
		// compare content without caring about bucket order.
		for (int i = 0; i < p->buckets; i++)
			if (p->bucket[i].key != nullptr)
				out[p->bucket[i].key] = p->bucket[i].value;
		return out;
	}
};

// An OwnedList built with 0; tests hand &p to the functions that push onto it and check the result
// with Items.
struct List : OwnedList {
	List() : OwnedList(0)
	{
	}
};

using Pairs = std::map<std::string, std::string>;

} // namespace

// Each case reads one key with flags 0 from a one-file content, then repeats the read as a size
// query with a null buffer.
TEST(KvGetKeyValue, Formats)
{
	struct Case {
		const char *content, *key;
		int ret; // length of the value plus one, 0 not found
		const char *value;
	} cases[] = {
	    {"key=value\n", "key", 6, "value"},
	    {" key = value \n", "key", 6, "value"},
	    {"key=\"value\"\n", "key", 6, "value"},
	    {"key=value\r\n", "key", 6, "value"},
	    {"\tkey\t=\t\"a b\" \r\n", "key", 4, "a b"},
	    {"key=\"\"x\"\"\n", "key", 4, "\"x\""},
	    {"key='v'\n", "key", 4, "'v'"},
	    {"key=a=b\n", "key", 4, "a=b"},
	    {"key==x\n", "key", 3, "=x"},
	    {"=key=v\n", "key", 2, "v"},
	    {"\"key\"=v\n", "key", 2, "v"},
	    {"key=\n", "key", 0, nullptr},
	    {"key=", "key", 0, nullptr},
	    {"key", "key", 0, nullptr},
	    {"key=   \n", "key", 1, ""},
	    {"key=\r\n", "key", 1, ""},
	    {"key\nkey=value\n", "key", 0, nullptr},
	    {"key=\nkey=value\n", "key", 0, nullptr},
	    {"#key=value\n", "key", 0, nullptr},
	    {";key=value\n", "key", 0, nullptr},
	    {"#key=value\n", "#key", 0, nullptr},
	    {"  #key=value\n", "#key", 6, "value"},
	    {"Key=1\n", "key", 0, nullptr},
	    {"a=1\n\n   \n\nkey=v", "key", 2, "v"},
	    {"[s]\nkey=1\n[t]\nkey=2\n", "key", 2, "1"},
	    {"keyx=1\nkey=2\n", "key", 2, "2"},
	    {"", "key", 0, nullptr},
	    {"a=1\n", "", 0, nullptr},
	    {"=\n", "", 0, nullptr},
	};
	for (const auto &c : cases) {
		TMWriteFile(kFile, c.content);
		char buf[64];
		// Filling with 'z' lets a not-found case prove nothing was written: buf[0] must still be
		// 'z'.
		memset(buf, 'z', sizeof(buf));
		// The error is cleared first so the ORVAERR_KEY_NOT_FOUND check reflects this call alone.
		OLIBCErrSet(0, nullptr, 0);
		// Example: "key=value\n" yields "value", five characters, so ret is 6.
		int ret = OLIBCFileGetKeyValue(kFile, c.key, buf, sizeof(buf), 0);
		EXPECT_EQ(ret, c.ret) << c.content;
		if (c.value != nullptr) {
			EXPECT_STREQ(buf, c.value) << c.content;
		} else {
			EXPECT_EQ(buf[0], 'z') << c.content;
			EXPECT_EQ(OLIBCErrGet(), ORVAERR_KEY_NOT_FOUND) << c.content;
		}
		// A size query answers the same.
		EXPECT_EQ(OLIBCFileGetKeyValue(kFile, c.key, nullptr, 0, 0), c.ret) << c.content;
	}
}

TEST(KvGetKeyValue, BufferSizes)
{
	TMWriteFile(kFile, "key=value\n");
	char buf[8] = "ZZZZZZZ";
	// Six bytes exactly hold "value" and its NUL, so the read succeeds and returns 6.
	EXPECT_EQ(OLIBCFileGetKeyValue(kFile, "key", buf, 6, 0), 6);
	EXPECT_STREQ(buf, "value");

	strcpy(buf, "ZZZZZZZ");
	// One byte short fails as a whole: -1, ORVAERR_BUFFER_TOO_SMALL, and the buffer keeps its old
	// content.
	EXPECT_EQ(OLIBCFileGetKeyValue(kFile, "key", buf, 5, 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BUFFER_TOO_SMALL);
	EXPECT_STREQ(buf, "ZZZZZZZ");

	// A null buffer is a size query only with size 0; with size 1 it is a bad parameter.
	EXPECT_EQ(OLIBCFileGetKeyValue(kFile, "key", nullptr, 1, 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(KvGetKeyValue, LongLinesAgainstSmallBuffers)
{
	std::string big(100000, 'v');
	// A 5000-byte line before the key and a 100000-byte value exercise lines far longer than any
	// small buffer.
	TMWriteFile(kFile, "a=" + std::string(5000, 'x') + "\nkey=" + big + "\nb=1\n");
	char small[16];
	EXPECT_EQ(OLIBCFileGetKeyValue(kFile, "key", small, sizeof(small), 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BUFFER_TOO_SMALL);
	// The size query gives 100001, the value length plus one, and the buffer below is sized from
	// it.
	EXPECT_EQ(OLIBCFileGetKeyValue(kFile, "key", nullptr, 0, 0), (int)big.size() + 1);
	std::vector<char> buf(big.size() + 1);
	EXPECT_EQ(OLIBCFileGetKeyValue(kFile, "key", buf.data(), (int)buf.size(), 0), (int)big.size() + 1);
	EXPECT_EQ(std::string(buf.data()), big);
	// A key after the long lines is still found.
	EXPECT_EQ(OLIBCFileGetKeyValue(kFile, "b", small, sizeof(small), 0), 2);
}

TEST(KvGetKeyValue, LastOccurrence)
{
	struct Case {
		const char *content;
		int ret;
		const char *value;
	} cases[] = {
	    {"k=1\nk=22\n", 3, "22"},
	    {"k=1\nk\nk=\n", 2, "1"}, // lines without a value keep the earlier one
	    {"k\nk=333\nk=\n", 4, "333"},
	    {"k\nk=\n", 0, nullptr},
	};
	for (const auto &c : cases) {
		TMWriteFile(kFile, c.content);
		char buf[16] = "";
		// With OLIBC_FILE_KEY_LAST a later line replaces an earlier value; "k=1\nk=22\n" gives
		// "22" and 3.
		EXPECT_EQ(OLIBCFileGetKeyValue(kFile, "k", buf, sizeof(buf), OLIBC_FILE_KEY_LAST), c.ret)
		    << c.content;
		if (c.value != nullptr) {
			EXPECT_STREQ(buf, c.value) << c.content;
		}
	}
	// The length and the value always belong to the same line: an earlier
	// short value is not left behind when a longer later one does not fit.
	TMWriteFile(kFile, "k=1\nk=4444\n");
	char buf[3] = "zz";
	// The last value "4444" needs 5 bytes but buf has 3, so the call fails rather than returning
	// the "1" it could hold.
	EXPECT_EQ(OLIBCFileGetKeyValue(kFile, "k", buf, sizeof(buf), OLIBC_FILE_KEY_LAST), -1);
	EXPECT_STREQ(buf, "zz");
}

TEST(KvGetKeyValue, Errors)
{
	char buf[16];
	TMWriteFile(kFile, "k=v\n");
	// A missing file is ORVAERR_OPEN; a null name or key, or flags of -1, is
	// ORVAERR_BAD_PARAMETER.
	EXPECT_EQ(OLIBCFileGetKeyValue("/tmp/missing", "k", buf, sizeof(buf), 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
	EXPECT_EQ(OLIBCFileGetKeyValue(nullptr, "k", buf, sizeof(buf), 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(OLIBCFileGetKeyValue(kFile, nullptr, buf, sizeof(buf), 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(OLIBCFileGetKeyValue(kFile, "k", buf, sizeof(buf), -1), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);

	// A file that cannot be read is an error, not a file without the key.
	TMMkdirP("/tmp/adir");
	// A directory gets past the open step but reading it fails, which is reported as ORVAERR_READ.
	EXPECT_EQ(OLIBCFileGetKeyValue("/tmp/adir", "k", buf, sizeof(buf), 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_READ);
	Hash h;
	List l;
	// Each whole-file reader returns -1 on the directory too; only the error of the last call is
	// checked.
	EXPECT_EQ(OLIBCFileGetPair("/tmp/adir", &h.p), -1);
	EXPECT_EQ(OLIBCFileGetKeys("/tmp/adir", nullptr, &h.p, "="), -1);
	EXPECT_EQ(OLIBCFileGetSection("/tmp/adir", "s", &h.p), -1);
	EXPECT_EQ(OLIBCFileEnumSection("/tmp/adir", &l.p), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_READ);
}

TEST(KvCheckKeyValue, Table)
{
	// Values compare to "yes" without regard to case, but must match in full: "yes please" and the
	// 600-byte value give 0.
	TMWriteFile(kFile, "a=YES\nb=Yes\nc=yes please\nd=\ne=no\nf=" + std::string(600, 'y') + "\n");
	struct Case {
		const char *key;
		int want;
	} cases[] = {{"a", 1}, {"b", 1}, {"c", 0}, {"d", 7}, {"e", 0}, {"missing", 7}, {"f", 0}};
	for (const auto &c : cases)
		EXPECT_EQ(OLIBCFileCheckKeyValue(kFile, c.key, "yes", 7), c.want) << c.key;
	// A missing file gives 0 instead of 7, and a null value to compare is a bad parameter that
	// also returns 0.
	EXPECT_EQ(OLIBCFileCheckKeyValue("/tmp/missing", "a", "yes", 7), 0);
	EXPECT_EQ(OLIBCFileCheckKeyValue(kFile, "a", nullptr, 7), 0);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(KvGetKeys, WantedAndAll)
{
	TMWriteFile(kFile, "a=1\n#b=9\nb = \"2\" \nc:3\na=4\nnoseparator\n");
	{
		Hash h;
		// Reading all keys, "a=4" overwrites "a=1", "b" loses its quotes, and the comment, the
		// "c:3" line and the line without a separator are dropped: 2 keys.
		ASSERT_EQ(OLIBCFileGetKeys(kFile, nullptr, &h.p, "="), 2);
		EXPECT_EQ(h.Map(), (Pairs{{"a", "4"}, {"b", "2"}}));
	}
	{
		Hash h;
		List keys;
		OLIBCSzListPush(&keys.p, "a");
		OLIBCSzListPush(&keys.p, "c");
		// With a key list and both '=' and ':' as separators, "c:3" is read, and "a" keeps the
		// first value, 1.
		ASSERT_EQ(OLIBCFileGetKeys(kFile, keys.p, &h.p, "=:"), 2);
		EXPECT_EQ(h.Map(), (Pairs{{"a", "1"}, {"c", "3"}}));
		EXPECT_EQ(keys.Items(),
		          (std::vector<std::string>{"a", "c"})); // the caller's list is left alone
	}
	{
		// Entries already in the hash count; an empty key list means all.
		Hash h;
		List keys;
		OLIBCSzHashSetValue(&h.p, "x", "0");
		// An empty key list reads every key, and the count includes "x" already in the hash: a, b
		// and x make 3.
		EXPECT_EQ(OLIBCFileGetKeys(kFile, keys.p, &h.p, "="), 3);
	}
	Hash h;
	EXPECT_EQ(OLIBCFileGetKeys("/tmp/missing", nullptr, &h.p, "="), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
	EXPECT_EQ(OLIBCFileGetKeys(kFile, nullptr, &h.p, nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(KvGetPair, Table)
{
	// "a=" and "\"q\"=\"r\"\r\n" are stored, the later "b=z" replaces "x=y", and the empty key,
	// the bare "kv" and both comment kinds are skipped: 3 pairs.
	TMWriteFile(kFile, "a=\n b = x=y \n=v\nkv\n;c=1\n#d=2\n\"q\"=\"r\"\r\nb=z");
	Hash h;
	ASSERT_EQ(OLIBCFileGetPair(kFile, &h.p), 3);
	// 'a=' stores the empty value, where the key reader finds no value.
	EXPECT_EQ(h.Map(), (Pairs{{"a", ""}, {"b", "z"}, {"q", "r"}}));
	EXPECT_EQ(OLIBCFileGetPair("/tmp/missing", &h.p), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
}

TEST(KvSection, GetSection)
{
	TMWriteFile(kFile, "top=0\n[s]\na=1\n#b=2\nnoeq\n[t]\nc=3\n[s]\nd=4\n");
	Hash s;
	// Only the first [s] block is read, so "d=4" is missed; "#b" is kept as a key inside a
	// section, while "noeq" and "top" before any section are dropped.
	ASSERT_EQ(OLIBCFileGetSection(kFile, "s", &s.p), 2);
	EXPECT_EQ(s.Map(), (Pairs{{"a", "1"}, {"#b", "2"}}));
	Hash t;
	ASSERT_EQ(OLIBCFileGetSection(kFile, "t", &t.p), 1);
	EXPECT_EQ(t.Map(), (Pairs{{"c", "3"}}));
	Hash none;
	OLIBCErrSet(0, nullptr, 0);
	// Section names are case-sensitive: "S" finds nothing, returns 0 and sets no error.
	EXPECT_EQ(OLIBCFileGetSection(kFile, "S", &none.p), 0);
	EXPECT_EQ(OLIBCErrGet(), 0);
}

TEST(KvSection, LineTests)
{
	struct Case {
		const char *line;
		int isSection, matchesS;
		const char *name; // null: none
	} cases[] = {
	    {"[s]\n", 1, 1, "s"},      {"[s]  \t\r\n", 1, 1, "s"}, {"[s]\v\f", 1, 1, "s"},
	    {"[ s]\n", 1, 0, " s"},    {" [s]\n", 0, 0, nullptr},  {"[]\n", 1, 0, ""},
	    {"[s]x\n", 0, 0, nullptr}, {"[s\n", 0, 0, nullptr},    {"[\n", 0, 0, nullptr},
	    {"[S]\n", 1, 0, "S"},      {"[s]]\n", 1, 0, "s]"},     {"", 0, 0, nullptr},
	};
	for (const auto &c : cases) {
		int len = (int)strlen(c.line);
		EXPECT_EQ(OLIBCFileIsSection(c.line, len), c.isSection) << c.line;
		EXPECT_EQ(OLIBCFileMatchSection(c.line, len, "s"), c.matchesS) << c.line;
		char name[8] = "zz";
		EXPECT_EQ(OLIBCFileGetSectionName(c.line, len, name, sizeof(name)), c.name != nullptr)
		    << c.line;
		if (c.name != nullptr) {
			EXPECT_STREQ(name, c.name) << c.line;
		}
	}
	char name[4];
	// "abc" needs four bytes with its NUL, so a size of 3 fails and 4 succeeds.
	EXPECT_EQ(OLIBCFileGetSectionName("[abc]", 5, name, 3), 0);
	EXPECT_EQ(OLIBCFileGetSectionName("[abc]", 5, name, 4), 1);
	EXPECT_STREQ(name, "abc");
	// A negative length is never a section, and a null line makes the match return -1.
	EXPECT_EQ(OLIBCFileIsSection("[s]", -1), 0);
	EXPECT_EQ(OLIBCFileMatchSection(nullptr, 3, "s"), -1);
}

TEST(KvSection, GetSectionValue)
{
	TMWriteFile(kFile, "[s]\nkey=value\n[empty]\n");
	char buf[16];
	// This reader returns 0 on success rather than a length.
	EXPECT_EQ(OLIBCFileGetSectionValue(kFile, "s", "key", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "value");
	// Unlike the key reader, a short buffer truncates: size 4 gives "val".
	EXPECT_EQ(OLIBCFileGetSectionValue(kFile, "s", "key", buf, 4), 0);
	EXPECT_STREQ(buf, "val");
	EXPECT_EQ(OLIBCFileGetSectionValue(kFile, "s", "other", buf, sizeof(buf)), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_KEY_NOT_FOUND);
	// A section with no keys is reported like one that is absent, as ORVAERR_SECTION_NOT_FOUND.
	EXPECT_EQ(OLIBCFileGetSectionValue(kFile, "empty", "key", buf, sizeof(buf)), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_SECTION_NOT_FOUND);
	EXPECT_EQ(OLIBCFileGetSectionValue(kFile, "none", "key", buf, sizeof(buf)), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_SECTION_NOT_FOUND);
	EXPECT_EQ(OLIBCFileGetSectionValue("/tmp/missing", "s", "key", buf, sizeof(buf)), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);

	EXPECT_EQ(OLIBCFileGetSectionValue(kFile, nullptr, "key", buf, 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	std::string log = TMSyslog();
	EXPECT_NE(log.find("Invaild Argument (((void *)0) != szSection)=[0]"), std::string::npos) << log;
	EXPECT_NE(log.find("Invaild Argument (0 < cbValue)=[0]"), std::string::npos) << log;
}

TEST(KvSection, EnumSection)
{
	TMWriteFile(kFile, "[a]\n[ b ]\nx=1\n [c]\n[d] \r\n");
	List l;
	OLIBCSzListPush(&l.p, "old");
	// Sections are appended after "old", and the return, 4, counts that earlier item too; the
	// indented " [c]" is not a section, while "[d] \r\n" is.
	ASSERT_EQ(OLIBCFileEnumSection(kFile, &l.p), 4);
	EXPECT_EQ(l.Items(), (std::vector<std::string>{"old", "a", " b ", "d"}));

	// Section lines are collected in a 1024-byte buffer: 1023 bytes with the
	// newline fit, 1024 end the walk.
	TMWriteFile(kFile, "[a]\n[" + std::string(1021, 'n') + "]\n[c]\n");
	List l2;
	EXPECT_EQ(OLIBCFileEnumSection(kFile, &l2.p), -1);
	EXPECT_EQ(l2.Items(), (std::vector<std::string>{"a"}));
	TMWriteFile(kFile, "[" + std::string(1020, 'n') + "]\n");
	List l3;
	EXPECT_EQ(OLIBCFileEnumSection(kFile, &l3.p), 1);
	EXPECT_EQ(l3.Items(), (std::vector<std::string>{std::string(1020, 'n')}));
}

TEST(KvLineMatch, Table)
{
	struct Case {
		const char *line, *pattern;
		int flags, want;
	} cases[] = {
	    {"abc", "ab", OLIBC_FILE_MATCH_PREFIX, 1},
	    {"cab", "ab", OLIBC_FILE_MATCH_PREFIX, 0},
	    {"cab", "ab", OLIBC_FILE_MATCH_SUFFIX, 1},
	    {"cab\n", "ab", OLIBC_FILE_MATCH_SUFFIX, 1},
	    {"abc", "ab", OLIBC_FILE_MATCH_SUFFIX, 0},
	    {"b", "ab", OLIBC_FILE_MATCH_SUFFIX, 0},
	    {"abc", "ab", 0, 1},
	    {"cab", "ab", 0, 1},
	    {"a-b", "ab", 0, 0},
	    {"abc", "ab", OLIBC_FILE_MATCH_PREFIX | OLIBC_FILE_MATCH_SUFFIX, 1}, // prefix wins
	    {"ABc", "ab", OLIBC_FILE_MATCH_UPPER | OLIBC_FILE_MATCH_PREFIX, 1},
	    {"ABc", "ab", OLIBC_FILE_MATCH_PREFIX, 0},
	    {"#abc", "ab", 0, 0},
	    {";abc", "", 0, 0},
	    {"sda", "sd", OLIBC_FILE_ENUM_REG | OLIBC_FILE_MATCH_PREFIX, 1},
	    // Upper-casing can lengthen a text: the sharp s becomes "SS".
	    {"STRASSE.txt", "straße", OLIBC_FILE_MATCH_UPPER | OLIBC_FILE_MATCH_PREFIX, 1},
	    {"other", "straße", OLIBC_FILE_MATCH_UPPER | OLIBC_FILE_MATCH_PREFIX, 0},
	    {"other", "ßß", OLIBC_FILE_MATCH_UPPER, 0},
	    {"xßx", "SS", OLIBC_FILE_MATCH_UPPER, 1},
	    {"abc", "\xff", OLIBC_FILE_MATCH_UPPER, 0}, // not UTF-8
	};
	for (const auto &c : cases)
		EXPECT_EQ(OLIBCFileLineMatch(c.line, c.pattern, c.flags), c.want)
		    << c.line << " / " << c.pattern << " / " << c.flags;
	// Flags of -1 are rejected as a bad parameter with result 0.
	EXPECT_EQ(OLIBCFileLineMatch("abc", "a", -1), 0);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(KvLineKeyMatch, CutsItsArgument)
{
	char line[] = " k = v\n";
	// The match writes into the line: it is cut before the '=', leaving " k ", and the key still
	// matches across the spaces.
	EXPECT_EQ(OLIBCFileLineKeyMatch(line, "k"), 1);
	EXPECT_STREQ(line, " k ");
	char comment[] = "#k=v";
	// A comment line never matches, even when the key asked for includes the '#'.
	EXPECT_EQ(OLIBCFileLineKeyMatch(comment, "#k"), 0);
	EXPECT_EQ(OLIBCFileLineKeyMatch(nullptr, "k"), 0);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}
