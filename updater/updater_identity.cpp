// Digests of the machine's identity (serial number, internal MAC addresses,
// processor) with unkeyed BLAKE2b. They bind the PKI vault's key and nonce
// to the machine; none of them logs.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sodium.h>

#include "olibc_file.h"
#include "olibc_serial.h"
#include "updater_vault.h"

#define MAC_LINE_LEN 13 // twelve hexadecimal digits and the line end
#define MAC_BYTES 6
#define BRAND_BYTES 48

static bool LengthOk(size_t outlen)
{
	return outlen >= ORVA_HW_DIGEST_MIN && outlen <= ORVA_HW_DIGEST_MAX;
}

// Whether "support_xa" of the system information file is exactly "yes".
static bool SupportXa(void)
{
	char value[256] = "";
	if (OLIBCFileGetKeyValue(ORVA_HW_SYSINFO_FILE, "support_xa", value, 255, 0) <= 0)
		return false;
	return strcmp(value, "yes") == 0;
}

bool OrvaHWSerialHash(uint8_t *out, size_t outlen)
{
	char serial[ORVA_HW_SERIAL_SIZE];
	memset(serial, 0, sizeof(serial));
	int r = SupportXa() ? ORVAGetSerialNumber(serial, sizeof(serial))
	                    : ORVAGetLocalSerialNumber(serial, sizeof(serial));
	// A serial that did not fit comes back empty with success: an empty
	// serial is no serial.
	bool ok = r == 0 && serial[0] != '\0' &&
	          crypto_generichash(out, outlen, (const unsigned char *)serial, strlen(serial), nullptr, 0) == 0;
	sodium_memzero(serial, sizeof(serial));
	return ok;
}

bool OrvaHWSerialDigest(uint8_t *out, size_t outlen)
{
	return LengthOk(outlen) && OrvaHWSerialHash(out, outlen);
}

bool OrvaHWNonceDigest(uint8_t *out, size_t outlen)
{
	return LengthOk(outlen) && OrvaHWSerialHash(out, outlen);
}

// The number of internal interfaces (nothing readable counts as 0).
static unsigned NetifCount(void)
{
	FILE *fp = fopen(ORVA_HW_NETIF_NUM_FILE, "re");
	if (fp == nullptr)
		return 0;
	unsigned count = 0;
	if (fscanf(fp, "%u", &count) != 1)
		count = 0;
	fclose(fp);
	return count;
}

// One address line: exactly twelve hexadecimal digits and the line end.
static bool MacParse(const char *line, ssize_t len, uint8_t mac[MAC_BYTES])
{
	if (len != MAC_LINE_LEN || line[MAC_LINE_LEN - 1] != '\n')
		return false;
	for (int i = 0; i < MAC_LINE_LEN - 1; i++) {
		if (!isxdigit((unsigned char)line[i]))
			return false;
	}
	unsigned v[MAC_BYTES];
	if (sscanf(line, "%02x%02x%02x%02x%02x%02x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != MAC_BYTES)
		return false;
	for (int i = 0; i < MAC_BYTES; i++)
		mac[i] = (uint8_t)v[i];
	return true;
}

// Reads count address lines into block: true, or false at the first line
// missing or malformed. Lines after the count-th are not read.
static bool MacRead(uint8_t *block, unsigned count)
{
	FILE *fp = fopen(ORVA_HW_MAC_FILE, "re");
	if (fp == nullptr)
		return false;
	char *line = nullptr;
	size_t cap = 0;
	bool ok = true;
	for (unsigned i = 0; ok && i < count; i++) {
		ssize_t n = getdelim(&line, &cap, '\n', fp);
		ok = n > 0 && MacParse(line, n, block + (size_t)i * MAC_BYTES);
	}
	free(line);
	fclose(fp);
	return ok;
}

bool OrvaHWMacDigest(uint8_t *out, size_t outlen)
{
	if (!LengthOk(outlen))
		return false;
	unsigned count = NetifCount();
	if (count == 0 || count > ORVA_HW_NETIF_MAX)
		return false;
	size_t size = (size_t)count * MAC_BYTES;
	uint8_t *block = (uint8_t *)sodium_malloc(size);
	if (block == nullptr)
		return false;
	bool ok = MacRead(block, count) && crypto_generichash(out, outlen, block, size, nullptr, 0) == 0;
	sodium_free(block);
	return ok;
}

bool OrvaHWCpuDigest(uint8_t *out, size_t outlen)
{
	if (!LengthOk(outlen))
		return false;
	uint32_t regs[4];
	OrvaHWCpuid(1, regs);
	uint8_t signature[4];
	memcpy(signature, &regs[0], sizeof(signature)); // little-endian on x86
	char brand[BRAND_BYTES + 1];
	memset(brand, 0, sizeof(brand));
	for (uint32_t i = 0; i < 3; i++) {
		OrvaHWCpuid(0x80000002 + i, regs);
		memcpy(brand + i * sizeof(regs), regs, sizeof(regs));
	}
	crypto_generichash_state state;
	bool ok = crypto_generichash_init(&state, nullptr, 0, outlen) == 0 &&
	          crypto_generichash_update(&state, signature, sizeof(signature)) == 0 &&
	          crypto_generichash_update(&state, (const unsigned char *)brand, strlen(brand)) == 0 &&
	          crypto_generichash_final(&state, out, outlen) == 0;
	sodium_memzero(&state, sizeof(state));
	return ok;
}
