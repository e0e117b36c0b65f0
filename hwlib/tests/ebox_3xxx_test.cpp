// The 3xxx chip operations against the register simulator: the exact words
// each writes, the answers it decodes, and the refusals that write nothing.
#include "ebox_fixture.h"
#include "olibc_error.h"

// Lays 88SM3826 chips under the register simulator and checks, case by case, what each handle
// operation returns and the exact words it writes to the GPIO file. Chip3826 fills an EBoxChip
// with the 3826 device id, so EBoxLayChip starts the simulator in its 3xxx mode. EBoxRunCases then
// gives each case its own host, clears the word log just before the operation and compares the log
// afterwards. Then joins word lists, so a control's expected sequence reads as the three
// composed-word reads followed by its write. Each test starts from the BIOS support answer of 1
// laid in SetUp.
static EBoxChip Chip3826(const std::string &unique, std::map<int, uint32_t> regs, const std::string &error = "no")
{
	EBoxChip c;
	c.deviceId = "88SM3826";
	c.unique = unique;
	c.regs = regs;
	c.errorHandle = error;
	return c;
}

// The reads of the composed output word: pins 3, 4 and 5.
static const std::vector<std::string> kCompose = {"0x180", "0x200", "0x280"};

// Takes a by value, so the shared kCompose is never changed; the result is a followed by b.
static std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string> &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

class EBox3xxx : public ::testing::Test {
      protected:
	// Runs before every test in this fixture, so the BIOS device already answers 1 when a handle
	// is requested.
	void SetUp() override { EBoxLayBios(1); }
};

TEST_F(EBox3xxx, StateReads)
{
	// A register read logs the pin's address as pin times 0x80, so pin 1 is 0x80, pin 4 is 0x200,
	// pin 5 is 0x280 and pin 6 is 0x300. "given word" passes its own status word 2, so nothing is
	// read. The sampled models read their fan pin three times when the unit is on, but stop after
	// one read when it is off. DX510 stops after one read on a failure and reads three times when
	// the fans are fine. Supplies are packed as count*10 + mask: 0x60 gives 2 and 3, which is 23;
	// 0x40 gives 1 and 2, which is 12.
	EBoxRunCases({
		{"power on", Chip3826("DX513", {{4, 0x0}}), [](EBOX_HANDLE *h) { return h->IsPowerOn(h, nullptr); }, 1, {"0x200"}},
		{"power off", Chip3826("DX513", {{4, 0x2}}), [](EBOX_HANDLE *h) { return h->IsPowerOn(h, nullptr); }, 0, {"0x200"}},
		{"given word", Chip3826("DX513", {}), [](EBOX_HANDLE *h) { uint32_t w = 2; return h->IsPowerOn(h, &w); }, 0, {}},
		{"speed 1", Chip3826("DX513", {{4, 0x1}}), [](EBOX_HANDLE *h) { return h->FanspeedGet(h); }, 1, {"0x200"}},
		{"speed 4", Chip3826("DX513", {{4, 0x8}}), [](EBOX_HANDLE *h) { return h->FanspeedGet(h); }, 4, {"0x200"}},
		{"speed 6", Chip3826("DX513", {{4, 0x0}}), [](EBOX_HANDLE *h) { return h->FanspeedGet(h); }, 6, {"0x200"}},
		{"speed of an off unit", Chip3826("DX513", {{4, 0xA}}), [](EBOX_HANDLE *h) { return h->FanspeedGet(h); }, 1, {"0x200"}},
		{"button locked", Chip3826("DX513", {{5, 0x10}}), [](EBOX_HANDLE *h) { return h->IsPowerBtnDisabled(h); }, 1, {"0x280"}},
		{"button free", Chip3826("DX513", {{5, 0x20}}), [](EBOX_HANDLE *h) { return h->IsPowerBtnDisabled(h); }, 0, {"0x280"}},
		{"mode switch", Chip3826("DX513", {{5, 0x20}}), [](EBOX_HANDLE *h) { return h->SwitchModeGet(h); }, 1, {"0x280"}},
		{"sampled fans, fan 0 failed", Chip3826("DX513", {{1, 0x4}}),
		 [](EBOX_HANDLE *h) { return h->WhichFanErr(h, nullptr); }, 1, {"0x80", "0x80", "0x80"}},
		{"sampled fans on pin 6, bits 0 and 2 exchanged", Chip3826("RX1211", {{6, 0x4}}),
		 [](EBOX_HANDLE *h) { return h->WhichFanErr(h, nullptr); }, 4, {"0x300", "0x300", "0x300"}},
		{"sampled fans, unit off", Chip3826("DX513", {{1, 0x6}}),
		 [](EBOX_HANDLE *h) { return h->WhichFanErr(h, nullptr); }, 0, {"0x80"}},
		{"simple fan failure", Chip3826("DX510", {{4, 0x1}}),
		 [](EBOX_HANDLE *h) { return h->WhichFanErr(h, nullptr); }, 1, {"0x200"}},
		{"simple fans fine", Chip3826("DX510", {{4, 0x3}}),
		 [](EBOX_HANDLE *h) { return h->WhichFanErr(h, nullptr); }, 0, {"0x200", "0x200", "0x200"}},
		{"both supplies", Chip3826("RX1211rp", {{4, 0x60}}),
		 [](EBOX_HANDLE *h) { int32_t m = -1; int n = h->RedundantPowerStatGet(h, &m); return n * 10 + m; }, 23, {"0x200"}},
		{"second supply", Chip3826("RX1211rp", {{4, 0x40}}),
		 [](EBOX_HANDLE *h) { int32_t m = -1; int n = h->RedundantPowerStatGet(h, &m); return n * 10 + m; }, 12, {"0x200"}},
	});
}

