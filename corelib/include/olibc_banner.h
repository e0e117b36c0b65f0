/* The version banner printed before the updater's usage text. */
#ifndef OLIBC_BANNER_H
#define OLIBC_BANNER_H

#include "olibc_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Prints the banner line (first text, build year, second text) on stdout. */
QXM_EXPORT void OLIBCPrintBanner(void);

/* The same for a given build-date string ("Mmm dd yyyy"); prints nothing
 * when the string holds no blank. */
QXM_EXPORT void OLIBCPrintBannerForDate(const char *buildDate);

#ifdef __cplusplus
}
#endif

#endif
