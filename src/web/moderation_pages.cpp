/*
 * Fills the Players and Bans pages of the web administration. SetModerationVariables looks for
 * each list's mark in the page and, where it finds one, builds rows from a row template plus a
 * pager and puts both into the page. The player list reads the server's channels and players
 * through host::ServerFront, orders the channels as a two-level tree, filters players by the
 * search text, and shows the current page's slice under channel header rows. The ban list filters
 * the server's bans the same way and pages them. Every text value taken from the server goes
 * through SealedValue before it enters a row.
 */
#include "web/moderation_pages.h"

#include <exception>
#include <vector>

#include "common/date_time.h"
#include "common/text.h"
#include "host/server_front.h"
#include "host/settings.h"
#include "log/log.h"
#include "protocol/ban_list.h"
#include "protocol/channel_rec.h"
#include "protocol/client_object.h"
#include "common/date_format.h"
#include "web/page_slice.h"
#include "web/template_engine.h"

namespace voxhall::web {

using namespace voxhall::log;

namespace {

constexpr const char* kCategory = "WEBINTERFACE";
constexpr const char* kPlayerList = "%!SERVERCFG_PLAYER_MANAGER_PLAYERLIST!%";
constexpr const char* kPlayerPager = "%!SERVERCFG_PLAYER_MANAGER_PAGER!%";
constexpr const char* kChannelOptions = "%!SERVERCFG_PLAYER_MANAGER_CHANNELOPTIONS!%";
constexpr const char* kBanList = "%!SERVERCFG_BAN_MANAGER_BANLIST!%";
constexpr const char* kBanPager = "%!SERVERCFG_BAN_MANAGER_PAGER!%";
constexpr const char* kChannelRowTemplate = "player_manager_channel.html";
constexpr const char* kPlayerRowTemplate = "player_manager_playerlist.html";
constexpr const char* kBanRowTemplate = "ban_manager_banlist.html";

bool Holds(const std::string& page, std::string_view mark) {
  // The marks are upper case, so searching an upper-cased copy finds them whatever case the page
  // uses.
  return common::UpperCase(page).find(mark) != std::string::npos;
}

std::string Words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : ", ") + word;
  // Words are joined with commas, as in "operator, voice"; no words at all give "none".
  return out.empty() ? std::string("none") : out;
}

std::string ChannelRightsText(std::uint16_t rights) {
  std::vector<std::string> words;
  // Each set bit adds its word in this fixed order, whatever the order of the bits.
  if (rights & protocol::kChannelPrivilegeAdmin) words.emplace_back("channel admin");
  if (rights & protocol::kChannelPrivilegeOperator) words.emplace_back("operator");
  if (rights & protocol::kChannelPrivilegeVoice) words.emplace_back("voice");
  if (rights & protocol::kChannelPrivilegeAutoOperator) words.emplace_back("auto-operator");
  if (rights & protocol::kChannelPrivilegeAutoVoice) words.emplace_back("auto-voice");
  return Words(words);
}

std::string FlagsText(const host::PlayerRow& player) {
  std::vector<std::string> words;
  if (player.privileges & protocol::kPrivilegeServerAdmin) words.emplace_back("server admin");
  // A non-empty login name is what marks a player as registered.
  if (!player.login_name.empty()) words.emplace_back("registered");
  if (player.player_flags & protocol::kPlayerFlagRelatedChannelsOnly) {
    words.emplace_back("related channels only");
  }
  if (player.player_flags & protocol::kPlayerFlagVoiceRequested) words.emplace_back("voice requested");
  if (player.player_flags & protocol::kPlayerFlagNoWhisper) words.emplace_back("no whisper");
  return Words(words);
}

// The channels in tree order: each top channel followed by its sub-channels.
std::vector<const host::ChannelRow*> TreeOrder(const std::vector<host::ChannelRow>& channels) {
  std::vector<const host::ChannelRow*> order;
  for (const host::ChannelRow& top : channels) {
    // Only top channels start a group, each followed by the channels whose parent is that top
    // channel, in the list's own order. A channel whose parent is a sub-channel gets no place in
    // the order.
    if (top.parent != protocol::kNoParent) continue;
    order.push_back(&top);
    for (const host::ChannelRow& sub : channels) {
      if (sub.parent == top.id) order.push_back(&sub);
    }
  }
  return order;
}