TEST_F(EBox3xxx, Controls)
{
	// Composed word 0x421: status bit 2 -> bit 0, pin 4 bit 4 -> bit 10, bit 3 -> bit 5.
	std::map<int, uint32_t> w421 = {{3, 0x4}, {4, 0x18}};
	// Each control first reads the composed word (kCompose), then writes one word built from it.
	// With w421, speed 5 writes 0x21, speed 3 writes 0x401 and speed 9 writes 0x1, while speed 1
	// on empty registers writes 0x420. All LEDs on turns 0x421 into 0x43f. Locking reads pin 5
	// first and writes the word with 0x8000 set. A request of 2 acts as 1, and when the button is
	// already locked (pin 5 = 0x10) it stops after that read. Mute writes the word, then the word
	// with 0x2000, then the word again. Power on reads pin 4, then writes 0x40 and 0x0; a unit
	// already on stops after the read and returns 0.
	EBoxRunCases({
		{"fan speed 5", Chip3826("DX513", w421), [](EBOX_HANDLE *h) { return h->FanControl(h, 5); }, 1, Then(kCompose, {"0x21"})},
		{"fan speed 1", Chip3826("DX513", {}), [](EBOX_HANDLE *h) { return h->FanControl(h, 1); }, 1, Then(kCompose, {"0x420"})},
		{"fan speed 3", Chip3826("DX513", w421), [](EBOX_HANDLE *h) { return h->FanControl(h, 3); }, 1, Then(kCompose, {"0x401"})},
		{"fan speed 9", Chip3826("DX513", w421), [](EBOX_HANDLE *h) { return h->FanControl(h, 9); }, 1, Then(kCompose, {"0x1"})},
		{"disk LED on", Chip3826("DX513", {}), [](EBOX_HANDLE *h) { return h->LedDiskStatusControl(h, 4, 2); }, 1, Then(kCompose, {"0x4"})},
		{"disk LED off", Chip3826("DX513", {{3, 0x7C}}), [](EBOX_HANDLE *h) { return h->LedDiskStatusControl(h, 3, 0); }, 1,
		 Then(kCompose, {"0x1e"})},
		{"all disk LEDs on", Chip3826("DX513", w421), [](EBOX_HANDLE *h) { return h->LedDiskStatusAllControl(h, 4); }, 1,
		 Then(kCompose, {"0x43f"})},
		// All disk LEDs are the same five bits whatever the chip's slot count.
		{"all disk LEDs off, unknown model", Chip3826("ZZ100", w421), [](EBOX_HANDLE *h) { return h->LedDiskStatusAllControl(h, 3); }, 1,
		 Then(kCompose, {"0x420"})},
		{"RAID-ready LED mode 2", Chip3826("DX513", {{5, 0x4}}), [](EBOX_HANDLE *h) { return h->LedRaidReadyControl(h, 2); }, 1,
		 Then(kCompose, {"0x1000"})},
		{"lock the button", Chip3826("DX513", w421), [](EBOX_HANDLE *h) { return h->PowerBtnDisableSet(h, 1); }, 1,
		 Then(Then({"0x280"}, kCompose), {"0x8421"})},
		{"lock taken as 0 or 1", Chip3826("DX513", {{5, 0x10}}), [](EBOX_HANDLE *h) { return h->PowerBtnDisableSet(h, 2); }, 1, {"0x280"}},
		{"unlock", Chip3826("DX513", {{5, 0x10}}), [](EBOX_HANDLE *h) { return h->PowerBtnDisableSet(h, 0); }, 1,
		 Then(Then({"0x280"}, kCompose), {"0x0"})},
		{"buzzer mute", Chip3826("RX1211rp", w421), [](EBOX_HANDLE *h) { return h->PsuBuzzerMute(h); }, 1,
		 Then(kCompose, {"0x421", "0x2421", "0x421"})},
		{"power on", Chip3826("DX513", {{3, 0x2}, {4, 0x2}}), [](EBOX_HANDLE *h) { return h->PowerControl(h, 1); }, 1,
		 {"0x200", "0x40", "0x0"}},
		{"power on taken as 0 or 1", Chip3826("DX513", {{3, 0x2}, {4, 0x2}}), [](EBOX_HANDLE *h) { return h->PowerControl(h, 7); }, 1,
		 {"0x200", "0x40", "0x0"}},
		{"already on", Chip3826("DX513", {}), [](EBOX_HANDLE *h) { return h->PowerControl(h, 1); }, 0, {"0x200"}},
	});
}

