// Jobs and library calls whose implementation has not landed yet. Each one
// logs that it is not available and fails; an entry leaves this file when
// its real implementation arrives.
#include "updater.h"
#include "updater_hook.h"

static int NotAvailable(const char *job)
{
	ULOG("%s: job not available", job);
	return -1;
}

int UPDTPreUpgradeCheck(void)
{
	return NotAvailable("UPDTPreUpgradeCheck");
}
