// The unit handle's forwarding operations over two chained chips served by
// the simulator: each answers what the head chip answers to the same
// arguments and writes only the head chip's words; a missing unit, chain
// or slot gives the fixed answer and writes nothing. And the device-list
// test of a handle's own host.
#include <stdio.h>
#include <unistd.h>

#include <functional>

#include "ebox_fixture.h"
#include "olibc_error.h"

namespace
{

std::string Hex(uint32_t v)
{
	char t[32];
	snprintf(t, sizeof(t), "0x%x", v);
	return t;
}

// A result and, where the operation has one, its output value.
std::string Answer(int32_t ret)
{
	return std::to_string(ret);
}

std::string Answer(int32_t ret, uint32_t out)
{
	return std::to_string(ret) + " " + Hex(out);
}

struct ForwardCase {
	const char *name;
	// Calls the slot of f with the handle h (NULL for a NULL unit handle).
	std::function<std::string(EBOX_HANDLE *f, EBOX_HANDLE *h)> op;
	std::string missing; // the answer of a missing unit, chain or slot
	bool nullRecorded;   // a NULL unit handle records a bad parameter
};

// Output values start from a pattern that no register holds.
const uint32_t kUntouched = 0xdeadbeef;

// ReadGpio of pin, with its value.
std::function<std::string(EBOX_HANDLE *, EBOX_HANDLE *)> ReadPin(int32_t pin)
{
	return [pin](EBOX_HANDLE *f, EBOX_HANDLE *h) {
		uint32_t v = kUntouched;
		int32_t r = f->ReadGpio(h, pin, &v);
		return Answer(r, v);
	};
}

const std::vector<ForwardCase> &Cases()
{
	static const std::vector<ForwardCase> cases = {
	    {"ReadGpio pin 18", ReadPin(18), Answer(0, kUntouched), false},
	    {"ReadGpio pin 20", ReadPin(20), Answer(0, kUntouched), false},
	    {"WriteGpio", [](EBOX_HANDLE *f, EBOX_HANDLE *h) { return Answer(f->WriteGpio(h, 0x1005)); },
	     Answer(0), false},
	    {"WhichFanErr",
	     [](EBOX_HANDLE *f, EBOX_HANDLE *h) {
		     uint32_t w = kUntouched;
		     int32_t r = f->WhichFanErr(h, &w);
		     return Answer(r, w);
	     },
	     Answer(-1, kUntouched), false},
	    {"PowerControl on", [](EBOX_HANDLE *f, EBOX_HANDLE *h) { return Answer(f->PowerControl(h, 1)); },
	     Answer(0), false},
	    {"LedRaidReadyControl 2",
	     [](EBOX_HANDLE *f, EBOX_HANDLE *h) { return Answer(f->LedRaidReadyControl(h, 2)); }, Answer(0),
	     false},
	    {"LedRaidReadyControl 5",
	     [](EBOX_HANDLE *f, EBOX_HANDLE *h) { return Answer(f->LedRaidReadyControl(h, 5)); }, Answer(0),
	     false},
	    {"FanControl 1", [](EBOX_HANDLE *f, EBOX_HANDLE *h) { return Answer(f->FanControl(h, 1)); },
	     Answer(0), false},
	    {"FanControl 5", [](EBOX_HANDLE *f, EBOX_HANDLE *h) { return Answer(f->FanControl(h, 5)); },
	     Answer(0), false},
	    {"FanCountGet", [](EBOX_HANDLE *f, EBOX_HANDLE *h) { return Answer(f->FanCountGet(h)); },
	     Answer(-1), false},
	    {"PowerBtnDisableSet 1",
	     [](EBOX_HANDLE *f, EBOX_HANDLE *h) { return Answer(f->PowerBtnDisableSet(h, 1)); }, Answer(0),
	     true},
	    {"PowerBtnDisableSet 0",
	     [](EBOX_HANDLE *f, EBOX_HANDLE *h) { return Answer(f->PowerBtnDisableSet(h, 0)); }, Answer(0),
	     true},
	    {"IsPowerBtnDisabled",
	     [](EBOX_HANDLE *f, EBOX_HANDLE *h) { return Answer(f->IsPowerBtnDisabled(h)); }, Answer(0),
	     true},
	};
	return cases;
}

EBoxChip Chained(int host, const std::string &emid, const std::string &devices, std::map<int, uint32_t> regs)
{
	EBoxChip c;
	c.host = host;
	c.deviceId = "88SM9705";
	c.unique = "RXD1213";
	c.emid = emid;
	c.devices = devices;
	c.sataHost = "ata3";
	c.portNo = "2";
	c.regs = regs;
	return c;
}

class EBoxUnitForward : public ::testing::Test
{
      protected:
	EBOX_HOST_INFO *list = nullptr;

	void SetUp() override
	{
		EBoxLayBios(1);
	}
	void TearDown() override
	{
		ORVAEBoxHostInfoFree(list);
	}
};

} // namespace

