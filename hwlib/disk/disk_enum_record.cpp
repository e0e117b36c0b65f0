// One record of the monitor daemon's disk cache: 308 bytes, little-endian,
// fields at fixed offsets (index, slot, container, unit, partition, name,
// path, model, size, temperature, block size). It is read and written field
// by field, so that a 64-bit build agrees with the 32-bit target byte for
// byte.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "disk_enum_internal.h"
#include "olibc_proc_util.h"

enum {
	kOffIndex = 0,
	kOffSlot = 4,
	kOffContainer = 8,
	kOffUnit = 12,
	kOffPartition = 16,
	kOffName = 20,
	kOffPath = 36,
	kOffModel = 164,
	kOffSize = 292,
	kOffTemperature = 300,
	kOffBlockSize = 304,
};
static_assert(kOffBlockSize + 4 == ENUM_DETAIL_RECORD_SIZE, "cache record size");
static_assert(kOffPath - kOffName == sizeof(((DISK_INFO *)nullptr)->name), "name field");
static_assert(kOffModel - kOffPath == sizeof(((DISK_INFO *)nullptr)->path), "path field");
static_assert(kOffSize - kOffModel == sizeof(((DISK_INFO *)nullptr)->model), "model field");

static void PutLe(unsigned char *p, uint64_t value, int width)
{
	for (int i = 0; i < width; i++)
		p[i] = (unsigned char)(value >> (8 * i));
}

static uint64_t GetLe(const unsigned char *p, int width)
{
	uint64_t value = 0;
	for (int i = width - 1; i >= 0; i--)
		value = (value << 8) | p[i];
	return value;
}

static void PutInt32(unsigned char *record, int off, int32_t value)
{
	PutLe(record + off, (uint32_t)value, 4);
}

static int32_t GetInt32(const unsigned char *record, int off)
{
	return (int32_t)(uint32_t)GetLe(record + off, 4);
}

// A text field: the text, then NUL bytes to the field's end.
static void PutText(unsigned char *record, int off, const char *text, size_t width)
{
	size_t len = strnlen(text, width);
	memcpy(record + off, text, len);
	memset(record + off + len, 0, width - len);
}

// The field into a buffer of the same width, ended within it.
static void GetText(const unsigned char *record, int off, char *text, size_t width)
{
	memcpy(text, record + off, width);
	text[width - 1] = '\0';
}

void EnumDetailRecordEncode(const DISK_INFO *pInfo, unsigned char record[ENUM_DETAIL_RECORD_SIZE])
{
	PutInt32(record, kOffIndex, pInfo->index);
	PutInt32(record, kOffSlot, pInfo->slot);
	PutInt32(record, kOffContainer, pInfo->container);
	PutInt32(record, kOffUnit, pInfo->unit);
	PutInt32(record, kOffPartition, pInfo->partition);
	PutText(record, kOffName, pInfo->name, sizeof(pInfo->name));
	PutText(record, kOffPath, pInfo->path, sizeof(pInfo->path));
	PutText(record, kOffModel, pInfo->model, sizeof(pInfo->model));
	PutLe(record + kOffSize, pInfo->size, 8);
	PutInt32(record, kOffTemperature, pInfo->temperature);
	PutInt32(record, kOffBlockSize, pInfo->blocksize);
}

void EnumDetailRecordDecode(const unsigned char record[ENUM_DETAIL_RECORD_SIZE], DISK_INFO *pInfo)
{
	pInfo->index = GetInt32(record, kOffIndex);
	pInfo->slot = GetInt32(record, kOffSlot);
	pInfo->container = GetInt32(record, kOffContainer);
	pInfo->unit = GetInt32(record, kOffUnit);
	pInfo->partition = GetInt32(record, kOffPartition);
	GetText(record, kOffName, pInfo->name, sizeof(pInfo->name));
	GetText(record, kOffPath, pInfo->path, sizeof(pInfo->path));
	GetText(record, kOffModel, pInfo->model, sizeof(pInfo->model));
	pInfo->size = GetLe(record + kOffSize, 8);
	pInfo->temperature = GetInt32(record, kOffTemperature);
	pInfo->blocksize = GetInt32(record, kOffBlockSize);
}

extern "C" int EnumDetailRecordWrite(int fd, const DISK_INFO *pInfo)
{
	if (fd < 0 || pInfo == nullptr) {
		errno = EINVAL;
		return -1;
	}
	unsigned char record[ENUM_DETAIL_RECORD_SIZE];
	EnumDetailRecordEncode(pInfo, record);
	return OLIBCProcWriteFull(fd, record, sizeof(record), -1, nullptr) < 0 ? -1 : 0;
}
