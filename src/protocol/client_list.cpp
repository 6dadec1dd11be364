/*
 * Implements the player list's operations, each first asserting that the caller holds the list's
 * lock. Add, Remove, Clear and MoveToChannel change players_ and the voice fan-out's index
 * together, so the fan-out always indexes exactly the listed records under their current channel.
 * Lookups are linear scans of players_. The id and nickname allocators loop over candidates until
 * GetClientObject or InUse finds no listed player using one.
 */
#include "protocol/client_list.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "platform/random_bytes.h"

namespace voxhall::protocol {

void ClientList::AssertHeld() const { mu_.AssertHeld(); }

ClientObject* ClientList::Add(std::unique_ptr<ClientObject> player) {
  AssertHeld();
  players_.push_back(std::move(player));
  // Joined only after the record is in the vector; the unique_ptr keeps the record's address fixed
  // however often the vector grows.
  fan_out_.Join(*players_.back());
  return players_.back().get();
}

std::unique_ptr<ClientObject> ClientList::Remove(const ClientObject* player) {
  AssertHeld();
  auto it = std::find_if(players_.begin(), players_.end(),
                         [player](const auto& p) { return p.get() == player; });
  if (it == players_.end()) return nullptr;
  std::unique_ptr<ClientObject> out = std::move(*it);
  players_.erase(it);
  // The record is still alive in `out`, so the fan-out can drop it after the vector has let go.
  fan_out_.Leave(*out);
  return out;
}

void ClientList::Clear() {
  AssertHeld();
  // The index is emptied before the records it refers to are destroyed.
  fan_out_.Clear();
  players_.clear();
}

void ClientList::MoveToChannel(ClientObject& player, std::int32_t channel_id) {
  AssertHeld();
  const std::int32_t old_channel = player.ChannelId;
  player.ChannelId = channel_id;
  // ChannelId already holds the new channel and the old one is passed, so Switch sees both.
  fan_out_.Switch(player, old_channel);
}

std::size_t ClientList::Count() const {
  AssertHeld();
  return players_.size();
}

ClientObject* ClientList::GetClientObject(std::int32_t player_id) const {
  AssertHeld();
  // Id 0 marks a record still waiting for its id, so it never matches any such record.
  if (player_id == 0) return nullptr;
  for (const auto& p : players_) {
    if (p->PlayerId == player_id) return p.get();
  }
  return nullptr;
}

ClientObject* ClientList::GetClientObject(std::string_view nickname) const {
  AssertHeld();
  if (nickname.empty()) return nullptr;
  for (const auto& p : players_) {
    if (common::EqualsIgnoreCase(p->NickName.str(), nickname)) return p.get();
  }
  return nullptr;
}

int ClientList::GetPlayersInChannel(std::int32_t channel_id) const {
  AssertHeld();
  return static_cast<int>(std::count_if(players_.begin(), players_.end(),
                                        [channel_id](const auto& p) { return p->ChannelId == channel_id; }));
}

std::int32_t ClientList::GetNewPlayerID(std::int32_t& next_player_id,
                                       const std::function<bool(std::int32_t)>& also_taken) const {
  AssertHeld();
  // Example: a counter of 5 on an empty list becomes 1; with ids 1 and 2 taken, the loop stops at
  // 3, which is returned, and the counter is left at 4.
  if (players_.empty() || next_player_id < 1) next_player_id = 1;
  auto taken = [&](std::int32_t id) {
    return GetClientObject(id) != nullptr || (also_taken && also_taken(id));
  };
  // Only after two billion logins without the server ever becoming empty can
  // the counter run out; then it wraps and skips the ids still in use.
  while (taken(next_player_id)) {
    next_player_id = next_player_id == std::numeric_limits<std::int32_t>::max() ? 1 : next_player_id + 1;
  }
  const std::int32_t id = next_player_id;
  // Left one past the id handed out, so the next call starts there.
  next_player_id = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
  return id;
}

std::int32_t ClientList::GetNewConnectionID() {
  AssertHeld();
  return GetNewConnectionID(platform::Random32);
}

std::int32_t ClientList::GetNewConnectionID(const std::function<std::uint32_t()>& draw) const {
  AssertHeld();
  for (;;) {
    // The remainder lies in 0..0xFFFFFE and so always fits a positive int32. A draw already in use
    // is simply redrawn, with no limit on tries.
    const auto id = static_cast<std::int32_t>(draw() % kConnectionIdLimit);
    const bool taken = std::any_of(players_.begin(), players_.end(),
                                   [id](const auto& p) { return p->ConnectionId == id; });
    if (!taken) return id;
  }
}

std::string ClientList::FirstFreeNumbered(std::string_view base) const {
  // Candidates are base1, base2, ... in turn. The lock is not asserted here; its caller has
  // already asserted it.
  for (unsigned i = 1;; ++i) {
    std::string candidate = std::string(base) + std::to_string(i);
    if (!InUse(candidate)) return candidate;
  }
}

std::string ClientList::GetGuestPlayerName(std::string_view name) const {
  AssertHeld();
  // The caller stores the result in the 29-character nickname field, so a
  // longer name or numbered form would be cut there and could then equal a
  // nickname in use; judge every candidate by what the field will hold.
  const std::string_view stored = name.substr(0, std::min(name.size(), common::kNameCapacity));
  // A name of only blanks is replaced, not numbered.
  if (common::Trim(stored).empty()) return FirstFreeNumbered("Guest");
  if (!InUse(stored)) return std::string(stored);
  std::string numbered = FirstFreeNumbered(stored);
  // Example: a 28-character name in use has "name1" to "name9" of 29 characters; if all of them
  // are taken, "name10" has 30 characters and the result falls back to Guest.
  if (numbered.size() > common::kNameCapacity) return FirstFreeNumbered("Guest");
  return numbered;
}

}  // namespace voxhall::protocol
