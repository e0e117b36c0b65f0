// Random sequences of list and hash operations against plain models.
#include <stdint.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "strings_diff_driver.h"

namespace
{

std::vector<uint8_t> RandomBytes(unsigned seed, size_t n)
{
	std::mt19937 rng(seed);
	std::vector<uint8_t> out(n);
	for (auto &b : out) {
		b = static_cast<uint8_t>(rng());
	}
	return out;
}

} // namespace

TEST(StringsDifferential, ListAgreesWithModel)
{
	for (unsigned seed = 1; seed <= 12; seed++) {
		auto bytes = RandomBytes(seed, 6000);
		EXPECT_EQ(diff::RunList(bytes.data(), bytes.size()), "") << "seed " << seed;
	}
}

TEST(StringsDifferential, HashAgreesWithModel)
{
	// Enough to reach 471 buckets and a few dozen rebuilds.
	for (unsigned seed = 1; seed <= 8; seed++) {
		auto bytes = RandomBytes(seed, 8000);
		EXPECT_EQ(diff::RunHash(bytes.data(), bytes.size()), "") << "seed " << seed;
	}
}
