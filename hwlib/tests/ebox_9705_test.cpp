// The 9705 chip operations against the register simulator: the exact words
// of each register sequence, the decoded answers, the pin-20 swaps of the
// rows that have them, and the refusals that write nothing.
#include "ebox_fixture.h"
#include "olibc_error.h"

// Drives 88SM9705 chips (the EBoxChip default device id, left as is by Chip9705) through the
// register simulator and checks each operation's answer and the exact words it writes. Every
// register access is a three-word handshake. A read of pin p writes the select (p-16)<<10 with
// control bits 0x300, 0x100 and 0x300. A write presents the word with 0x300, then with 0x100
// cleared, then with 0x300 again. Sel, R and W build those sequences, and Cat joins them. Refusals
// are checked for a zero return, the bad-parameter error code and an empty log.
static EBoxChip Chip9705(const std::string &unique, std::map<int, uint32_t> regs, const std::string &error = "no")
{
	EBoxChip c;
	c.unique = unique;
	c.regs = regs;
	c.errorHandle = error;
	return c;
}

// Lower-case hex with a 0x prefix, the form the expected log lines use.
static std::string Hex(uint32_t v)
{
	char t[32];
	snprintf(t, sizeof(t), "0x%x", v);
	return t;
}

// Pin 17 gives 1<<10 = 0x400 and pin 20 gives 0x1000; the tests pass only pins 17 to 20.
static uint32_t Sel(int pin)
{
	return (uint32_t)(pin - 16) << 10;
}

// The words of a register read of pin, n times.
static std::vector<std::string> R(int pin, int n = 1)
{
	// For pin 18 with n = 1: 0xb00, 0x900, 0xb00.
	std::vector<std::string> w;
	for (int i = 0; i < n; i++)
		for (uint32_t ctl : {0x300u, 0x100u, 0x300u})
			w.push_back(Hex(Sel(pin) | ctl));
	return w;
}

// The words of a register write of word as presented (swaps applied).
static std::vector<std::string> W(uint32_t word)
{
	// For W(0x1001): 0x1301, 0x1201, 0x1301.
	return {Hex(word | 0x300), Hex((word | 0x300) & ~0x100u), Hex(word | 0x300)};
}

