// The bans of one virtual server as the login checks them: a copy in memory
// of the server's stored bans (storage/ban_store.h), parsed once, so that a
// login request costs no database read. A ban keeps out an IPv4 address, a
// network ("203.0.113.0/24") or a nickname (letter case ignored) until its
// expiry; an expired ban is removed from memory and from the database when a
// check or a listing meets it.
//
// Thread safety: every member may be called from any thread; each takes the
// list's own lock, which comes after a server's packet-buffer lock and
// before the database's in the process's lock order (the listener checks a
// login while it holds the player and channel lists).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/date_time.h"
#include "storage/ban_store.h"

namespace voxhall::storage {
class FreeBase;
}

namespace voxhall::protocol {

// What a ban keeps out: an address network (a single address is a /32) or a
// nickname.
struct BanTarget {
  std::uint32_t network = 0;  // host byte order, host bits cleared
  std::uint8_t prefix = 32;   // 0 to 32
  std::string nickname;       // non-empty: a nickname ban
  // "203.0.113.7", "203.0.113.0/24" or "nick:NAME".
  std::string Text() const;
};

// "a.b.c.d", "a.b.c.d/n" (host bits are cleared) or "nick:NAME" (1 to 29
// characters without control characters); nothing for anything else.
std::optional<BanTarget> ParseBanTarget(std::string_view text);
// A dotted IPv4 address in host byte order; nothing for anything else.
std::optional<std::uint32_t> ParseIPv4(std::string_view text);

struct Ban {
  std::int32_t id = 0;
  BanTarget target;
  common::DateTime expires = 0;  // 0: never
  std::string reason;            // at most 99 characters
  std::string set_by;            // at most 29 characters
  common::DateTime created = 0;

  // In force at `now`: an expiry is the first moment the ban no longer holds.
  bool Expired(common::DateTime now) const { return expires != 0 && now >= expires; }
  // Whether it keeps out a player at `address` (nothing: an address that is
  // not IPv4, which no address ban matches) named `nickname`.
  bool Matches(std::optional<std::uint32_t> address, std::string_view nickname) const;
};

class BanList {
 public:
  enum class AddResult { kOk, kFull, kWriteFailed };
  enum class RemoveResult { kOk, kNotFound, kWriteFailed };

  // Loads the server's bans; `database` null keeps them in memory only.
  BanList(storage::FreeBase* database, std::string server_id);
  BanList(const BanList&) = delete;
  BanList& operator=(const BanList&) = delete;

  // Stores a new ban (its id is given here) and answers it in `added`.
  AddResult Add(Ban ban, Ban* added);
  RemoveResult Remove(std::int32_t id);
  // The bans in force at `now`, in the order they were set.
  std::vector<Ban> List(common::DateTime now);
  // The first ban in force at `now` that keeps out this address and nickname.
  std::optional<Ban> Find(std::optional<std::uint32_t> address, std::string_view nickname,
                          common::DateTime now);

  // Whether a login from `address` with `nickname` is to be refused; a
  // refusal is logged ("banned address <address> refused") at most once a
  // minute per address.
  bool RefusesLogin(std::string_view address, std::string_view nickname,
                    std::chrono::steady_clock::time_point now);

 private:
  // Drops the expired bans from memory and the database. REQUIRES: mu_.
  void RemoveExpiredLocked(common::DateTime now);
  bool MayLogLocked(std::uint32_t address, std::chrono::steady_clock::time_point now);

  storage::FreeBase* const database_;
  const std::string server_id_;
  std::mutex mu_;
  std::vector<Ban> bans_;  // GUARDED_BY(mu_)
  std::int32_t next_id_ = 1;  // GUARDED_BY(mu_); the next id without a database
  // Addresses refused lately, with the time their refusal was last logged;
  // bounded, entries older than the interval are dropped.
  std::unordered_map<std::uint32_t, std::chrono::steady_clock::time_point> logged_;  // GUARDED_BY(mu_)
};

}  // namespace voxhall::protocol
