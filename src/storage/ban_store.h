// The ban store: the bans of each virtual server, kept in the database under
// "\Servers\<server id>\Bans" next to the server's users and channels. Each
// ban is a node named by its id in decimal, with one entry per field below;
// the integer "NextId" beside the ban nodes is the id the next ban gets, so
// that an id is never given twice. Readers that know nothing of bans (older
// versions) load and write the subtree back untouched.
//
// Thread safety: callable from any thread; each function holds the
// database's lock while it reads or changes entries and writes the file
// after releasing it. None throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/date_time.h"
#include "common/text.h"
#include "storage/tree_db.h"

namespace voxhall::storage {

// At most this many bans per server.
inline constexpr std::size_t kMaxBans = 10000;

// One stored ban, exactly the stored fields; texts are cut to their capacity
// when read.
struct StoredBan {
  std::int32_t id = 0;               // the node's name
  common::NameText address;          // "Address": "203.0.113.7" or "203.0.113.0/24"; empty for a nickname ban
  common::NameText nick_name;        // "NickName": the banned nickname; empty for an address ban
  common::DateTime expires = 0;      // "Expires"; 0: never
  common::DescriptionText reason;    // "Reason"
  common::NameText set_by;           // "SetBy": login name of who set it
  common::DateTime created = 0;      // "Created"
};

// The server's bans in stored order, at most kMaxBans; nodes whose name is no
// positive decimal id are skipped. Empty when there are none or the database
// is inactive.
std::vector<StoredBan> LoadBans(FreeBase& db, std::string_view server_id);

enum class BanStoreResult { kOk, kFull, kNotFound, kWriteFailed };

// Stores `ban` under the next id, which it writes into `ban.id`, and flushes.
// kFull when the server has kMaxBans bans already; kWriteFailed when the
// database is inactive or the file could not be written (the ban is then
// taken out again).
BanStoreResult AddBan(FreeBase& db, StoredBan& ban, std::string_view server_id);

// Removes the bans with these ids and flushes once: kNotFound when none of
// them was there, kWriteFailed when the file could not be written.
BanStoreResult DeleteBans(FreeBase& db, const std::vector<std::int32_t>& ids,
                          std::string_view server_id);

}  // namespace voxhall::storage