TEST_F(EBoxUnitForward, HeadChipAnswersWithTheSameArguments)
{
	// The two chips' registers differ everywhere, so an answer or a word of
	// the chip behind shows; the head's unit is off, so that powering it on
	// acts.
	EBoxLayChip(Chained(1, "0", "/dev/sdaa,/dev/sdab,/dev/sdac",
	                    {{17, 0x41}, {18, 0x01}, {19, 0x1}, {20, 0x23}}));
	EBoxLayChip(
	    Chained(2, "1", "/dev/sdad,/dev/sdae,/dev/sdaf", {{17, 0x0}, {18, 0x20}, {19, 0x0}, {20, 0x0}}));
	ASSERT_EQ(ORVAEBoxHostInfoEnum(&list), 1);
	EBOX_HANDLE *u = &list->handle;
	EBOX_HANDLE *head = u->next;
	ASSERT_NE(head, nullptr);
	ASSERT_EQ(head->hostNo, 1);
	ASSERT_NE(head->next, nullptr);

	for (const auto &c : Cases()) {
		SCOPED_TRACE(c.name);
		// Both calls start from the same registers.
		std::string state1 = TMReadFile(EBoxStatePath(1)), state2 = TMReadFile(EBoxStatePath(2));
		EBoxLogClear();
		std::string viaUnit = c.op(u, u);
		std::vector<std::string> unitWords = EBoxLog();
		std::string unitState1 = TMReadFile(EBoxStatePath(1));
		EXPECT_EQ(TMReadFile(EBoxStatePath(2)), state2) << "the chip behind was changed";

		TMWriteFile(EBoxStatePath(1), state1);
		EBoxLogClear();
		std::string direct = c.op(head, head);
		EXPECT_EQ(viaUnit, direct);
		EXPECT_EQ(unitWords, EBoxLog());
		EXPECT_EQ(unitState1, TMReadFile(EBoxStatePath(1)));
		for (const auto &w : unitWords)
			EXPECT_EQ(w.compare(0, 6, "host1 "), 0) << w;
		EXPECT_NE(viaUnit, c.missing) << "the head chip's answer must not look like a missing one";
		TMWriteFile(EBoxStatePath(1), state1);
	}
}

TEST_F(EBoxUnitForward, MissingUnitChainOrSlot)
{
	// A unit whose chip handle is still empty (no slot filled), and the same
	// unit without any chip handle.
	EBoxChip c = Chained(9, "0", "/dev/sdza", {});
	EBoxLayHost(c);
	EBOX_HANDLE unit;
	ASSERT_EQ(ORVAEBoxUnitHandleGet(EBoxHostDir(9).c_str(), &unit, 9), 1);
	EBOX_HANDLE bare = unit;
	bare.next = nullptr;
	const std::string gpio = EBoxHostDir(9) + EBOX_GPIO_FILE;

	for (const auto &fc : Cases()) {
		SCOPED_TRACE(fc.name);
		EXPECT_EQ(fc.op(&unit, &unit), fc.missing) << "empty chip handle";
		EXPECT_EQ(fc.op(&bare, &bare), fc.missing) << "no chip handle";
		OLIBCErrSet(0, nullptr, 0);
		EXPECT_EQ(fc.op(&unit, nullptr), fc.missing) << "NULL unit handle";
		EXPECT_EQ(OLIBCErrGet(), fc.nullRecorded ? ORVAERR_BAD_PARAMETER : 0);
		EXPECT_EQ(TMReadFile(gpio), "") << "nothing written";
	}
	ORVAEBoxHandleFree(unit.next);
}

// The device-list test reads the handle's own "orva_device_list": a value
// that does not fit 512 bytes with its terminator is no list.
TEST_F(EBoxUnitForward, HasDeviceList)
{
	EBoxChip c = Chained(7, "0", "/dev/sdza", {});
	EBoxLayHost(c);
	EBOX_HANDLE unit;
	ASSERT_EQ(ORVAEBoxUnitHandleGet(EBoxHostDir(7).c_str(), &unit, 7), 1);
	const std::string info = EBoxHostDir(7) + EBOX_INFO_FILE;
	const std::string head = "vendorid=0x1b4b\ndeviceid=88SM9705\nEMID=0\n";
	struct Case {
		const char *name;
		std::string lines; // the info file's lines after the identity
		int32_t has;
	} cases[] = {
	    {"two devices", "orva_device_list=/dev/sdza,/dev/sdzb\n", 1},
	    {"one device, quoted", "orva_device_list=\"/dev/sdza\"\n", 1},
	    {"empty value", "orva_device_list=\n", 0},
	    {"no such key", "orva_device_lists=/dev/sdza\n", 0},
	    {"511 characters", "orva_device_list=" + std::string(511, 'd') + "\n", 1},
	    {"512 characters", "orva_device_list=" + std::string(512, 'd') + "\n", 0},
	};
	for (const auto &k : cases) {
		TMWriteFile(info, head + k.lines);
		EXPECT_EQ(unit.HasDeviceList(&unit), k.has) << k.name;
	}
	unlink(info.c_str());
	EXPECT_EQ(unit.HasDeviceList(&unit), 0) << "no info file";
	EXPECT_EQ(unit.HasDeviceList(nullptr), 0);
	ORVAEBoxHandleFree(unit.next);
}
