// LoginCaps: the count of logins in progress of one virtual server, in total
// and per source address. A login is in progress from the moment its request
// is taken into the incoming queue ("pending") until its record leaves the
// connecting state ("connecting"); requests beyond either cap are dropped
// unanswered, so a flood of spoofed requests cannot grow the connection
// table. Not synchronised: the connection table calls it under the packet
// buffer's lock.
#pragma once

#include <string>
#include <unordered_map>

namespace voxhall::transport {

class LoginCaps {
 public:
  // The per-address cap leaves room for many players behind one NAT
  // starting at once.
  static constexpr int kMaxLoginsPerServer = 512;
  static constexpr int kMaxLoginsPerAddress = 32;

  // Whether one more login from `address` stays within both caps.
  bool Allowed(const std::string& address) const;

  // A login request from `address` entered the incoming queue.
  void AddPending(const std::string& address);
  // The listener took a login request out of the incoming queue: it no
  // longer counts until its record is added (AddConnecting).
  void TakePending(const std::string& address);
  // A record in the connecting state was added for `address`.
  void AddConnecting(const std::string& address);
  // A counted record left the connecting state or was removed.
  void RemoveConnecting(const std::string& address);

  int total() const { return total_; }
  // Pending plus connecting from one address.
  int AtAddress(const std::string& address) const;

 private:
  struct Counts {
    int pending = 0;
    int connecting = 0;
  };
  // Forgets an address that has nothing in progress any more.
  void Prune(std::unordered_map<std::string, Counts>::iterator it);

  std::unordered_map<std::string, Counts> by_address_;
  int total_ = 0;
};

}  // namespace voxhall::transport
