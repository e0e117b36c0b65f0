// The PKI vault: its keys, and the functions that read and open it. The
// vault's messages carry no source-file prefix: file and integrity failures
// at LOG_CRIT, the rest at LOG_ERR. Secrets (keys, plaintext) are wiped
// before they go out of scope and never logged.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <sodium.h>

#include "olibc_proc_util.h"

#include "updater_vault.h"

bool OrvaPKIVaultOpen(void)
{
	return true;
}

bool OrvaPKIVaultExists(void)
{
	struct stat st;
	return stat(ORVA_PKI_VAULT_PATH, &st) == 0;
}

bool OrvaPKIVaultClose(void)
{
	errno = 0;
	if (chown(ORVA_PKI_VAULT_PATH, 0, 0) != 0 && errno != ENOENT)
		syslog(LOG_ERR, "unable to chown the Vault");
	errno = 0;
	if (chmod(ORVA_PKI_VAULT_PATH, 0400) != 0 && errno != ENOENT)
		syslog(LOG_ERR, "unable to chmod the Vault");
	return true;
}

typedef bool (*PART_DIGEST)(uint8_t *out, size_t outlen);

// Streaming BLAKE2b with a 32-byte output over the serial digest, the MAC
// digest and the processor's digest (current or legacy), 16 bytes each and
// in this order; stops at the first that fails.
static bool KeyOf(PART_DIGEST cpuDigest, uint8_t key[ORVA_PKI_KEY_SIZE])
{
	const PART_DIGEST parts[] = {OrvaHWSerialDigest, OrvaHWMacDigest, cpuDigest};
	crypto_generichash_state state;
	uint8_t part[ORVA_PKI_PART_SIZE];
	bool ok = crypto_generichash_init(&state, nullptr, 0, ORVA_PKI_KEY_SIZE) == 0;
	for (size_t i = 0; ok && i < sizeof(parts) / sizeof(parts[0]); i++) {
		memset(part, 0, sizeof(part));
		ok = parts[i](part, sizeof(part)) && crypto_generichash_update(&state, part, sizeof(part)) == 0;
	}
	ok = ok && crypto_generichash_final(&state, key, ORVA_PKI_KEY_SIZE) == 0;
	sodium_memzero(part, sizeof(part));
	sodium_memzero(&state, sizeof(state));
	return ok;
}

bool OrvaPKIVaultKeyGet(uint8_t key[ORVA_PKI_KEY_SIZE])
{
	return KeyOf(OrvaHWCpuDigest, key);
}

// Whether a /proc/cpuinfo line is one of those that change with the clock.
static bool ClockLine(const char *line, size_t len)
{
	static const char kMhz[] = "cpu MHz\t\t:";
	static const char kBogomips[] = "bogomips\t:";
	return memmem(line, len, kMhz, sizeof(kMhz) - 1) != nullptr ||
	       memmem(line, len, kBogomips, sizeof(kBogomips) - 1) != nullptr;
}

// The digest of /proc/cpuinfo's lines (with their line ends) without the
// clock lines: true, or false when the file cannot be opened.
static bool CpuinfoDigest(uint8_t *out, size_t outlen)
{
	FILE *fp = fopen(ORVA_HW_CPUINFO_FILE, "re");
	if (fp == nullptr)
		return false;
	crypto_generichash_state state;
	bool ok = crypto_generichash_init(&state, nullptr, 0, outlen) == 0;
	char *line = nullptr;
	size_t cap = 0;
	ssize_t n;
	while (ok && (n = getdelim(&line, &cap, '\n', fp)) > 0) {
		if (!ClockLine(line, (size_t)n))
			ok = crypto_generichash_update(&state, (const unsigned char *)line, (size_t)n) == 0;
	}
	free(line);
	fclose(fp);
	ok = ok && crypto_generichash_final(&state, out, outlen) == 0;
	sodium_memzero(&state, sizeof(state));
	return ok;
}

bool OrvaPKIVaultLegacyKeyGet(uint8_t key[ORVA_PKI_KEY_SIZE])
{
	return KeyOf(CpuinfoDigest, key);
}

