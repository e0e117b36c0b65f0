// Appends one line to a log file.
#include <stdio.h>
#include <unistd.h>

#include "olibc_error.h"

extern "C" int OLIBCErrorLogSet(const char *logPath, const char *text)
{
	if (logPath == nullptr || text == nullptr) {
		OLIBC_ERR(ORVAERR_BAD_PARAMETER);
		return -1;
	}
	FILE *fp = fopen(logPath, "a+");
	if (fp == nullptr) {
		OLIBC_ERR(ORVAERR_OPEN);
		return -1;
	}
	if (fprintf(fp, "%s", text) < 0 || fputs("\n", fp) == EOF) {
		OLIBC_ERR(ORVAERR_WRITE);
		fclose(fp);
		return -1;
	}
	// A full disk shows up only at flush, sync or close: each one counts.
	int failed = fflush(fp) != 0;
	failed |= fsync(fileno(fp)) != 0;
	failed |= fclose(fp) != 0;
	if (failed) {
		OLIBC_ERR(ORVAERR_WRITE);
		return -1;
	}
	return 0;
}
