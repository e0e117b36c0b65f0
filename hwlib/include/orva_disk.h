/* The hardware library's disk functions. */
#ifndef ORVA_DISK_H
#define ORVA_DISK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the block device of the installed system's root file system into
 * szDevPath (cut to cbDevPath - 1 characters): 0, or -1 for a null buffer or
 * a size below 1. */
int32_t ORVADiskSysDevicePathGet(char *szDevPath, int32_t cbDevPath);

#ifdef __cplusplus
}
#endif

#endif
