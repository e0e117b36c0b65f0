/* Thread-local error state of the core, hardware and high-availability
 * libraries, and the log-line appender. */
#ifndef OLIBC_ERROR_H
#define OLIBC_ERROR_H

#include "olibc_export.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One per thread, zero at thread start. */
typedef struct {
	int32_t line;     /* source line at which the failure was detected */
	const char *file; /* source file of the failing function (static string) */
	int32_t code;     /* one of the ORVAERR_ codes */
} ERR_STATE;

#define ORVAERR_BUFFER_TOO_SMALL 0x0100
#define ORVAERR_OUT_OF_MEMORY 0x0200
#define ORVAERR_LOCK_TIMEOUT 0x0400
#define ORVAERR_UNLOCK 0x0500
#define ORVAERR_NOT_EXIST 0x0700
#define ORVAERR_EXIST 0x0800
#define ORVAERR_OPEN 0x0900
#define ORVAERR_READ 0x0A00
#define ORVAERR_WRITE 0x0B00
#define ORVAERR_BAD_PARAMETER 0x0D00
#define ORVAERR_KEY_NOT_FOUND 0x2000
#define ORVAERR_SECTION_NOT_FOUND 0x2200
#define ORVAERR_LSEEK 0x2600
#define ORVAERR_STAT 0x2700
#define ORVAERR_RENAME 0x2800
#define ORVAERR_EXEC 0x2A00
#define ORVAERR_XML 0x2B00
#define ORVAERR_NOT_SUPPORTED 0x2D00
#define ORVAERR_CKSUM_ARG 0x3100
#define ORVAERR_CKSUM_OFFSET 0x3200
#define ORVAERR_CKSUM_MISMATCH 0x3800
#define ORVAERR_MKDIR 0x3C00
#define ORVAERR_BAD_FORMAT 0x4000
#define ORVAERR_ATA_COMMAND 0x6C00
#define ORVAERR_UNICODE 0x8000
#define ORVAERR_SYSCALL 0x8100
#define ORVAERR_VOLUME_INFO 0x8300
#define ORVAERR_FORK 0x9700
#define ORVAERR_NOT_DIRECTORY 0xA100
#define ORVAERR_PORT_LIST_TOO_LONG 0xBE00
#define ORVAERR_LIST_TOO_LONG 0xBF00
#define ORVAERR_NETIF_KIND 0xD900
#define ORVAERR_CLOSE 0xE300
#define ORVAERR_VOLUME_TABLE 0xF100

QXM_EXPORT void OLIBCErrSet(int code, const char *file, int line);
QXM_EXPORT int OLIBCErrGet(void);
QXM_EXPORT const char *OLIBCErrGetFile(void);
QXM_EXPORT int OLIBCErrGetLine(void);

/* Appends text and a newline to logPath (created when missing): 0, or -1. */
QXM_EXPORT int OLIBCErrorLogSet(const char *logPath, const char *text);

#ifdef __cplusplus
}
#endif

/* Records a failure with the calling source file's own name and line. */
#define OLIBC_ERR(code) OLIBCErrSet((code), __FILE_NAME__, __LINE__)

/* The "[0x%04X %s:%d]" triple that callers append to their log lines. */
#define OLIBC_ERR_FMT "[0x%04X %s:%d]"
#define OLIBC_ERR_ARGS OLIBCErrGet(), OLIBCErrGetFile(), OLIBCErrGetLine()

#endif
