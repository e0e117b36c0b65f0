/*
 * Tests the per-thread error record that OLIBCErrSet writes (code, file, line) and the getters
 * read back. It also tests OLIBCErrorLogSet, which appends a line to a file and, on failure,
 * records a code together with its own file name.
 */
#include <pthread.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "olibc_error.h"
#include "testmachine.h"

TEST(ErrorState, FreshThreadHasNoError)
{
	struct Seen {
		int code, line;
		const char *file;
	} seen = {-1, -1, "x"};
	pthread_t t;
	// Set before the thread starts, to show that a new thread does not inherit it.
	OLIBCErrSet(ORVAERR_OPEN, "main.cpp", 7);
	pthread_create(
		&t, nullptr,
		[](void *arg) -> void * {
			auto *s = static_cast<Seen *>(arg);
			s->code = OLIBCErrGet();
			s->file = OLIBCErrGetFile();
			s->line = OLIBCErrGetLine();
			OLIBCErrSet(ORVAERR_READ, "thread.cpp", 9);
			return nullptr;
		},
		&seen);
	pthread_join(t, nullptr);
	EXPECT_EQ(seen.code, 0);
	EXPECT_EQ(seen.file, nullptr);
	EXPECT_EQ(seen.line, 0);
	// The other thread's failure left this thread's record alone.
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_OPEN);
	EXPECT_STREQ(OLIBCErrGetFile(), "main.cpp");
	EXPECT_EQ(OLIBCErrGetLine(), 7);
}

TEST(ErrorState, LastFailureWinsAndSuccessKeepsIt)
{
	OLIBCErrSet(ORVAERR_OPEN, "a.cpp", 1);
	OLIBCErrSet(ORVAERR_WRITE, "b.cpp", 2);
	// A successful call leaves the earlier failure recorded.
	ASSERT_EQ(OLIBCErrorLogSet("/tmp/ok.log", "fine"), 0);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_WRITE);
	EXPECT_STREQ(OLIBCErrGetFile(), "b.cpp");
	EXPECT_EQ(OLIBCErrGetLine(), 2);
}

TEST(ErrorLogSet, CreatesAndAppends)
{
	ASSERT_EQ(OLIBCErrorLogSet("/tmp/new.log", "first"), 0);
	EXPECT_EQ(TMReadFile("/tmp/new.log"), "first\n");

	TMWriteFile("/tmp/old.log", "no newline");
	ASSERT_EQ(OLIBCErrorLogSet("/tmp/old.log", "second"), 0);
	// The appended text is placed directly after existing content that lacks a trailing newline.
	EXPECT_EQ(TMReadFile("/tmp/old.log"), "no newlinesecond\n");
}

TEST(ErrorLogSet, Failures)
{
	struct Case {
		const char *path, *text;
		int code;
	} cases[] = {
		{"/tmp/null-text.log", nullptr, ORVAERR_BAD_PARAMETER},
		{nullptr, "text", ORVAERR_BAD_PARAMETER},
		{"/tmp/no/such/dir/x.log", "text", ORVAERR_OPEN},
		{"/dev/full", "text", ORVAERR_WRITE}, // the full disk shows at flush
	};
	for (const auto &c : cases) {
		// Cleared before each case, so the code checked is the one this call recorded.
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(OLIBCErrorLogSet(c.path, c.text), -1) << (c.path ? c.path : "null");
		EXPECT_EQ(OLIBCErrGet(), c.code) << (c.path ? c.path : "null");
		EXPECT_STREQ(OLIBCErrGetFile(), "error_log_set.cpp");
	}
	// Null text is refused before the file is created.
	EXPECT_FALSE(TMExists("/tmp/null-text.log"));
}
