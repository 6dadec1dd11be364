// Random bytes from the operating system's source, for secrets: session ids,
// passwords, salts, connection ids. Never from a seeded generator, so
// nothing about the process (its start time, say) tells them. Any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <span>

namespace voxhall::platform {

// Fills `bytes`. Throws std::system_error when the system's source fails,
// which leaves no secret drawn from a weaker one.
void RandomBytes(std::span<std::uint8_t> bytes);

inline std::uint32_t Random32() {
  std::uint8_t bytes[4];
  RandomBytes(bytes);
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The system's source as a uniform random bit generator, for the standard
// distributions: std::uniform_int_distribution<int>(0, 35)(source).
struct SystemRandom {
  using result_type = std::uint32_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
  result_type operator()() { return Random32(); }
};

}  // namespace voxhall::platform
