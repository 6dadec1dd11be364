/*
 * Stores each channel of a virtual server as a node named by its index under the server's
 * "Channels" branch, with one key per field and an "_UserAttribs_" node of numbered strings. Each
 * public function holds the database's lock for its whole walk of the tree. The writers release it
 * before Flush, so the file is written outside it. ReplaceChannels rewrites the whole list and
 * flushes once. The helpers named Locked expect the caller to hold the lock and never flush.
 */
#include "storage/channel_store.h"

#include <exception>

#include "log/log.h"
#include "storage/store_paths.h"

namespace voxhall::storage {

namespace {

constexpr char kCategory[] = "SERVER";

std::string ChannelsPath(std::string_view server_id) {
  return ServerBranchPath(server_id, "Channels");
}

// With server id "7" and index 3 this gives "\Servers\7\Channels\3".
std::string ChannelPath(std::string_view server_id, std::int32_t index) {
  return ChildPath(ChannelsPath(server_id), std::to_string(index));
}

// The path of `key` below a channel's node.
constexpr auto Key = ChildPath;

// Position 0 of that channel gives "\Servers\7\Channels\3\_UserAttribs_\0"; LoadChannel reads
// these keys upward from 0.
std::string AttributeKey(const std::string& channel_path, std::size_t position) {
  return ChildPath(ChildPath(channel_path, "_UserAttribs_"), std::to_string(position));
}

// Removes the server's "Channels" node; false when there is none.
bool DeleteChannelsLocked(FreeBase& db, std::string_view server_id) {
  FBEntry* channels = db.GetEntry(ChannelsPath(server_id), EntryKind::kNode);
  return channels != nullptr && db.DeleteEntry(channels);
}

// SaveChannel with the lock held, without the flush.
void WriteChannelLocked(FreeBase& db, std::int32_t index, const StoredChannel& channel,
                        std::string_view server_id) {
  // The writes resolve paths with creation, so the first key written also makes the channel node
  // and any missing nodes above it.
  try {
    const std::string path = ChannelPath(server_id, index);
    db.WriteInteger(Key(path, "Flags"), channel.flags);
    db.WriteInteger(Key(path, "Codec"), channel.codec);
    db.WriteInteger(Key(path, "Parent"), channel.parent);
    db.WriteInteger(Key(path, "Order"), channel.order);
    db.WriteInteger(Key(path, "MaxUsers"), channel.max_users);
    db.WriteString(Key(path, "Name"), channel.name.str());
    db.WriteString(Key(path, "Topic"), channel.topic.str());
    db.WriteString(Key(path, "Description"), channel.description.str());
    db.WriteString(Key(path, "Password"), channel.password.str());
    const common::DateTime now = common::Now();
    // The first save stamps only Created; later saves keep Created and stamp LastChanged, so a
    // channel saved once reads LastChanged 0.
    if (db.ReadFloat(Key(path, "Created"), 0) != 0) {
      db.WriteFloat(Key(path, "LastChanged"), now);
    } else {
      db.WriteFloat(Key(path, "Created"), now);
    }
    for (std::size_t i = 0; i < channel.user_attributes.size(); ++i) {
      db.WriteString(AttributeKey(path, i), channel.user_attributes[i]);
    }
  } catch (const std::exception& e) {
    // Out of memory half way: flush what was made, as any later flush would.
    log::LogException(kCategory, "SaveChannel", e.what());
  }
}

}  // namespace

// When the server has no "Channels" node nothing changed, so nothing is flushed.
void DeleteChannels(FreeBase& db, std::string_view server_id) {
  auto lock = db.Lock();
  if (!DeleteChannelsLocked(db, server_id)) return;
  lock.unlock();  // the file is written outside the data lock
  db.Flush();
}

void SaveChannel(FreeBase& db, std::int32_t index, const StoredChannel& channel,
                 std::string_view server_id) {
  auto lock = db.Lock();
  // While the database is inactive nothing is written and nothing flushed.
  if (!db.Active()) return;
  WriteChannelLocked(db, index, channel, server_id);
  lock.unlock();
  db.Flush();
}

bool ReplaceChannels(FreeBase& db, const std::vector<StoredChannel>& channels,
                     std::string_view server_id) {
  auto lock = db.Lock();
  if (!db.Active()) return false;
  // Deleting the whole branch first means no channel or attribute key of the old list survives; a
  // branch that is not there yet is no obstacle.
  DeleteChannelsLocked(db, server_id);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    // Channels are renumbered 0 to n-1 in the order of the vector.
    WriteChannelLocked(db, static_cast<std::int32_t>(i), channels[i], server_id);
  }
  lock.unlock();
  return db.Flush();
}

// Null when the channel node is missing or a read throws; missing keys take the fallbacks below
// rather than failing.
std::optional<StoredChannel> LoadChannel(FreeBase& db, std::int32_t index,
                                         std::string_view server_id) {
  auto lock = db.Lock();
  try {
    const std::string path = ChannelPath(server_id, index);
    if (db.GetEntry(path, EntryKind::kNode) == nullptr) return std::nullopt;
    StoredChannel channel;
    // The casts keep the low 16 bits of the stored integers.
    channel.flags = static_cast<std::uint16_t>(db.ReadInteger(Key(path, "Flags"), 0));
    channel.codec = static_cast<std::uint16_t>(db.ReadInteger(Key(path, "Codec"), 0));
    channel.parent = db.ReadInteger(Key(path, "Parent"), 0);
    channel.order = static_cast<std::uint16_t>(db.ReadInteger(Key(path, "Order"), 0));
    channel.max_users =
        static_cast<std::uint16_t>(db.ReadInteger(Key(path, "MaxUsers"), kDefaultMaxUsers));
    channel.name = db.ReadString(Key(path, "Name"), kMissingText);
    channel.topic = db.ReadString(Key(path, "Topic"), kMissingText);
    channel.description = db.ReadString(Key(path, "Description"), kMissingText);
    channel.password = db.ReadString(Key(path, "Password"), "");
    channel.created = db.ReadFloat(Key(path, "Created"), 0);
    channel.last_changed = db.ReadFloat(Key(path, "LastChanged"), 0);
    for (std::size_t i = 0;; ++i) {
      std::string line = db.ReadString(AttributeKey(path, i), "");
      // An empty or missing string ends the list, so an empty attribute hides every one after it.
      if (line.empty()) break;
      channel.user_attributes.push_back(std::move(line));
    }
    return channel;
  } catch (const std::exception& e) {
    log::LogException(kCategory, "LoadChannel", e.what());
    return std::nullopt;
  }
}

}  // namespace voxhall::storage
