/*
 * Counts logins in progress per address and in total. Each add raises both counters, and each take
 * or remove lowers both only when the address has such a login, so total_ stays equal to the sum
 * of all per-address counts.
 */
#include "transport/login_caps.h"

namespace voxhall::transport {

bool LoginCaps::Allowed(const std::string& address) const {
  // Both caps are strict: with 31 logins in progress from one address a 32nd is allowed, a 33rd is
  // not.
  return total_ < kMaxLoginsPerServer && AtAddress(address) < kMaxLoginsPerAddress;
}

int LoginCaps::AtAddress(const std::string& address) const {
  const auto it = by_address_.find(address);
  return it == by_address_.end() ? 0 : it->second.pending + it->second.connecting;
}

void LoginCaps::AddPending(const std::string& address) {
  ++total_;
  ++by_address_[address].pending;
}

void LoginCaps::TakePending(const std::string& address) {
  const auto it = by_address_.find(address);
  // An unknown address or a zero pending count is ignored, so an unmatched take cannot drive
  // total_ below zero.
  if (it == by_address_.end() || it->second.pending == 0) return;
  --total_;
  --it->second.pending;
  Prune(it);
}

void LoginCaps::AddConnecting(const std::string& address) {
  ++total_;
  ++by_address_[address].connecting;
}

void LoginCaps::RemoveConnecting(const std::string& address) {
  const auto it = by_address_.find(address);
  if (it == by_address_.end() || it->second.connecting == 0) return;
  --total_;
  --it->second.connecting;
  Prune(it);
}

void LoginCaps::Prune(std::unordered_map<std::string, Counts>::iterator it) {
  if (it->second.pending == 0 && it->second.connecting == 0) by_address_.erase(it);
}

}  // namespace voxhall::transport
