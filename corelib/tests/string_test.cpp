/*
 * Table tests for the olibc string helpers: trimming blanks and quotes, trimming by a character
 * set, splitting into an SZLIST with and without empty fields, key=value splitting, lowercasing,
 * and replacing a single match. Where a function takes a destination, each case runs both in place
 * and into a separate buffer. Each case checks the returned count, the resulting text, and, for
 * failures, the thread error code after clearing it with OLIBCErrSet. Items copies a list out as
 * strings, and ListHolder frees its list when a case ends.
 */
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "olibc_string.h"

namespace
{

std::vector<std::string> Items(const SZLIST *pList)
{
	std::vector<std::string> out;
	for (int i = 0; i < pList->count; i++) {
		out.push_back(OLIBCSzListGet(pList, i));
	}
	return out;
}

struct ListHolder {
	// Allocated with size 0. The tok tests show the list growing as items are pushed.
	SZLIST *p = OLIBCSzListAlloc(0);
	~ListHolder()
	{
		OLIBCSzListFree(p);
	}
};

} // namespace

TEST(StringTrimSpace, Table)
{
	// Blanks are space, tab, CR and LF, but not VT or FF. After the blanks are cut, one pair of
	// double quotes enclosing the rest is removed, and blanks inside that pair stay. A lone or
	// unmatched quote is kept, and so are single quotes.
	struct Case {
		const char *in, *want;
	} cases[] = {
	    {" \"a b\" ", "a b"},   {"\"\"", ""},       {"\"", "\""},           {"\"a", "\"a"},
	    {"\"\"x\"\"", "\"x\""},                                             // one pair only
	    {" \t\r\n", ""},        {"", ""},           {"\v a \f", "\v a \f"}, // \v and \f are not blanks
	    {"\t key \r\n", "key"}, {"' a '", "' a '"}, {" \" a \" ", " a "}, // blanks inside the quotes stay
	};
	for (const auto &c : cases) {
		char inPlace[32], src[32], dst[32];
		strcpy(inPlace, c.in);
		// The return is the trimmed length, so an all-blank or empty input gives 0.
		EXPECT_EQ(OLIBCStringTrimSpace(inPlace, nullptr), (int)strlen(c.want)) << c.in;
		EXPECT_STREQ(inPlace, c.want);
		strcpy(src, c.in);
		// Filling the destination with z makes a missing terminator show in the comparison.
		memset(dst, 'z', sizeof(dst));
		EXPECT_EQ(OLIBCStringTrimSpace(src, dst), (int)strlen(c.want)) << c.in;
		EXPECT_STREQ(dst, c.want);
		EXPECT_STREQ(src, c.in); // the source is left alone
	}
}

