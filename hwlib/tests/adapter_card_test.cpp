// Adapter cards: the card behind a device, its name, and the machine's
// adapter-card configuration made from the defaults file.
#include <glob.h>

#include <gtest/gtest.h>

#include "disk_fixture.h"
#include "orva_adapter_card.h"

// Each case starts from the machine that LayNas lays down, so every model expected below depends
// on that layout.
class AdapterCard : public ::testing::Test {
      protected:
	void SetUp() override { LayNas(); }
};

TEST_F(AdapterCard, CardOfEachDevice)
{
	static const struct {
		const char *path;
		int model;
	} cases[] = {
	    {"nvc1", 1},        {"/dev/nvc1", 1},      {"/dev/nvc1p1", 1}, {"nvc3", 0},    {"nvc2", 4},
	    {"nvme0n1", 2},     {"/dev/nvme0n1p1", 2}, {"nvme1n1", 3},     {"eth2", 3},    {"eth0", 4},
	    {"sda", 5},         {"/dev/mmcblk0", 5},   {"nvc9", 4},        {"nvc..", 5},   {"/dev/nvme0n1/../../x", 5},
	};
	for (const auto &c : cases)
		EXPECT_EQ(ORVAM2AdapterCardModelGet(c.path), c.model) << c.path;
	EXPECT_EQ(ORVAM2AdapterCardModelGet(nullptr), 5);
}

TEST_F(AdapterCard, CardOfPciDevice)
{
	EXPECT_EQ(ORVAM2AdapterCardModelByPci((std::string("/sys/devices/") + kCardBridge).c_str()), 1);
	EXPECT_EQ(ORVAM2AdapterCardModelByPci("/sys/devices/pci0000:00/0000:00:03.0/0000:07:00.0"), 2);
	EXPECT_EQ(ORVAM2AdapterCardModelByPci("/sys/devices/pci0000:00/0000:00:17.0"), 4);
	EXPECT_EQ(ORVAM2AdapterCardModelByPci(nullptr), 5);
	// The configuration field decides between the two cards of one id: a
	// configuration space too short for it matches neither.
	TMWriteFile("/sys/devices/pci0000:00/0000:00:03.0/0000:07:00.0/config", std::string(0x42, '\0'));
	// With the configuration space cut to 0x42 bytes, nvme0n1 no longer reads as model 2 and falls
	// back to 4, and the failed read is logged.
	EXPECT_EQ(ORVAM2AdapterCardModelGet("nvme0n1"), 4);
	EXPECT_NE(TMSyslog().find("fscanf failed"), std::string::npos);
}

TEST_F(AdapterCard, PrefixMatchAndNames)
{
	// The value matches a prefix of it and the whole value without its newline, but not a longer
	// pattern. A missing file or a null path gives 0.
	TMWriteFile("/run/value", "0x1b21\n");
	EXPECT_EQ(SysfsValuePrefixMatch("/run/value", "0x1b"), 1);
	EXPECT_EQ(SysfsValuePrefixMatch("/run/value", "0x1b21"), 1);
	EXPECT_EQ(SysfsValuePrefixMatch("/run/value", "0x1b21x"), 0);
	EXPECT_EQ(SysfsValuePrefixMatch("/run/none", "0x1b"), 0);
	EXPECT_EQ(SysfsValuePrefixMatch(nullptr, "0x1b"), 0);
	// Ids 0 to 4 index the names in order, and any id outside that range has no name.
	const char *names[] = {"M2D17", "M2D18", "M2D20", "E10M20-T1", "ON-BOARD"};
	for (int id = 0; id <= 4; id++)
		EXPECT_STREQ(ORVAM2AdapterCardModelNameGet(id), names[id]);
	EXPECT_EQ(ORVAM2AdapterCardModelNameGet(5), nullptr);
	EXPECT_EQ(ORVAM2AdapterCardModelNameGet(-1), nullptr);
}

// Every path that starts with the configuration's name, so any file left beside it under another
// suffix is caught too.
static std::vector<std::string> RunLeftovers()
{
	glob_t g;
	std::vector<std::string> found;
	if (glob("/run/adapter_cards.conf*", 0, nullptr, &g) == 0)
		for (size_t i = 0; i < g.gl_pathc; i++)
			found.push_back(g.gl_pathv[i]);
	globfree(&g);
	return found;
}

TEST_F(AdapterCard, ConfigurationMadeOnceAndRead)
{
	// The first query makes the machine file from the defaults. "yes" and "YES" both read as 1,
	// "no" as 0, and a key that is absent as -1.
	EXPECT_EQ(ORVAAdapterCardConfGet("M2D18", "sup_sata"), 1);
	std::string made = TMReadFile(ADAPTER_CARD_CONF);
	for (const char *line : {"M2D18_sup_sata=yes\n", "M2D17_sup_sata=no\n", "M2D20_sup_nvme=YES\n"})
		EXPECT_NE(made.find(line), std::string::npos) << line << " in " << made;
	EXPECT_EQ(ORVAAdapterCardConfGet("M2D17", "sup_sata"), 0);
	EXPECT_EQ(ORVAAdapterCardConfGet("M2D20", "sup_nvme"), 1);
	EXPECT_EQ(ORVAAdapterCardConfGet("M2D20", "sup_sata"), -1);
	EXPECT_EQ(ORVAAdapterCardConfGet(nullptr, "sup_sata"), -1);
	// Exactly one file is left: the configuration itself, with nothing beside it.
	EXPECT_EQ(RunLeftovers(), std::vector<std::string>{ADAPTER_CARD_CONF});
	// The machine file is kept even when the defaults change.
	TMWriteFile(ADAPTER_CARD_CONF_DEFAULTS, "[M2D18_sup_sata]\nQX920+=no\n");
	EXPECT_EQ(ORVAAdapterCardConfGet("M2D18", "sup_sata"), 1);
}

TEST_F(AdapterCard, FailedGenerationLeavesNothing)
{
	struct {
		const char *defaults; // nullptr: none
		bool model;
	} cases[] = {{nullptr, true}, {"# no section\n", true}, {"[M2D18_sup_sata]\nQX920+=yes\n", false}};
	for (const auto &c : cases) {
		// Removes the previous case's defaults so that each case starts without them.
		unlink(ADAPTER_CARD_CONF_DEFAULTS);
		if (c.defaults != nullptr)
			TMWriteFile(ADAPTER_CARD_CONF_DEFAULTS, c.defaults);
		// The case without the kernel's hardware version entry fails generation even with a valid
		// defaults file.
		if (!c.model)
			unlink("/proc/sys/kernel/orva_hw_version");
		EXPECT_EQ(ORVAAdapterCardConfGet("M2D18", "sup_sata"), -1);
		EXPECT_EQ(RunLeftovers(), std::vector<std::string>{});
	}
	EXPECT_NE(TMSyslog().find("failed to generate supported list conf"), std::string::npos);
}
