// State every test machine of the library starts from: the directory of the
// system's named lock files, made at boot on a real system.
#include <gtest/gtest.h>

#include "testmachine.h"

namespace {
class HaMachine : public ::testing::Environment {
      public:
	void SetUp() override { TMMkdirP("/run/orvasdk/lock"); }
};
} // namespace

static ::testing::Environment *const kHaMachine = ::testing::AddGlobalTestEnvironment(new HaMachine);
