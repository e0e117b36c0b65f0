// Line format of the checksum list, shared by its check and its parts (not
// exported).
#ifndef CKSUM_INTERNAL_H
#define CKSUM_INTERNAL_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#define CKSUM_HIDDEN __attribute__((visibility("hidden")))

// Widths read of the fields: a number, and the path.
#define CKSUM_NUMBER_WIDTH 15
#define CKSUM_PATH_WIDTH 255
// Room for the path of a fresh checksum output in /tmp.
#define CKSUM_TMP_PATH_SIZE 64
// The largest value a 15-character number field holds.
#define CKSUM_FIELD_MAX 999999999999999LL

// Copies the next field of the line at p into out (at most width bytes,
// terminated): leading spaces and tabs are skipped, the field ends at a
// space, a tab, a newline or the end of the line, and a longer field is cut
// at width (its remainder is the next field). Returns the position after
// the field, or nullptr when the line holds no further field.
CKSUM_HIDDEN const char *CksumNextField(const char *p, char *out, size_t width);

// 1 when the text is a decimal number (optional sign, digits only) and
// stores it in *value; else 0.
CKSUM_HIDDEN int CksumParseNumber(const char *text, long long *value);

// Writes the fresh checksum line of the file szPath (lstat'ed into st) into
// fd: "0 0" for a device or FIFO, "0 <size>" for a symbolic link, else the
// checksum tool's output. 0, ORVAERR_SYSCALL or ORVAERR_WRITE.
CKSUM_HIDDEN int CksumWriteFresh(int fd, const char *szPath, const struct stat *st);

// The four-byte sample with 64-bit offsets and sizes, as the check uses it:
// ORVACksumSampleGet's rule for files of any size (ORVAERR_CKSUM_OFFSET when
// offset plus size does not fit the list's 15-digit field).
CKSUM_HIDDEN int CksumSampleGet(const char *szPath, off_t *pOffset, int32_t *pSum, off_t *pSize);

// The fresh checksum output that ORVACksumTmpMatch compares: the check that
// made it names it for its own thread (nullptr: none), so that checks in
// several threads never compare each other's output.
CKSUM_HIDDEN void CksumSetFreshPath(const char *szTmpPath);

#endif
