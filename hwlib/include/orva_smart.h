/* The hardware library's disk command functions: the four SMART command
 * interfaces, firmware/serial/SMART reads, temperatures with SCT, and the
 * disk status debug overrides. */
#ifndef ORVA_SMART_H
#define ORVA_SMART_H

#include "olibc_export.h"

#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Command interfaces ---- */

/* Command numbers shared by the four interfaces. */
typedef enum SMART_COMMAND {
	SMART_ENABLE = 0,
	SMART_READ_VALUES = 1,
	SMART_READ_THRESHOLDS = 2,
	SMART_READ_LOG_SELFTEST = 3,
	SMART_CHECK_POWER_MODE = 4,
	SMART_IDLE = 5,
	SMART_STANDBY_IMMEDIATE = 6,
	SMART_IDENTIFY = 7,
	SMART_PIDENTIFY = 8,
	SMART_PROBE = 9,
	SMART_SCSI_INQUIRY = 10,
	SMART_SCSI_INQUIRY_UNIT_SERIAL = 11,
	SMART_SCSI_LOG_SENSE_READ_ERROR = 12,
	SMART_SCSI_LOG_SENSE_WRITE_ERROR = 13,
	SMART_SCSI_LOG_SENSE_VERIFY_ERROR = 14,
	SMART_SCSI_LOG_SENSE_TEMPERATURE = 15,
	SMART_SCSI_LOG_SENSE_BACKGROUND_SCAN = 16,
	SMART_SCSI_LOG_SENSE_SELFTEST = 17,
	SMART_SCSI_MODE_SELECT = 18,
	SMART_SCSI_MODE_SENSE_IEC = 19,
	SMART_SCSI_MODE_SENSE_IEC_CHANGEABLE = 20,
	SMART_SCSI_MODE_SENSE_CONTROL = 21,
	SMART_SCSI_REQUEST_SENSE = 22,
	SMART_SCSI_START_STOP_UNIT = 23,
	SMART_SCSI_SYNCHRONIZE_CACHE = 24,
	SMART_SCSI_TEST_UNIT_READY = 25,
	SMART_READ_LOG_DIRECTORY = 26
} SMART_COMMAND;

/* One command interface: (open descriptor, command number, data buffer)
 * gives 0 or -1. */
typedef int32_t (*SMART_COMMAND_INTERFACE)(int fd, int command, char *data);

QXM_EXPORT int32_t ata_command_interface(int fd, int command, char *data);
QXM_EXPORT int32_t sat_command_interface(int fd, int command, char *data);
QXM_EXPORT int32_t sas_command_interface(int fd, int command, char *data);
QXM_EXPORT int32_t marvell_command_interface(int fd, int command, char *data);

/* The interface for a disk; never fails. */
QXM_EXPORT SMART_COMMAND_INTERFACE ORVASmartCommandInterfaceGet(const char *szDevPath);

/* The 8-bit sum of a 512-byte sector (0: its checksum byte is valid). */
QXM_EXPORT unsigned char SmartChecksum(const unsigned char *pSector);
/* Exchanges the two bytes of a 16-bit field in place. */
QXM_EXPORT void SmartSwapBytes2(void *p);

/* ---- Privilege section ---- */

/* The effective ids noted on entering the section. */
typedef struct PRIV_SECTION {
	uid_t euid;
	gid_t egid;
} PRIV_SECTION;

/* Gives the process root effective ids, noting the caller's in pSection. */
QXM_EXPORT void ENTERCriticalSection(PRIV_SECTION *pSection);
/* Puts back the effective ids noted by ENTERCriticalSection. */
QXM_EXPORT void LEAVECriticalSection(const PRIV_SECTION *pSection);

/* ---- Firmware, serial and SMART data reads ---- */

/* One SMART attribute entry (12 bytes) of the values or thresholds sector. */
#define SMART_ATTR_COUNT 30
#define SMART_ATTR_SIZE 12

QXM_EXPORT int DoSmartFirmAndSerialRead(const char *szDevPath, char *szFirm, int cbFirm, char *szSerial,
                                        int cbSerial, int keep);
QXM_EXPORT int SmartFirmAndSerialRead(const char *szDevPath, char *szFirm, int cbFirm, char *szSerial,
                                      int cbSerial);
QXM_EXPORT int SmartSerialRead(const char *szDevPath, char *szSerial, int cbSerial);
/* values: 512 bytes; thresholds: 512 bytes or NULL. */
QXM_EXPORT int SmartDataRead(const char *szDevPath, unsigned char *pValues, unsigned char *pThresholds);
QXM_EXPORT int SmartValuesRead(const char *szDevPath, int fd, unsigned char *pValues);
QXM_EXPORT int SmartTemperature194Get(const unsigned char *pValues);
QXM_EXPORT int SmartTemperature190Get(const unsigned char *pValues);
/* szOut: at least 16 bytes; pEntry: one 12-byte attribute entry. */
QXM_EXPORT long long SmartAttribRawValueParse(char *szOut, const unsigned char *pEntry);
QXM_EXPORT void SmartAtaStringFormat(char *szOut, const char *pField, int cbField);

/* ---- Temperature and SCT ---- */

QXM_EXPORT int ORVADiskTemperatureGet(const char *szDevPath);
QXM_EXPORT int ORVADiskSctTemperatureGet(const char *szDevPath);
QXM_EXPORT int ORVADiskSctCmdSupportGet(const char *szDevPath);
QXM_EXPORT int ORVADiskSctCmdSupportCheck(const char *szDevPath);
QXM_EXPORT int DiskSctOffActionGet(const char *szDevPath);
QXM_EXPORT int ORVADiskTemperatureGetFromCache(const char *szDev);

/* ---- Disk status debug overrides ---- */

#define DISK_STATUS_DEBUG_FILE "/tmp/.disk_status_debug"

typedef struct SMART_INFO_NODE {
	char *attrText0;
	char *attrText1;
	char *attrText2;
	char *attrText3;
	char *attrText4;
	char *attrText5;
	int32_t value;
	struct SMART_INFO_NODE *next;
} SMART_INFO_NODE;

QXM_EXPORT int ORVADiskStatusDebugSmartInfoGet(const char *szDevPath, SMART_INFO_NODE **ppList);
QXM_EXPORT int ORVADiskStatusDebugSmartTestGet(const char *szDevPath, int32_t *pStatus);
QXM_EXPORT int ORVADiskStatusDebugAdvCodeGet(const char *szDevPath, char *szBuf, int cbBuf);
QXM_EXPORT int ORVADiskStatusDebugUncGet(const char *szDevPath, int32_t *pValue);
QXM_EXPORT int ORVADiskStatusDebugLifeGet(const char *szDevPath, int32_t *pValue);
QXM_EXPORT int ORVADiskStatusDebugTempGet(const char *szDevPath, int32_t *pValue);
QXM_EXPORT void SmartInfoListFree(SMART_INFO_NODE *pList);

#ifdef __cplusplus
}
#endif

#endif