TEST_F(EBox3xxx, PowerPressTurnsTheUnitOn)
{
	// Pin 4 = 0x2 makes the unit read as off before the press, as in the "power off" read case.
	EBoxChip c = Chip3826("DX513", {{3, 0x2}, {4, 0x2}});
	EBoxLayChip(c);
	EBOX_HANDLE h;
	EBoxChipHandle(c.host, &h);
	// Checks state through the simulator instead of the word log: the written press must change
	// what the next IsPowerOn read sees.
	ASSERT_EQ(h.IsPowerOn(&h, nullptr), 0);
	ASSERT_EQ(h.PowerControl(&h, 1), 1);
	EXPECT_EQ(h.IsPowerOn(&h, nullptr), 1);
}

TEST_F(EBox3xxx, RefusalsWriteNothing)
{
	// Out-of-range arguments return 0 with an empty log: speeds 0 and 10, a disk index beyond
	// DX417's slots (0xFFFFFFFF included), LED status 5, all-LED status 2, RAID-ready mode 3, and
	// any disk LED on an unrecognised model. An off unit (status pin 3 = 0x2) reads pin 3 once and
	// then gives up on the composed word.
	EBoxRunCases({
		{"fan speed 0", Chip3826("DX513", {}), [](EBOX_HANDLE *h) { return h->FanControl(h, 0); }, 0, {}},
		{"fan speed 10", Chip3826("DX513", {}), [](EBOX_HANDLE *h) { return h->FanControl(h, 10); }, 0, {}},
		{"disk outside the chip", Chip3826("DX417", {}), [](EBOX_HANDLE *h) { return h->LedDiskStatusControl(h, 4, 4); }, 0, {}},
		{"disk far outside", Chip3826("DX417", {}), [](EBOX_HANDLE *h) { return h->LedDiskStatusControl(h, 4, 0xFFFFFFFFu); }, 0, {}},
		{"LED status 5", Chip3826("DX513", {}), [](EBOX_HANDLE *h) { return h->LedDiskStatusControl(h, 5, 1); }, 0, {}},
		{"all LEDs status 2", Chip3826("DX513", {}), [](EBOX_HANDLE *h) { return h->LedDiskStatusAllControl(h, 2); }, 0, {}},
		{"RAID-ready mode 3", Chip3826("DX513", {}), [](EBOX_HANDLE *h) { return h->LedRaidReadyControl(h, 3); }, 0, {}},
		{"unknown model: disk LED", Chip3826("ZZ100", {}), [](EBOX_HANDLE *h) { return h->LedDiskStatusControl(h, 4, 0); }, 0, {}},
		{"unit off: no composed word", Chip3826("DX513", {{3, 0x2}}), [](EBOX_HANDLE *h) { return h->FanControl(h, 5); }, 0,
		 {"0x180"}},
	});
	// The refusals report through the test machine's syslog; one message of each kind is looked
	// for, since several cases share a text.
	std::string log = TMSyslog();
	EXPECT_NE(log.find("Unsupport fan control"), std::string::npos);
	EXPECT_NE(log.find("Unsupport disk status led control"), std::string::npos);
	EXPECT_NE(log.find("Unsupport raid ready led control"), std::string::npos);
}

