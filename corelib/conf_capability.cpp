// The capabilities of the model, each read once per process: the first
// answer (also a failed read's 0) stands until the process ends.
#include "conf_internal.h"
#include "olibc_conf.h"

// Values of "orvabios" on the virtual editions of the system.
static const char *const kVirtualPlatforms[] = {"qxmvm", "qxmkvm", "qxmcloud"};

enum {
	CAP_PARTNER_EDITION,
	CAP_SUPPORT_UART2,
	CAP_VIRTUAL_PLATFORM,
	CAP_USB_MODEL,
	CAP_SUPPORT_RAID,
	CAP_BLOCK_M2_SATA,
	CAP_ROOT_ON_ISOLATED_DISK,
	CAP_DISK_COMPATIBILITY,
	CAP_DISK_STATUS_DEBUG,
	CAP_MULTIPATH,
	CAP_SAS,
	CAP_ORVA_DRIVE_ABILITY,
	CAP_COUNT
};

// How a capability reads its key: the yes test ignoring case, or an exact
// comparison with one of the words in a buffer of cbValue bytes.
typedef struct {
	const char *key;
	int exact;
	int cbValue;
	const char *const *words; // exact only
	int nWords;
} CAPABILITY;

static const char *const kYes[] = {"yes"};

// In the order of the CAP_ numbers.
static const CAPABILITY kCapabilities[CAP_COUNT] = {
    {"kavo_qxm", 1, 16, kYes, 1},
    {"supportuart2", 1, 512, kYes, 1},
    {"orvabios", 1, 16, kVirtualPlatforms, 3},
    {"velmora", 0, 0, nullptr, 0},
    {"supportraid", 0, 0, nullptr, 0},
    {"blockm2sata", 0, 0, nullptr, 0},
    {"root_on_isolated_disk", 0, 0, nullptr, 0},
    {"support_disk_compatibility", 0, 0, nullptr, 0},
    {"support_disk_status_debug", 0, 0, nullptr, 0},
    {"support_multipath", 0, 0, nullptr, 0},
    {"supportsas", 0, 0, nullptr, 0},
    {"support_orvadrive_ability", 0, 0, nullptr, 0},
};

// -1 until the first call of the capability.
static int gAnswers[CAP_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

static int Read(const CAPABILITY *cap)
{
	if (!cap->exact)
		return OLIBCConfKeyIsYes(cap->key);
	for (int i = 0; i < cap->nWords; i++)
		if (ConfKeyIsExactly(cap->key, cap->words[i], cap->cbValue))
			return 1;
	return 0;
}

static int Answer(int cap)
{
	if (gAnswers[cap] < 0)
		gAnswers[cap] = Read(&kCapabilities[cap]);
	return gAnswers[cap];
}

extern "C" int OLIBCConfIsPartnerEdition(void)
{
	return Answer(CAP_PARTNER_EDITION);
}

extern "C" int OLIBCConfSupportUart2(void)
{
	return Answer(CAP_SUPPORT_UART2);
}

extern "C" int OLIBCConfIsVirtualPlatform(void)
{
	return Answer(CAP_VIRTUAL_PLATFORM);
}

extern "C" int OLIBCConfIsUsbModel(void)
{
	return Answer(CAP_USB_MODEL);
}

extern "C" int OLIBCConfSupportRaid(void)
{
	return Answer(CAP_SUPPORT_RAID);
}

extern "C" int OLIBCConfBlockM2Sata(void)
{
	return Answer(CAP_BLOCK_M2_SATA);
}

extern "C" int OLIBCConfRootOnIsolatedDisk(void)
{
	return Answer(CAP_ROOT_ON_ISOLATED_DISK);
}

extern "C" int OLIBCConfSupportDiskCompatibility(void)
{
	return Answer(CAP_DISK_COMPATIBILITY);
}

extern "C" int OLIBCConfSupportDiskStatusDebug(void)
{
	return Answer(CAP_DISK_STATUS_DEBUG);
}

extern "C" int OLIBCConfSupportMultipath(void)
{
	return Answer(CAP_MULTIPATH);
}

extern "C" int OLIBCConfSupportSas(void)
{
	return Answer(CAP_SAS);
}

extern "C" int OLIBCConfSupportOrvaDriveAbility(void)
{
	return Answer(CAP_ORVA_DRIVE_ABILITY);
}
