// The disk enumeration's own functions, shared by its sources (not
// exported through a public header).
#ifndef DISK_ENUM_INTERNAL_H
#define DISK_ENUM_INTERNAL_H

#include <stdint.h>

#include "orva_disk.h"

extern "C" {
// Appends the records of the disks of one port type to *ppList: their
// number, or -1 when the port type cannot be enumerated.
int32_t DiskInfoEnumPortType(DISK_LIST **ppList, DISK_PORT_TYPE type, const HIBERNATION_INFO *pSleeping);
// Writes one cache record of pInfo to fd, whole: 0, or -1 (errno set).
int EnumDetailRecordWrite(int fd, const DISK_INFO *pInfo);
}

// The 308 bytes of the cache record of pInfo (little-endian, the target's
// layout whatever the build).
void EnumDetailRecordEncode(const DISK_INFO *pInfo, unsigned char record[ENUM_DETAIL_RECORD_SIZE]);
// The record's fields into pInfo (erasing left alone); every text ends
// within its field.
void EnumDetailRecordDecode(const unsigned char record[ENUM_DETAIL_RECORD_SIZE], DISK_INFO *pInfo);

#endif
