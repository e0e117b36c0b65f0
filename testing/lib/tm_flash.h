// The flash-chip fixture: one flash image "/dev/mtdflash" and the partition
// devices "/dev/mtdN" as windows into it (their ".state" placement), the
// FIS directory written into its partition, the chip's request counters and
// its one injected failure (platform_mtd.h, docs/architecture.md).
#ifndef TM_FLASH_H
#define TM_FLASH_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform_mtd.h"
#include "testmachine.h"

struct TMFlashPart {
	std::string name;     // directory entry name
	std::string device;   // "/dev/mtdN"
	uint32_t base, size;  // flash offset and bytes
	std::string content;  // bytes at the start of the partition (data length)
};

static const char kTMFlashImage[] = "/dev/" PLATFORM_MTD_CHIP_IMAGE;
static const char kTMFlashFaults[] = "/dev/" PLATFORM_MTD_CHIP_FAULTS;

// A 256-byte directory entry; the fields the updater does not change carry
// recognisable bytes.
inline std::string TMFisEntry(const std::string &name, uint32_t base, uint32_t size, uint32_t dataLength)
{
	std::string e(256, '\0');
	for (size_t i = 36; i < 256; i++)
		e[i] = char(0x40 + i % 50);
	memcpy(&e[0], name.data(), std::min<size_t>(name.size(), 16));
	memcpy(&e[16], &base, 4);
	memcpy(&e[24], &size, 4);
	memcpy(&e[32], &dataLength, 4);
	return e;
}

inline void TMSetFlashPlacement(const std::string &device, uint32_t base, uint32_t size, uint32_t eraseSize)
{
	PLATFORM_MTD_STATE s;
	memset(&s, 0, sizeof s);
	s.eraseSize = eraseSize;
	s.placement = {base, size};
	TMWriteFile(device, "");
	TMWriteFile(device + ".state", std::string((const char *)&s, sizeof s));
}

// Lays the chip down: erased, each partition's content at its base, the
// directory (every part, in order, then the end marker) at the start of the
// part named "FIS directory", when there is one.
inline void TMLayDownFlash(uint32_t chipSize, uint32_t eraseSize, const std::vector<TMFlashPart> &parts)
{
	std::string chip(chipSize, '\xFF');
	std::string dir;
	for (const auto &p : parts)
		dir += TMFisEntry(p.name, p.base, p.size, (uint32_t)p.content.size());
	dir += std::string(256, '\xFF');
	for (const auto &p : parts) {
		chip.replace(p.base, p.content.size(), p.content);
		if (p.name == "FIS directory")
			chip.replace(p.base, dir.size(), dir);
		TMSetFlashPlacement(p.device, p.base, p.size, eraseSize);
	}
	TMWriteFile(kTMFlashImage, chip);
	TMWriteFile(kTMFlashFaults, "");
}

inline std::string TMFlashImage()
{
	return TMReadFile(kTMFlashImage);
}

// The window {offset, size} of a partition device.
inline MTD_PARTITION_PLACEMENT TMFlashPlacement(const std::string &device)
{
	PLATFORM_MTD_STATE s;
	memset(&s, 0, sizeof s);
	std::string file = TMReadFile(device + ".state");
	memcpy(&s, file.data(), std::min(file.size(), sizeof s));
	return s.placement;
}

inline PLATFORM_MTD_FAULTS TMFlashFaults()
{
	PLATFORM_MTD_FAULTS f;
	memset(&f, 0, sizeof f);
	std::string file = TMExists(kTMFlashFaults) ? TMReadFile(kTMFlashFaults) : "";
	memcpy(&f, file.data(), std::min(file.size(), sizeof f));
	return f;
}

// Makes the nth request of kind fail with err (0: EIO), counting afresh;
// onward: that one and every later one, as a chip that has gone bad.
inline void TMFlashFail(uint32_t kind, uint32_t nth, int32_t err = 0, bool onward = false)
{
	PLATFORM_MTD_FAULTS f;
	memset(&f, 0, sizeof f);
	f.failKind = kind | (onward ? PLATFORM_MTD_FAIL_ONWARD : 0);
	f.failNth = nth;
	f.failErrno = err;
	TMWriteFile(kTMFlashFaults, std::string((const char *)&f, sizeof f));
}

// The MSys chip: "/dev/msysflash" and its eight partitions "/dev/mtd0" to
// "/dev/mtd7", laid end to end as the table in "/dev/mtd0.state" says.
static const char kTMMsysImage[] = "/dev/" PLATFORM_MTD_MSYS_IMAGE;

struct TMMsysPart {
	uint32_t units;      // size in flash units of 16384 bytes
	std::string content; // bytes at the start of the partition (data length)
};

inline std::string TMMsysDevice(int k)
{
	return "/dev/mtd" + std::to_string(k);
}

// Lays the MSys chip down, formatted for units: the eight partitions in
// order, each holding its content and erased after it.
inline void TMLayDownMsysFlash(uint32_t units, const std::vector<TMMsysPart> &parts)
{
	PLATFORM_MTD_STATE s;
	memset(&s, 0, sizeof s);
	s.eraseSize = PLATFORM_MTD_MSYS_UNIT;
	std::string chip;
	for (int k = 0; k < MSYS_PARTITION_COUNT; k++) {
		TMWriteFile(TMMsysDevice(k), "");
		TMWriteFile(TMMsysDevice(k) + ".state", std::string((const char *)&s, sizeof s));
	}
	s.msysUnits = units;
	for (size_t k = 0; k < parts.size() && k < MSYS_PARTITION_COUNT; k++) {
		uint32_t size = parts[k].units * PLATFORM_MTD_MSYS_UNIT;
		s.msysTable.parts[k] = {size, (uint32_t)parts[k].content.size()};
		chip += parts[k].content + std::string(size - parts[k].content.size(), '\xFF');
	}
	TMWriteFile(TMMsysDevice(0) + ".state", std::string((const char *)&s, sizeof s));
	TMWriteFile(kTMMsysImage, chip);
	TMWriteFile(kTMFlashFaults, "");
}

inline MSYS_PARTITION_TABLE TMMsysTable()
{
	PLATFORM_MTD_STATE s;
	memset(&s, 0, sizeof s);
	std::string file = TMReadFile(TMMsysDevice(0) + ".state");
	memcpy(&s, file.data(), std::min(file.size(), sizeof s));
	return s.msysTable;
}

// The bytes of MSys partition k (the chip's bytes past its image read as
// erased).
inline std::string TMMsysPartition(int k)
{
	MSYS_PARTITION_TABLE t = TMMsysTable();
	size_t base = 0;
	for (int j = 0; j < k; j++)
		base += t.parts[j].size;
	std::string chip = TMReadFile(kTMMsysImage);
	std::string part = base < chip.size() ? chip.substr(base, t.parts[k].size) : "";
	return part + std::string(t.parts[k].size - part.size(), '\xFF');
}

#endif
