// The PKI vault re-key: runs of the real "updater -k pre" that re-seal a
// legacy vault (checked against the independent oracle), leave a current
// vault alone, fail softly on bad vaults with the file system unchanged, and
// keep the old vault byte-identical when the re-seal's write, sync or rename
// fails; and the vault functions in the test process.
#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <string.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "hook_fixture.h"
#include "identity_fixture.h"
#include "testmachine.h"
#include "updater_vault.h"

static const char *const kLibraryCopies[] = {
    "/var/packages/Boxport/target/lib/liborvapki.so",
    "/var/packages/Boxport/target/lib/liborvapki.so.6",
    "/var/packages/Hypervale/target/lib/liborvapki.so",
    "/var/packages/Hypervale/target/lib/liborvapki.so.6",
    "/var/packages/Postvale-Server/target/lib/liborvapki.so",
    "/var/packages/Postvale-Server/target/lib/liborvapki.so.6",
    "/var/packages/Brisklane/target/lib/liborvapki.so",
    "/var/packages/Brisklane/target/lib/liborvapki.so.6",
};

static const IdMachine kBox = {"VAULT-SN-0001", {"0011aabbccdd", "0011aabbccde"}, "", ""};

// An installed build that runs the re-key row, the box's identity, the
// vault's directory and the packages' library copies.
static void VaultMachine(void)
{
	HookBuild("23000");
	IdLayDown(kBox);
	TMMkdirP(ORVA_PKI_VAULT_DIR, 0755);
	for (const char *lib : kLibraryCopies)
		TMWriteFile(lib, "ELF copy\n");
}

static void VaultWrite(const std::string &bytes)
{
	unlink(ORVA_PKI_VAULT_PATH);
	TMWriteFile(ORVA_PKI_VAULT_PATH, bytes, 0400);
	chmod(ORVA_PKI_VAULT_PATH, 0400);
}

// The vault's directory and the library copies: name -> mode and content.
static std::map<std::string, std::string> Snapshot(void)
{
	std::map<std::string, std::string> out;
	std::vector<std::string> paths;
	if (DIR *d = opendir(ORVA_PKI_VAULT_DIR)) {
		while (struct dirent *e = readdir(d)) {
			if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
				paths.push_back(std::string(ORVA_PKI_VAULT_DIR) + "/" + e->d_name);
		}
		closedir(d);
	}
	for (const char *lib : kLibraryCopies)
		paths.push_back(lib);
	for (const auto &p : paths) {
		struct stat st;
		if (lstat(p.c_str(), &st) != 0)
			continue;
		std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
		out[p] = what + (S_ISREG(st.st_mode) ? Hex(TMReadFile(p)) : "");
	}
	return out;
}

static bool LibrariesPresent(void)
{
	for (const char *lib : kLibraryCopies) {
		if (!TMExists(lib))
			return false;
	}
	return true;
}

static bool LibrariesGone(void)
{
	for (const char *lib : kLibraryCopies) {
		if (TMExists(lib))
			return false;
	}
	return true;
}

// The oracle's answers for the box, with a plaintext to seal.
static std::map<std::string, std::string> BoxOracle(const std::string &plain)
{
	return Oracle(kBox.serial, kBox.macs, {"--plain", Hex(plain)});
}

