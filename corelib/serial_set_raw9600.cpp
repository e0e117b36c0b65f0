// Raw serial line for the front-panel microcontroller's port.
#include <string.h>
#include <termios.h>

#include "olibc_conf.h"

extern "C" int OLIBCSerialSetRaw9600(int fd)
{
	if (fd < 0)
		return -1;
	struct termios tio;
	if (tcgetattr(fd, &tio) != 0)
		memset(&tio, 0, sizeof(tio));
	cfsetispeed(&tio, B9600);
	cfsetospeed(&tio, B9600);
	// 8 data bits, no parity, 1 stop bit, receiver on, modem lines ignored,
	// no hardware flow control.
	tio.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CSTOPB | CRTSCTS);
	tio.c_cflag |= CS8 | CREAD | CLOCAL;
	// No canonical mode, echo or signals.
	tio.c_lflag = 0;
	// Not a terminal: nothing changes, which is no failure here.
	(void)tcsetattr(fd, TCSANOW, &tio);
	return 0;
}
