/*
 * Tests the credential-changing calls by running each one in a child process, so the test's own
 * root ids never change. The child writes "1: " or "0: " (the call's answer) followed by its
 * real/effective/saved uid and gid and its sorted supplementary groups into a pipe, and the parent
 * compares that text with the expected string. A failing call must leave the ids exactly as SetUp
 * recorded them in unchanged. The error it logs must appear in syslog at the expected priority.
 */
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "child_util.h"
#include "olibc_cred.h"
#include "testmachine.h"

// The calling process's ids and groups: "uid R/E/S gid R/E/S groups G,G".
static std::string Ids()
{
	uid_t r, e, s;
	gid_t gr, ge, gs;
	getresuid(&r, &e, &s);
	getresgid(&gr, &ge, &gs);
	// At most 64 groups are read. getgroups returns -1 on failure, so std::max keeps the sort
	// range empty and the loop below adds no groups.
	gid_t groups[64];
	int n = getgroups(64, groups);
	std::sort(groups, groups + std::max(n, 0));
	std::string text = "uid " + std::to_string(r) + "/" + std::to_string(e) + "/" + std::to_string(s) +
			   " gid " + std::to_string(gr) + "/" + std::to_string(ge) + "/" + std::to_string(gs) +
			   " groups";
	// The first group follows "groups" after a space and the rest after commas, so groups {4444,
	// 4343} print as "groups 4343,4444".
	for (int i = 0; i < n; i++)
		text += (i ? "," : " ") + std::to_string(groups[i]);
	return text;
}

// Runs body in a child: "R: IDS", its answer and the ids it ended with.
template <typename F> static std::string Outcome(F body)
{
	int out[2];
	// A failed pipe returns text that no expected outcome matches, so the comparison fails visibly
	// instead of the test hanging.
	if (pipe(out) != 0)
		return "pipe failed";
	RunInChild([&] {
		int answer = body() ? 1 : 0;
		std::string text = std::to_string(answer) + ": " + Ids();
		// The child reports success only when the whole text went into the pipe.
		return write(out[1], text.data(), text.size()) == (ssize_t)text.size() ? 0 : 1;
	});
	// The parent closes its write end so that read sees end-of-file when the child writes nothing;
	// if the parent kept it open, read would block.
	close(out[1]);
	char buf[512];
	// A single read of at most 512 bytes is taken, and a failed read (n < 0) yields "".
	ssize_t n = read(out[0], buf, sizeof(buf));
	close(out[0]);
	return std::string(buf, n > 0 ? n : 0);
}

// The syslog line that holds text, "" when none does.
static std::string SyslogLine(const std::string &text)
{
	// Returns the first matching line in syslog order.
	for (const auto &line : TMLines(TMSyslog())) {
		if (line.find(text) != std::string::npos)
			return line;
	}
	return "";
}

class Credentials : public testing::Test {
protected:
	void SetUp() override
	{
		AddTestUsers();
		// Recorded after AddTestUsers. The "0: " prefix is what a failed call reports when it
		// leaves every id as it was.
		unchanged = "0: " + Ids();
	}
	std::string unchanged; // a failure changes nothing
};

TEST_F(Credentials, ByExecutable)
{
	// The owners of these files are the ids each case expects. In the cases below, a file whose
	// group is 1 gives only an effective change.
	TMWriteFile("/tmp/prog.g1", "", 0755);
	ASSERT_EQ(chown("/tmp/prog.g1", 4242, 1), 0);
	TMWriteFile("/tmp/prog", "", 0755);
	ASSERT_EQ(chown("/tmp/prog", 4242, 4343), 0);
	ASSERT_EQ(symlink("/tmp/prog", "/tmp/prog.link"), 0);
	// lchown sets the link's own owner (4545), which only the follow=false case sees.
	ASSERT_EQ(lchown("/tmp/prog.link", 4545, 4343), 0);
	TMWriteFile("/tmp/prog.nouser", "", 0755);
	// uid 4999 has no passwd entry, so the call must fail on getpwuid.
	ASSERT_EQ(chown("/tmp/prog.nouser", 4999, 4999), 0);

	const std::string probeFull = "1: uid 4242/4242/4242 gid 4343/4343/4343 groups 4343,4444";
	struct Case {
		const char *path;
		bool follow;
		std::string outcome, logged;
	} cases[] = {
		// Group 1: effective only, the process can switch back.
		{"/tmp/prog.g1", true, "1: uid 0/4242/0 gid 0/4343/0 groups 4343,4444", ""},
		{"/tmp/prog", true, probeFull, ""},
		{"/tmp/prog.link", true, probeFull, ""},
		{"/tmp/prog.link", false, "1: uid 4545/4545/4545 gid 4343/4343/4343 groups 4343", ""},
		{nullptr, true, unchanged, "ERROR: path shall NOT be NULL"},
		{"/tmp/none", true, unchanged, "ERROR: stat(/tmp/none) [No such file or directory]"},
		{"/tmp/prog.nouser", true, unchanged, "ERROR: getpwuid(4999) [UID not found]"},
	};
	for (const auto &c : cases) {
		const char *what = c.path ? c.path : "null";
		// The lambda runs in the child; c is captured by reference and is still alive when the
		// call runs.
		EXPECT_EQ(Outcome([&] { return ChangeCredentialsByExecutable(c.path, c.follow); }), c.outcome)
			<< what << " follow " << c.follow;
		if (!c.logged.empty()) {
			// A line starting with "<35>" has priority 32 + 3, that is LOG_AUTH|LOG_ERR. If no
			// line matches, SyslogLine gives "", rfind returns npos, and the check fails.
			EXPECT_EQ(SyslogLine(c.logged).rfind("<35>", 0), 0u) << c.logged; // LOG_AUTH|LOG_ERR
		}
	}
	EXPECT_EQ(Outcome([] { return ChangeCredentialsByExecutable(std::string("/tmp/prog"), true); }), probeFull);
}