TEST(VaultOracle, LegacyVaultIsResealed)
{
	VaultMachine();
	const std::string plain = VaultPlain(1);
	auto want = BoxOracle(plain);
	ASSERT_EQ(want["sealed_legacy"].size(), 2u * ORVA_PKI_VAULT_SIZE);
	VaultWrite(Unhex(want["sealed_legacy"]));
	TMResult r = HookRun("pre");
	EXPECT_EQ(r.status, 0);
	std::string log = TMSyslog();
	EXPECT_NE(log.find("execute hook action for version: 23722"), std::string::npos) << log;
	EXPECT_EQ(log.find("failed to execute action: 23722"), std::string::npos) << log;
	EXPECT_EQ(log.find("UpdateOrvaPKIVaultKey fail"), std::string::npos) << log;
	// Sealed under the current key with the serial's nonce, contents kept.
	EXPECT_EQ(Hex(TMReadFile(ORVA_PKI_VAULT_PATH)), want["sealed_current"]);
	auto opened = Oracle(kBox.serial, kBox.macs, {"--vault", ORVA_PKI_VAULT_PATH});
	EXPECT_EQ(opened["opened_current"], Hex(plain));
	EXPECT_EQ(opened["opened_legacy"], "none");
	struct stat st;
	ASSERT_EQ(stat(ORVA_PKI_VAULT_PATH, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0400u);
	EXPECT_EQ(st.st_uid, 0u);
	EXPECT_EQ(st.st_gid, 0u);
	EXPECT_TRUE(LibrariesGone());
	auto snap = Snapshot();
	EXPECT_EQ(snap.size(), 1u) << "only the vault is left in its directory";
	// A second run finds the vault current and leaves it alone.
	for (const char *lib : kLibraryCopies)
		TMWriteFile(lib, "ELF copy\n");
	snap = Snapshot();
	r = HookRun("pre");
	EXPECT_EQ(r.status, 0);
	EXPECT_TRUE(Logged("new vault, skip update"));
	EXPECT_EQ(Snapshot(), snap);
}

// On a cluster with "support_xa" the vault is bound to the cluster's serial:
// the real updater must reach the cluster library from the core library's
// serial reader, or it re-seals under the box's own serial.
TEST(VaultOracle, ClusterVaultUsesTheClusterSerial)
{
	VaultMachine();
	const IdMachine cluster = {"VAULT-SN-0002", kBox.macs, "yes", "HA-VAULT-CLUSTER-9"};
	IdLayDown(cluster);
	const std::string plain = VaultPlain(5);
	auto want = Oracle(cluster.clusterSerial, cluster.macs, {"--plain", Hex(plain)});
	ASSERT_EQ(want["sealed_legacy"].size(), 2u * ORVA_PKI_VAULT_SIZE);
	VaultWrite(Unhex(want["sealed_legacy"]));
	TMResult r = HookRun("pre");
	EXPECT_EQ(r.status, 0);
	std::string log = TMSyslog();
	EXPECT_EQ(log.find("UpdateOrvaPKIVaultKey fail"), std::string::npos) << log;
	EXPECT_EQ(Hex(TMReadFile(ORVA_PKI_VAULT_PATH)), want["sealed_current"]);
	EXPECT_TRUE(LibrariesGone());
}

TEST(VaultOracle, CurrentVaultIsLeftAlone)
{
	VaultMachine();
	auto want = BoxOracle(VaultPlain(2));
	VaultWrite(Unhex(want["sealed_current"]));
	auto before = Snapshot();
	TMResult r = HookRun("pre");
	EXPECT_EQ(r.status, 0);
	std::string log = TMSyslog();
	EXPECT_NE(log.find("updater_vault_rekey.cpp:"), std::string::npos) << log;
	EXPECT_NE(log.find(" new vault, skip update"), std::string::npos) << log;
	EXPECT_EQ(log.find("failed to execute action: 23722"), std::string::npos) << log;
	EXPECT_EQ(Snapshot(), before);
	EXPECT_TRUE(LibrariesPresent());
}

// The architecture of this build's system calls, for the filter.
#if defined(__x86_64__)
#define VAULT_TEST_ARCH AUDIT_ARCH_X86_64
#elif defined(__i386__)
#define VAULT_TEST_ARCH AUDIT_ARCH_I386
#endif

// Runs "updater -k pre" with a seccomp filter that fails the system calls
// nrs with err; argIndex >= 0 limits that to calls whose argument argIndex
// (its low 32 bits, masked with argMask) is argValue. The exit status, or -1.
static int RunPreFailing(const std::vector<int> &nrs, int argIndex, uint32_t argValue, int err,
                         uint32_t argMask = 0xFFFFFFFFu)
{
	std::vector<sock_filter> f;
	f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
	const int tail = argIndex >= 0 ? 4 : 1; // the check after the number list
	f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, VAULT_TEST_ARCH, 0, (uint8_t)(nrs.size() + 2 + tail)));
	f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
	for (size_t i = 0; i < nrs.size(); i++)
		f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)nrs[i], (uint8_t)(nrs.size() - i), 0));
	f.push_back(BPF_STMT(BPF_JMP | BPF_JA, (uint32_t)tail));
	if (argIndex >= 0) {
		f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, (uint32_t)(offsetof(struct seccomp_data, args[0]) + 8 * (size_t)argIndex)));
		f.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, argMask));
		f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, argValue, 0, 1));
	}
	f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((uint32_t)err & SECCOMP_RET_DATA)));
	f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
	struct sock_fprog prog = {(unsigned short)f.size(), f.data()};
	pid_t pid = fork();
	if (pid == 0) {
		if (chdir("/tmp") != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
		    prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
			_exit(125);
		execl(UPDATER_BIN, UPDATER_BIN, "-k", "pre", (char *)nullptr);
		_exit(127);
	}
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

// A vault sealed with the legacy key as the code makes it (the oracle
// checks that key on the hosts; this case also runs in the test guest,
// which has no Python).
static std::string LegacySealed(const std::string &plain)
{
	uint8_t key[ORVA_PKI_KEY_SIZE], nonce[ORVA_PKI_NONCE_SIZE];
	std::string box(ORVA_PKI_VAULT_SIZE, '\0');
	EXPECT_TRUE(OrvaPKIVaultLegacyKeyGet(key));
	EXPECT_TRUE(OrvaHWNonceDigest(nonce, sizeof(nonce)));
	EXPECT_EQ(crypto_secretbox_easy((uint8_t *)box.data(), (const uint8_t *)plain.data(), plain.size(), nonce, key),
	          0);
	return box;
}

TEST(VaultRekey, FailedResealKeepsTheOldVault)
{
	if (TMUnderEmulator())
		GTEST_SKIP() << "the filter sees the emulator's system calls, not the program's";
	std::vector<int> renames = {SYS_renameat};
#ifdef SYS_rename
	renames.push_back(SYS_rename);
#endif
#ifdef SYS_renameat2
	renames.push_back(SYS_renameat2);
#endif
	struct Case {
		const char *name;
		std::vector<int> nrs;
		int argIndex;
		uint32_t argValue;
		const char *message;
	} cases[] = {
	    {"write", {SYS_write}, 2, ORVA_PKI_VAULT_SIZE, "unable to flush the Vault (write), No space left on device"},
	    {"sync", {SYS_fsync}, -1, 0, "unable to flush the Vault (fsync), No space left on device"},
	    {"rename", renames, -1, 0, "unable to flush the Vault (rename), No space left on device"},
	};
	ASSERT_NE(sodium_init(), -1);
	VaultMachine();
	const std::string plain = VaultPlain(3);
	const std::string legacy = LegacySealed(plain);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		VaultWrite(legacy);
		auto before = Snapshot();
		size_t logAt = TMSyslog().size();
		EXPECT_EQ(RunPreFailing(c.nrs, c.argIndex, c.argValue, ENOSPC), 0);
		std::string log = TMSyslog().substr(logAt);
		EXPECT_NE(log.find(c.message), std::string::npos) << log;
		EXPECT_NE(log.find("UpdateOrvaPKIVaultKey fail (flush)"), std::string::npos) << log;
		EXPECT_NE(log.find("failed to execute action: 23722"), std::string::npos) << log;
		// The old vault byte for byte, no new file left, no copy removed.
		EXPECT_EQ(Snapshot(), before);
	}
	// Without a failure the same vault is re-sealed.
	EXPECT_EQ(HookRun("pre").status, 0);
	uint8_t back[ORVA_PKI_VAULT_PLAIN_SIZE];
	ASSERT_TRUE(OrvaPKIVaultLoad(back, sizeof(back)));
	EXPECT_EQ(std::string((const char *)back, sizeof(back)), plain);
	EXPECT_NE(TMReadFile(ORVA_PKI_VAULT_PATH), legacy);
	EXPECT_TRUE(LibrariesGone());
}

