/*
 * Reads, adds and removes a server's bans in the tree database, each function taking the database
 * lock first. LoadBans walks the ban nodes and rebuilds each StoredBan from its named entries,
 * with empty text or 0 for a missing one. AddBan picks a free id from the NextId counter, writes
 * the node and flushes, and DeleteBans removes the listed nodes and flushes once. Every exception
 * is caught and logged, so callers see only a result code or the bans read so far.
 */
#include "storage/ban_store.h"

#include <algorithm>
#include <charconv>
#include <exception>

#include "common/class_name.h"
#include "log/log.h"

namespace voxhall::storage {

namespace {

constexpr char kCategory[] = "USERS";
constexpr char kNextId[] = "NextId";

std::string BansPath(std::string_view server_id) {
  std::string path = "\\Servers\\";
  path.append(server_id).append("\\Bans");
  return path;
}

void LogFailure(const std::exception& e) { log::LogException(kCategory, "", common::ClassName(e)); }

// Accepts only a whole positive decimal name: "12" gives 12, while "12a", "0", "-3", an empty name
// or one past the int32 range gives nullopt, so LoadBans skips such nodes.
std::optional<std::int32_t> IdOfName(std::string_view name) {
  std::int32_t id = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (error != std::errc() || end != name.data() + name.size() || id <= 0) return std::nullopt;
  return id;
}

template <typename T>
const T* Field(const FBContainer& node, std::string_view name) {
  return EntryCast<T>(node.FindChild(name, T::kKind));
}

std::string TextField(const FBContainer& node, std::string_view name) {
  const auto* entry = Field<FBString>(node, name);
  return entry ? entry->Value() : std::string();
}

common::DateTime TimeField(const FBContainer& node, std::string_view name) {
  const auto* entry = Field<FBFloat>(node, name);
  return entry ? entry->Value() : 0;
}

// Counts only node children, so the NextId integer beside the bans does not count toward kMaxBans.
std::size_t CountBans(const FBContainer& bans) {
  std::size_t count = 0;
  for (const auto& child : bans.Children()) {
    if (child->Kind() == EntryKind::kNode) ++count;
  }
  return count;
}

}  // namespace

std::vector<StoredBan> LoadBans(FreeBase& db, std::string_view server_id) {
  auto lock = db.Lock();
  std::vector<StoredBan> bans;
  try {
    const FBEntry* node = db.GetEntry(BansPath(server_id), EntryKind::kNode);
    if (node == nullptr) return bans;
    for (const auto& child : node->AsContainer()->Children()) {
      // The limit counts bans kept, so skipped nodes do not use it up.
      if (bans.size() >= kMaxBans) break;
      const FBContainer* entry = child->Kind() == EntryKind::kNode ? child->AsContainer() : nullptr;
      const std::optional<std::int32_t> id = entry ? IdOfName(entry->Name()) : std::nullopt;
      if (!id) continue;
      StoredBan& ban = bans.emplace_back();
      ban.id = *id;
      ban.address = TextField(*entry, "Address");
      ban.nick_name = TextField(*entry, "NickName");
      ban.expires = TimeField(*entry, "Expires");
      ban.reason = TextField(*entry, "Reason");
      ban.set_by = TextField(*entry, "SetBy");
      ban.created = TimeField(*entry, "Created");
    }
  } catch (const std::exception& e) {
    LogFailure(e);
  }
  return bans;
}

BanStoreResult AddBan(FreeBase& db, StoredBan& ban, std::string_view server_id) {
  auto lock = db.Lock();
  try {
    if (!db.Active()) return BanStoreResult::kWriteFailed;
    const std::string path = BansPath(server_id);
    // Creating the path first gives a server with no bans yet its Bans node before the lookup.
    db.CreateNode(path);
    FBEntry* bans = db.GetEntry(path, EntryKind::kNode);
    if (bans == nullptr) return BanStoreResult::kWriteFailed;
    if (CountBans(*bans->AsContainer()) >= kMaxBans) return BanStoreResult::kFull;

    const std::string next_path = path + "\\" + kNextId;
    // A missing counter reads as 1, and a zero or negative one is raised to 1, keeping ids
    // positive as IdOfName requires.
    std::int32_t id = std::max<std::int32_t>(db.ReadInteger(next_path, 1), 1);
    // A file edited by hand may hold a node under the counter's value.
    while (db.GetEntry(path + "\\" + std::to_string(id), EntryKind::kNode) != nullptr) ++id;
    // Example: NextId 5 with a node "5" already present gives id 6, and the counter is then
    // written as 7.
    const std::string ban_path = path + "\\" + std::to_string(id);
    db.CreateNode(ban_path);
    db.WriteString(ban_path + "\\Address", ban.address.str());
    db.WriteString(ban_path + "\\NickName", ban.nick_name.str());
    db.WriteFloat(ban_path + "\\Expires", ban.expires);
    db.WriteString(ban_path + "\\Reason", ban.reason.str());
    db.WriteString(ban_path + "\\SetBy", ban.set_by.str());
    db.WriteFloat(ban_path + "\\Created", ban.created);
    db.WriteInteger(next_path, id + 1);
    lock.unlock();  // the file is written outside the data lock
    // On a failed flush the lock is taken again before the new node is removed from memory; ban.id
    // is set only on success, so the caller's ban keeps its old id.
    if (!db.Flush()) {
      lock.lock();
      db.DeleteEntry(db.GetEntry(ban_path, EntryKind::kNode));
      return BanStoreResult::kWriteFailed;
    }
    ban.id = id;
    return BanStoreResult::kOk;
  } catch (const std::exception& e) {
    LogFailure(e);
    return BanStoreResult::kWriteFailed;
  }
}

BanStoreResult DeleteBans(FreeBase& db, const std::vector<std::int32_t>& ids,
                          std::string_view server_id) {
  auto lock = db.Lock();
  try {
    bool found = false;
    for (const std::int32_t id : ids) {
      FBEntry* ban = db.GetEntry(BansPath(server_id) + "\\" + std::to_string(id), EntryKind::kNode);
      // Each id whose node is deleted sets found, and ids with no node are passed over, so a mixed
      // list still succeeds.
      if (ban != nullptr) found = db.DeleteEntry(ban) || found;
    }
    // Nothing changed, so the file is not written.
    if (!found) return BanStoreResult::kNotFound;
    lock.unlock();  // the file is written outside the data lock
    return db.Flush() ? BanStoreResult::kOk : BanStoreResult::kWriteFailed;
  } catch (const std::exception& e) {
    LogFailure(e);
    return BanStoreResult::kWriteFailed;
  }
}

}  // namespace voxhall::storage
