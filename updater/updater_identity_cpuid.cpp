// The processor identification instruction (the builds are x86 only).
#include <cpuid.h>

#include "updater_vault.h"

void OrvaHWCpuid(uint32_t leaf, uint32_t regs[4])
{
	unsigned a, b, c, d;
	__cpuid(leaf, a, b, c, d);
	regs[0] = a;
	regs[1] = b;
	regs[2] = c;
	regs[3] = d;
}
