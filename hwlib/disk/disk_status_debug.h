// The value reader behind the disk status debug override getters (not
// exported in a public header).
#ifndef DISK_STATUS_DEBUG_H
#define DISK_STATUS_DEBUG_H

// Size of an override value buffer: values are cut to 127 characters.
#define DISK_STATUS_DEBUG_VALUE_SIZE 128

extern "C" {
// The value of szKey in the override file's section of the disk's serial
// number, into szValue (DISK_STATUS_DEBUG_VALUE_SIZE bytes): 1 found, 0 no
// override, -1 error (recorded).
int DiskStatusDebugValueGet(const char *szDevPath, const char *szKey, char *szValue);
}

#endif
