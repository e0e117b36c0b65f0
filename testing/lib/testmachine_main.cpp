// main of every test binary: refuses to run anywhere but inside the
// disposable machine, so that no test can touch the host.
#include <stdio.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

static const long kOverlayMagic = 0x794c7630;

static bool InsideMachine()
{
	struct statfs fs;
	return statfs("/", &fs) == 0 && fs.f_type == kOverlayMagic &&
	       access("/run/machine/inside", F_OK) == 0;
}

int main(int argc, char **argv)
{
	if (!InsideMachine()) {
		fprintf(stderr, "%s: tests run only inside the test machine; "
				"run them through ctest (or testing/machine)\n",
			argv[0]);
		return 125;
	}
	testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
