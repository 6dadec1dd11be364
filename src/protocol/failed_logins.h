// FailedLogins: the failed registered voice logins (wrong password or
// unknown login name) of each source address, so that a guesser is slowed
// to a few tries a minute instead of the network's speed. After
// kMaxFailures failures within kWindow, the address's login requests are
// dropped unanswered for kBlockTime. An address is kept only while it
// matters (its window or its block runs), and the table holds at most
// kMaxAddresses of them.
//
// Thread safety: none; used only by whoever handles its server's events,
// one at a time (the listener's event lock).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace voxhall::protocol {

class FailedLogins {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Ten failures in a minute are more than a player mistyping; five minutes
  // of silence then make guessing slow while a real player only waits.
  static constexpr int kMaxFailures = 10;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::chrono::seconds kBlockTime{300};
  // Addresses tracked at most, so that failures from spoofed addresses
  // cannot grow the table; beyond it, the address whose window is oldest
  // and that is not blocked makes room.
  static constexpr std::size_t kMaxAddresses = 4096;

  // Whether the address's login requests are dropped at `now`.
  bool Blocked(const std::string& address, TimePoint now);
  // Counts one failure; true when it starts a block (once per block).
  bool CountFailure(const std::string& address, TimePoint now);

  std::size_t TrackedForTest() const { return entries_.size(); }

 private:
  struct Entry {
    TimePoint window_start;
    int failures = 0;
    TimePoint blocked_until{};  // in the past when not blocked
  };

  static bool Matters(const Entry& entry, TimePoint now) {
    return now < entry.blocked_until || now - entry.window_start < kWindow;
  }
  // Drops the entries that no longer matter, and, when the table is still
  // full, the unblocked one with the oldest window. False when every entry
  // is blocked: the new address is then not tracked.
  bool MakeRoom(TimePoint now);

  std::unordered_map<std::string, Entry> entries_;
  TimePoint last_prune_{};
};

}  // namespace voxhall::protocol
