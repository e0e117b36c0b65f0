/* Directory checksums: the checksum list "checksum.orva" of a directory
 * (one line per file: the cksum tool's CRC, size and relative path, then the
 * sample offset plus the file's size and the sum of four bytes sampled
 * there; an optional "#Orvacksum" trailer with the totals) and its check.
 *
 * These functions report by their result only: 0 or an ORVAERR_ number.
 * They never record the thread's error state. Sizes and offsets are 64-bit
 * in both builds. */
#ifndef OLIBC_CKSUM_H
#define OLIBC_CKSUM_H

#include "olibc_export.h"

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The name of a directory's checksum list. */
#define ORVA_CKSUM_LIST "checksum.orva"

/* The checksum tool and its arguments before the file name. */
#define ORVA_CKSUM_TOOL "/usr/bin/cksum"

/* 0 when every entry of szDir's checksum list verifies (the trailer is
 * optional); ORVAERR_CKSUM_ARG for a null or empty szDir; otherwise the
 * number of the first failure. */
QXM_EXPORT int ORVACksumCheckDir(const char *szDir);

/* The check itself; with strict set the trailer is required. */
QXM_EXPORT int ORVACksumCheckDirEx(const char *szDir, int strict);

/* The check of szDir's files against a checksum list open as fd (read from
 * its start; the descriptor's offset moves), for a caller whose list is not
 * the directory's own: 0 when every entry verifies (the trailer is
 * optional); ORVAERR_CKSUM_ARG for a null or empty szDir or a negative fd;
 * otherwise the number of the first failure. */
QXM_EXPORT int ORVACksumCheckDirListFd(const char *szDir, int fd);

/* The four-byte sample of szPath (symbolic links not followed). *pOffset in:
 * negative picks a pseudo-random position, otherwise the stored value
 * (offset plus size) of a list entry; out: the offset actually used. *pSum
 * and *pSize receive the sum and the file's size. 0, or an ORVAERR_ number.
 * The values are 32-bit: a file of 2 GiB or more gives ORVAERR_CKSUM_OFFSET
 * and nothing is written (the check of a directory samples such files
 * itself). */
QXM_EXPORT int ORVACksumSampleGet(const char *szPath, int32_t *pOffset, int32_t *pSum, int32_t *pSize);

/* The same sample of the file open as fd (what fstat of the descriptor
 * shows; the descriptor's offset moves), for a caller that has checked the
 * file it opened and must not look its name up again. */
QXM_EXPORT int ORVACksumSampleGetFd(int fd, int32_t *pOffset, int32_t *pSum, int32_t *pSize);

/* 0 when the first line of the fresh checksum output holds the CRC szCrc
 * and the size szSize (compared as strings); ORVAERR_OPEN when there is none
 * or it cannot be read; else ORVAERR_CKSUM_MISMATCH. The fresh output is the
 * one that the check running in the calling thread made for its current
 * entry: a thread has one only while its check compares that entry. */
QXM_EXPORT int ORVACksumTmpMatch(const char *szCrc, const char *szSize);

#ifdef __cplusplus
}
#endif

#endif