// Reads the sealed vault into box. loud: the load's messages for a vault
// that cannot be opened or is not a file of the vault's size (the
// current-key test stays silent there).
static bool VaultRead(uint8_t box[ORVA_PKI_VAULT_SIZE], bool loud)
{
	errno = 0;
	int fd = open(ORVA_PKI_VAULT_PATH, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		if (loud)
			syslog(LOG_CRIT, "unable to load the Vault (open), %s", strerror(errno));
		return false;
	}
	struct stat st;
	bool ok = fstat(fd, &st) == 0;
	if (ok && !S_ISREG(st.st_mode)) {
		if (loud)
			syslog(LOG_CRIT, "invalid Vault: !S_ISREG");
		ok = false;
	} else if (ok && st.st_size != ORVA_PKI_VAULT_SIZE) {
		if (loud)
			syslog(LOG_CRIT, "invalid Vault: st_size");
		ok = false;
	}
	if (ok) {
		memset(box, 0, ORVA_PKI_VAULT_SIZE);
		if (OLIBCProcReadFull(fd, box, ORVA_PKI_VAULT_SIZE, 0, nullptr) != ORVA_PKI_VAULT_SIZE) {
			syslog(LOG_ERR, "unable to read the Vault");
			ok = false;
		}
	}
	errno = 0;
	if (close(fd) != 0 && ok)
		syslog(LOG_CRIT, "unable to load the Vault (close), %s", strerror(errno));
	return ok;
}

// The plaintext of the vault under key: true, or false after the message
// of the failing step.
static bool VaultOpenWith(const uint8_t key[ORVA_PKI_KEY_SIZE], uint8_t *plain)
{
	uint8_t nonce[ORVA_PKI_NONCE_SIZE];
	if (!OrvaHWNonceDigest(nonce, sizeof(nonce))) {
		syslog(LOG_ERR, "fail to get nonce");
		return false;
	}
	uint8_t box[ORVA_PKI_VAULT_SIZE];
	if (!VaultRead(box, true))
		return false;
	if (crypto_secretbox_open_easy(plain, box, sizeof(box), nonce, key) != 0) {
		syslog(LOG_ERR, "fail to decrypt vault");
		return false;
	}
	return true;
}

bool OrvaPKIVaultLoadLegacy(uint8_t *plain, size_t len)
{
	if (plain == nullptr || len != ORVA_PKI_VAULT_PLAIN_SIZE)
		return false;
	uint8_t key[ORVA_PKI_KEY_SIZE];
	bool ok = OrvaPKIVaultLegacyKeyGet(key);
	if (!ok)
		syslog(LOG_ERR, "fail to get legacy key");
	ok = ok && VaultOpenWith(key, plain);
	sodium_memzero(key, sizeof(key));
	return ok;
}

bool OrvaPKIVaultLoad(uint8_t *plain, size_t len)
{
	if (plain == nullptr || len != ORVA_PKI_VAULT_PLAIN_SIZE)
		return false;
	uint8_t key[ORVA_PKI_KEY_SIZE];
	bool ok = OrvaPKIVaultKeyGet(key);
	if (!ok)
		syslog(LOG_ERR, "fail to get key");
	ok = ok && VaultOpenWith(key, plain);
	sodium_memzero(key, sizeof(key));
	return ok;
}

bool OrvaPKIVaultIsCurrent(void)
{
	uint8_t key[ORVA_PKI_KEY_SIZE];
	uint8_t nonce[ORVA_PKI_NONCE_SIZE];
	if (!OrvaPKIVaultKeyGet(key)) {
		syslog(LOG_ERR, "fail to get key");
		sodium_memzero(key, sizeof(key));
		return false;
	}
	bool ok = OrvaHWNonceDigest(nonce, sizeof(nonce));
	if (!ok)
		syslog(LOG_ERR, "fail to get nonce");
	uint8_t box[ORVA_PKI_VAULT_SIZE];
	uint8_t scratch[ORVA_PKI_VAULT_PLAIN_SIZE];
	memset(scratch, 0, sizeof(scratch));
	ok = ok && VaultRead(box, false) &&
	     crypto_secretbox_open_easy(scratch, box, sizeof(box), nonce, key) == 0;
	sodium_memzero(scratch, sizeof(scratch));
	sodium_memzero(key, sizeof(key));
	return ok;
}
