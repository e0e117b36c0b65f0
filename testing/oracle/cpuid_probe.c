/* Prints the processor's signature (leaf 1, eax, as its four little-endian
 * bytes) and its brand string (leaves 0x80000002 to 0x80000004, all 48
 * bytes), in hexadecimal, one a line:
 *   signature <8 hex digits>
 *   brand <96 hex digits>
 * Built for the same target as the code under test, so that it runs where
 * and as that code runs (natively, or under the same emulator). */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static void Cpuid(uint32_t leaf, uint32_t r[4])
{
	__asm__ volatile("cpuid" : "=a"(r[0]), "=b"(r[1]), "=c"(r[2]), "=d"(r[3]) : "a"(leaf), "c"(0));
}

static void PrintHex(const char *name, const unsigned char *bytes, size_t n)
{
	printf("%s ", name);
	for (size_t i = 0; i < n; i++)
		printf("%02x", bytes[i]);
	printf("\n");
}

int main(void)
{
	uint32_t r[4];
	unsigned char sig[4], brand[48];
	Cpuid(1, r);
	for (int i = 0; i < 4; i++)
		sig[i] = (unsigned char)(r[0] >> (8 * i));
	for (uint32_t leaf = 0; leaf < 3; leaf++) {
		Cpuid(0x80000002u + leaf, r);
		for (int w = 0; w < 4; w++)
			for (int i = 0; i < 4; i++)
				brand[leaf * 16 + w * 4 + i] = (unsigned char)(r[w] >> (8 * i));
	}
	PrintHex("signature", sig, sizeof(sig));
	PrintHex("brand", brand, sizeof(brand));
	return 0;
}