TEST_F(Credentials, ByNameAndByPasswd)
{
	EXPECT_EQ(Outcome([] { return ChangeCredentialsByName("nosuchuser", false); }), unchanged);
	EXPECT_NE(SyslogLine("ERROR: getpwnam(nosuchuser) [Name not found]"), "");

	// With true, only the effective ids change; real and saved stay 0, as for prog.g1 above.
	EXPECT_EQ(Outcome([] { return ChangeCredentialsByName("qxmprobe", true); }),
		  "1: uid 0/4242/0 gid 0/4343/0 groups 4343,4444");
	EXPECT_EQ(Outcome([] { return ChangeCredentialsByName(std::string("qxmother"), false); }),
		  "1: uid 4545/4545/4545 gid 4343/4343/4343 groups 4343");
	// getpwnam runs in the child, and a null entry makes the answer 0 instead of dereferencing
	// null.
	EXPECT_EQ(Outcome([] {
			  struct passwd *pw = getpwnam("qxmprobe");
			  return pw != nullptr && ChangeCredentialsByPasswd(*pw, false);
		  }),
		  "1: uid 4242/4242/4242 gid 4343/4343/4343 groups 4343,4444");
}

TEST_F(Credentials, ResetAfterEffectiveOnlyChange)
{
	// The saved uid 0 left by an effective-only change is what lets both resets succeed. The final
	// reset returns every id to 0 and leaves the groups as "0".
	EXPECT_EQ(Outcome([] {
			  return ChangeCredentialsByName("qxmprobe", true) &&
				 ResetCredentialsByName("qxmother", true) && geteuid() == 4545 &&
				 ResetCredentialsByName("root", true);
		  }),
		  "1: uid 0/0/0 gid 0/0/0 groups 0");
}

// After a complete change the process cannot take root back: every reset
// says so and changes nothing more.
TEST_F(Credentials, NoWayBackAfterCompleteChange)
{
	// After a complete change, all three uids are 4242, so each reset answers 0 and the ids stay
	// those of the probe user.
	const std::string stuck = "0: uid 4242/4242/4242 gid 4343/4343/4343 groups 4343,4444";
	TMWriteFile("/tmp/prog", "", 0755);
	ASSERT_EQ(chown("/tmp/prog", 4545, 4343), 0);
	struct Case {
		const char *line;
		// A plain function pointer, which each captureless lambda below converts to.
		bool (*reset)(void);
	} cases[] = {
		{"ERROR: You shall not pass by ResetCredentialsByName!",
		 [] { return ResetCredentialsByName("qxmother", false); }},
		{"ERROR: You shall not pass by ResetCredentialsByExecutable!",
		 [] { return ResetCredentialsByExecutable("/tmp/prog", true); }},
		{"ERROR: You shall not pass by ResetCredentials!",
		 [] {
			 struct passwd *pw = getpwnam("root");
			 return pw != nullptr && ResetCredentials(*pw, true);
		 }},
	};
	for (const auto &c : cases) {
		// && runs the reset only after the complete change succeeded.
		EXPECT_EQ(Outcome([&] { return ChangeCredentialsByName("qxmprobe", false) && c.reset(); }), stuck)
			<< c.line;
		EXPECT_EQ(SyslogLine(c.line).rfind("<35>", 0), 0u) << c.line;
	}
}

TEST_F(Credentials, SetEffectiveIds)
{
	// Only the effective uid and gid change; the groups text is copied from the parent's recorded
	// one.
	EXPECT_EQ(Outcome([] { return SetEffectiveIds(4242, 4343); }),
		  "1: uid 0/4242/0 gid 0/4343/0 " + unchanged.substr(unchanged.find("groups")));
	// Asking again for the same effective ids still succeeds.
	EXPECT_EQ(Outcome([] { return SetEffectiveIds(4242, 4343) && SetEffectiveIds(4242, 4343); }),
		  "1: uid 0/4242/0 gid 0/4343/0 " + unchanged.substr(unchanged.find("groups")));
	// Once root is given up for good, other ids cannot be taken.
	EXPECT_EQ(Outcome([] { return setresuid(4242, 4242, 4242) == 0 && SetEffectiveIds(4545, 0); }),
		  "0: uid 4242/4242/4242 gid 0/0/0 " + unchanged.substr(unchanged.find("groups")));
	// In these checks only (4242, 1) counts as effective-only, matching prog.g1 above.
	EXPECT_TRUE(IsEffectiveOnlyGroup(4242, 1));
	EXPECT_FALSE(IsEffectiveOnlyGroup(4242, 0));
	EXPECT_FALSE(IsEffectiveOnlyGroup(1, 4343));
}
