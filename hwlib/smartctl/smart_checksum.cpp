// The checksum of a 512-byte ATA structure and the byte swap of its 16-bit
// fields.
#include <stdint.h>

#include "orva_smart.h"
#include "smart_internal.h"

extern "C" unsigned char SmartChecksum(const unsigned char *pSector)
{
	unsigned char sum = 0;
	if (pSector == nullptr)
		return 0xFF;
	for (int i = 0; i < SMART_SECTOR_SIZE; i++)
		sum = (unsigned char)(sum + pSector[i]);
	return sum;
}

extern "C" void SmartSwapBytes2(void *p)
{
	if (p == nullptr)
		return;
	uint8_t *b = static_cast<uint8_t *>(p);
	uint8_t low = b[0];
	b[0] = b[1];
	b[1] = low;
}
