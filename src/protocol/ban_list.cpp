/*
 * Parses, matches and keeps the bans of one virtual server. ParseBanTarget turns text into a
 * masked network and prefix or into a nickname. BanList loads the stored bans once; Add and Remove
 * write to the database first and change the vector only on success. Find returns the first
 * matching ban in force and purges any expired ones it met. RefusesLogin builds on Find and limits
 * its log line per address through the logged_ map. Every public BanList member except the
 * constructor takes mu_.
 */
#include "protocol/ban_list.h"

#include <algorithm>
#include <charconv>

#include "common/text.h"
#include "log/log.h"

namespace voxhall::protocol {

namespace {

constexpr std::string_view kNickPrefix = "nick:";
constexpr std::chrono::minutes kLogInterval{1};
// Refused addresses whose last log line is remembered at most; beyond, the
// refusals of new addresses go unlogged until older entries age out.
constexpr std::size_t kMaxLoggedAddresses = 4096;

// Network mask for a prefix length: 24 gives 0xFFFFFF00. Prefix 0 is handled apart because
// shifting a 32-bit value by 32 is undefined.
std::uint32_t Mask(std::uint8_t prefix) {
  return prefix == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix);
}

std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t max) {
  // At most three digits, so value never exceeds 999 and cannot overflow before the max check. A
  // leading zero such as "010" is accepted.
  if (text.empty() || text.size() > 3) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

std::string AddressText(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

Ban FromStored(const storage::StoredBan& stored, const BanTarget& target) {
  Ban ban;
  ban.id = stored.id;
  ban.target = target;
  ban.expires = stored.expires;
  ban.reason = stored.reason.str();
  ban.set_by = stored.set_by.str();
  ban.created = stored.created;
  return ban;
}

}  // namespace

std::string BanTarget::Text() const {
  if (!nickname.empty()) return std::string(kNickPrefix) + nickname;
  std::string text = AddressText(network);
  if (prefix != 32) text += "/" + std::to_string(prefix);
  return text;
}

std::optional<std::uint32_t> ParseIPv4(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = part < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint32_t> byte = ParseNumber(text.substr(0, dot), 255);
    if (!byte) return std::nullopt;
    address = address << 8 | *byte;
    text.remove_prefix(part < 3 ? dot + 1 : dot);
  }
  return address;
}

std::optional<BanTarget> ParseBanTarget(std::string_view text) {
  BanTarget target;
  // Only text that starts with exactly "nick:" selects a nickname ban; everything else is read as
  // an address with an optional /n.
  if (text.substr(0, kNickPrefix.size()) == kNickPrefix) {
    const std::string_view name = text.substr(kNickPrefix.size());
    if (name.empty() || name.size() > common::kNameCapacity) return std::nullopt;
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
      return std::nullopt;
    }
    target.nickname = std::string(name);
    return target;
  }
  const std::size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    const std::optional<std::uint32_t> prefix = ParseNumber(text.substr(slash + 1), 32);
    if (!prefix) return std::nullopt;
    target.prefix = static_cast<std::uint8_t>(*prefix);
  }
  const std::optional<std::uint32_t> address = ParseIPv4(text.substr(0, slash));
  if (!address) return std::nullopt;
  target.network = *address & Mask(target.prefix);
  return target;
}

bool Ban::Matches(std::optional<std::uint32_t> address, std::string_view nickname) const {
  // A nickname ban ignores the address; an address ban never matches a missing (non-IPv4) address.
  if (!target.nickname.empty()) return common::EqualsIgnoreCase(target.nickname, nickname);
  return address && (*address & Mask(target.prefix)) == target.network;
}

BanList::BanList(storage::FreeBase* database, std::string server_id)
    : database_(database), server_id_(std::move(server_id)) {
  if (!database_) return;
  // Address bans are stored as their text and nickname bans as a bare name, so the "nick:" prefix
  // is put back so that the parser's checks are reused.
  for (const storage::StoredBan& stored : storage::LoadBans(*database_, server_id_)) {
    // A stored ban that names nothing this version understands is kept in
    // the file but not enforced.
    const std::optional<BanTarget> target = ParseBanTarget(
        stored.nick_name.empty() ? stored.address.str()
                                 : std::string(kNickPrefix) + stored.nick_name.str());
    if (target) bans_.push_back(FromStored(stored, *target));
  }
}

