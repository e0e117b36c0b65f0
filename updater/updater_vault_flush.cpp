// Sealing the vault under the current key. The only copy is never
// truncated or half-written: the new seal goes to a file of its own beside
// the vault (created exclusively, root's, mode 0400), is written whole,
// synced and checked to open with the current key before it is renamed
// over the vault and the directory is synced. A failure before the rename
// leaves the vault as it was and removes the new file; after the rename the
// flush has succeeded.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <sodium.h>

#include "olibc_proc_util.h"
#include "updater.h"
#include "updater_vault.h"

// The new file's name and descriptor.
typedef struct {
	char path[sizeof(ORVA_PKI_VAULT_TEMP)];
	int fd;
} VAULT_TEMP;

static void LogErrno(const char *step, int err)
{
	syslog(LOG_CRIT, "unable to flush the Vault (%s), %s", step, strerror(err));
}

// Creates the new file: true, or false after the message.
static bool TempCreate(VAULT_TEMP *temp)
{
	memcpy(temp->path, ORVA_PKI_VAULT_TEMP, sizeof(temp->path));
	errno = 0;
	temp->fd = mkostemp(temp->path, O_CLOEXEC);
	if (temp->fd < 0) {
		LogErrno("open", errno);
		return false;
	}
	errno = 0;
	if (fchown(temp->fd, 0, 0) != 0 || fchmod(temp->fd, 0400) != 0) {
		LogErrno("open", errno);
		return false;
	}
	return true;
}

// Writes the sealed bytes whole (a short write goes on with the rest, so a
// failure reports the system's own reason) and syncs them.
static bool TempWrite(const VAULT_TEMP *temp, const uint8_t box[ORVA_PKI_VAULT_SIZE])
{
	if (OLIBCProcWriteFull(temp->fd, box, ORVA_PKI_VAULT_SIZE, -1, nullptr) < 0) {
		LogErrno("write", errno);
		return false;
	}
	errno = 0;
	if (fsync(temp->fd) != 0) {
		LogErrno("fsync", errno);
		return false;
	}
	return true;
}

// Reads the new file back and opens it with the key and nonce.
static bool TempVerify(const VAULT_TEMP *temp, const uint8_t key[ORVA_PKI_KEY_SIZE],
                       const uint8_t nonce[ORVA_PKI_NONCE_SIZE])
{
	uint8_t box[ORVA_PKI_VAULT_SIZE];
	uint8_t scratch[ORVA_PKI_VAULT_PLAIN_SIZE];
	struct stat st;
	bool ok = fstat(temp->fd, &st) == 0 && st.st_size == ORVA_PKI_VAULT_SIZE &&
	          OLIBCProcReadFull(temp->fd, box, sizeof(box), 0, nullptr) == ORVA_PKI_VAULT_SIZE &&
	          crypto_secretbox_open_easy(scratch, box, sizeof(box), nonce, key) == 0;
	sodium_memzero(scratch, sizeof(scratch));
	if (!ok)
		syslog(LOG_CRIT, "unable to flush the Vault (verify)");
	return ok;
}

// Closes the new file and puts it in the vault's place.
static bool TempInstall(VAULT_TEMP *temp)
{
	errno = 0;
	int r = close(temp->fd);
	temp->fd = -1;
	if (r != 0) {
		LogErrno("close", errno);
		return false;
	}
	errno = 0;
	if (rename(temp->path, ORVA_PKI_VAULT_PATH) != 0) {
		LogErrno("rename", errno);
		return false;
	}
	return true;
}

// Syncs the vault's directory so that the rename lasts.
static bool DirSync(void)
{
	errno = 0;
	if (UPDTSyncDir(ORVA_PKI_VAULT_DIR) == 0)
		return true;
	LogErrno("fsync", errno);
	return false;
}

// Writes box through a new file into the vault's place.
static bool VaultReplace(const uint8_t box[ORVA_PKI_VAULT_SIZE], const uint8_t key[ORVA_PKI_KEY_SIZE],
                         const uint8_t nonce[ORVA_PKI_NONCE_SIZE])
{
	VAULT_TEMP temp;
	bool ok = TempCreate(&temp);
	bool made = temp.fd >= 0;
	ok = ok && TempWrite(&temp, box) && TempVerify(&temp, key, nonce) && TempInstall(&temp);
	if (temp.fd >= 0)
		close(temp.fd);
	if (!ok && made)
		unlink(temp.path);
	if (!ok)
		return false;
	// Once renamed, the new seal is the vault: the re-key has happened,
	// whatever the directory sync says. A failing sync is logged and tried
	// once more, so that the rename lasts where it can.
	if (!DirSync())
		DirSync();
	return true;
}

bool OrvaPKIVaultFlush(const uint8_t *plain, size_t len)
{
	if (plain == nullptr || len != ORVA_PKI_VAULT_PLAIN_SIZE)
		return false;
	uint8_t key[ORVA_PKI_KEY_SIZE];
	uint8_t nonce[ORVA_PKI_NONCE_SIZE];
	uint8_t box[ORVA_PKI_VAULT_SIZE];
	bool ok = OrvaPKIVaultKeyGet(key);
	if (!ok)
		syslog(LOG_ERR, "fail to get key");
	if (ok && !OrvaHWNonceDigest(nonce, sizeof(nonce))) {
		syslog(LOG_ERR, "fail to get nonce");
		ok = false;
	}
	if (ok && crypto_secretbox_easy(box, plain, len, nonce, key) != 0) {
		syslog(LOG_CRIT, "unable to flush the Vault (encrypt)");
		ok = false;
	}
	ok = ok && VaultReplace(box, key, nonce);
	sodium_memzero(key, sizeof(key));
	return ok;
}