std::string ChannelOptions(const std::vector<const host::ChannelRow*>& tree, std::int32_t selected) {
  std::string options;
  for (const host::ChannelRow* channel : tree) {
    // Sub-channels are indented by two non-breaking spaces, and the player's current channel is
    // pre-selected.
    options += "<option value=\"" + std::to_string(channel->id) + "\"" +
               (channel->id == selected ? " selected" : "") + ">" +
               (channel->parent == protocol::kNoParent ? "" : "&nbsp;&nbsp;") +
               SealedValue(channel->name) + "</option>";
  }
  return options;
}

std::string PlayerList(TemplateEngine& engine, host::ServerObject& server,
                       const WebRequest& request, std::string& pager) {
  const host::ServerFront front(server);
  const std::vector<host::ChannelRow> channels = front.Channels();
  const std::vector<host::PlayerRow> players = front.Players();
  const std::vector<const host::ChannelRow*> tree = TreeOrder(channels);
  const PageRequest wanted = PageRequest::From(request);

  // The players shown, grouped by channel in tree order.
  std::vector<std::vector<const host::PlayerRow*>> by_channel(tree.size());
  // In the first pass the matching players are collected per channel and counted, so the page
  // slice is known before any row is built. A player whose channel is not in the tree is neither
  // counted nor shown.
  std::size_t total = 0;
  for (std::size_t c = 0; c < tree.size(); ++c) {
    for (const host::PlayerRow& player : players) {
      if (player.channel_id != tree[c]->id) continue;
      if (!ContainsNoCase(player.nick_name, wanted.search) &&
          !ContainsNoCase(player.login_name, wanted.search)) {
        continue;
      }
      by_channel[c].push_back(&player);
      ++total;
    }
  }
  const PageSlice slice = SlicePage(total, wanted.page);
  pager = PagerMarkup("players.html", slice, wanted.search, "Find a nickname or login name");

  const std::string channel_template = engine.LoadFile(kChannelRowTemplate);
  const std::string player_template = engine.LoadFile(kPlayerRowTemplate);
  // Empty channels that come after the last shown player are placed on the last page; otherwise
  // they would appear on no page.
  const bool last_page = slice.page == slice.pages;
  std::string rows;
  std::size_t index = 0;  // of the next player in the whole list
  for (std::size_t c = 0; c < tree.size(); ++c) {
    const std::vector<const host::PlayerRow*>& members = by_channel[c];
    // index and end bound this channel's players within the whole filtered list: they hold the
    // positions index to end - 1.
    const std::size_t end = index + members.size();
    // A channel is shown on the pages of its players; an empty one (not
    // while searching) on the page its place in the list falls on.
    const bool shown =
        members.empty()
            ? wanted.search.empty() &&
                  ((index >= slice.first && index < slice.first + slice.count) ||
                   (index >= slice.first + slice.count && last_page) ||
                   (slice.count == 0))
            : end > slice.first && index < slice.first + slice.count;
    // For example, with a slice that starts at 10 and holds 10, a channel holding players 8 to 11
    // shows on that page and the one before. An empty channel at index 20 shows only if this is
    // the last page. When the slice holds no players, every empty channel is shown.
    if (shown) {
      const host::ChannelRow& channel = *tree[c];
      std::string row = channel_template;
      ReplaceMark(row, "%%CHANNEL_ID%%", SealedValue(std::to_string(channel.id)));
      ReplaceMark(row, "%%CHANNEL_NAME%%", SealedValue(channel.name));
      ReplaceMark(row, "%%CHANNEL_TOPIC%%", SealedValue(channel.topic));
      // The count covers only the channel's players that match the search, not all of its players.
      ReplaceMark(row, "%%CHANNEL_PLAYERS%%", SealedValue(std::to_string(members.size())));
      ReplaceMark(row, "%%CHANNEL_LEVEL%%",
                  SealedValue(channel.parent == protocol::kNoParent ? "top" : "sub"));
      rows += row;
    }
    for (const host::PlayerRow* player : members) {
      // Only players inside the slice get a row, but index advances for every player so the
      // channel checks stay in step.
      if (index >= slice.first && index < slice.first + slice.count) {
        std::string row = player_template;
        // A player without a connection shows an empty address.
        const std::string address =
            player->connection ? player->connection->peer_address + ":" +
                                     std::to_string(player->connection->peer_port)
                               : std::string();
        ReplaceMark(row, kChannelOptions, ChannelOptions(tree, player->channel_id));
        ReplaceMark(row, "%%PLAYER_ID%%", SealedValue(std::to_string(player->player_id)));
        ReplaceMark(row, "%%PLAYER_NICKNAME%%", SealedValue(player->nick_name));
        ReplaceMark(row, "%%PLAYER_LOGINNAME%%", SealedValue(player->login_name));
        ReplaceMark(row, "%%PLAYER_CHANNELRIGHTS%%",
                    SealedValue(ChannelRightsText(player->channel_privileges)));
        ReplaceMark(row, "%%PLAYER_FLAGS%%", SealedValue(FlagsText(*player)));
        ReplaceMark(row, "%%PLAYER_ONLINE%%",
                    SealedValue(common::FormatUptime(player->seconds_online)));
        ReplaceMark(row, "%%PLAYER_ADDRESS%%", SealedValue(address));
        // Rows stop before the page would exceed the engine's maximum size. The rows built so far
        // are returned, and the pager still covers the whole list.
        if (rows.size() + row.size() > TemplateEngine::kMaxPageSize) return rows;
        rows += row;
      }
      ++index;
    }
  }
  return rows;
}

