// The pure parts of the SMART reads: the sector checksum, the byte swap, the
// IDENTIFY text fields and the attribute entries with the temperatures.
#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orva_smart.h"
#include "testmachine.h"

namespace
{

// A 12-byte attribute entry: id, flags, value, worst, six raw bytes.
std::vector<unsigned char> Entry(unsigned char id, const std::vector<unsigned char> &raw)
{
	std::vector<unsigned char> e(12, 0);
	e[0] = id;
	e[1] = 0x22;
	e[3] = 100;
	e[4] = 99;
	for (size_t i = 0; i < raw.size() && i < 6; i++)
		e[5 + i] = raw[i];
	return e;
}

// A values sector holding the entries at their places (index -> entry).
std::vector<unsigned char> Values(const std::vector<std::pair<int, std::vector<unsigned char>>> &entries)
{
	std::vector<unsigned char> s(512, 0);
	s[0] = 0x10;
	for (const auto &e : entries)
		memcpy(s.data() + 2 + 12 * e.first, e.second.data(), 12);
	return s;
}

TEST(SmartChecksum, SumsAllBytesModulo256)
{
	std::vector<unsigned char> s(512, 0);
	EXPECT_EQ(SmartChecksum(s.data()), 0);
	s[0] = 0x10;
	s[100] = 0xF5;
	s[300] = 0x20;
	EXPECT_EQ(SmartChecksum(s.data()), 0x25); // 0x125 modulo 256
	s[511] = 0xDB;
	EXPECT_EQ(SmartChecksum(s.data()), 0);
	// The last byte counts, and one byte more does not.
	s[511] = 0xDC;
	EXPECT_EQ(SmartChecksum(s.data()), 1);
	std::vector<unsigned char> longer(513, 0);
	longer[512] = 7;
	EXPECT_EQ(SmartChecksum(longer.data()), 0);
}

TEST(SmartSwapBytes2, ExchangesTheTwoBytesOnly)
{
	unsigned char b[4] = {0x12, 0x34, 0x56, 0x78};
	SmartSwapBytes2(b + 1);
	EXPECT_EQ(b[0], 0x12);
	EXPECT_EQ(b[1], 0x56);
	EXPECT_EQ(b[2], 0x34);
	EXPECT_EQ(b[3], 0x78);
}

// A text field of IDENTIFY data: the bytes of each word come swapped.
std::string Swapped(const std::string &text)
{
	std::string s = text;
	for (size_t i = 0; i + 1 < s.size(); i += 2)
		std::swap(s[i], s[i + 1]);
	return s;
}

TEST(SmartAtaStringFormat, SwapsPairsAndTrimsBothEnds)
{
	struct Case {
		std::string field; // as read, before the swap
		std::string want;
	};
	const Case cases[] = {
	    {"WD-WCC7K4HX9Z2A     ", "WD-WCC7K4HX9Z2A"},
	    {"      ZGY8T3QX      ", "ZGY8T3QX"},
	    {" AB CD ", "AB CD"}, // odd length: the last byte stays
	    {"82.00A82", "82.00A82"},
	    {"\t X1 \n ", "X1"},          // any white space
	    {"                    ", ""}, // all blank
	    {"", ""},
	    {std::string("AB\0\0CD  ", 8), "AB"}, // the text ends at a NUL
	};
	for (const auto &c : cases) {
		std::string field = Swapped(c.field);
		char out[80];
		memset(out, 'x', sizeof(out));
		SmartAtaStringFormat(out, field.data(), (int)field.size());
		EXPECT_EQ(std::string(out), c.want) << "field \"" << c.field << "\"";
	}
}

TEST(SmartAtaStringFormat, CopiesAtMost64Bytes)
{
	std::string text(70, 'A');
	text[63] = 'Z';
	text[64] = 'Q';
	std::string field = Swapped(text);
	char out[80];
	SmartAtaStringFormat(out, field.data(), (int)field.size());
	EXPECT_EQ(std::string(out), text.substr(0, 64));
}

TEST(SmartAttribRawValueParse, TemperaturesTakeTheLowestRawByteOthersAll48Bits)
{
	struct Case {
		unsigned char id;
		std::vector<unsigned char> raw;
		long long want;
		const char *text;
	};
	const Case cases[] = {
	    {194, {0x23, 0x00, 0x0F, 0x00, 0x2D, 0x00}, 35, "35"},
	    {190, {0x1F, 0x00, 0x1F, 0x1F, 0x00, 0x00}, 31, "31"},
	    {194, {0xC8, 0x01, 0, 0, 0, 0}, 200, "200"},
	    {9, {0x10, 0x27, 0, 0, 0, 0}, 10000, "10000"},
	    {5, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0x060504030201LL, "6618611909121"},
	    {241, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFFFFFLL, "281474976710655"},
	    {1, {0, 0, 0, 0, 0, 0}, 0, "0"},
	};
	for (const auto &c : cases) {
		std::vector<unsigned char> e = Entry(c.id, c.raw);
		e[11] = 0xEE; // the reserved byte is not part of the value
		char out[16];
		memset(out, 'x', sizeof(out));
		EXPECT_EQ(SmartAttribRawValueParse(out, e.data()), c.want) << "id " << (int)c.id;
		EXPECT_STREQ(out, c.text) << "id " << (int)c.id;
	}
}

TEST(SmartAttribRawValueParse, NullArgumentsAreRefusedAndLogged)
{
	std::vector<unsigned char> e = Entry(194, {40});
	char out[16];
	EXPECT_EQ(SmartAttribRawValueParse(nullptr, e.data()), -1);
	EXPECT_EQ(SmartAttribRawValueParse(out, nullptr), -1);
	EXPECT_NE(TMSyslog().find("Invalid input !"), std::string::npos);
}

TEST(SmartTemperature, TheFirstEntryWithTheIdGivesItsLowestRawByte)
{
	struct Case {
		std::vector<std::pair<int, std::vector<unsigned char>>> entries;
		int want194, want190;
	};
	const Case cases[] = {
	    {{{0, Entry(1, {})}, {3, Entry(194, {0x23, 0x00, 0x0F, 0x00, 0x2D, 0x00})}}, 35, -1},
	    {{{0, Entry(9, {0xC2})}, {6, Entry(190, {0x1F, 0, 0x1F, 0x1F})}}, -1, 31},
	    // Both: each its own; the first of two with one id wins.
	    {{{2, Entry(190, {44})}, {4, Entry(194, {41})}, {5, Entry(194, {50})}}, 41, 44},
	    // The last of the 30 entries counts.
	    {{{29, Entry(194, {27})}}, 27, -1},
	    {{}, -1, -1},
	};
	for (const auto &c : cases) {
		std::vector<unsigned char> v = Values(c.entries);
		EXPECT_EQ(SmartTemperature194Get(v.data()), c.want194);
		EXPECT_EQ(SmartTemperature190Get(v.data()), c.want190);
	}
	EXPECT_EQ(SmartTemperature194Get(nullptr), -1);
}

} // namespace
