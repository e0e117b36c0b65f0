// The serial of the container edition of the system, behind its edition
// test (never that edition here).
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "olibc_error.h"
#include "olibc_serial.h"
#include "serial_internal.h"

extern "C" int ORVADqxmIsRunning(void)
{
	return 0;
}

// Logs one failed argument check with the text of its condition.
static bool ArgFailed(bool ok, int line, const char *condition)
{
	if (!ok)
		syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", __FILE_NAME__, line, condition, 0);
	return !ok;
}

extern "C" int ORVADqxmGetSerialNumber(char *buf, int len)
{
	if (ArgFailed(buf != nullptr, __LINE__, "((void *)0) != szSerial") ||
	    ArgFailed(len > 0, __LINE__, "0 < cbSize")) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	int fd = open(ORVA_SERIAL_DQXM, O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	char text[ORVA_SERIAL_MAX + 1];
	int r = olibcSerialRead(fd, text);
	close(fd);
	if (r != 0) {
		OLIBC_ERR(ORVAERR_READ);
		return -1;
	}
	// A serial that does not fit gives an empty buffer, not an error.
	if (!olibcSerialPut(text, buf, len))
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
	return 0;
}