static std::vector<std::string> Cat(std::initializer_list<std::vector<std::string>> parts)
{
	std::vector<std::string> all;
	for (const auto &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}

class EBox9705 : public ::testing::Test {
      protected:
	void SetUp() override { EBoxLayBios(1); }
};

TEST_F(EBox9705, PinMap)
{
	EBOX_HANDLE h;
	memset(&h, 0, sizeof(h));
	struct {
		int pin, sel;
	} rows[] = {{17, 0x400}, {18, 0x800}, {19, 0xC00}, {20, 0x1000}, {16, 0}, {30, 0x3800}, {15, 0xFF}, {31, 0xFF}, {0, 0xFF}};
	EBoxChip c = Chip9705("DXD423", {});
	// No simulator is started, since only the pin arithmetic is checked.
	EBoxLayHost(c);
	EBoxChipHandle(c.host, &h);
	for (auto r : rows)
		EXPECT_EQ(h.PinMap(&h, r.pin), r.sel) << r.pin;
}

TEST_F(EBox9705, StateReads)
{
	// Power and fans are sampled from pin 18: 3 reads for power, 4 for fan failures and 7 before a
	// speed read. An off unit stops fan sampling after 3. DXD223's fan count limits which failure
	// bits count, so 0x26 reports none. Speed comes from pin 20's low two bits: 2 gives 4, 1 gives
	// 5 and 3 gives 1. DXD523 swaps 1 and 2 on read, so a stored 1 answers 4. A failed fan (0x22)
	// answers 1 without reading pin 20.
	EBoxRunCases({
		{"power on", Chip9705("DXD423", {{18, 0x20}}), [](EBOX_HANDLE *h) { return h->IsPowerOn(h, nullptr); }, 1, R(18, 3)},
		{"power off", Chip9705("DXD423", {{18, 0x0}}), [](EBOX_HANDLE *h) { return h->IsPowerOn(h, nullptr); }, 0, R(18, 3)},
		{"fan 0 failed", Chip9705("DXD423", {{18, 0x21}}), [](EBOX_HANDLE *h) { return h->WhichFanErr(h, nullptr); }, 1, R(18, 4)},
		{"fans beyond the count ignored", Chip9705("DXD223", {{18, 0x26}}),
		 [](EBOX_HANDLE *h) { return h->WhichFanErr(h, nullptr); }, 0, R(18, 4)},
		{"fans of an off unit", Chip9705("DXD423", {{18, 0x3}}), [](EBOX_HANDLE *h) { return h->WhichFanErr(h, nullptr); }, 0, R(18, 3)},
		{"speed from bits 2", Chip9705("DXD423", {{18, 0x20}, {20, 0x2}}), [](EBOX_HANDLE *h) { return h->FanspeedGet(h); }, 4,
		 Cat({R(18, 7), R(20)})},
		{"speed 1 read swapped to 2", Chip9705("DXD523", {{18, 0x20}, {20, 0x1}}), [](EBOX_HANDLE *h) { return h->FanspeedGet(h); }, 4,
		 Cat({R(18, 7), R(20)})},
		{"speed 3 stays 3", Chip9705("DXD523", {{18, 0x20}, {20, 0x3}}), [](EBOX_HANDLE *h) { return h->FanspeedGet(h); }, 1,
		 Cat({R(18, 7), R(20)})},
		{"speed 1 unswapped", Chip9705("DXD423", {{18, 0x20}, {20, 0x1}}), [](EBOX_HANDLE *h) { return h->FanspeedGet(h); }, 5,
		 Cat({R(18, 7), R(20)})},
		{"speed with a failed fan", Chip9705("DXD423", {{18, 0x22}}), [](EBOX_HANDLE *h) { return h->FanspeedGet(h); }, 1, R(18, 7)},
		{"both supplies", Chip9705("RXD1219", {{18, 0xE0}}),
		 [](EBOX_HANDLE *h) { int32_t m = -1; int n = h->RedundantPowerStatGet(h, &m); return n * 10 + m; }, 23, R(18, 4)},
		{"mode switch", Chip9705("DXD423", {{19, 0x1}}), [](EBOX_HANDLE *h) { return h->SwitchModeGet(h); }, 1, R(19)},
		{"button locked", Chip9705("DXD423", {{20, 0x20}}), [](EBOX_HANDLE *h) { return h->IsPowerBtnDisabled(h); }, 1, R(20)},
	});
}

TEST_F(EBox9705, Controls)
{
	// Each control reads its pin, then presents the new word. Pin 20 = 0x13 with speed 5 gives
	// 0x1001, and 0x4 with speed 1 gives 0x1007. DXD523 swaps RAID-ready mode 1 on write and
	// presents 0x1008. Mute presents the word, the word with 0x20, then the word again. Locking
	// reads pin 20 twice and sets 0x20. A request of 4 acts as 1, and a button already locked
	// stops after one read. Power on reads pin 18 three times, then presses pin 20 with 0x1010 and
	// 0x1000; a unit already off returns 0 after the reads.
	EBoxRunCases({
		{"fan speed 5", Chip9705("DXD423", {{20, 0x13}}), [](EBOX_HANDLE *h) { return h->FanControl(h, 5); }, 1,
		 Cat({R(20), W(0x1001)})},
		{"fan speed 1", Chip9705("DXD423", {{20, 0x4}}), [](EBOX_HANDLE *h) { return h->FanControl(h, 1); }, 1,
		 Cat({R(20), W(0x1007)})},
		{"RAID-ready mode 5", Chip9705("DXD423", {}), [](EBOX_HANDLE *h) { return h->LedRaidReadyControl(h, 5); }, 1,
		 Cat({R(20), W(0x100C)})},
		{"RAID-ready mode 1 with the write swap", Chip9705("DXD523", {}), [](EBOX_HANDLE *h) { return h->LedRaidReadyControl(h, 1); }, 1,
		 Cat({R(20), W(0x1008)})},
		{"disk LED on", Chip9705("DXD423", {{17, 0x40}}), [](EBOX_HANDLE *h) { return h->LedDiskStatusControl(h, 4, 3); }, 1,
		 Cat({R(17), W(0x448)})},
		{"all disk LEDs off", Chip9705("DXD423", {{17, 0xDF}}), [](EBOX_HANDLE *h) { return h->LedDiskStatusAllControl(h, 3); }, 1,
		 Cat({R(17), W(0x4C0)})},
		{"disk light on", Chip9705("DXD423", {{17, 0x41}}), [](EBOX_HANDLE *h) { return h->LedDiskLight(h, 1); }, 1,
		 Cat({R(17), W(0x401)})},
		{"disk light off", Chip9705("DXD423", {}), [](EBOX_HANDLE *h) { return h->LedDiskLight(h, 0); }, 1, Cat({R(17), W(0x440)})},
		{"deep-sleep LED on", Chip9705("DXD423", {}), [](EBOX_HANDLE *h) { return h->DeepSleepLedCtl(h, 1); }, 1,
		 Cat({R(17), W(0x480)})},
		{"buzzer mute", Chip9705("RXD1219", {{17, 0x21}}), [](EBOX_HANDLE *h) { return h->PsuBuzzerMute(h); }, 1,
		 Cat({R(17), W(0x401), W(0x421), W(0x401)})},
		{"lock the button", Chip9705("DXD423", {{20, 0x13}}), [](EBOX_HANDLE *h) { return h->PowerBtnDisableSet(h, 1); }, 1,
		 Cat({R(20), R(20), W(0x1023)})},
		{"lock taken as 0 or 1", Chip9705("DXD423", {{20, 0x3}}), [](EBOX_HANDLE *h) { return h->PowerBtnDisableSet(h, 4); }, 1,
		 Cat({R(20), R(20), W(0x1023)})},
		{"already locked", Chip9705("DXD423", {{20, 0x20}}), [](EBOX_HANDLE *h) { return h->PowerBtnDisableSet(h, 1); }, 1, R(20)},
		{"power on", Chip9705("DXD423", {}), [](EBOX_HANDLE *h) { return h->PowerControl(h, 1); }, 1,
		 Cat({R(18, 3), W(0x1010), W(0x1000)})},
		{"already off", Chip9705("DXD423", {}), [](EBOX_HANDLE *h) { return h->PowerControl(h, 0); }, 0, R(18, 3)},
	});
}

TEST_F(EBox9705, PowerPressTurnsTheUnitOn)
{
	EBoxChip c = Chip9705("DXD423", {});
	EBoxLayChip(c);
	EBOX_HANDLE h;
	EBoxChipHandle(c.host, &h);
	ASSERT_EQ(h.PowerControl(&h, 1), 1);
	EXPECT_EQ(h.IsPowerOn(&h, nullptr), 1);
	// Pin 20 is back at 0 after the press, while the unit now reads as on.
	EXPECT_EQ(EBoxReg(c.host, 20), 0u);
}

TEST_F(EBox9705, RefusalsWriteNothing)
{
	struct Case {
		const char *name;
		const char *unique;
		std::function<int(EBOX_HANDLE *)> op;
		int code;
	} cases[] = {
		{"disk 5", "DXD523", [](EBOX_HANDLE *h) { return h->LedDiskStatusControl(h, 4, 5); }, ORVAERR_BAD_PARAMETER},
		{"disk outside the chip", "DXD223", [](EBOX_HANDLE *h) { return h->LedDiskStatusControl(h, 4, 2); }, ORVAERR_BAD_PARAMETER},
		{"unknown model", "ZZ1", [](EBOX_HANDLE *h) { return h->LedDiskStatusControl(h, 4, 0); }, ORVAERR_BAD_PARAMETER},
		{"unknown model, all LEDs", "ZZ1", [](EBOX_HANDLE *h) { return h->LedDiskStatusAllControl(h, 4); }, ORVAERR_BAD_PARAMETER},
		{"LED status 1", "DXD523", [](EBOX_HANDLE *h) { return h->LedDiskStatusControl(h, 1, 0); }, ORVAERR_BAD_PARAMETER},
		{"RAID-ready mode 3", "DXD523", [](EBOX_HANDLE *h) { return h->LedRaidReadyControl(h, 3); }, ORVAERR_BAD_PARAMETER},
		{"fan speed 0", "DXD523", [](EBOX_HANDLE *h) { return h->FanControl(h, 0); }, ORVAERR_BAD_PARAMETER},
		{"fan speed 10", "DXD523", [](EBOX_HANDLE *h) { return h->FanControl(h, 10); }, ORVAERR_BAD_PARAMETER},
		{"fan speed -1", "DXD523", [](EBOX_HANDLE *h) { return h->FanControl(h, -1); }, ORVAERR_BAD_PARAMETER},
	};
	// Each case lays its own chip on a host numbered upward from 30.
	int host = 30;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EBoxChip chip = Chip9705(c.unique, {});
		chip.host = host++;
		EBoxLayChip(chip);
		EBOX_HANDLE h;
		EBoxChipHandle(chip.host, &h);
		// Laying a chip can leave earlier words in the log, so it is cleared right before the
		// call.
		EBoxLogClear();
		// Resets the library error, so a code seen afterwards can only come from the operation.
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(c.op(&h), 0);
		EXPECT_EQ(OLIBCErrGet(), c.code);
		EXPECT_TRUE(EBoxLog().empty());
	}
}