// The directory sync after the rename fails (its open is refused, on each
// try): the re-sealed vault is in place, so the re-key has happened. The
// sync is tried twice, the copies are removed, and no failure is reported;
// a later run finds the vault current and removes nothing.
TEST(VaultRekey, FailedDirectorySyncAfterTheRenameStillRekeys)
{
	if (TMUnderEmulator())
		GTEST_SKIP() << "the filter sees the emulator's system calls, not the program's";
	ASSERT_NE(sodium_init(), -1);
	VaultMachine();
	const std::string plain = VaultPlain(7);
	const std::string legacy = LegacySealed(plain);
	VaultWrite(legacy);
	size_t logAt = TMSyslog().size();
	// Only the open of a directory for syncing: opendir's also asks for
	// O_NONBLOCK, and a 32-bit build may add O_LARGEFILE.
	EXPECT_EQ(
	    RunPreFailing({SYS_openat}, 2, O_RDONLY | O_DIRECTORY | O_CLOEXEC, EIO, ~(uint32_t)O_LARGEFILE),
	    0);
	std::string log = TMSyslog().substr(logAt);
	const std::string failed = "unable to flush the Vault (fsync), Input/output error";
	size_t first = log.find(failed);
	ASSERT_NE(first, std::string::npos) << log;
	EXPECT_NE(log.find(failed, first + failed.size()), std::string::npos) << "tried once more\n" << log;
	EXPECT_EQ(log.find("UpdateOrvaPKIVaultKey fail"), std::string::npos) << log;
	EXPECT_EQ(log.find("failed to execute action: 23722"), std::string::npos) << log;
	uint8_t back[ORVA_PKI_VAULT_PLAIN_SIZE];
	ASSERT_TRUE(OrvaPKIVaultLoad(back, sizeof(back)));
	EXPECT_EQ(std::string((const char *)back, sizeof(back)), plain);
	EXPECT_TRUE(LibrariesGone());
	EXPECT_EQ(Snapshot().size(), 1u) << "only the vault is left in its directory";
	// The next run: the vault is current, and copies put back stay.
	for (const char *lib : kLibraryCopies)
		TMWriteFile(lib, "ELF copy\n");
	auto before = Snapshot();
	EXPECT_EQ(HookRun("pre").status, 0);
	EXPECT_TRUE(Logged("new vault, skip update"));
	EXPECT_EQ(Snapshot(), before);
}

