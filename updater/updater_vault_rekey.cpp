// The soft pre-hook that moves the PKI vault from the legacy key to the
// current one before an upgrade from an older build, and then removes the
// copies of the PKI library that four packages carry.
#include <syslog.h>
#include <unistd.h>

#include <sodium.h>

#include "updater.h"
#include "updater_hook.h"
#include "updater_vault.h"

// The packages' copies of the PKI library, removed after a re-key.
static const char *const kPkiLibraryCopies[] = {
    "/var/packages/Boxport/target/lib/liborvapki.so",
    "/var/packages/Boxport/target/lib/liborvapki.so.6",
    "/var/packages/Hypervale/target/lib/liborvapki.so",
    "/var/packages/Hypervale/target/lib/liborvapki.so.6",
    "/var/packages/Postvale-Server/target/lib/liborvapki.so",
    "/var/packages/Postvale-Server/target/lib/liborvapki.so.6",
    "/var/packages/Brisklane/target/lib/liborvapki.so",
    "/var/packages/Brisklane/target/lib/liborvapki.so.6",
};

// Opens the vault with the legacy key and seals it with the current one:
// 0, or -1 after the message.
static int Rekey(void)
{
	uint8_t *plain = (uint8_t *)sodium_malloc(ORVA_PKI_VAULT_PLAIN_SIZE);
	int result = -1;
	if (plain == nullptr || !OrvaPKIVaultLoadLegacy(plain, ORVA_PKI_VAULT_PLAIN_SIZE))
		ULOG("UpdateOrvaPKIVaultKey fail (load)");
	else if (!OrvaPKIVaultFlush(plain, ORVA_PKI_VAULT_PLAIN_SIZE))
		ULOG("UpdateOrvaPKIVaultKey fail (flush)");
	else
		result = 0;
	sodium_free(plain); // wipes the plaintext
	return result;
}

int UpdateOrvaPKIVaultKey(void)
{
	if (sodium_init() == -1)
		return -1;
	OrvaPKIVaultOpen();
	int result = 0;
	if (OrvaPKIVaultIsCurrent()) {
		ULOG("new vault, skip update");
	} else {
		result = Rekey();
		if (result == 0) {
			for (const char *path : kPkiLibraryCopies)
				unlink(path);
		}
	}
	OrvaPKIVaultClose();
	return result;
}
