// The calling thread's error record: written on failure, read by the caller
// right after a call that failed. Nothing clears it on success.
#include "olibc_error.h"

static thread_local ERR_STATE gErrState;

extern "C" void OLIBCErrSet(int code, const char *file, int line)
{
	gErrState.code = code;
	gErrState.file = file;
	gErrState.line = line;
}

extern "C" int OLIBCErrGet(void)
{
	return gErrState.code;
}

extern "C" const char *OLIBCErrGetFile(void)
{
	return gErrState.file;
}

extern "C" int OLIBCErrGetLine(void)
{
	return gErrState.line;
}