TEST(StringTrimSpace, Destinations)
{
	char buf[32] = "  ab  ";
	OLIBCErrSet(0, nullptr, 0);
	// A destination one byte into the source is refused with BAD_PARAMETER, and buf keeps its
	// text.
	EXPECT_EQ(OLIBCStringTrimSpace(buf, buf + 1), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_STREQ(buf, "  ab  ");
	EXPECT_EQ(OLIBCStringTrimSpace(buf, buf + 6), -1); // at its NUL: still inside
	// A destination equal to the source is the in-place case and returns length 2.
	EXPECT_EQ(OLIBCStringTrimSpace(buf, buf), 2);
	EXPECT_STREQ(buf, "ab");

	// Before the string (overlapping) and after its end are allowed.
	char two[32] = "xx  cd  ";
	EXPECT_EQ(OLIBCStringTrimSpace(two + 2, two), 2);
	EXPECT_STREQ(two, "cd");
	char three[32] = " ef ";
	EXPECT_EQ(OLIBCStringTrimSpace(three, three + 10), 2);
	EXPECT_STREQ(three + 10, "ef");

	OLIBCErrSet(0, nullptr, 0);
	EXPECT_EQ(OLIBCStringTrimSpace(nullptr, nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(StringTrim, Sets)
{
	// A null set means blanks only, with no quote step, so the quotes in the third row stay. An
	// empty set trims nothing. Only the ends are cut, so the inner dash in a-b stays.
	struct Case {
		const char *in, *set, *want;
	} cases[] = {
	    {"xxaxx", "x", "a"},      {"xx", "x", ""},         {" \"a\" ", nullptr, "\"a\""}, // no quote step
	    {"\t a\n", nullptr, "a"}, {"--a-b--", "-", "a-b"}, {" a ", "", " a "},
	};
	for (const auto &c : cases) {
		char buf[32];
		strcpy(buf, c.in);
		EXPECT_EQ(OLIBCStringTrim(buf, nullptr, c.set), (int)strlen(c.want)) << c.in;
		EXPECT_STREQ(buf, c.want);
	}
	char buf[8] = "abc";
	// A destination inside the source is refused here too.
	EXPECT_EQ(OLIBCStringTrim(buf, buf + 3, "x"), -1);
	EXPECT_EQ(OLIBCStringTrim(nullptr, nullptr, "x"), -1);
}

TEST(StringTok, TokensAndSeparations)
{
	// Tok drops empty fields, while Sep keeps them, so n delimiters give n+1 items. For example,
	// ,a,,b, has four commas and yields five items, three of them empty, and an empty input yields
	// one empty item.
	struct Case {
		const char *in, *delim;
		std::vector<std::string> tok, sep;
	} cases[] = {
	    {",a,,b,", ",", {"a", "b"}, {"", "a", "", "b", ""}},
	    {"a,,b", ",", {"a", "b"}, {"a", "", "b"}},
	    {"a,", ",", {"a"}, {"a", ""}},
	    {"", ",", {}, {""}},
	    {"a b\tc", " \t", {"a", "b", "c"}, {"a", "b", "c"}},
	    {"abc", ",", {"abc"}, {"abc"}},
	};
	for (const auto &c : cases) {
		ListHolder tok, sep;
		EXPECT_EQ(OLIBCStringTok(c.in, c.delim, &tok.p), (int)c.tok.size()) << c.in;
		EXPECT_EQ(Items(tok.p), c.tok) << c.in;
		EXPECT_EQ(OLIBCStringSep(c.in, c.delim, &sep.p), (int)c.sep.size()) << c.in;
		EXPECT_EQ(Items(sep.p), c.sep) << c.in;
		// Stored empty tokens are real items.
		for (int i = 0; i < sep.p->count; i++) {
			// Each empty field must be its own slot, distinct from the list's empty pointer.
			EXPECT_NE(sep.p->slots[i], sep.p->empty);
		}
	}
}

TEST(StringTok, ManyTokensGrowTheList)
{
	std::string text;
	for (int i = 0; i < 300; i++) {
		text += "token" + std::to_string(i) + ",";
	}
	ListHolder l;
	// The trailing comma adds no token, so 300 come back. A list that started at size 0 must have
	// grown past 512 slots.
	ASSERT_EQ(OLIBCStringTok(text.c_str(), ",", &l.p), 300);
	EXPECT_GT(l.p->size, 512);
	EXPECT_STREQ(OLIBCSzListGet(l.p, 299), "token299");
}

TEST(StringTok, NextAndFailures)
{
	char text[] = ";;a;b;;";
	char *cursor = text;
	// The cursor advances past each token and skips runs of delimiters. Once the text is used up,
	// every further call returns null.
	EXPECT_STREQ(OLIBCStringTokNext(&cursor, ";"), "a");
	EXPECT_STREQ(OLIBCStringTokNext(&cursor, ";"), "b");
	EXPECT_EQ(OLIBCStringTokNext(&cursor, ";"), nullptr);
	EXPECT_EQ(OLIBCStringTokNext(&cursor, ";"), nullptr);
	char *none = nullptr;
	EXPECT_EQ(OLIBCStringTokNext(&none, ";"), nullptr);
	EXPECT_EQ(OLIBCStringTokNext(nullptr, ";"), nullptr);
	cursor = text;
	EXPECT_EQ(OLIBCStringTokNext(&cursor, nullptr), nullptr);

	ListHolder l;
	SZLIST *nullList = nullptr;
	// Both splitters return -1 for a null text, a null delimiter, a null list pointer, and a
	// pointer to a null list.
	for (auto fn : {OLIBCStringTok, OLIBCStringSep}) {
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(fn(nullptr, ",", &l.p), -1);
		EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
		EXPECT_EQ(fn("a", nullptr, &l.p), -1);
		EXPECT_EQ(fn("a", ",", nullptr), -1);
		EXPECT_EQ(fn("a", ",", &nullList), -1);
	}
	// l.p is still empty, so no failing call pushed anything.
	EXPECT_EQ(l.p->count, 0);
}

TEST(StringSepPair, Table)
{
	// The line splits at its first =, and each side is trimmed of blanks and one quote pair. A key
	// that trims to nothing is refused, but an empty value is allowed, so a==b gives a and =b. A
	// failure leaves the list empty.
	struct Case {
		const char *line;
		int ret;
		std::vector<std::string> items;
	} cases[] = {
	    {" k = v=1 ", 0, {"k", "v=1"}},
	    {"k=", 0, {"k", ""}},
	    {"=v", -1, {}},
	    {"kv", -1, {}},
	    {"  =v", -1, {}},
	    {"\"\"=v", -1, {}}, // a key of two quotes trims to nothing
	    {"key=\"quoted value\"", 0, {"key", "quoted value"}},
	    {"\"k\" = \" v \"", 0, {"k", " v "}},
	    {"a==b", 0, {"a", "=b"}},
	};
	for (const auto &c : cases) {
		ListHolder l;
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCStringSepPair(c.line, &l.p), c.ret) << c.line;
		EXPECT_EQ(Items(l.p), c.items) << c.line;
		if (c.ret < 0) {
			EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER) << c.line;
		}
	}
	ListHolder l;
	EXPECT_EQ(OLIBCStringSepPair(nullptr, &l.p), -1);
	EXPECT_EQ(OLIBCStringSepPair("a=b", nullptr), -1);
}

TEST(StringCaseLower, Table)
{
	char dst[4];
	OLIBCErrSet(0, nullptr, 0);
	// The size must hold the text plus its NUL. ABC needs 4, so 3 returns null with
	// BUFFER_TOO_SMALL.
	EXPECT_EQ(OLIBCStringCaseLower((char *)"ABC", dst, 3), nullptr);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BUFFER_TOO_SMALL);
	EXPECT_EQ(OLIBCStringCaseLower((char *)"ABC", dst, 4), dst);
	EXPECT_STREQ(dst, "abc");

	char inPlace[] = "MiXeD Ä 09";
	// A null destination lowers the source in place and returns it. Bytes above ASCII are left
	// unchanged.
	EXPECT_EQ(OLIBCStringCaseLower(inPlace, nullptr, 0), inPlace);
	EXPECT_STREQ(inPlace, "mixed Ä 09"); // bytes beyond ASCII stay

	OLIBCErrSet(0, nullptr, 0);
	EXPECT_EQ(OLIBCStringCaseLower(nullptr, dst, 4), nullptr);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
}

TEST(StringReplace, Table)
{
	// Only the first match is replaced, and the return counts it as 1 or 0. The size bounds the
	// result with its NUL: aXYcabc is 7 characters, so 8 fits and 7 fails. An empty search matches
	// at the start, and with no match both buffers are left untouched.
	struct Case {
		const char *src, *search, *repl;
		int size, ret;
		const char *want; // result (in the destination / in place)
		int code;
	} cases[] = {
	    {"abcabc", "b", "XY", 8, 1, "aXYcabc", 0},
	    {"abcabc", "b", "XY", 7, -1, nullptr, ORVAERR_BUFFER_TOO_SMALL},
	    {"abcabc", "z", "XY", 8, 0, nullptr, 0},
	    {"abc", "", "X", 5, 1, "Xabc", 0},
	    {"abc", "abc", "", 1, 1, "", 0},
	    {"abcdef", "cd", "", 5, 1, "abef", 0},
	    {"ab", "abcdef", "", 1, 0, nullptr, 0}, // longer search: not found
	};
	for (const auto &c : cases) {
		char dst[32] = "untouched";
		OLIBCErrSet(0, nullptr, 0);
		char src[32];
		strcpy(src, c.src);
		EXPECT_EQ(OLIBCStringReplace(src, c.search, c.repl, dst, c.size), c.ret) << c.src;
		EXPECT_STREQ(dst, c.want != nullptr ? c.want : "untouched") << c.src;
		EXPECT_STREQ(src, c.src);
		EXPECT_EQ(OLIBCErrGet(), c.code);

		char inPlace[32];
		strcpy(inPlace, c.src);
		EXPECT_EQ(OLIBCStringReplace(inPlace, c.search, c.repl, nullptr, c.size), c.ret) << c.src;
		EXPECT_STREQ(inPlace, c.want != nullptr ? c.want : c.src) << c.src;
	}
	char same[32] = "one two";
	// A destination equal to the source works like the in-place case, and three two fits in 32
	// bytes.
	EXPECT_EQ(OLIBCStringReplace(same, "one", "three", same, sizeof(same)), 1);
	EXPECT_STREQ(same, "three two");
	// Each pass nulls one of the source, search and replacement, and every one is refused with
	// BAD_PARAMETER.
	for (int i = 0; i < 3; i++) {
		const char *a[3] = {"a", "b", "c"};
		char buf[8] = "abc";
		a[i] = nullptr;
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCStringReplace(i == 0 ? nullptr : buf, a[1], a[2], nullptr, 8), -1);
		EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	}
}
