// Unit-level operations over chained chips served by the simulator: the
// disk index across chips, the walks over every chip, the joined device
// lists, and the fixed answers of a unit handle.
#include "ebox_fixture.h"
#include "olibc_error.h"

// Every chip is put on ata3 port 2, so the chips laid by one test share a port and merge into a
// single unit.
static EBoxChip Chained(int host, const std::string &deviceId, const std::string &unique, const std::string &emid,
			const std::string &devices)
{
	EBoxChip c;
	c.host = host;
	c.deviceId = deviceId;
	c.unique = unique;
	c.emid = emid;
	c.devices = devices;
	c.sataHost = "ata3";
	c.portNo = "2";
	return c;
}

class EBoxUnit : public ::testing::Test {
      protected:
	EBOX_HOST_INFO *list = nullptr;
	EBOX_HANDLE *u = nullptr;

	void SetUp() override { EBoxLayBios(1); }
	void TearDown() override { ORVAEBoxHostInfoFree(list); }

	// Requires exactly one unit record, points u at its handle and clears the log, so the expected
	// words start at the operation under test. An ASSERT failure here returns only from Lay.
	void Lay(const std::vector<EBoxChip> &chips)
	{
		for (const auto &c : chips)
			EBoxLayChip(c);
		ASSERT_EQ(ORVAEBoxHostInfoEnum(&list), 1);
		u = &list->handle;
		EBoxLogClear();
	}
};

// Prefixes each word with hostN and a space, the form in which the log records which chip was
// written.
static std::vector<std::string> On(int host, std::vector<std::string> words)
{
	for (auto &w : words)
		w = "host" + std::to_string(host) + " " + w;
	return words;
}

