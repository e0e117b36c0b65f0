/* The drive compatibility database: whether a drive model and firmware is
 * supported, unverified or not supported on a release of the operating
 * system, by the maker's per-model JSON databases in
 * "/var/lib/disk-compatibility/". */
#ifndef ORVA_DISK_COMPAT_H
#define ORVA_DISK_COMPAT_H

#include "olibc_export.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;
struct array_list;

#define DISK_COMPAT_DB_DIR "/var/lib/disk-compatibility/"
#define DISK_COMPAT_DB_FORMAT "/var/lib/disk-compatibility/%s_v7.db"

/* Answers of ORVADiskCompatibilityGet. */
#define DISK_COMPAT_ERROR 0
#define DISK_COMPAT_SUPPORT 1
#define DISK_COMPAT_UNVERIFIED 2
#define DISK_COMPAT_NOT_SUPPORT 3
#define DISK_COMPAT_DISABLED 4
#define DISK_COMPAT_ORVANTIX_NOT_SUPPORT 5

/* The answer for the disk at devPath on the system version build.nano;
 * force 1 asks even when the machine model lacks the feature. */
QXM_EXPORT int ORVADiskCompatibilityGet(const char *devPath, int build, int nano, int force);
/* ORVADiskCompatibilityGet for the running system's version; 0 when that
 * version cannot be read. */
QXM_EXPORT int ORVADiskCompatibilityGetCurrent(const char *devPath, int force);
/* The path of the database for the disk's enclosure: 0, or -1. */
QXM_EXPORT int ORVADiskCompatDbPathGet(const char *devPath, char *buf, size_t len);
/* The answer (1, 2, 3, or 0 for none) of a timeline object for a version
 * text: 0 with *out set, or -1 when the timeline is unusable. */
QXM_EXPORT int ORVADiskCompatTimelineGet(struct json_object *timeline, const char *version, int *out);
/* The running system's build and nano numbers: 0, or -1. */
QXM_EXPORT int ORVADiskCompatOsVersionGet(int *build, int *nano);
/* The text of a string member into buf: 0, or -1. */
QXM_EXPORT int ORVADiskCompatJsonStringGet(struct json_object *obj, const char *key, char *buf, int len);
/* The array of an array member: 0, or -1. */
QXM_EXPORT int ORVADiskCompatJsonArrayGet(struct json_object *obj, const char *key, struct array_list **out);

#ifdef __cplusplus
}
#endif

#endif
