/*
 * Checks the banner printers by capturing their standard output: one printable line with the build
 * year, nothing for a date without a blank, and this program's own build year.
 */
#include <gtest/gtest.h>

#include "olibc_banner.h"

static std::string Capture(void (*print)(const char *), const char *date)
{
	testing::internal::CaptureStdout();
	print(date);
	// Flushing pushes stdio's buffer into the captured descriptor before the capture is read.
	fflush(stdout);
	return testing::internal::GetCapturedStdout();
}

TEST(Banner, OneLineWithTheBuildYear)
{
	std::string line = Capture(OLIBCPrintBannerForDate, "Mar  1 2024");
	// The year is expected at offset 19, so the line is 19 characters, the year, 36 more and the
	// newline.
	ASSERT_EQ(line.size(), 19u + 4u + 36u + 1u);
	EXPECT_EQ(line.substr(19, 4), "2024");
	EXPECT_EQ(line.back(), '\n');
	EXPECT_EQ(line.find('\n'), line.size() - 1);
	for (char c : line.substr(0, line.size() - 1))
		EXPECT_TRUE(isprint((unsigned char)c)) << int(c);
}

TEST(Banner, DateWithoutBlankPrintsNothing)
{
	EXPECT_EQ(Capture(OLIBCPrintBannerForDate, "2024"), "");
	EXPECT_EQ(Capture(OLIBCPrintBannerForDate, ""), "");
}

TEST(Banner, ProgramBuildYear)
{
	testing::internal::CaptureStdout();
	OLIBCPrintBanner();
	fflush(stdout);
	std::string line = testing::internal::GetCapturedStdout();
	// __DATE__ has the form "Mmm dd yyyy", so its year starts at offset 7.
	EXPECT_EQ(line.substr(19, 4), std::string(__DATE__).substr(7, 4));
}