BanList::AddResult BanList::Add(Ban ban, Ban* added) {
  std::lock_guard lock(mu_);
  // Control characters (a TAB would split a line of the ban list) become blanks.
  for (char& c : ban.reason) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  for (char& c : ban.set_by) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  ban.reason = common::CutText(ban.reason, common::kDescriptionCapacity);
  ban.set_by = common::CutText(ban.set_by, common::kNameCapacity);
  // With a database the write happens first and supplies the id; the vector grows only once the
  // store has accepted the ban.
  if (database_) {
    storage::StoredBan stored;
    if (ban.target.nickname.empty()) {
      stored.address = ban.target.Text();
    } else {
      stored.nick_name = ban.target.nickname;
    }
    stored.expires = ban.expires;
    stored.reason = ban.reason;
    stored.set_by = ban.set_by;
    stored.created = ban.created;
    switch (storage::AddBan(*database_, stored, server_id_)) {
      case storage::BanStoreResult::kOk:
        break;
      case storage::BanStoreResult::kFull:
        return AddResult::kFull;
      default:
        return AddResult::kWriteFailed;
    }
    ban.id = stored.id;
  } else {
    // Without a database the same kMaxBans limit applies, and ids count up from 1.
    if (bans_.size() >= storage::kMaxBans) return AddResult::kFull;
    ban.id = next_id_++;
  }
  bans_.push_back(ban);
  if (added) *added = std::move(ban);
  return AddResult::kOk;
}

BanList::RemoveResult BanList::Remove(std::int32_t id) {
  std::lock_guard lock(mu_);
  const auto it = std::find_if(bans_.begin(), bans_.end(), [id](const Ban& b) { return b.id == id; });
  if (it == bans_.end()) return RemoveResult::kNotFound;
  // Only a reported write failure stops the removal; the ban leaves memory after the database has
  // accepted the delete.
  if (database_ && storage::DeleteBans(*database_, {id}, server_id_) ==
                       storage::BanStoreResult::kWriteFailed) {
    return RemoveResult::kWriteFailed;
  }
  bans_.erase(it);
  return RemoveResult::kOk;
}

std::vector<Ban> BanList::List(common::DateTime now) {
  std::lock_guard lock(mu_);
  RemoveExpiredLocked(now);
  return bans_;
}

std::optional<Ban> BanList::Find(std::optional<std::uint32_t> address, std::string_view nickname,
                                 common::DateTime now) {
  std::lock_guard lock(mu_);
  // A matching ban that has expired does not end the search, since a later ban may still be in
  // force; meeting one triggers the purge after the loop.
  std::optional<Ban> found;
  bool met_expired = false;
  for (const Ban& ban : bans_) {
    if (!ban.Matches(address, nickname)) continue;
    if (ban.Expired(now)) {
      met_expired = true;
      continue;
    }
    found = ban;
    break;
  }
  if (met_expired) RemoveExpiredLocked(now);
  return found;
}

bool BanList::RefusesLogin(std::string_view address, std::string_view nickname,
                           std::chrono::steady_clock::time_point now) {
  {
    std::lock_guard lock(mu_);
    // An empty list needs no address parse. The lock is released at once because Find takes mu_
    // itself, and one thread cannot lock a std::mutex twice.
    if (bans_.empty()) return false;
  }
  const std::optional<std::uint32_t> ip = ParseIPv4(address);
  if (!Find(ip, nickname, common::Now())) return false;
  bool log_it = false;
  if (ip) {
    std::lock_guard lock(mu_);
    log_it = MayLogLocked(*ip, now);
  }
  if (log_it) {
    log::Log(log::lmtWarning, log::lmdImportant, "UDP Listener",
             "banned address " + std::string(address) + " refused");
  }
  return true;
}

void BanList::RemoveExpiredLocked(common::DateTime now) {
  // Ids are gathered before erasing so that the database delete gets exactly the bans removed from
  // memory.
  std::vector<std::int32_t> expired;
  for (const Ban& ban : bans_) {
    if (ban.Expired(now)) expired.push_back(ban.id);
  }
  if (expired.empty()) return;
  std::erase_if(bans_, [now](const Ban& b) { return b.Expired(now); });
  // A failed write leaves them in the file; the next load drops them again.
  if (database_) storage::DeleteBans(*database_, expired, server_id_);
}

bool BanList::MayLogLocked(std::uint32_t address, std::chrono::steady_clock::time_point now) {
  const auto it = logged_.find(address);
  if (it != logged_.end()) {
    if (now - it->second < kLogInterval) return false;
    it->second = now;
    return true;
  }
  // When the map is full, entries whose interval has passed are dropped; if none were, this
  // refusal goes unlogged instead of growing the map.
  if (logged_.size() >= kMaxLoggedAddresses) {
    std::erase_if(logged_, [now](const auto& entry) { return now - entry.second >= kLogInterval; });
    if (logged_.size() >= kMaxLoggedAddresses) return false;
  }
  logged_.emplace(address, now);
  return true;
}

}  // namespace voxhall::protocol
