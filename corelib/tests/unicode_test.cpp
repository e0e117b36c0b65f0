/*
 * Checks the UTF-8 case-insensitive comparison, the UTF-8 and UTF-16 upper-casing calls and the
 * shared collator through table-driven cases. Before each failure case the error code is cleared
 * with OLIBCErrSet, so the code read back through OLIBCErrGet can only come from the call under
 * test. Comparison reports failure as -2, outside its -1, 0 and 1 results, while both upper-casing
 * calls report failure as -1.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "olibc_unicode.h"

TEST(UnicodeCaseCmp, Order)
{
	// The expected value is exactly -1, 0 or 1, so the comparison must return the bare sign and
	// not any negative or positive number.
	struct Case {
		const char *a, *b;
		int want;
	} cases[] = {
	    {"abc", "ABC", 0},
	    {"a", "B", -1},
	    {"B", "a", 1},
	    {"", "", 0},
	    {"", "a", -1},
	    {"straße", "STRASSE", 0}, // full case mapping expands the sharp s
	    {"ä", "A", 1},            // accents still count
	    {"ä", "Ä", 0},
	    {"ä", "b", -1}, // ...but only after the base letter
	    {"ǆ", "Ǆ", 0},
	    {"file10", "file9", -1},             // no numeric ordering
	    {"\u0390", "\u0399\u0308\u0301", 0}, // one code point upper-cases to three
	};
	for (const auto &c : cases) {
		EXPECT_EQ(OLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), c.want) << c.a << " vs " << c.b;
	}
}

TEST(UnicodeCaseCmp, Failures)
{
	struct Case {
		const char *a, *b;
		int code;
	} cases[] = {
	    {nullptr, "a", ORVAERR_BAD_PARAMETER},
	    {"a", nullptr, ORVAERR_BAD_PARAMETER},
	    {"ab\xff", "ab", ORVAERR_UNICODE},
	    {"ab", "\xc3", ORVAERR_UNICODE}, // cut multi-byte sequence
	};
	for (const auto &c : cases) {
		// Reset before every call; otherwise a code left by an earlier case would satisfy the
		// check even if this call set nothing.
		OLIBCErrSet(0, nullptr, 0);
		// -2 cannot be mistaken for an ordering result, since orderings are only -1, 0 or 1.
		EXPECT_EQ(OLIBCUnicodeUTF8StrCaseCmp(c.a, c.b), -2);
		EXPECT_EQ(OLIBCErrGet(), c.code);
	}
}

TEST(UnicodeUpper, UTF8)
{
	struct Case {
		const char *src;
		// Destination capacity in bytes, terminator included; 0 also makes the loop pass a null
		// destination.
		int size;
		// Needed length without the terminator, returned even when it does not fit: straße needs 7
		// bytes plus one, so size 8 holds STRASSE and size 7 leaves an empty string.
		int want;
		const char *dst; // nullptr: destination untouched
	} cases[] = {
	    {"straße", 8, 7, "STRASSE"}, {"straße", 7, 7, ""}, // does not fit: emptied, length still told
	    {"straße", 0, 7, nullptr},   {"", 4, 0, ""},       {"", 0, 0, nullptr}, {"abc", 4, 3, "ABC"},
	    {"äöü", 7, 6, "ÄÖÜ"},        {"ﬃ", 4, 3, "FFI"}, // ligature: three bytes in, three out
	};
	for (const auto &c : cases) {
		char buf[16];
		// Bytes the call never writes keep '#', so a destination left alone still reads '#' at
		// index 0, and the final NUL gives the string check an end.
		memset(buf, '#', sizeof(buf));
		buf[sizeof(buf) - 1] = '\0';
		EXPECT_EQ(OLIBCUnicodeUTF8StrUpper(c.src, c.size ? buf : nullptr, c.size), c.want) << c.src;
		if (c.dst != nullptr) {
			EXPECT_STREQ(buf, c.dst) << c.src << " size " << c.size;
		} else {
			EXPECT_EQ(buf[0], '#');
		}
	}
}

TEST(UnicodeUpper, UTF8Failures)
{
	char buf[8];
	struct Case {
		const char *src;
		char *dst;
		int size, code;
	} cases[] = {
	    {nullptr, buf, 8, ORVAERR_BAD_PARAMETER},
	    {"a", buf, -1, ORVAERR_BAD_PARAMETER},
	    {"a", nullptr, 8, ORVAERR_BAD_PARAMETER},
	    {"a\xfe", buf, 8, ORVAERR_UNICODE},
	};
	for (const auto &c : cases) {
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCUnicodeUTF8StrUpper(c.src, c.dst, c.size), -1);
		EXPECT_EQ(OLIBCErrGet(), c.code);
	}
}

TEST(UnicodeUpper, UTF16GrowsTheBuffer)
{
	for (int cap : {1, 7, 8, 20}) {
		// The buffer comes from malloc because the call gets its address, and for capacities 1 and
		// 7, too small for seven units plus a terminator, it must hand back a larger one; free
		// releases whatever pointer buf then holds.
		UChar *buf = static_cast<UChar *>(malloc(cap * sizeof(UChar)));
		ASSERT_EQ(OLIBCUnicodeUTF16StrUpper(u"straße", &buf, cap), 7) << cap;
		EXPECT_EQ(std::u16string(buf), u"STRASSE") << cap;
		free(buf);
	}
}

TEST(UnicodeUpper, UTF16Failures)
{
	UChar src[] = {'a', 0};
	UChar *buf = static_cast<UChar *>(malloc(4 * sizeof(UChar)));
	OLIBCErrSet(0, nullptr, 0);
	EXPECT_EQ(OLIBCUnicodeUTF16StrUpper(src, nullptr, 4), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	OLIBCErrSet(0, nullptr, 0);
	// Capacity 0 is refused even though buf points at real storage.
	EXPECT_EQ(OLIBCUnicodeUTF16StrUpper(src, &buf, 0), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	OLIBCErrSet(0, nullptr, 0);
	EXPECT_EQ(OLIBCUnicodeUTF16StrUpper(nullptr, &buf, 4), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	free(buf);
}

TEST(UnicodeCollator, OpenedOnceAndKept)
{
	UCollator *c = OLIBCUnicodeOpenCollator();
	ASSERT_NE(c, nullptr);
	// The second call must return the same pointer, so the collator is created once and then
	// reused.
	EXPECT_EQ(OLIBCUnicodeOpenCollator(), c);
}
