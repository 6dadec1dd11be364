// The values of the site's moderation pages: the players of the
// administered server in its channel tree ("players.html") and its bans
// ("bans.html"), each paged and searched as the accounts list is
// (page_slice.h), their rows filled from row templates of the document root.
//
// Thread safety: any HTTP thread that holds the ServerList lock; takes the
// server's player and channel list locks through its front.
#pragma once

#include <string>

#include "common/date_time.h"
#include "web/web_request.h"

namespace voxhall::host {
struct ServerObject;
}

namespace voxhall::web {

class TemplateEngine;

// A ban's expiry as the pages and boxes show it: DateTimeFormat, or "never".
std::string BanExpiryText(common::DateTime expires);

// Fills the moderation lists of `page`, if it holds their placeholders;
// values sealed as the template engine's own.
std::string SetModerationVariables(TemplateEngine& engine, std::string page,
                                   host::ServerObject& server, const WebRequest& request);

}  // namespace voxhall::web
