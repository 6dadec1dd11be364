// Random bytes fill the whole buffer, and two draws differ.
#include "platform/random_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

namespace voxhall::platform {
namespace {

TEST(RandomBytesTest, FillsTheWholeBufferAndDrawsDiffer) {
  // Each byte is zero with a chance of 1/256: far fewer than 30 of 1000 are.
  std::vector<std::uint8_t> bytes(1000, 0);
  RandomBytes(bytes);
  EXPECT_LT(std::count(bytes.begin(), bytes.end(), 0), 30);
  EXPECT_FALSE(std::all_of(bytes.end() - 8, bytes.end(), [](std::uint8_t b) { return b == 0; }));

  std::array<std::uint8_t, 32> first{}, second{};
  RandomBytes(first);
  RandomBytes(second);
  EXPECT_NE(first, second);
}

TEST(RandomBytesTest, SystemRandomServesTheStandardDistributions) {
  SystemRandom source;
  std::uniform_int_distribution<int> pick(0, 35);
  std::set<int> seen;
  for (int i = 0; i < 2000; ++i) seen.insert(pick(source));
  EXPECT_EQ(seen.size(), 36u);  // every letter of a password's alphabet comes up
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 35);
}

}  // namespace
}  // namespace voxhall::platform