// A file size limit below the vault's size makes the kernel write only part
// of the new seal and then refuse the rest: the re-seal must go on past the
// short write, report the system's reason and keep the old vault.
TEST(VaultRekey, ShortWriteKeepsTheOldVault)
{
	ASSERT_NE(sodium_init(), -1);
	VaultMachine();
	const std::string legacy = LegacySealed(VaultPlain(6));
	VaultWrite(legacy);
	auto before = Snapshot();
	pid_t pid = fork();
	if (pid == 0) {
		struct rlimit lim = {ORVA_PKI_VAULT_SIZE / 2, ORVA_PKI_VAULT_SIZE / 2};
		signal(SIGXFSZ, SIG_IGN);
		if (chdir("/tmp") != 0 || setrlimit(RLIMIT_FSIZE, &lim) != 0)
			_exit(125);
		execl(UPDATER_BIN, UPDATER_BIN, "-k", "pre", (char *)nullptr);
		_exit(127);
	}
	int status = 0;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	std::string log = TMSyslog();
	EXPECT_NE(log.find("unable to flush the Vault (write), File too large"), std::string::npos) << log;
	EXPECT_NE(log.find("UpdateOrvaPKIVaultKey fail (flush)"), std::string::npos) << log;
	EXPECT_EQ(Snapshot(), before);
	EXPECT_TRUE(LibrariesPresent());
}

TEST(VaultRekey, BadVaultsFailSoftly)
{
	std::string random(ORVA_PKI_VAULT_SIZE, '\0');
	randombytes_buf(random.data(), random.size());
	struct Case {
		const char *name;
		enum { kBytes, kMissing, kDirectory } plant;
		std::string bytes;
		const char *message;
	} cases[] = {
	    {"opens with neither key", Case::kBytes, random, "fail to decrypt vault"},
	    {"511 bytes", Case::kBytes, random.substr(1), "invalid Vault: st_size"},
	    {"513 bytes", Case::kBytes, random + "x", "invalid Vault: st_size"},
	    {"empty", Case::kBytes, "", "invalid Vault: st_size"},
	    {"missing", Case::kMissing, "", "unable to load the Vault (open), No such file or directory"},
	    {"a directory", Case::kDirectory, "", "invalid Vault: !S_ISREG"},
	};
	VaultMachine();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unlink(ORVA_PKI_VAULT_PATH);
		rmdir(ORVA_PKI_VAULT_PATH);
		if (c.plant == Case::kBytes)
			VaultWrite(c.bytes);
		else if (c.plant == Case::kDirectory)
			TMMkdirP(ORVA_PKI_VAULT_PATH, 0400); // the mode the close step gives the vault
		auto before = Snapshot();
		size_t logAt = TMSyslog().size();
		TMResult r = HookRun("pre");
		EXPECT_EQ(r.status, 0) << "a soft row does not stop the upgrade";
		std::string log = TMSyslog().substr(logAt);
		EXPECT_NE(log.find(c.message), std::string::npos) << log;
		EXPECT_NE(log.find("UpdateOrvaPKIVaultKey fail (load)"), std::string::npos) << log;
		EXPECT_NE(log.find("failed to execute action: 23722"), std::string::npos) << log;
		EXPECT_EQ(log.find("new vault"), std::string::npos) << log;
		EXPECT_EQ(Snapshot(), before);
		EXPECT_TRUE(LibrariesPresent());
	}
}

