// A program that links the core library only: prints the presented serial
// and custom serial ("<result> <text>" each on a line).
#include <stdio.h>

#include "olibc_serial.h"

int main(void)
{
	char serial[64] = {0}, custom[64] = {0};
	int r = ORVAGetSerialNumber(serial, sizeof(serial));
	int c = ORVAGetCustomSerialNumber(custom, sizeof(custom));
	printf("%d %s\n%d %s\n", r, serial, c, custom);
	return 0;
}
