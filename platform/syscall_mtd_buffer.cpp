// System call 405 is the maker's MTD buffer call only on the maker's kernel.
// QXM_MAKER_KERNEL (on in the default, product configuration) says the build
// is for that kernel; builds that run on a stock kernel turn it off.
// On a stock 32-bit x86 kernel the same number changes the system clock
// (clock_adjtime64), so there it must never be made: the answer is "not
// implemented", as the maker's call is absent. On 64-bit x86 the number is
// unassigned and a stock kernel itself answers ENOSYS.
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform_syscall.h"

extern "C" int PlatformMtdBufferCall(int allocate)
{
#if defined(QXM_MAKER_KERNEL) || defined(__x86_64__)
	long rc = syscall(PLATFORM_SYSCALL_MTD_BUFFER, allocate ? 1 : 0);
	return rc == 0 ? 0 : -1;
#else
	(void)allocate;
	errno = ENOSYS;
	return -1;
#endif
}