// Joins the parts in the order given, e.g. chip 1's words before chip 2's.
static std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts)
{
	std::vector<std::string> all;
	for (const auto &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}

TEST_F(EBoxUnit, TwoChained9705Chips)
{
	Lay({Chained(1, "88SM9705", "RXD1213", "0", "/dev/sdaa,/dev/sdab,/dev/sdac"),
	     Chained(2, "88SM9705", "RXD1213", "1", "/dev/sdad,/dev/sdae,/dev/sdaf")});
	// Three disks per 9705 chip, two chips: 6.
	EXPECT_EQ(u->MaxDiskGet(u), 6);
	EXPECT_STREQ(u->UniqueGet(u), "Orvantix-RXD1213");
	EXPECT_EQ(u->IsSupportPowerBtnDisable(u), 1);

	// Disk 4 of the unit is disk 1 of the second chip.
	EXPECT_EQ(u->LedDiskStatusControl(u, 4, 4), 1);
	EXPECT_EQ(EBoxLog(), On(2, {"0x700", "0x500", "0x700", "0x702", "0x602", "0x702"}));
	EBoxLogClear();
	// Disk numbers run from 0, so 6 is past the last of the six disks, and nothing is written.
	EXPECT_EQ(u->LedDiskStatusControl(u, 4, 6), 0);
	EXPECT_TRUE(EBoxLog().empty());

	// Both the all-disk status and the light go to every chip in chain order, each chip getting
	// the same six words.
	EXPECT_EQ(u->LedDiskStatusAllControl(u, 4), 1);
	std::vector<std::string> all = {"0x700", "0x500", "0x700", "0x71f", "0x61f", "0x71f"};
	EXPECT_EQ(EBoxLog(), Cat({On(1, all), On(2, all)}));
	EBoxLogClear();
	EXPECT_EQ(u->LedDiskLight(u, 0), 1);
	std::vector<std::string> light = {"0x700", "0x500", "0x700", "0x75f", "0x65f", "0x75f"};
	EXPECT_EQ(EBoxLog(), Cat({On(1, light), On(2, light)}));

	char buf[512] = "";
	// The six paths are joined with commas: 6 × 9 characters plus 5 commas, 59 in all.
	ASSERT_EQ(u->DiskPathGet(u, buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "/dev/sdaa,/dev/sdab,/dev/sdac,/dev/sdad,/dev/sdae,/dev/sdaf");
	char small[256] = "";
	// A 256-byte buffer is refused even though the 59 characters would fit.
	EXPECT_EQ(u->DiskPathGet(u, small, sizeof(small)), 0);
	// The joined lists must fit whole with their separators.
	memset(buf, 'x', 470);
	buf[470] = '\0';
	// The list is appended to what the buffer already holds: 470 + 59 characters exceed the 511
	// that 512 bytes allow.
	EXPECT_EQ(u->DiskPathGet(u, buf, sizeof(buf)), 0);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_LIST_TOO_LONG);

	int32_t flag = 7;
	// 0 when no chip is in error handling; a null flag pointer still returns 1.
	EXPECT_EQ(u->ErrorProcessGet(u, &flag), 1);
	EXPECT_EQ(flag, 0);
	EXPECT_EQ(u->ErrorProcessGet(u, nullptr), 1);
	// On a unit handle, Wait and Signal only log the message below and return 1.
	EXPECT_EQ(u->Wait(u), 1);
	EXPECT_EQ(u->Signal(u), 1);
	EXPECT_NE(TMSyslog().find("This function should not be called!!!."), std::string::npos);
}

TEST_F(EBoxUnit, SecondChipInErrorHandling)
{
	EBoxChip behind = Chained(2, "88SM9705", "RXD1213", "1", "/dev/sdad");
	// errorHandle yes puts the chip behind into error handling, which sets the unit's flag and
	// makes its disk count fail.
	behind.errorHandle = "yes";
	Lay({Chained(1, "88SM9705", "RXD1213", "0", "/dev/sdaa"), behind});
	int32_t flag = 0;
	EXPECT_EQ(u->ErrorProcessGet(u, &flag), 1);
	EXPECT_EQ(flag, 1);
	EXPECT_EQ(u->MaxDiskGet(u), -1);
	EXPECT_NE(TMSyslog().find("failed to get disk number of host 2"), std::string::npos);
	// Disk 4 is the second chip's: it answers as a chip in error handling
	// does, done, without touching a register.
	EBoxLogClear();
	EXPECT_EQ(u->LedDiskStatusControl(u, 4, 4), 1);
	EXPECT_TRUE(EBoxLog().empty());
}

TEST_F(EBoxUnit, Chained3xxxBehindChipReadsPin6)
{
	EBoxChip head = Chained(3, "88SM3726", "RX1212", "0", "/dev/sdba,/dev/sdbb,/dev/sdbc");
	EBoxChip behind = Chained(4, "88SM3726", "RX1212", "1", "/dev/sdbd,/dev/sdbe,/dev/sdbf");
	// The chip behind reports its status word on pin 6, and only that pin holds a value, so a read
	// of the wrong pin would show in the words.
	behind.statusPin = 6;
	behind.regs = {{6, 0x4}};
	Lay({head, behind});
	EXPECT_EQ(u->MaxDiskGet(u), 6);
	// Disk 4 is disk 1 of the chip behind, whose status word is on pin 6.
	EXPECT_EQ(u->LedDiskStatusControl(u, 4, 4), 1);
	EXPECT_EQ(EBoxLog(), On(4, {"0x300", "0x200", "0x280", "0x3"}));
	EXPECT_EQ(u->LedDiskLight(u, 1), 1) << "no chip has the slot";
	EXPECT_EQ(u->DeepSleepLedCtl(u, 1), 1);
	// This family does not support disabling the power button, while the 9705 pair above does.
	EXPECT_EQ(u->IsSupportPowerBtnDisable(u), 0);
	int32_t mask = 0;
	// 0 here, whereas the missing-handle test below gets -1 for a null mask.
	EXPECT_EQ(u->RedundantPowerStatGet(u, &mask), 0);
}

TEST_F(EBoxUnit, MissingHandles)
{
	// A null out handle is refused before the host directory is even looked at.
	EXPECT_EQ(ORVAEBoxUnitHandleGet(EBoxHostDir(9).c_str(), nullptr, 9), 0);
	EBoxChip c = Chained(9, "88SM9705", "RXD1213", "0", "/dev/sdza");
	EBoxLayHost(c);
	EBOX_HANDLE unit;
	ASSERT_EQ(ORVAEBoxUnitHandleGet(EBoxHostDir(9).c_str(), &unit, 9), 1);
	// Its chip handle is still empty.
	EXPECT_STREQ(unit.UniqueGet(&unit), "Unknown");
	EXPECT_EQ(unit.IsPowerOn(&unit, nullptr), -1);
	EXPECT_EQ(unit.FanspeedGet(&unit), 1);
	// With no chip behind it, a pin maps to itself.
	EXPECT_EQ(unit.PinMap(&unit, 17), 17);
	EXPECT_EQ(unit.DeepSleepLedCtl(&unit, 1), 1);
	EXPECT_EQ(unit.LedDiskStatusControl(&unit, 4, 0), 0);
	EXPECT_EQ(unit.MaxDiskGet(&unit), 0);
	// A unit handle has no write hook of its own.
	EXPECT_EQ(unit.WriteGpioHook, nullptr);
	OLIBCErrSet(0, nullptr, 0);
	// A null handle is a bad parameter for SwitchModeGet; PsuBuzzerMute likewise returns -1.
	EXPECT_EQ(unit.SwitchModeGet(nullptr), -1);
	EXPECT_EQ(OLIBCErrGet(), ORVAERR_BAD_PARAMETER);
	EXPECT_EQ(unit.PsuBuzzerMute(nullptr), -1);
	EXPECT_EQ(unit.RedundantPowerStatGet(&unit, nullptr), -1);
	EXPECT_NE(TMSyslog().find("Wrong parameter"), std::string::npos);
	ORVAEBoxHandleFree(unit.next);
	// Freeing a null handle is accepted.
	ORVAEBoxHandleFree(nullptr);
}
