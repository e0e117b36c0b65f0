// Something of root's is put at a name in a directory others may write in
// one step: whatever stands there goes aside, never followed.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

#include "olibc_file.h"

// How often a placement tries again when what stood at the name went
// meanwhile.
static const int kPlaceAttempts = 16;

// Whether the kernel or the file system cannot exchange two names in one
// step (a kernel before 3.15, a file system without the exchange).
static bool NoExchange(int err)
{
	return err == EINVAL || err == ENOSYS;
}

// Places the object in two renames, where the kernel cannot exchange names:
// what stands at toName to asideName, then the object in, which replaces a
// file or an empty directory planted in between and fails with EEXIST
// otherwise. 1 or 0 as OLIBCFilePlaceAt answers, or -1.
static int PlaceInTwoSteps(int fromDir, const char *fromName, int toDir, const char *toName, const char *asideName)
{
	int aside = renameat(toDir, toName, fromDir, asideName) == 0 ? 1 : 0;
	if (aside == 0 && errno != ENOENT)
		return -1;
	if (renameat(fromDir, fromName, toDir, toName) == 0)
		return aside;
	if (errno == ENOTEMPTY || errno == ENOTDIR || errno == EISDIR)
		errno = EEXIST;
	return -1;
}

extern "C" int OLIBCFilePlaceAt(int fromDir, const char *fromName, int toDir, const char *toName,
                                const char *asideName)
{
	if (fromName == nullptr || toName == nullptr || asideName == nullptr) {
		errno = EINVAL;
		return -1;
	}
	// A rename that replaces nothing fails while something stands at the
	// name, an exchange while nothing does: another user who plants and
	// removes in turn could answer each with the other state, so the two
	// are tried in the order N X X N, which no such turn-taking matches.
	for (int attempt = 0; attempt < kPlaceAttempts; attempt++) {
		bool exchange = attempt % 4 == 1 || attempt % 4 == 2;
		if (!exchange && renameat2(fromDir, fromName, toDir, toName, RENAME_NOREPLACE) == 0)
			return 0;
		if (exchange && renameat2(fromDir, fromName, toDir, toName, RENAME_EXCHANGE) == 0) {
			// What stood there takes the name it is kept under (a failure
			// leaves it under the object's former one).
			renameat2(fromDir, fromName, fromDir, asideName, RENAME_NOREPLACE);
			return 1;
		}
		if (errno == (exchange ? ENOENT : EEXIST))
			continue; // the other state by now: the next attempt
		if (!NoExchange(errno))
			return -1;
		return PlaceInTwoSteps(fromDir, fromName, toDir, toName, asideName);
	}
	errno = EAGAIN;
	return -1;
}
