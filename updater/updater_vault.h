// The PKI vault and the machine identity it is bound to.
//
// The vault is one file of 512 bytes: the output of crypto_secretbox_easy
// over 496 bytes of plaintext (no header). Its key and nonce are never
// stored: they are rebuilt on every use from digests (unkeyed BLAKE2b) of
// the machine's serial number, the MAC addresses of its internal network
// interfaces and its processor's identification. Older systems took the
// text of /proc/cpuinfo in place of the processor's identification (the
// legacy key); the re-key hook moves a vault from the legacy key to the
// current one before an upgrade.
#ifndef UPDATER_VAULT_H
#define UPDATER_VAULT_H

#include <stddef.h>
#include <stdint.h>

#define ORVA_PKI_VAULT_DIR "/.system_info"
#define ORVA_PKI_VAULT_PATH "/.system_info/Sone.9"
// Name pattern of the re-sealed vault before it replaces the vault.
#define ORVA_PKI_VAULT_TEMP "/.system_info/.Sone.9.XXXXXX"
#define ORVA_PKI_VAULT_SIZE 512
#define ORVA_PKI_VAULT_PLAIN_SIZE 496
#define ORVA_PKI_KEY_SIZE 32
#define ORVA_PKI_NONCE_SIZE 24
// Size of each of the three digests a key is made of.
#define ORVA_PKI_PART_SIZE 16

#define ORVA_HW_SYSINFO_FILE "/etc.defaults/orvainfo.conf"
#define ORVA_HW_NETIF_NUM_FILE "/proc/sys/kernel/orva_internal_netif_num"
#define ORVA_HW_MAC_FILE "/proc/sys/kernel/orva_mac_addresses"
#define ORVA_HW_CPUINFO_FILE "/proc/cpuinfo"
// Output lengths the digest functions accept.
#define ORVA_HW_DIGEST_MIN 16
#define ORVA_HW_DIGEST_MAX 64
// Buffer of the serial number a digest is made of (35 characters).
#define ORVA_HW_SERIAL_SIZE 36
#define ORVA_HW_NETIF_MAX 65535

// ---- Machine identity digests: true made, false failed; nothing logged ----

// The serial number's digest: the cluster-wide serial when "support_xa" of
// the system information file is exactly "yes", else the box's own. An
// empty serial fails.
bool OrvaHWSerialDigest(uint8_t *out, size_t outlen);
// The same computation, used where a nonce is wanted.
bool OrvaHWNonceDigest(uint8_t *out, size_t outlen);
// Their common body, without the length check of the two above.
bool OrvaHWSerialHash(uint8_t *out, size_t outlen);
// The internal interfaces' MAC addresses, 6 bytes each in file order.
bool OrvaHWMacDigest(uint8_t *out, size_t outlen);
// The processor's signature (4 bytes, little-endian) and brand string.
bool OrvaHWCpuDigest(uint8_t *out, size_t outlen);
// The processor identification instruction for leaf: eax, ebx, ecx, edx.
void OrvaHWCpuid(uint32_t leaf, uint32_t regs[4]);

// ---- The vault ----

// Always true: the vault needs no opening step.
bool OrvaPKIVaultOpen(void);
// Whether the vault opens with the current key.
bool OrvaPKIVaultIsCurrent(void);
// The plaintext (len must be ORVA_PKI_VAULT_PLAIN_SIZE) under the legacy
// key, or under the current key.
bool OrvaPKIVaultLoadLegacy(uint8_t *plain, size_t len);
bool OrvaPKIVaultLoad(uint8_t *plain, size_t len);
// Seals plain under the current key into a new file beside the vault,
// checks that it opens, and puts it in the vault's place. On failure the
// vault is left as it was.
bool OrvaPKIVaultFlush(const uint8_t *plain, size_t len);
// Gives the vault to root with mode 0400; always true.
bool OrvaPKIVaultClose(void);
bool OrvaPKIVaultExists(void);
// The current key: BLAKE2b over the serial, MAC and CPU digests.
bool OrvaPKIVaultKeyGet(uint8_t key[ORVA_PKI_KEY_SIZE]);
// The legacy key: the same with the digest of /proc/cpuinfo (without its
// clock-speed lines) in place of the CPU digest.
bool OrvaPKIVaultLegacyKeyGet(uint8_t key[ORVA_PKI_KEY_SIZE]);

#endif