TEST(VaultRekey, UnreadableIdentityFailsSoftly)
{
	VaultMachine();
	VaultWrite(std::string(ORVA_PKI_VAULT_SIZE, 'v'));
	unlink("/proc/sys/kernel/orva_mac_addresses");
	auto before = Snapshot();
	EXPECT_EQ(HookRun("pre").status, 0);
	std::string log = TMSyslog();
	EXPECT_NE(log.find("fail to get key"), std::string::npos) << log;
	EXPECT_NE(log.find("fail to get legacy key"), std::string::npos) << log;
	EXPECT_NE(log.find("UpdateOrvaPKIVaultKey fail (load)"), std::string::npos) << log;
	EXPECT_EQ(Snapshot(), before);
}

TEST(VaultFunctions, SealOpenAndLengths)
{
	ASSERT_NE(sodium_init(), -1);
	VaultMachine();
	EXPECT_TRUE(OrvaPKIVaultOpen());
	EXPECT_FALSE(OrvaPKIVaultExists());
	EXPECT_FALSE(OrvaPKIVaultIsCurrent());
	EXPECT_TRUE(OrvaPKIVaultClose()); // nothing to give to root: no message
	EXPECT_EQ(TMSyslog().find("the Vault"), std::string::npos);
	std::string plain = VaultPlain(4);
	const uint8_t *p = (const uint8_t *)plain.data();
	EXPECT_FALSE(OrvaPKIVaultFlush(p, 495));
	EXPECT_FALSE(OrvaPKIVaultFlush(p, 497));
	EXPECT_FALSE(OrvaPKIVaultExists());
	ASSERT_TRUE(OrvaPKIVaultFlush(p, plain.size()));
	EXPECT_TRUE(OrvaPKIVaultExists());
	EXPECT_TRUE(OrvaPKIVaultIsCurrent());
	struct stat st;
	ASSERT_EQ(stat(ORVA_PKI_VAULT_PATH, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0400u);
	EXPECT_EQ(st.st_size, ORVA_PKI_VAULT_SIZE);
	uint8_t back[ORVA_PKI_VAULT_PLAIN_SIZE + 1];
	EXPECT_FALSE(OrvaPKIVaultLoad(back, 495));
	EXPECT_FALSE(OrvaPKIVaultLoad(back, 497));
	EXPECT_FALSE(OrvaPKIVaultLoadLegacy(back, 495));
	ASSERT_TRUE(OrvaPKIVaultLoad(back, ORVA_PKI_VAULT_PLAIN_SIZE));
	EXPECT_EQ(std::string((const char *)back, ORVA_PKI_VAULT_PLAIN_SIZE), plain);
	EXPECT_FALSE(OrvaPKIVaultLoadLegacy(back, ORVA_PKI_VAULT_PLAIN_SIZE));
	EXPECT_NE(TMSyslog().find("fail to decrypt vault"), std::string::npos);
	// Another machine's serial: the vault no longer opens, and a flush
	// without a key leaves it as it was.
	std::string sealed = TMReadFile(ORVA_PKI_VAULT_PATH);
	TMSetKernelEntry("orva_serial", "OTHER-BOX\n");
	EXPECT_FALSE(OrvaPKIVaultIsCurrent());
	unlink("/proc/sys/kernel/orva_internal_netif_num");
	EXPECT_FALSE(OrvaPKIVaultFlush(p, plain.size()));
	EXPECT_NE(TMSyslog().find("fail to get key"), std::string::npos);
	EXPECT_EQ(TMReadFile(ORVA_PKI_VAULT_PATH), sealed);
	// The plaintext is never logged.
	EXPECT_EQ(TMSyslog().find(plain.substr(0, 8)), std::string::npos);
}
