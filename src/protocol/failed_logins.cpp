/*
 * Blocked looks at one address and drops its entry once it no longer matters. CountFailure also
 * prunes the whole table at most once per window. Before a new address is inserted, it calls
 * MakeRoom, which keeps the table within kMaxAddresses.
 */
#include "protocol/failed_logins.h"

#include <iterator>

namespace voxhall::protocol {

bool FailedLogins::Blocked(const std::string& address, TimePoint now) {
  const auto it = entries_.find(address);
  if (it == entries_.end()) return false;
  // Erasing here means a later failure starts a fresh window with a count of zero.
  if (!Matters(it->second, now)) {
    entries_.erase(it);
    return false;
  }
  return now < it->second.blocked_until;
}

bool FailedLogins::CountFailure(const std::string& address, TimePoint now) {
  // Entries nobody asks about again go at the latest one window later.
  if (now - last_prune_ >= kWindow) {
    std::erase_if(entries_, [now](const auto& e) { return !Matters(e.second, now); });
    last_prune_ = now;
  }
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (!MakeRoom(now)) return false;
    it = entries_.emplace(address, Entry{now}).first;
  }
  Entry& entry = it->second;
  if (now < entry.blocked_until) return false;  // dropped requests count for nothing
  // Example: 9 failures at t=0 and one at t=61 s give a new window with a count of 1, not a block.
  if (now - entry.window_start >= kWindow) entry = Entry{now};
  if (++entry.failures < kMaxFailures) return false;
  entry.blocked_until = now + kBlockTime;
  entry.failures = 0;
  // Matters keeps the entry for the block and 60 s after it, so failures right after the block
  // count toward the next one.
  entry.window_start = entry.blocked_until;  // a new window starts with the block's end
  return true;
}

bool FailedLogins::MakeRoom(TimePoint now) {
  if (entries_.size() < kMaxAddresses) return true;
  std::erase_if(entries_, [now](const auto& e) { return !Matters(e.second, now); });
  if (entries_.size() < kMaxAddresses) return true;
  auto oldest = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    // Blocked entries are never evicted, so a block cannot be escaped by flooding the table with
    // other addresses.
    if (now < it->second.blocked_until) continue;
    if (oldest == entries_.end() || it->second.window_start < oldest->second.window_start) {
      oldest = it;
    }
  }
  if (oldest == entries_.end()) return false;
  entries_.erase(oldest);
  return true;
}

}  // namespace voxhall::protocol
