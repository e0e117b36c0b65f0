// Helpers shared by the serial-number readers.
#ifndef SERIAL_INTERNAL_H
#define SERIAL_INTERNAL_H

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "olibc_serial.h"

// Reads at most ORVA_SERIAL_MAX bytes of fd into text (terminated, one
// final line end removed): 0, or -1 when the read fails.
static inline int olibcSerialRead(int fd, char text[ORVA_SERIAL_MAX + 1])
{
	memset(text, 0, ORVA_SERIAL_MAX + 1);
	ssize_t n;
	while ((n = read(fd, text, ORVA_SERIAL_MAX)) < 0 && errno == EINTR)
		;
	if (n < 0)
		return -1;
	text[n] = '\0';
	size_t len = strlen(text);
	if (len > 0 && text[len - 1] == '\n')
		text[len - 1] = '\0';
	return 0;
}

// Copies the serial into buf of len bytes: true. A serial that does not fit
// leaves len zero bytes instead: false.
static inline bool olibcSerialPut(const char *text, char *buf, int len)
{
	size_t n = strlen(text);
	if (n >= (size_t)len) {
		memset(buf, 0, (size_t)len);
		return false;
	}
	memcpy(buf, text, n + 1);
	return true;
}

#endif
