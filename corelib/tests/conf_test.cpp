/*
 * Tests the configuration answers. Each capability's "yes" test on its key in the defaults file is
 * asked in a forked child, because the first answer is kept for the process. OLIBCConfKeyIsYes and
 * OLIBCConfKeyAnswer read the file again on every call. For the dual-head and systemdr answers,
 * root-owned empty marker files in /tmp take precedence over the file; planted markers are ignored
 * and nothing is written through them. The serial setup is checked on a plain file and on a
 * pseudo-terminal.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "child_util.h"
#include "olibc_conf.h"
#include "testmachine.h"

// The capabilities read this file. The systemdr answer reads kRuntime instead.
static const char kDefaults[] = "/etc.defaults/orvainfo.conf";
static const char kRuntime[] = "/etc/orvainfo.conf";

// How a capability compares its key's value with "yes".
enum Kind { kIgnoreCase, kExact };

// ask is the library call under test, key is the line it reads, and kind says whether "YES" also
// counts.
static const struct Capability {
	const char *name;
	int (*ask)(void);
	const char *key;
	Kind kind;
} kCapabilities[] = {
    {"IsPartnerEdition", OLIBCConfIsPartnerEdition, "kavo_qxm", kExact},
    {"IsUsbModel", OLIBCConfIsUsbModel, "velmora", kIgnoreCase},
    {"SupportRaid", OLIBCConfSupportRaid, "supportraid", kIgnoreCase},
    {"SupportDualHead", OLIBCConfSupportDualHead, "support_dual_head", kIgnoreCase},
    {"BlockM2Sata", OLIBCConfBlockM2Sata, "blockm2sata", kIgnoreCase},
    {"RootOnIsolatedDisk", OLIBCConfRootOnIsolatedDisk, "root_on_isolated_disk", kIgnoreCase},
    {"SupportDiskCompatibility", OLIBCConfSupportDiskCompatibility, "support_disk_compatibility",
     kIgnoreCase},
    {"SupportDiskStatusDebug", OLIBCConfSupportDiskStatusDebug, "support_disk_status_debug", kIgnoreCase},
    {"SupportMultipath", OLIBCConfSupportMultipath, "support_multipath", kIgnoreCase},
    {"SupportSas", OLIBCConfSupportSas, "supportsas", kIgnoreCase},
    {"SupportOrvaDriveAbility", OLIBCConfSupportOrvaDriveAbility, "support_orvadrive_ability", kIgnoreCase},
    {"SupportUart2", OLIBCConfSupportUart2, "supportuart2", kExact},
};

// Each question is asked in a fresh child: the answers are kept per process.
static int AskFresh(int (*ask)(void))
{
	// The child's exit code carries ask's 0 or 1 back. A crash shows up as 128 plus the signal
	// number.
	return RunInChild([&] { return ask(); });
}

static void ClearMarkers(void)
{
	// A leftover dual-head marker would answer in place of the file and spoil the next case.
	for (const char *m :
	     {"/tmp/.dualhead", "/tmp/.not.dualhead", "/tmp/.systemdr.running", "/tmp/.systemdr.not.running"})
		unlink(m);
}

TEST(ConfCapability, EachCapabilityTestsItsKey)
{
	// "yes" followed by 600 more bytes cannot fit the reader's buffer, so it must not be taken as
	// "yes".
	const std::string longValue(600, 'y');
	struct Case {
		const char *line; // the key's line; "%s" is the key
		int ignoreCase, exact;
	} cases[] = {
	    {"%s=yes\n", 1, 1},    {"%s=YES\n", 1, 0},    {"%s=\"yes\"\n", 1, 1}, // quotes are the reader's
	    {"%s=yes   \n", 1, 1}, {"%s = yes\n", 1, 1},  {"%s=yesno\n", 0, 0},      {"%s=no\n", 0, 0},
	    {"%s=\n", 0, 0},       {"other=yes\n", 0, 0}, {"%s=no\n%s=yes\n", 0, 0}, // the first line of the
	                                                                             // key decides
	};
	for (const auto &cap : kCapabilities) {
		for (const auto &c : cases) {
			char line[256];
			// The key is passed twice so the two-line case fills both; printf ignores the extra
			// argument for one-"%s" lines.
			snprintf(line, sizeof(line), c.line, cap.key, cap.key);
			// The leading line keeps the key off the first line, so the reader must search for it.
			TMWriteFile(kDefaults, std::string("aaa=1\n") + line);
			ClearMarkers();
			// Example: "YES" gives 1 for ignore-case capabilities but 0 for IsPartnerEdition and
			// SupportUart2.
			int expect = cap.kind == kExact ? c.exact : c.ignoreCase;
			EXPECT_EQ(AskFresh(cap.ask), expect) << cap.name << " with " << line;
		}
		// Only the defaults file counts.
		TMWriteFile(kDefaults, "");
		// A "yes" in the runtime file alone must still answer 0.
		TMWriteFile(kRuntime, std::string(cap.key) + "=yes\n");
		ClearMarkers();
		EXPECT_EQ(AskFresh(cap.ask), 0) << cap.name;
		unlink(kRuntime);
		// A value that does not fit the buffer is no.
		TMWriteFile(kDefaults, std::string(cap.key) + "=yes" + longValue + "\n");
		ClearMarkers();
		EXPECT_EQ(AskFresh(cap.ask), 0) << cap.name;
	}
}

TEST(ConfCapability, MissingFileAnswersNo)
{
	unlink(kDefaults);
	for (const auto &cap : kCapabilities) {
		ClearMarkers();
		EXPECT_EQ(AskFresh(cap.ask), 0) << cap.name;
	}
	EXPECT_EQ(OLIBCConfKeyIsYes("supportraid"), 0);
}

TEST(ConfCapability, FirstAnswerStandsForTheProcess)
{
	for (const auto &cap : kCapabilities) {
		for (int first : {0, 1}) {
			// The first read fails (no file) or says yes; then the file
			// says the opposite.
			ClearMarkers();
			if (first)
				TMWriteFile(kDefaults, std::string(cap.key) + "=yes\n");
			else
				unlink(kDefaults);
			// The first call caches its answer; the file then says the opposite, and the second
			// call must repeat the first answer.
			int answers = RunInChild([&] {
				int a = cap.ask();
				TMWriteFile(kDefaults, std::string(cap.key) + (first ? "=no\n" : "=yes\n"));
				ClearMarkers();
				// Both answers are packed into one exit code: first=1 gives 1*2+1 = 3, and a
				// cached failed read gives 0*2+0 = 0.
				return a * 2 + cap.ask();
			});
			EXPECT_EQ(answers, first * 3) << cap.name << " first " << first;
		}
	}
}

TEST(ConfKeyIsYes, AnswersEveryCallFromTheFile)
{
	// The mixed-case "Yes" gives 1. Rewriting the file to "yess" then gives 0, which shows there
	// is no caching here.
	TMWriteFile(kDefaults, "support_emmc_boot=Yes\n");
	EXPECT_EQ(OLIBCConfKeyIsYes("support_emmc_boot"), 1);
	TMWriteFile(kDefaults, "support_emmc_boot=yess\n");
	EXPECT_EQ(OLIBCConfKeyIsYes("support_emmc_boot"), 0);
	EXPECT_EQ(OLIBCConfKeyIsYes(nullptr), 0);
}

// The three-way answer: only a file that is not there, an absent key or
// another value is "no"; a file that cannot be opened or read is no answer,
// which the yes test still takes for "no".
TEST(ConfKeyAnswer, AnUnreadableFileIsNoAnswer)
{
	const struct {
		const char *what;
		const char *content; // null: nothing at the name; "dir": a directory; "loop": a link loop
		int answer;
	} cases[] = {
	    {"yes", "support_emmc_boot=YES\n", 1},
	    {"no", "support_emmc_boot=no\n", 0},
	    {"too long for yes", "support_emmc_boot=yes please\n", 0},
	    {"absent key", "other=yes\n", 0},
	    {"no file", nullptr, 0},
	    {"a directory: the read fails", "dir", -1},
	    {"a link loop: the open fails", "loop", -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// rm -rf removes whatever the previous case left at the name, whether a file, a directory
		// or a link.
		TMRun({"/bin/rm", "-rf", kDefaults});
		if (c.content != nullptr && std::string(c.content) == "dir")
			TMMkdirP(kDefaults);
		else if (c.content != nullptr && std::string(c.content) == "loop")
			ASSERT_EQ(symlink(kDefaults, kDefaults), 0);
		else if (c.content != nullptr)
			TMWriteFile(kDefaults, c.content);
		EXPECT_EQ(OLIBCConfKeyAnswer("support_emmc_boot"), c.answer);
		// Only a definite 1 is "yes"; both 0 and -1 map to 0.
		EXPECT_EQ(OLIBCConfKeyIsYes("support_emmc_boot"), c.answer == 1 ? 1 : 0);
	}
	TMRun({"/bin/rm", "-rf", kDefaults});
	EXPECT_EQ(OLIBCConfKeyAnswer(nullptr), -1);
}

TEST(ConfVirtualPlatform, OnlyTheVirtualEditionsNames)
{
	struct Case {
		const char *value;
		int expect;
	} cases[] = {
	    {"qxmvm", 1}, {"qxmkvm", 1}, {"qxmcloud", 1}, {"QXMVM", 0}, {"qxmvm2", 0}, {"bochs", 0}, {"", 0},
	};
	for (const auto &c : cases) {
		TMWriteFile(kDefaults, std::string("orvabios=") + c.value + "\n");
		EXPECT_EQ(AskFresh(OLIBCConfIsVirtualPlatform), c.expect) << c.value;
	}
}

// ---- Marker files ----

static bool IsRootMarker(const char *path)
{
	struct stat st;
	// lstat ensures a link never counts. A marker must be an empty regular file owned by root,
	// without group or other write permission.
	return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 0022) == 0 &&
	       st.st_size == 0;
}

// A marker laid down by a test: absent, made by root, or a planted one.
enum Marker { kNone, kRoot, kSymlink, kDangling, kUserOwned, kWorldWritable, kDirectory };

// Indexed by Marker, so the order must follow the enum.
static const char *const kMarkerNames[] = {
    "none",           "root",     "symlink to a root file", "dangling symlink", "user-owned",
    "world-writable", "directory"};

static void PlantMarker(const char *path, Marker kind)
{
	// Both calls are made so that a file, link or directory from an earlier case is gone.
	unlink(path);
	rmdir(path);
	switch (kind) {
	case kNone:
		break;
	case kRoot:
		TMWriteFile(path, "");
		break;
	case kSymlink:
		TMWriteFile("/tmp/target", "");
		ASSERT_EQ(symlink("/tmp/target", path), 0);
		break;
	case kDangling:
		// The target /tmp/victim is never created. CheckMarkers asserts it still does not exist,
		// which proves nothing was written through the link.
		ASSERT_EQ(symlink("/tmp/victim", path), 0);
		break;
	case kUserOwned:
		TMWriteFile(path, "");
		// A non-root owner makes the marker invalid even though it is an empty regular file.
		ASSERT_EQ(chown(path, 4242, 4242), 0);
		break;
	case kWorldWritable:
		TMWriteFile(path, "");
		ASSERT_EQ(chmod(path, 0666), 0);
		break;
	case kDirectory:
		ASSERT_EQ(mkdir(path, 0755), 0);
		break;
	}
}

struct MarkerCase {
	Marker yes, no;
	const char *value; // of the key, null: absent
	int expect;
	bool made;       // the call made the marker of its answer
	bool touchFails; // the marker of the answer could not be made
};

// Example: {kRoot, kNone, "no", 1, false, false} means the root yes-marker answers 1 over the
// file's "no", and no new marker is made.
static const MarkerCase kMarkerCases[] = {
    {kNone, kNone, "yes", 1, true, false},
    {kNone, kNone, "YES", 1, true, false},
    {kNone, kNone, "no", 0, true, false},
    {kNone, kNone, nullptr, 0, true, false},
    {kRoot, kNone, "no", 1, false, false},
    {kNone, kRoot, "yes", 0, false, false},
    {kRoot, kRoot, "no", 1, false, false},
    // Planted markers do not count and are left as they are.
    {kSymlink, kNone, nullptr, 0, true, false},
    {kDangling, kNone, nullptr, 0, true, false},
    {kUserOwned, kNone, nullptr, 0, true, false},
    {kWorldWritable, kNone, nullptr, 0, true, false},
    {kDirectory, kNone, nullptr, 0, true, false},
    {kNone, kSymlink, "yes", 1, true, false},
    {kNone, kUserOwned, "yes", 1, true, false},
    // The answer stands when its marker cannot be made; nothing is made
    // through a link.
    {kSymlink, kNone, "yes", 1, false, true},
    {kDangling, kNone, "yes", 1, false, true},
    {kUserOwned, kNone, "yes", 1, false, true},
    {kNone, kDangling, "no", 0, false, true},
};

static size_t Count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	// Searching from at + 1 counts every start position, overlapping ones included.
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

static void CheckMarkers(const char *yesPath, const char *noPath, const char *confFile, const char *key,
                         int (*ask)(void))
{
	for (const auto &c : kMarkerCases) {
		std::string what = std::string(key) + ": yes marker " + kMarkerNames[c.yes] + ", no marker " +
		                   kMarkerNames[c.no] + ", value " + (c.value ? c.value : "(absent)");
		PlantMarker(yesPath, c.yes);
		PlantMarker(noPath, c.no);
		// A null value writes an empty file, so the key is absent.
		TMWriteFile(confFile, c.value ? std::string(key) + "=" + c.value + "\n" : "");
		const char *answerPath = c.expect ? yesPath : noPath;
		std::string line = std::string("Failed to touch '") + answerPath + "'";
		// The count is taken before the call so that only log lines written by this call are
		// compared.
		size_t logged = Count(TMSyslog(), line);
		EXPECT_EQ(AskFresh(ask), c.expect) << what;
		const char *otherPath = c.expect ? noPath : yesPath;
		Marker answerPlanted = c.expect ? c.yes : c.no;
		Marker otherPlanted = c.expect ? c.no : c.yes;
		// The answer's marker is valid afterwards only if the call made it or a root marker was
		// already planted there.
		EXPECT_EQ(IsRootMarker(answerPath), c.made || answerPlanted == kRoot) << what;
		EXPECT_EQ(IsRootMarker(otherPath), otherPlanted == kRoot) << what;
		EXPECT_FALSE(TMExists("/tmp/victim")) << what;
		// One "Failed to touch" line is expected exactly when the answer's marker could not be
		// made.
		EXPECT_EQ(Count(TMSyslog(), line), logged + (c.touchFails ? 1 : 0)) << what;
		PlantMarker(yesPath, kNone);
		PlantMarker(noPath, kNone);
		unlink("/tmp/target");
	}
}

TEST(ConfMarkers, DualHead)
{
	CheckMarkers("/tmp/.dualhead", "/tmp/.not.dualhead", kDefaults, "support_dual_head",
	             OLIBCConfSupportDualHead);
}

TEST(ConfMarkers, SystemdrRunning)
{
	// Systemdr reads the runtime file, not the defaults.
	CheckMarkers("/tmp/.systemdr.running", "/tmp/.systemdr.not.running", kRuntime, "runsystemdr",
	             OLIBCConfSystemdrRunning);
}

TEST(ConfMarkers, MarkerDecidesForLaterProcesses)
{
	ClearMarkers();
	TMWriteFile(kDefaults, "support_dual_head=yes\n");
	EXPECT_EQ(AskFresh(OLIBCConfSupportDualHead), 1);
	TMWriteFile(kDefaults, "support_dual_head=no\n");
	// The marker left by the first child answers 1 despite the file's "no".
	EXPECT_EQ(AskFresh(OLIBCConfSupportDualHead), 1);
}

TEST(ConfMarkers, SystemdrLooksAtTheMarkersEveryCall)
{
	ClearMarkers();
	TMWriteFile(kRuntime, "runsystemdr=yes\n");
	EXPECT_EQ(OLIBCConfSystemdrRunning(), 1);
	TMWriteFile(kRuntime, "runsystemdr=no\n");
	// The marker made by the previous call wins over the changed file.
	EXPECT_EQ(OLIBCConfSystemdrRunning(), 1); // the marker answers
	unlink("/tmp/.systemdr.running");
	// With the yes-marker gone, the key is read again and the "no" marker is made.
	EXPECT_EQ(OLIBCConfSystemdrRunning(), 0); // the key is read again
	EXPECT_TRUE(IsRootMarker("/tmp/.systemdr.not.running"));
}

// ---- Serial line ----

TEST(SerialSetRaw9600, NotATerminal)
{
	EXPECT_EQ(OLIBCSerialSetRaw9600(-1), -1);
	TMWriteFile("/tmp/serial", "content");
	int fd = open("/tmp/serial", O_RDWR);
	ASSERT_GE(fd, 0);
	// On a regular file the call is expected to return 0 and leave the contents as they were.
	EXPECT_EQ(OLIBCSerialSetRaw9600(fd), 0);
	close(fd);
	EXPECT_EQ(TMReadFile("/tmp/serial"), "content");
}

TEST(SerialSetRaw9600, TerminalBecomesRaw8N1)
{
	// The machine's /dev has no terminals: a private pseudo-terminal
	// instance gives one.
	mkdir("/dev/pts", 0755);
	// A new devpts instance gives terminals without touching any host instance.
	if (mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0)
		GTEST_SKIP() << "no pseudo-terminals in this machine";
	int fd = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
	ASSERT_GE(fd, 0);
	struct termios before;
	ASSERT_EQ(tcgetattr(fd, &before), 0);
	// Parity, two stop bits and IXON are set first, so the check shows which flags the call clears
	// and which it leaves.
	before.c_cflag |= PARENB | CSTOPB;
	before.c_iflag |= IXON;
	ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
	EXPECT_EQ(OLIBCSerialSetRaw9600(fd), 0);
	struct termios after;
	ASSERT_EQ(tcgetattr(fd, &after), 0);
	EXPECT_EQ(cfgetispeed(&after), (speed_t)B9600);
	EXPECT_EQ(cfgetospeed(&after), (speed_t)B9600);
	// After the call, 8 data bits, no parity, one stop bit, receiver on and modem lines ignored
	// are expected.
	EXPECT_EQ(after.c_cflag & (CSIZE | PARENB | CSTOPB | CREAD | CLOCAL),
	          (tcflag_t)(CS8 | CREAD | CLOCAL));
	EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
	EXPECT_EQ(after.c_iflag & IXON, (tcflag_t)IXON); // input flags stay as they were
	close(fd);
}
