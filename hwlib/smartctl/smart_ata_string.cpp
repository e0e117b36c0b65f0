// A text field of ATA IDENTIFY data as a plain string: the field stores two
// characters per 16-bit word, the first in the high byte.
#include <ctype.h>
#include <string.h>

#include "orva_smart.h"

#define ATA_STRING_MAX 64

extern "C" void SmartAtaStringFormat(char *szOut, const char *pField, int cbField)
{
	if (szOut == nullptr)
		return;
	szOut[0] = '\0';
	if (pField == nullptr || cbField <= 0)
		return;
	int n = cbField < ATA_STRING_MAX ? cbField : ATA_STRING_MAX;
	char text[ATA_STRING_MAX + 1];
	for (int i = 0; i + 1 < n; i += 2) {
		text[i] = pField[i + 1];
		text[i + 1] = pField[i];
	}
	if (n % 2 != 0)
		text[n - 1] = pField[n - 1];
	text[n] = '\0';
	const char *start = text;
	while (*start != '\0' && isspace((unsigned char)*start))
		start++;
	size_t len = strlen(start);
	while (len > 0 && isspace((unsigned char)start[len - 1]))
		len--;
	memcpy(szOut, start, len);
	szOut[len] = '\0';
}