std::string BanList(TemplateEngine& engine, host::ServerObject& server, const WebRequest& request,
                    std::string& pager) {
  // A server without a ban list yields no rows and leaves the pager as the caller gave it.
  if (!server.Bans) return {};
  std::vector<protocol::Ban> bans = host::ServerFront(server).Bans(common::Now());
  const PageRequest wanted = PageRequest::From(request);
  if (!wanted.search.empty()) {
    // With a search text, only bans whose target text or reason contains it, ignoring case, are
    // kept.
    std::erase_if(bans, [&](const protocol::Ban& ban) {
      return !ContainsNoCase(ban.target.Text(), wanted.search) &&
             !ContainsNoCase(ban.reason, wanted.search);
    });
  }
  // Paging happens after filtering, so the pager counts only the matching bans.
  const PageSlice slice = SlicePage(bans.size(), wanted.page);
  pager = PagerMarkup("bans.html", slice, wanted.search, "Find an address, nickname or reason");
  const std::string row_template = engine.LoadFile(kBanRowTemplate);
  std::string rows;
  for (std::size_t i = slice.first; i < slice.first + slice.count; ++i) {
    const protocol::Ban& ban = bans[i];
    std::string row = row_template;
    ReplaceMark(row, "%%BAN_ID%%", SealedValue(std::to_string(ban.id)));
    ReplaceMark(row, "%%BAN_TARGET%%", SealedValue(ban.target.Text()));
    ReplaceMark(row, "%%BAN_EXPIRES%%", SealedValue(BanExpiryText(ban.expires)));
    ReplaceMark(row, "%%BAN_CREATED%%",
                SealedValue(common::FormatDateTime(host::Config().DateTimeFormat, ban.created)));
    ReplaceMark(row, "%%BAN_SETBY%%", SealedValue(ban.set_by));
    ReplaceMark(row, "%%BAN_REASON%%", SealedValue(ban.reason));
    rows += row;
  }
  return rows;
}

}  // namespace

// 0 is the value SetBan stores for a permanent ban and is shown as never; any other value is
// formatted with the configured date format.
std::string BanExpiryText(common::DateTime expires) {
  return expires == 0 ? std::string("never")
                      : common::FormatDateTime(host::Config().DateTimeFormat, expires);
}

std::string SetModerationVariables(TemplateEngine& engine, std::string page,
                                   host::ServerObject& server, const WebRequest& request) {
  try {
    // Each list is built only when the page holds its mark, so a page pays only for the lists it
    // shows.
    if (Holds(page, kPlayerList)) {
      std::string pager;
      const std::string rows = PlayerList(engine, server, request, pager);
      ReplaceMark(page, kPlayerList, rows);
      ReplaceMark(page, kPlayerPager, pager);
    }
    if (Holds(page, kBanList)) {
      std::string pager;
      const std::string rows = BanList(engine, server, request, pager);
      ReplaceMark(page, kBanList, rows);
      ReplaceMark(page, kBanPager, pager);
    }
  } catch (const std::exception& e) {
    // An exception is logged and the page is returned as far as it was filled, so a list that
    // failed leaves its mark in the page.
    LogException(kCategory, "SetModerationVariables", e.what());
  }
  return page;
}

}  // namespace voxhall::web