TEST_F(EBox3xxx, ErrorHandlingAnswersWithoutRegisters)
{
	auto eh = [](const std::string &u) { return Chip3826(u, {}, "yes, recovering"); };
	// An error_handle beginning "yes" makes each operation answer at once without a single word.
	// The answers are: power on, speed 6, no failed fan, control success, supplies 0xFF and mode
	// switch -2. The value "maybe" instead makes the state read return -1 and logs the value as
	// not right.
	EBoxRunCases({
		{"power", eh("DX513"), [](EBOX_HANDLE *h) { return h->IsPowerOn(h, nullptr); }, 1, {}},
		{"speed", eh("DX513"), [](EBOX_HANDLE *h) { return h->FanspeedGet(h); }, 6, {}},
		{"fans", eh("DX513"), [](EBOX_HANDLE *h) { return h->WhichFanErr(h, nullptr); }, 0, {}},
		{"fan control", eh("DX513"), [](EBOX_HANDLE *h) { return h->FanControl(h, 0); }, 1, {}},
		{"power control", eh("DX513"), [](EBOX_HANDLE *h) { return h->PowerControl(h, 1); }, 1, {}},
		{"supplies", eh("RX1211rp"), [](EBOX_HANDLE *h) { int32_t m; return h->RedundantPowerStatGet(h, &m); }, 0xFF, {}},
		{"mode switch", eh("DX513"), [](EBOX_HANDLE *h) { return h->SwitchModeGet(h); }, -2, {}},
		{"unreadable state", Chip3826("DX513", {}, "maybe"), [](EBOX_HANDLE *h) { return h->IsPowerOn(h, nullptr); }, -1, {}},
	});
	EXPECT_NE(TMSyslog().find("value of [error_handle] is [maybe]. Not right"), std::string::npos);
}

// Lays only the host directory and info file, with no simulator, so the checks cover only what the
// handle fills from Unique: which optional operations are set, the label, the fan count and the
// disk count.
TEST_F(EBox3xxx, ModelSlots)
{
	struct Row {
		const char *unique;
		bool redundant, button;
		int fans, disks;
		const char *label;
	} rows[] = {
		{"DX513", false, true, 2, 5, "Orvantix-DX513"},
		{"RX1211rp", true, false, 4, 3, "Orvantix-RX1211rp"},
		{"DX510", false, false, 2, 5, "Orvantix-DX510"},
		{"DXD523", false, false, -1, -1, "Unknown"}, // a 9705 code on a 3xxx chip
	};
	int host = 20;
	for (const Row &r : rows) {
		SCOPED_TRACE(r.unique);
		EBoxChip c = Chip3826(r.unique, {});
		// Each row gets a host directory of its own, numbered upward from 20.
		c.host = host++;
		EBoxLayHost(c);
		EBOX_HANDLE h;
		EBoxChipHandle(c.host, &h);
		// Only the presence of the optional function pointers is compared; none of them is called.
		EXPECT_EQ(h.RedundantPowerStatGet != nullptr, r.redundant);
		EXPECT_EQ(h.PsuBuzzerMute != nullptr, r.redundant);
		EXPECT_EQ(h.PowerBtnDisableSet != nullptr, r.button);
		// These two stay null on every 3xxx row.
		EXPECT_EQ(h.DeepSleepLedCtl, nullptr);
		EXPECT_EQ(h.LedDiskLight, nullptr);
		EXPECT_STREQ(h.UniqueGet(&h), r.label);
		EXPECT_EQ(h.FanCountGet(&h), r.fans);
		EXPECT_EQ(h.MaxDiskGet(&h), r.disks);
	}
}
