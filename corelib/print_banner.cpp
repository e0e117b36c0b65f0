// The version banner. Its two texts are kept scrambled: each entry's low
// byte plus the table's own offset gives one character.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "olibc_banner.h"

// Each offset is added to the low byte of its own table's entries; the upper three bytes of an
// entry are never read.
static const int kFirstOffset = 0x1F;
static const int kSecondOffset = 0x0B;

static const uint32_t kFirstText[19] = {
	0x52E6B532, 0xF2A74E39, 0x269E0E2E, 0x65132801, 0xA6A3A534, 0x0C5C805A,
	0x128B3054, 0xD23F0955, 0x892F9146, 0x1818E94E, 0x5D9DCA01, 0x95319936,
	0x0ED90551, 0xE8E25E45, 0x81E74F42, 0x36F67655, 0x09995146, 0x1600A453,
	0x6F036801,
};

static const uint32_t kSecondText[36] = {
	0x6B0D5515, 0x11E20C1D, 0x3D9C1838, 0x1738F81E, 0x8D116F15, 0x6CAD4B44,
	0x0F21DE67, 0xD3AC956B, 0x90C19356, 0x1FB17D15, 0xF28C1148, 0x3926316E,
	0xA170B468, 0xA09F7769, 0x953F495A, 0xF29D0E62, 0x0FD63168, 0x93BD0523,
	0x95E60B15, 0x658CDB36, 0x0CB1E361, 0xF9EBDB61, 0x3898D215, 0x0BECD867,
	0x8E81985E, 0xDBC4975C, 0x2217BF5D, 0x4A23D669, 0x6B4CB368, 0x24EDE715,
	0x8A6A645D, 0x1E27A25A, 0x92276761, 0x4EF8AB59, 0x8F6D0623, 0xD0EDA915,
};

// Each character is (low byte + offset) modulo 256; count comes from the array size, so the tables
// need no terminator.
static void PrintTable(const uint32_t *table, size_t count, int offset)
{
	for (size_t i = 0; i < count; i++)
		putchar((int)((table[i] & 0xFF) + offset) & 0xFF);
}

extern "C" void OLIBCPrintBannerForDate(const char *buildDate)
{
	char date[16] = {0};
	if (buildDate == nullptr)
		return;
	// At most 15 bytes are copied, and the zeroed array keeps the last byte as the terminator.
	strncpy(date, buildDate, sizeof(date) - 1);
	// __DATE__ has the form "Mmm dd yyyy", so the text after the last blank is the year; with no
	// blank nothing is printed.
	const char *year = strrchr(date, ' ');
	if (year == nullptr)
		return;
	year++;
	// The year is printed between the two texts, and the line ends with a newline.
	PrintTable(kFirstText, sizeof(kFirstText) / sizeof(kFirstText[0]), kFirstOffset);
	printf("%s", year);
	PrintTable(kSecondText, sizeof(kSecondText) / sizeof(kSecondText[0]), kSecondOffset);
	putchar('\n');
}

extern "C" void OLIBCPrintBanner(void)
{
	OLIBCPrintBannerForDate(__DATE__);
}