TEST_F(EBox9705, ErrorHandlingAnswersWithoutRegisters)
{
	auto eh = [](const std::string &u) { return Chip9705(u, {}, "yes"); };
	// With error_handle "yes", no registers are touched and fixed answers come back. Disk light
	// and deep sleep return 0, while the fan, disk LED and power controls return 1, each with an
	// empty log.
	EBoxRunCases({
		{"power", eh("DXD423"), [](EBOX_HANDLE *h) { return h->IsPowerOn(h, nullptr); }, 1, {}},
		{"speed", eh("DXD423"), [](EBOX_HANDLE *h) { return h->FanspeedGet(h); }, 6, {}},
		{"mode switch", eh("DXD423"), [](EBOX_HANDLE *h) { return h->SwitchModeGet(h); }, -2, {}},
		{"supplies", eh("RXD1219"), [](EBOX_HANDLE *h) { int32_t m; return h->RedundantPowerStatGet(h, &m); }, 0xFF, {}},
		{"disk light", eh("DXD423"), [](EBOX_HANDLE *h) { return h->LedDiskLight(h, 1); }, 0, {}},
		{"deep sleep", eh("DXD423"), [](EBOX_HANDLE *h) { return h->DeepSleepLedCtl(h, 1); }, 0, {}},
		{"fan control", eh("DXD423"), [](EBOX_HANDLE *h) { return h->FanControl(h, 3); }, 1, {}},
		{"disk LED", eh("DXD423"), [](EBOX_HANDLE *h) { return h->LedDiskStatusControl(h, 4, 1); }, 1, {}},
		{"power control", eh("DXD423"), [](EBOX_HANDLE *h) { return h->PowerControl(h, 0); }, 1, {}},
	});
}
